// The start of a run and its normal stop: the one place that decides which
// end of the run is carried out.
#include "fieldio/run_frame.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "fieldio/units.h"
#include "labels.h"
#include "platform.h"
#include "run_end.h"
#include "run_state.h"
#include "statement.h"

namespace fieldio {

namespace internal {

RunState run_state;

namespace {
std::atomic<bool> end_claimed{false};
}  // namespace

bool claim_run_end() { return !end_claimed.exchange(true); }

void wait_for_the_other_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void write_error_text(const char* text) { platform::write_error_output(text, std::strlen(text)); }

}  // namespace internal

using internal::run_state;

namespace {

[[noreturn]] void end_claimed_run(int exit_status) {
  // Every unit is closed here with its failures reported, so that output
  // that could not be written out never ends in exit status 0.
  for (int unit = 0; unit < kUnitCount; ++unit) (void)close_unit(unit, kErrorsFatal);
  // A signal that came during the last statements is served now.
  internal::signal_checkpoint();
  if (!internal::claim_run_end()) internal::wait_for_the_other_end();
  internal::discard_replacement_telling();  // a command that did not commit leaves no part behind
  std::exit(exit_status);
}

void close_all_units_at_exit() { close_all_units(); }

void on_allocation_failure() { report_fatal_io(kOutOfFreeSpace, label::kMallocFailure); }

// What both entries do before the routine: standard descriptors, memory
// failures, signals, the console units.
void start_run(int argc, char** argv) {
  // A closed standard descriptor would be taken by the first file opened,
  // and console output would land in it.
  platform::reserve_standard_descriptors();
  std::set_new_handler(on_allocation_failure);
  run_state.argc = argc;
  run_state.argv = argv;
  // A command line's replacement file is removed at the end by any signal.
  platform::start_signal_handling(internal::end_run_by_signal,
                                  run_state.command_program != nullptr);
  init_units();
  std::atexit(close_all_units_at_exit);
}

}  // namespace

void stop_run() { end_run(0); }

int usable_cores() { return platform::usable_cores(); }

void hold_signals_for_workers(bool held) { platform::hold_write_signals(held); }

void end_run(int exit_status) {
  internal::guard_enter();  // never left: the run ends here
  end_claimed_run(exit_status);
}

void run_program(int argc, char** argv, void (*main_routine)()) {
  start_run(argc, argv);
  main_routine();
  stop_run();
}

void run_command(int argc, char** argv, const char* program, void (*command_routine)(int, char**)) {
  run_state.command_program = program;
  start_run(argc, argv);
  command_routine(argc, argv);
  stop_run();
}

}  // namespace fieldio
