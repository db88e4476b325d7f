// A whole program run per fuzz input: the main routine runs inside the run
// frame in a forked copy of the fuzzer process, with its answers on standard
// input and its console in files. A run ends the process (exit, or abort
// after a fatal report), so it cannot run in the fuzzer's own process; a fork
// without exec keeps the program's start cheap, and the child hands its
// coverage counters back through shared memory, so the fuzzer is guided by
// what the program did. Included by exactly one source of each
// whole-program target (it defines the fuzzer's start and the abort wrapper).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fieldio/run_frame.h"

namespace whole_program {

struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

[[noreturn]] inline void broken(const char* what, const Outcome& outcome) {
  std::fprintf(stderr,
               "broken invariant: %s\n-- exit %d, signal %d, timed out %d\n-- console:\n%s\n"
               "-- error stream:\n%s\n",
               what, outcome.exit_code, outcome.signal, outcome.timed_out ? 1 : 0,
               outcome.out.c_str(), outcome.err.c_str());
  std::abort();
}

// Whether a text is one line that starts with `start`.
inline bool is_one_line(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

// A command line's failed run: one line on the error stream that starts with
// `first_words` (the program and the file it names), the older output kept.
inline void check_failed_run(const Outcome& outcome, const std::string& first_words,
                             const std::string& output, const std::string& older_output) {
  if (!is_one_line(outcome.err, first_words))
    broken("a failure is not one line naming its file", outcome);
  if (output != older_output) broken("a failed run changed the older output", outcome);
}

inline std::string read_whole(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  std::fclose(file);
  return bytes;
}

inline void write_whole(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size > 0) std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

inline void write_whole(const std::string& path, const std::string& bytes) {
  write_whole(path, bytes.data(), bytes.size());
}

// The little-endian values at a byte offset of a record file, as the checks read them.
inline std::uint32_t int32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return value;
}

inline double double_at(std::string_view bytes, std::size_t at) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    bits |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The shared copy of the counters: a flag that the child wrote them, then the counters.
struct Shared {
  volatile int counters_written;
  std::uint8_t counters[1];
};

inline Shared* shared = nullptr;
inline bool in_child = false;
// The coverage counters of the executable, as the instrumentation registers
// them with the fuzzer (the target wraps the registration to learn them).
inline std::uint8_t* counters_start = nullptr;
inline std::uint8_t* counters_stop = nullptr;

inline std::size_t counter_count() {
  return static_cast<std::size_t>(counters_stop - counters_start);
}

inline void hand_back_counters() {
  if (!in_child || shared == nullptr) return;
  std::memcpy(shared->counters, counters_start, counter_count());
  shared->counters_written = 1;
}

// The folder of the runs' files, in which each run works.
inline std::string run_folder;

inline std::string path_of(const std::string& name) { return run_folder + "/" + name; }

// The run folder holds the files named and the harness's own, nothing more:
// no part of a file a run began is left behind.
inline void check_no_other_file(std::initializer_list<const char*> names, const Outcome& outcome) {
  DIR* listing = opendir(run_folder.c_str());
  if (listing == nullptr) broken("the run folder cannot be listed", outcome);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    bool known = name == "." || name == ".." || name == ".answers" || name == ".console" ||
                 name == ".errors";
    for (const char* expected : names) known = known || name == expected;
    if (!known) {
      closedir(listing);
      broken(("a file was left behind: " + name).c_str(), outcome);
    }
  }
  closedir(listing);
}

// A folder of its own for the files of the runs, memory-backed if possible,
// removed when the fuzzer ends (the children end without the exit hooks).
inline void make_run_folder(const std::string& name) {
  char pattern[128];
  std::snprintf(pattern, sizeof pattern, "%s/%s-XXXXXX",
                access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", name.c_str());
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  run_folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(run_folder, ignored);
  });
}

inline void set_up_shared_counters() {
  std::size_t size = offsetof(Shared, counters) + counter_count() + 1;
  void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    std::perror("mmap");
    std::abort();
  }
  shared = static_cast<Shared*>(area);
}

