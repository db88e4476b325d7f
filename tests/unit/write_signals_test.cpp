// The two signals a write raises (a broken pipe, a file size limit) and a
// command line's part file: they remove it whenever they come while it
// stands. The thread that serves a run's other signals is born blocking
// them, so that one sent to the process before that thread has first run
// still goes to the writing thread, which holds them back while it creates
// a part and sets its name; the thread that starts the handling keeps
// taking them. A discard forgets the part's name only once it is gone.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "platform.h"
#include "support/files.h"

// Every thread this binary starts comes through here (its link wraps
// pthread_create), and records its signal mask as its very first step,
// before its own routine runs.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*routine)(void*), void* argument);
// Every removal by name too: once armed, the next one first sends the file
// size signal to the process, as another process may send it at that moment.
// (The signal's handler removes through here too.)
extern "C" int __real_unlink(const char* name);

namespace {

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

std::atomic<bool> first_mask_taken{false};
std::atomic<bool> signal_at_next_removal{false};
sigset_t first_mask;

void* take_first_mask(void* given) {
  const ThreadStart start = *static_cast<ThreadStart*>(given);
  delete static_cast<ThreadStart*>(given);
  pthread_sigmask(SIG_BLOCK, nullptr, &first_mask);
  first_mask_taken.store(true);
  return start.routine(start.argument);
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*routine)(void*), void* argument) {
  auto* start = new ThreadStart{routine, argument};
  const int result = __real_pthread_create(thread, attributes, take_first_mask, start);
  if (result != 0) delete start;
  return result;
}

extern "C" int __wrap_unlink(const char* name) {
  if (signal_at_next_removal.exchange(false)) kill(getpid(), SIGXFSZ);
  return __real_unlink(name);
}

namespace {

void serve_nothing(fieldio::platform::SignalKind) {}

bool blocks(const sigset_t& mask, int signal_number) {
  return sigismember(&mask, signal_number) == 1;
}

// In a child process, whose signals the handling takes over: what is wrong
// with the masks, one line each on standard error; exit status 1 if any.
[[noreturn]] void check_signal_masks() {
  fieldio::platform::start_signal_handling(serve_nothing, true);
  while (!first_mask_taken.load()) sched_yield();
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  std::string faults;
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
    if (!blocks(first_mask, signal_number))
      faults +=
          std::string("the signal thread began with ") + strsignal(signal_number) + " unblocked\n";
    if (blocks(own, signal_number))
      faults += std::string("the starting thread blocks ") + strsignal(signal_number) + "\n";
  }
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    if (!blocks(first_mask, signal_number) || !blocks(own, signal_number))
      faults += std::string("a thread does not block ") + strsignal(signal_number) + "\n";
  }
  if (write(STDERR_FILENO, faults.data(), faults.size()) < 0) _exit(2);
  _exit(faults.empty() ? 0 : 1);
}

TEST(WriteSignals, TheSignalThreadIsBornBlockingThem) {
  EXPECT_EXIT(check_signal_masks(), ::testing::ExitedWithCode(0), "^$");
}

// In a child process: a thread started while the signals are held for workers (as a fit's
// threads are) begins with every signal the run handles blocked, the write signals too; once
// released, the starting thread takes the write signals again.
[[noreturn]] void check_worker_masks() {
  fieldio::platform::start_signal_handling(serve_nothing, true);
  fieldio::hold_signals_for_workers(true);
  sigset_t worker_mask;
  std::thread worker([&worker_mask] { pthread_sigmask(SIG_BLOCK, nullptr, &worker_mask); });
  worker.join();
  fieldio::hold_signals_for_workers(false);
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  std::string faults;
  for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP}) {
    if (!blocks(worker_mask, signal_number))
      faults += std::string("a worker began with ") + strsignal(signal_number) + " unblocked\n";
  }
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
    if (blocks(own, signal_number))
      faults += std::string("the starting thread still blocks ") + strsignal(signal_number) + "\n";
  }
  if (write(STDERR_FILENO, faults.data(), faults.size()) < 0) _exit(2);
  _exit(faults.empty() ? 0 : 1);
}

TEST(WriteSignals, WorkersAreBornBlockingThem) {
  EXPECT_EXIT(check_worker_masks(), ::testing::ExitedWithCode(0), "^$");
}

constexpr int kUnit = 60;

// In a child process: a part of `target` made, then discarded with the
// signal sent just before its removal, which ends the process.
[[noreturn]] void discard_meeting_the_signal(const std::string& target) {
  fieldio::platform::start_signal_handling(serve_nothing, true);
  if (fieldio::open_replacement(kUnit, target.c_str(), "formatted") != fieldio::kSuccess) _exit(2);
  signal_at_next_removal.store(true);
  static_cast<void>(fieldio::discard_replacement());
  _exit(3);
}

TEST(WriteSignals, OneThatComesAsThePartIsDiscardedStillRemovesIt) {
  const test_support::TempDir dir;
  const std::string target = dir.file("out.txt");
  test_support::write_file(target, "older\n");
  EXPECT_EXIT(discard_meeting_the_signal(target), ::testing::KilledBySignal(SIGXFSZ), "^$");
  EXPECT_EQ(test_support::names_in(dir.path()), (std::set<std::string>{".", "..", "out.txt"}));
  EXPECT_EQ(test_support::read_file(target), "older\n");
}

}  // namespace
