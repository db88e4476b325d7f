// Run frame: statuses, the guard and transfer protocol, the fatal I/O report,
// signals, and the normal end of a run.
#include "fieldio/run_frame.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fieldio/platform.h"
#include "fieldio/statement.h"
#include "fieldio/units.h"

namespace fieldio {

RunState run_state;

namespace {

constexpr const char* kMessages[] = {
    "error in format",
    "illegal unit number",
    "formatted io not allowed",
    "unformatted io not allowed",
    "direct io not allowed",
    "sequential io not allowed",
    "can't backspace file",
    "null file name",
    "can't stat file",
    "unit not connected",
    "off end of record",
    "truncation failed in endfile",
    "incomprehensible list input",
    "out of free space",
    "unit not connected",
    "read unexpected character",
    "bad logical input field",
    "bad variable type",
    "bad namelist name",
    "variable not in namelist",
    "no end record",
    "variable count incorrect",
    "subscript for scalar variable",
    "invalid array section",
    "substring out of bounds",
    "subscript out of bounds",
    "can't read file",
    "can't write file",
    "'new' file exists",
    "can't append to file",
    "non-positive record number",
    "I/O started while already doing I/O",
    "Temporary file name (TMPDIR?) too long",
};
static_assert(sizeof kMessages / sizeof kMessages[0] == 33);

std::timed_mutex stream_guard;
thread_local int guard_depth = 0;

// How long the end of a run by a signal waits for the statement under way.
// A statement that writes to a device that takes no more output (a terminal
// nobody reads, a full pipe) would otherwise keep the run from ending.
constexpr std::chrono::seconds kSignalPatience{3};

void write_text(const char* text) { platform::write_error_output(text, std::strlen(text)); }

// Appends text to a bounded buffer; returns the new length.
int append(char* buffer, int length, int capacity, const char* text) {
  while (*text != '\0' && length < capacity - 1) buffer[length++] = *text++;
  buffer[length] = '\0';
  return length;
}

void write_decimal(int value) {
  char text[16];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  platform::write_error_output(text, static_cast<std::size_t>(result.ptr - text));
}

void write_state_lines() {
  if (run_state.current_unit < 0) {
    write_text("apparent state: internal I/O\n");
  } else {
    write_text("apparent state: unit ");
    write_decimal(run_state.current_unit);
    const char* name = unit_table[run_state.current_unit].name;
    if (name != nullptr) {
      write_text(" named ");
      write_text(name);
      write_text("\n");
    } else {
      write_text(" (unnamed)\n");
    }
  }
  if (run_state.last_layout_text != nullptr) {
    write_text("last format: ");
    write_text(run_state.last_layout_text);
    write_text("\n");
  }
  write_text("lately ");
  write_text(run_state.reading ? "reading " : "writing ");
  write_text(run_state.sequential ? "sequential " : "direct ");
  write_text(run_state.formatted ? "formatted " : "unformatted ");
  write_text(run_state.external ? "external" : "internal");
}

void on_signal(platform::SignalKind kind) {
  // Waits until no statement is under way; the guard is never left. When the
  // statement does not end in time, the run ends without closing the units:
  // their streams are in the statement's hands.
  const bool entered = stream_guard.try_lock_for(kSignalPatience);
  if (entered) guard_depth = 1;
  switch (kind) {
    case platform::SignalKind::kFloatingPoint: write_text("Floating Exception\n"); break;
    case platform::SignalKind::kAbort: write_text("IOT Trap\n"); break;
    case platform::SignalKind::kInterrupt: write_text("Interrupt\n"); break;
    case platform::SignalKind::kTermination: write_text("Killed\n"); break;
  }
  if (entered) close_all_units();
  if (kind == platform::SignalKind::kInterrupt || kind == platform::SignalKind::kTermination) {
    platform::exit_now(1);
  }
  platform::abort_run();
}

void close_all_units_at_exit() { close_all_units(); }

}  // namespace

namespace internal {

void guard_enter() {
  if (guard_depth++ == 0) stream_guard.lock();
}

void guard_leave() {
  if (guard_depth > 0 && --guard_depth == 0) stream_guard.unlock();
}

int guard_suspend() {
  int depth = guard_depth;
  if (depth > 0) {
    guard_depth = 0;
    stream_guard.unlock();
  }
  return depth;
}

void guard_resume(int depth) {
  if (depth > 0) {
    stream_guard.lock();
    guard_depth = depth;
  }
}

void check_no_transfer() {
  if (run_state.io_in_progress) report_fatal_io(kIoRecursion, "I/O recursion");
}

void begin_transfer() {
  guard_enter();
  if (!run_state.initialised) init_units();
  check_no_transfer();
  run_state.io_in_progress = true;
}

void end_transfer() {
  run_state.io_in_progress = false;
  guard_leave();
}

void set_transfer_kind(bool reading, bool sequential, bool formatted, bool external) {
  run_state.reading = reading;
  run_state.sequential = sequential;
  run_state.formatted = formatted;
  run_state.external = external;
}

}  // namespace internal

IoStatus system_error_status(int errno_value) {
  if (errno_value <= 0) return kLargeSystemErrorBase;  // never 0: a failure stays a failure
  if (errno_value < 100) return errno_value;
  return kLargeSystemErrorBase + errno_value;
}

const char* message_text(IoStatus error) {
  if (error < 100 || error > 132) return nullptr;
  return kMessages[error - 100];
}

int format_report_first_line(IoStatus error, const char* label, char* text, int capacity) {
  int length = append(text, 0, capacity, label);
  if (error == kEndOfFile) return append(text, length, capacity, ": end of file");
  length = append(text, length, capacity, ": ");
  if (error >= 0 && error <= 99) return append(text, length, capacity, platform::error_text(error));
  if (const char* message = message_text(error)) return append(text, length, capacity, message);
  if (error >= kLargeSystemErrorBase && error <= kLargeSystemErrorLast) {
    return append(text, length, capacity,
                  platform::error_text(error == kLargeSystemErrorBase ? 0 : error - kLargeSystemErrorBase));
  }
  char number[16];
  *std::to_chars(number, number + sizeof number - 1, error).ptr = '\0';
  length = append(text, length, capacity, "illegal error number ");
  return append(text, length, capacity, number);
}

void report_fatal_io(IoStatus error, const char* label) {
  internal::guard_enter();  // never left: the run ends here
  char line[512];
  int length = format_report_first_line(error, label, line, static_cast<int>(sizeof line) - 1);
  line[length++] = '\n';
  platform::write_error_output(line, static_cast<std::size_t>(length));
  if (run_state.fatal_report_under_way) {
    write_text("fatal I/O report requested while one was already under way\n");
    platform::abort_run();
  }
  run_state.fatal_report_under_way = true;
  if (run_state.initialised) write_state_lines();
  run_state.io_in_progress = false;
  write_text(" IO\n");
  close_all_units();
  platform::abort_run();
}

IoStatus fail_io(bool handled, IoStatus error, const char* label) {
  if (!handled) report_fatal_io(error, label);
  if (run_state.io_in_progress) internal::end_transfer();
  return error;
}

void stop_run() {
  internal::guard_enter();  // never left: the signal thread must not start an end of its own
  // Every unit is closed here with its failures reported, so that output
  // that could not be written out never ends in exit status 0.
  for (int unit = 0; unit < kUnitCount; ++unit) close_unit(unit, kUnhandled);
  std::exit(0);
}

void run_program(int argc, char** argv, void (*main_routine)()) {
  run_state.argc = argc;
  run_state.argv = argv;
  platform::start_signal_handling(on_signal);
  init_units();
  std::atexit(close_all_units_at_exit);
  main_routine();
  stop_run();
}

}  // namespace fieldio
