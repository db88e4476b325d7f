// Running the built programs as a user would, and the checks of how they ended.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "support/files.h"

namespace test_support {

namespace {

double now_seconds() {
  // The monotonic clock does not jump when the system time is set, so the deadlines built on it
  // keep their length.
  timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

void make_pipe(int ends[2]) {
  // Close-on-exec keeps the started program from inheriting the test's ends of the pipes. With a
  // copy of the write end of its own input it would never see that input end. The dup2 copies on
  // 0, 1 and 2 do not carry the flag and stay open.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Returns false when the stream has ended or failed, and the descriptor is then closed and set to
// -1, the mark by which the other methods know a finished stream. An interrupted read counts as
// still open.
bool read_some(int& descriptor, std::string& into) {
  char buffer[65536];
  ssize_t count = read(descriptor, buffer, sizeof buffer);
  if (count > 0) {
    into.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  close(descriptor);
  descriptor = -1;
  return false;
}

// The program as the unprivileged user can start it: the build folder may
// lie in a folder only its owner can enter (a clone in a home folder or in
// mktemp -d), so it is copied once per program into a folder open to all.
std::string reachable_copy(const std::string& program) {
  static std::map<std::string, std::string> copies;
  static std::string folder;
  auto found = copies.find(program);
  if (found != copies.end()) return found->second;
  if (folder.empty()) {
    folder = make_temp_folder("fieldio-programs-", 0755);
    // Registered after the static `folder` was constructed, so at exit it runs before that string
    // is destroyed.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  // The running number keeps programs of the same file name from different folders apart:
  // "0-tool", then "1-tool".
  const std::string copy = folder + "/" + std::to_string(copies.size()) + "-" +
                           std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copies[program] = copy;
  return copy;
}

// Becomes the user of these ids (a run looks them up before it forks), the
// group first: once the user has changed, the group cannot. False on failure.
bool drop_privileges(uid_t uid, gid_t gid) { return setgid(gid) == 0 && setuid(uid) == 0; }

}  // namespace

bool running_as_root() { return geteuid() == 0; }

uid_t unprivileged_uid() {
  const passwd* user = getpwnam("nobody");
  return user != nullptr ? user->pw_uid : 65534;
}

gid_t unprivileged_gid() {
  const passwd* user = getpwnam("nobody");
  return user != nullptr ? user->pw_gid : 65534;
}

void become_unprivileged() {
  // A failure ends the process at once, so that nothing goes on as root by mistake. _exit skips
  // the exit handlers, among them the one that removes the folder of program copies, which a
  // forked child must leave to its parent.
  if (running_as_root() && !drop_privileges(unprivileged_uid(), unprivileged_gid())) _exit(99);
}

RunningProgram::RunningProgram(const std::string& program, const RunOptions& options)
    : timeout_seconds_(options.timeout_seconds) {
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  uid_t uid = unprivileged_uid();
  gid_t gid = unprivileged_gid();
  const bool unprivileged = options.as_unprivileged_user && running_as_root();
  // Copied before the fork, so the parent's map remembers the copy; an entry made in the child
  // would be lost with it.
  const std::string started = unprivileged ? reachable_copy(program) : program;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Replaces the pipe as standard output, so result_.out stays empty. The file is opened before
    // the change of folder and of user: a relative path counts from the test's own folder, and the
    // file is opened with the test's rights.
    if (!options.output_path.empty()) {
      int output = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (output < 0) _exit(124);
      dup2(output, 1);
    }
    dup2(err[1], 2);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    // Ignored signals and the signal mask survive execv, and the parent ignores SIGPIPE once it
    // has started a program, so the child must set these back for the program to start as from a
    // shell.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, options.ignore_interrupt ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit >= 0) {
      // With the signal ignored, which execv keeps, a write beyond the limit fails with EFBIG
      // instead of killing the program, so its own handling of the error is what gets tested.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      // This limit binds from here on, for the argument vector below as well as for the program,
      // since limits survive execv.
      rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                   static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_mode_mask >= 0) umask(static_cast<mode_t>(options.file_mode_mask));
    // Comes after the output file and the working directory, which may need the rights given up
    // here.
    if (unprivileged && !drop_privileges(uid, gid)) _exit(125);
    std::vector<char*> argv;
    // The program sees the path the test gave as its name, even when a copy of it is started.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : options.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Left until just before execv: a number freed earlier could be taken again by the next open.
    for (int descriptor : options.closed_descriptors) close(descriptor);
    execv(started.c_str(), argv.data());
    // Said where the test compares the error stream, so a run that never
    // started cannot pass for a program's failure.
    const std::string failure =
        "test_support: cannot start " + started + ": " + std::strerror(errno) + "\n";
    // Written to err[1] and not to 2, since 2 may be among the descriptors just closed.
    if (write(err[1], failure.data(), failure.size()) < 0) _exit(127);
    _exit(127);
  }
  // The parent gives up the child's ends. While it held a write end of the output pipes, reading
  // them would never reach an end, and while it held the read end of the input, a write after the
  // program's end would not fail.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Holds for the whole test process: writing to a program that has closed its input then fails
  // with EPIPE instead of killing the tests.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) write_input(options.input);
}

RunningProgram::~RunningProgram() {
  // finish sets pid_ to -1 once it has collected the child, so this touches only a run that was
  // not finished. The waitpid after the kill keeps a zombie from staying behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int descriptor : {in_, out_, err_}) {
    if (descriptor >= 0) close(descriptor);
  }
}

void RunningProgram::write_input(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size() && in_ >= 0) {
    // Both outputs are watched along with the input, so what the program writes meanwhile is
    // gathered in result_. poll passes over a negative descriptor, so a stream that has ended can
    // keep its place in the array.
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 3, 1000) < 0 && errno != EINTR) break;
    // No reader is left. The rest of the text is dropped without an error, since a program may
    // rightly end before it has read all its input.
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
    if (fds[0].revents & POLLOUT) {
      ssize_t count = write(in_, text.data() + done, text.size() - done);
      if (count < 0 && errno != EINTR && errno != EAGAIN) break;
      if (count > 0) done += static_cast<std::size_t>(count);
    }
    if (out_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) read_some(out_, result_.out);
    if (err_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) read_some(err_, result_.err);
  }
}