inline double now_seconds() {
  timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Waits for the child's end, at most `timeout_seconds`: on a process file
// descriptor where the system has them, else in short sleeps.
inline bool ended_in_time(pid_t pid, double timeout_seconds) {
  const double deadline = now_seconds() + timeout_seconds;
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    // The fuzzer's own timer signal interrupts the wait now and then.
    int ready = -1;
    for (double left = timeout_seconds; ready < 0 && left > 0; left = deadline - now_seconds()) {
      pollfd child{descriptor, POLLIN, 0};
      ready = poll(&child, 1, static_cast<int>(left * 1000) + 1);
      if (ready < 0 && errno != EINTR) break;
    }
    close(descriptor);
    return ready > 0;
  }
  timespec pause{0, 20000};
  while (now_seconds() < deadline) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    nanosleep(&pause, nullptr);
    if (pause.tv_nsec < 1000000) pause.tv_nsec *= 2;
  }
  return false;
}

// The program's entry that a child runs: the dialogue's main routine, or a
// command line's routine with its arguments.
struct Entry {
  void (*main_routine)() = nullptr;
  void (*command_routine)(int, char**) = nullptr;
  const char* program = "program";
  std::vector<std::string> arguments;
};

[[noreturn]] inline void enter(const Entry& entry) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(entry.program));
  for (const std::string& argument : entry.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  if (entry.command_routine != nullptr)
    fieldio::run_command(argc, argv.data(), entry.program, entry.command_routine);
  fieldio::run_program(argc, argv.data(), entry.main_routine);
}

inline Outcome run(const Entry& entry, const std::string& answers, double timeout_seconds = 10);

// Runs the main routine in the run folder with `answers` on standard input.
inline Outcome run(void (*main_routine)(), const std::string& answers,
                   double timeout_seconds = 10) {
  Entry entry;
  entry.main_routine = main_routine;
  return run(entry, answers, timeout_seconds);
}

// Runs the entry in the run folder with `answers` on standard input.
inline Outcome run(const Entry& entry, const std::string& answers, double timeout_seconds) {
  const std::string answers_path = path_of(".answers");
  const std::string out_path = path_of(".console");
  const std::string err_path = path_of(".errors");
  write_whole(answers_path, answers);
  shared->counters_written = 0;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    in_child = true;
    const int in = open(answers_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || chdir(run_folder.c_str()) != 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    enter(entry);
  }
  Outcome outcome;
  int status = 0;
  if (!ended_in_time(pid, timeout_seconds)) {
    outcome.timed_out = true;
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (shared->counters_written) std::memcpy(counters_start, shared->counters, counter_count());
  outcome.out = read_whole(out_path);
  outcome.err = read_whole(err_path);
  if (outcome.timed_out) broken("the run did not end", outcome);
  return outcome;
}

}  // namespace whole_program

// The fuzzer's start: the shared copy of the counters, and the run folder,
// named after the target.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  whole_program::set_up_shared_counters();
  whole_program::make_run_folder(std::filesystem::path((*argv)[0]).filename().string());
  return 0;
}

// Every run forks the fuzzer's process, whose cost grows with its memory: the
// quarantine of freed blocks stays small (a child's own frees still go
// through it).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// The targets link with --wrap for these two. The registration of the
// counters is noted; every abort of the child (a fatal report ends the run
// so) hands the counters back first.
extern "C" void __real___sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __wrap___sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop) {
  if (start != stop) {
    if (whole_program::counters_start != nullptr) {
      std::fprintf(stderr, "more than one module of counters\n");
      std::abort();
    }
    whole_program::counters_start = start;
    whole_program::counters_stop = stop;
  }
  __real___sanitizer_cov_8bit_counters_init(start, stop);
}

// The normal end of a child (the run frame has closed its units already):
// its output written out and the counters handed back, then the end with the
// run's own exit status, before the fuzzer's exit hook, which would take the
// end of a run for a fault.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (!whole_program::in_child) __real_exit(status);
  std::fflush(nullptr);
  whole_program::hand_back_counters();
  _exit(status);
}

extern "C" [[noreturn]] void __real_abort();
extern "C" [[noreturn]] void __wrap_abort() {
  whole_program::hand_back_counters();
  __real_abort();
}
