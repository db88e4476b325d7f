// Runs a built program as a user would: answers on standard input, standard
// output and standard error captured, exit status or signal recorded.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace test_support {

struct RunOptions {
  std::string input;              // written to standard input, then closed
  std::string working_directory;  // empty: the current one
  std::vector<std::string> arguments;
  long long file_size_limit = -1;       // RLIMIT_FSIZE in bytes; SIGXFSZ ignored
  bool ignore_interrupt = false;        // started with SIGINT ignored
  bool as_unprivileged_user = false;    // when run as root: drop to "nobody" (the program
                                        // runs from a copy that user can reach)
  std::vector<int> closed_descriptors;  // standard descriptors closed at start
  long long address_space_limit = -1;   // RLIMIT_AS in bytes
  std::string output_path;              // non-empty: standard output goes to this file
  int file_mode_mask = -1;              // the umask it starts with; -1: the test's own
  double timeout_seconds = 60;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
};

RunResult run(const std::string& program, const RunOptions& options = {});
// A command line's words: the options, then INPUT and OUTPUT.
inline std::vector<std::string> with_operands(std::vector<std::string> options,
                                              const std::string& input, const std::string& output) {
  options.push_back(input);
  options.push_back(output);
  return options;
}

// The options of a run in this working folder.
RunOptions in_folder(const std::string& folder);
// Runs the program in `folder` with these arguments and standard input.
RunResult run_in_folder(const std::string& program, const std::string& folder,
                        std::vector<std::string> arguments, const std::string& input = "");

// A program that keeps running while the test talks to it.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void write_input(const std::string& text);
  void close_input();
  // Reads standard output until it ends with `text`; false on timeout or end.
  bool wait_for_output(const std::string& text, double timeout_seconds = 20);
  void send_signal(int signal_number);
  // Whether the program has ended (it is not reaped: finish() still tells how).
  bool has_ended();
  RunResult finish();  // closes input, waits, returns everything captured

 private:
  void pump(double timeout_seconds);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  double timeout_seconds_;
  RunResult result_;
};

// Sends the signal once the part of the new output stands in `folder` and
// checks the end: by that signal, nothing on standard error, the output
// `output_name` still `older_text`, and the folder holding `names` alone.
void expect_signal_removes_the_part(RunningProgram& program, int signal_number,
                                    const std::string& folder, const std::string& output_name,
                                    const std::string& older_text,
                                    const std::set<std::string>& names);

// A pseudo-terminal whose other side the test holds, closed with it.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  // The terminal's name, for a program's standard stream; empty when none
  // could be had.
  const std::string& name() const { return name_; }
  // What the programs wrote to the terminal, line ends as the terminal sends them.
  std::string written();

 private:
  int master_ = -1;
  std::string name_;
};

// Waits for the end of the run with the console input still open (an input
// that ended first would be met by a question's read), then finishes it.
RunResult finish_at_its_end(RunningProgram& program, double timeout_seconds = 15);

// The checks of how a run ended. A normal end: exit status 0, the console as
// given and nothing on standard error.
void expect_normal_end(const RunResult& result, const std::string& console);
// An abnormal end: the report on standard error, then the abort signal.
void expect_report(const RunResult& result, const std::string& report);
// The same after exactly this console.
void expect_abort(const RunResult& result, const std::string& console, const std::string& report);
// A command line refused: nothing on standard output, the message and
// "Try '<program> --help'." on standard error, exit status 2.
void expect_usage_error(const RunResult& result, const std::string& program,
                        const std::string& message);

// The full paths of the programs of that name on PATH, in PATH's order; an
// empty folder of PATH is the current one.
std::vector<std::string> found_on_path(const std::string& name);
// The first of them, or "".
std::string find_on_path(const std::string& name);

// Whether this build has AddressSanitizer, whose allocator ignores a limit
// of the address space (and which runs several times slower).
inline constexpr bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The uid and gid of the unprivileged user, when the tests run as root.
bool running_as_root();
uid_t unprivileged_uid();
gid_t unprivileged_gid();
// In a forked child of a test run as root: becomes the unprivileged user, so
// that file modes bind (ends the child with status 99 when it cannot).
void become_unprivileged();

}  // namespace test_support