void RunningProgram::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void RunningProgram::pump(double timeout_seconds) {
  pollfd fds[2];
  int count = 0;
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  if (count == 0) return;
  int wait_ms = static_cast<int>(timeout_seconds * 1000);
  if (poll(fds, static_cast<nfds_t>(count), wait_ms) <= 0) return;
  for (int i = 0; i < count; ++i) {
    // A hang-up without data must lead to a read too: the read returns 0 and marks the stream as
    // ended. Otherwise poll would return at once time after time, and the loops around pump would
    // spin.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (fds[i].fd == out_)
      read_some(out_, result_.out);
    else
      read_some(err_, result_.err);
  }
}

bool RunningProgram::wait_for_output(const std::string& text, double timeout_seconds) {
  double deadline = now_seconds() + timeout_seconds;
  while (now_seconds() < deadline) {
    const std::string& out = result_.out;
    // Looks at the end of all output so far, because a program that waits for an answer has its
    // prompt as the last text. A text that already stands there matches at once. The test comes
    // before the one for a closed stream, so a text written just before the program's end still
    // counts.
    if (out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0)
      return true;
    if (out_ < 0) return false;
    pump(0.05);
  }
  return false;
}

// pid_ must still name the child, so signals are sent before finish, which collects the child and
// sets pid_ to -1.
void RunningProgram::send_signal(int signal_number) { kill(pid_, signal_number); }

