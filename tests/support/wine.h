// Runs Windows programs (.exe) under Wine, as run() runs native ones, and
// the fixture of the tests that do. Header only: the Windows tests alone use
// it. Wine is where scripts/find-wine finds it, on PATH or not.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"

namespace test_support {

namespace wine_detail {

// Wine's diagnostics would land on the program's standard error; the mono
// and gecko installers would ask on a first start.
inline void set_wine_environment() {
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
}

// Runs a command with every standard stream on /dev/null, so that what it
// leaves running (the wine server, Wine's services) holds no pipe of a
// test. Returns its exit status, or -1.
inline int run_detached(const std::vector<std::string>& command, int timeout_seconds) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (long waited_ms = 0; waitpid(pid, &status, WNOHANG) != pid; waited_ms += 20) {
    if (waited_ms >= timeout_seconds * 1000L) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wine's loader or server ("loader", "server") as scripts/find-wine finds
// it, on PATH or in Wine's own folder; "" when there is none.
inline std::string find_wine(const std::string& part) {
  RunOptions options;
  options.arguments = {std::string(SOURCE_DIR) + "/scripts/find-wine", part};
  const RunResult result = run(find_on_path("bash"), options);
  std::string path = result.out;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return result.exit_code == 0 ? path : "";
}

inline const std::string& wine_loader() {
  static const std::string path = find_wine("loader");
  return path;
}

inline RunOptions under_wine(const std::string& exe, const RunOptions& options) {
  RunOptions wine_options = options;
  wine_options.arguments.insert(wine_options.arguments.begin(), exe);
  return wine_options;
}

}  // namespace wine_detail

// The folder of the Windows programs, from FIELDIO_WINDOWS_BIN; empty when
// the variable is not set.
inline std::string windows_program_dir() {
  const char* folder = std::getenv("FIELDIO_WINDOWS_BIN");
  return folder != nullptr ? folder : "";
}

// Starts Wine once per test process: a wine server that outlives each run
// (so that no run waits for it to wind down), and the first start of the
// prefix, which can take a while. Empty on success, else what went wrong.
inline std::string prepare_wine() {
  static const std::string problem = [] {
    wine_detail::set_wine_environment();
    const std::string& wine = wine_detail::wine_loader();
    const std::string wineserver = wine_detail::find_wine("server");
    if (wine.empty() || wineserver.empty()) {
      return std::string("scripts/find-wine finds no Wine loader or server");
    }
    // The server stays a minute after its last client; with one running
    // already this does nothing.
    wine_detail::run_detached({wineserver, "-p60"}, 60);
    if (wine_detail::run_detached({wine, "wineboot", "-i"}, 300) != 0) {
      return std::string("wineboot -i failed");
    }
    return std::string();
  }();
  return problem;
}

// Runs a .exe under Wine with the options of run(); the exit code is the
// Windows exit status. Wine's own diagnostics are off, so standard error
// holds only what the program wrote.
inline RunResult run_windows(const std::string& exe, const RunOptions& options = {}) {
  wine_detail::set_wine_environment();
  return run(wine_detail::wine_loader(), wine_detail::under_wine(exe, options));
}

// The same for a program that keeps running while the test talks to it;
// send_signal(SIGINT) reaches it as a console Ctrl+C.
inline std::unique_ptr<RunningProgram> start_windows(const std::string& exe,
                                                     const RunOptions& options = {}) {
  wine_detail::set_wine_environment();
  return std::make_unique<RunningProgram>(wine_detail::wine_loader(),
                                          wine_detail::under_wine(exe, options));
}

// A test of the Windows programs in a folder of its own, skipped when
// FIELDIO_WINDOWS_BIN is not set, with Wine ready before it starts.
class WindowsProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = windows_program_dir();
    if (bin_.empty()) {
      GTEST_SKIP() << "FIELDIO_WINDOWS_BIN is not set: scripts/test-windows runs these under Wine";
    }
    ASSERT_EQ(prepare_wine(), "");
  }

  std::string bin_;
  TempDir dir_;
};

}  // namespace test_support
