// The thread that serves a run's signals is born blocking the two signals a
// write raises (a broken pipe, a file size limit): one sent to the process
// before that thread has first run then still goes to the writing thread,
// which holds it back while it creates a part file and sets its name, and
// the part goes. The thread that starts the handling keeps taking them.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

// Every thread this binary starts comes through here (its link wraps
// pthread_create), and records its signal mask as its very first step,
// before its own routine runs.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*routine)(void*), void* argument);

namespace {

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

std::atomic<bool> first_mask_taken{false};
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

TEST(SignalThread, IsBornBlockingTheWriteSignals) {
  EXPECT_EXIT(check_signal_masks(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