bool RunningProgram::has_ended() {
  // WNOWAIT leaves the ended child to be collected, so finish can still read its status. While the
  // child runs, waitid with WNOHANG also returns 0, and si_pid stays at the 0 set here, which
  // tells the two cases apart.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

RunResult RunningProgram::finish() {
  // A program that reads its input to the end waits for this. The outputs are drained before the
  // child is waited for, since a program blocked on a full pipe would not end; one deadline covers
  // both stages.
  close_input();
  double deadline = now_seconds() + timeout_seconds_;
  while ((out_ >= 0 || err_ >= 0) && now_seconds() < deadline) pump(0.1);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (now_seconds() >= deadline) {
      result_.timed_out = true;
      // SIGKILL cannot be caught or ignored, so the waitpid after it may block. The result then
      // normally shows this signal along with timed_out.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(2000);
  }
  pid_ = -1;
  while (out_ >= 0 || err_ >= 0) pump(0.1);
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

RunResult run(const std::string& program, const RunOptions& options) {
  RunningProgram running(program, options);
  return running.finish();
}

RunOptions in_folder(const std::string& folder) {
  RunOptions options;
  options.working_directory = folder;
  return options;
}

RunResult run_in_folder(const std::string& program, const std::string& folder,
                        std::vector<std::string> arguments, const std::string& input) {
  RunOptions options = in_folder(folder);
  options.arguments = std::move(arguments);
  options.input = input;
  return run(program, options);
}

namespace {

// Waits until a file whose name holds ".part" (the part of a new output)
// stands in `folder`, or the program ends; whether one was seen.
bool wait_for_part_file(RunningProgram& program, const std::string& folder) {
  bool part_seen = false;
  while (!part_seen && !program.has_ended()) {
    for (const std::string& name : names_in(folder))
      part_seen = part_seen || name.find(".part") != std::string::npos;
    if (!part_seen) usleep(1000);
  }
  return part_seen;
}

}  // namespace

void expect_signal_removes_the_part(RunningProgram& program, int signal_number,
                                    const std::string& folder, const std::string& output_name,
                                    const std::string& older_text,
                                    const std::set<std::string>& names) {
  const bool part_seen = wait_for_part_file(program, folder);
  // Sent and followed by finish even when no part was seen, so the program is collected before
  // ASSERT_TRUE can leave the function.
  program.send_signal(signal_number);
  const RunResult result = program.finish();
  ASSERT_TRUE(part_seen);
  EXPECT_EQ(result.signal, signal_number);
  EXPECT_EQ(result.err, "");
  // read_file also gives "" for a missing file, so with an empty older_text it is `names` that
  // tells whether the output may exist. That set must hold "." and ".." too, as names_in lists
  // them.
  EXPECT_EQ(read_file(folder + "/" + output_name), older_text);
  EXPECT_EQ(names_in(folder), names);
}

PseudoTerminal::PseudoTerminal() {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. The
  // other end can be opened after grantpt and unlockpt; if a step fails, name_ stays empty.
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
    const char* name = ptsname(master_);
    if (name != nullptr) name_ = name;
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
}

std::string PseudoTerminal::written() {
  std::string bytes;
  // Without O_NONBLOCK the last read would wait for more bytes; with it the read fails and ends
  // the loop. Bytes returned once are gone from the terminal, so the next call gives what came
  // later.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  ssize_t count;
  while ((count = read(master_, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(count));
  return bytes;
}

RunResult finish_at_its_end(RunningProgram& program, double timeout_seconds) {
  // No run writes this text: the wait returns when the output ends.
  program.wait_for_output("\x01 not written by any run", timeout_seconds);
  // Until here the program's input has stayed open, unlike in a bare finish, so a program that
  // ended did so without being shown the end of its input, unless the timeout ran out.
  return program.finish();
}

void expect_normal_end(const RunResult& result, const std::string& console) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, console);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0);
}

void expect_report(const RunResult& result, const std::string& report) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, report);
  // The exit code is not checked, as a process ended by a signal has none.
  EXPECT_EQ(result.signal, SIGABRT);
}

void expect_abort(const RunResult& result, const std::string& console, const std::string& report) {
  EXPECT_EQ(result.out, console);
  expect_report(result, report);
}

void expect_usage_error(const RunResult& result, const std::string& program,
                        const std::string& message) {
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, message + "\nTry '" + program + " --help'.\n");
  EXPECT_EQ(result.exit_code, 2);
}

std::vector<std::string> found_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::vector<std::string> found;
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry, as in "/bin::/usr/bin", stands for the current folder. Matches keep the
    // order of PATH, so the first is the one find_on_path returns.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) found.push_back(candidate);
  }
  return found;
}

std::string find_on_path(const std::string& name) {
  std::vector<std::string> found = found_on_path(name);
  return found.empty() ? "" : found.front();
}

}  // namespace test_support
