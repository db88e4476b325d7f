// Run frame: statuses, the fatal I/O report, the ends of a run by a signal,
// and the normal end.
#include "fieldio/run_frame.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "labels.h"
#include "layout_notation.h"
#include "platform.h"
#include "replacement.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

namespace internal {
RunState run_state;
}  // namespace internal

using internal::run_state;

namespace {

struct MessageRow {
  IoStatus number;
  const char* text;
};
constexpr MessageRow kMessages[] = {
#define FIELDIO_MESSAGE_ROW(name, number, text) {name, text},
    FIELDIO_MESSAGE_TABLE(FIELDIO_MESSAGE_ROW)
#undef FIELDIO_MESSAGE_ROW
};
// Rising numbers: each number has one row, and none is a system error number.
constexpr bool rows_rise_from_the_first_number() {
  IoStatus previous = kFirstMessageNumber - 1;
  for (const MessageRow& row : kMessages) {
    if (row.number <= previous) return false;
    previous = row.number;
  }
  return kMessages[0].number == kFirstMessageNumber && previous < kLargeSystemErrorBase;
}
static_assert(rows_rise_from_the_first_number(), "the message table's numbers rise, from 100");

// How long the end of a run by a signal waits for the statement under way.
// A statement gives way at its next item, so this is reached only by a
// system call that does not return: a write to a terminal nobody reads, a
// stalled disk. Long enough for a slow disk to take one buffer.
constexpr std::chrono::seconds kSignalPatience{3};

// Exactly one end of the run is carried out: the normal stop, the fatal
// report, or the end by a signal.
std::atomic<bool> end_claimed{false};
bool claim_run_end() { return !end_claimed.exchange(true); }

[[noreturn]] void wait_for_the_other_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void write_text(const char* text) { platform::write_error_output(text, std::strlen(text)); }

// Appends text to a bounded buffer; returns the new length.
int append(char* buffer, int length, int capacity, const char* text) {
  while (*text != '\0' && length < capacity - 1) buffer[length++] = *text++;
  buffer[length] = '\0';
  return length;
}

void write_notation_bytes(const char* bytes, std::size_t count, void* /*context*/) {
  platform::write_error_output(bytes, count);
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
    const char* name = internal::unit_table[run_state.current_unit].name;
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
  } else if (run_state.last_layout.pieces != nullptr) {
    write_text("last format: ");
    internal::print_layout_notation(run_state.last_layout, write_notation_bytes, nullptr);
    write_text("\n");
  }
  const internal::TransferKind& words = run_state.words;
  write_text("lately ");
  write_text(words.direction == internal::Direction::kReading ? "reading " : "writing ");
  write_text(words.access == internal::Access::kSequential ? "sequential " : "direct ");
  write_text(words.form == internal::Form::kFormatted ? "formatted " : "unformatted ");
  write_text(words.medium == internal::Medium::kExternal ? "external" : "internal");
}

const char* signal_message(platform::SignalKind kind) {
  switch (kind) {
    case platform::SignalKind::kFloatingPoint: return "Floating Exception\n";
    case platform::SignalKind::kAbort: return "IOT Trap\n";
    case platform::SignalKind::kInterrupt: return "Interrupt\n";
    case platform::SignalKind::kTermination:
    case platform::SignalKind::kOther: break;
  }
  return "Killed\n";
}

// A dialogue ends with exit status 1 after an interrupt or a termination
// request, by the abort after the two others.
[[noreturn]] void end_dialogue_by_signal(platform::SignalKind kind) {
  if (kind == platform::SignalKind::kInterrupt || kind == platform::SignalKind::kTermination) {
    platform::exit_now(1);
  }
  platform::abort_run();
}

// A statement that does not give way keeps the units' streams: each written
// file is cut where its descriptor stands, the point its data have reached.
void cut_written_files_where_they_stand() {
  for (const internal::UnitState& slot : internal::unit_table) {
    if (slot.stream != nullptr && slot.name != nullptr && slot.positionable &&
        slot.last_operation == internal::LastOperation::kWrite) {
      platform::cut_at_descriptor_offset(slot.stream);
    }
  }
}

// A command line's replacement file removed; one that stays behind is told,
// so that it can be found.
void discard_replacement_telling() {
  const IoStatus status = discard_replacement();
  if (status == kSuccess) return;
  char text[256];
  format_status_text(status, text, static_cast<int>(sizeof text));
  write_text(run_state.command_program != nullptr ? run_state.command_program : "fieldio");
  write_text(": ");
  write_text(internal::replacement.name);
  write_text(": not removed: ");
  write_text(text);
  write_text("\n");
}

void on_signal(platform::SignalKind kind) {
  internal::signal_waiting.store(true);
  const bool entered = internal::enter_guard_within(kSignalPatience);
  if (!claim_run_end()) wait_for_the_other_end();
  const bool command = run_state.command_program != nullptr;
  if (!command) write_text(signal_message(kind));
  if (entered) {
    close_all_units();
  } else {
    cut_written_files_where_they_stand();
  }
  if (command) {
    discard_replacement_telling();
    platform::end_by_signal(kind);
  }
  end_dialogue_by_signal(kind);
}

// What a command-line failure names: the unit's file as the user knows it.
const char* subject_of_unit(int unit) {
  if (unit < 0) return nullptr;
  if (const char* name = internal::unit_table[unit].name) return internal::shown_name(name);
  return console_unit_name(unit);
}

[[noreturn]] void end_claimed_run(int exit_status) {
  // Every unit is closed here with its failures reported, so that output
  // that could not be written out never ends in exit status 0.
  for (int unit = 0; unit < kUnitCount; ++unit) (void)close_unit(unit, kErrorsFatal);
  // A signal that came during the last statements is served now.
  internal::signal_checkpoint();
  if (!claim_run_end()) wait_for_the_other_end();
  discard_replacement_telling();  // a command that did not commit leaves no part behind
  std::exit(exit_status);
}

void close_all_units_at_exit() { close_all_units(); }

void on_allocation_failure() { report_fatal_io(kOutOfFreeSpace, label::kMallocFailure); }

}  // namespace

namespace internal {

IoStatus fail_io(ErrorHandling handling, IoStatus error, const char* label) {
  if (handling == kErrorsFatal) report_fatal_io(error, label);
  if (run_state.io_in_progress) end_transfer();
  return error;
}

IoStatus fail_io(EndHandling handling, IoStatus error, const char* label) {
  return fail_io(handling == kEndReturned ? kErrorsReturned : kErrorsFatal, error, label);
}

}  // namespace internal

IoStatus system_error_status(int errno_value) {
  // A failure the system gave no number is an I/O error, never 0: a failure
  // stays a failure.
  if (errno_value <= 0) return EIO;
  if (errno_value < kFirstMessageNumber) return errno_value;
  return kLargeSystemErrorBase + errno_value;
}

const char* message_text(IoStatus error) {
  for (const MessageRow& row : kMessages)
    if (row.number == error) return row.text;
  return nullptr;
}

const char* console_unit_name(int unit) {
  switch (unit) {
    case kConsoleInput: return kStandardInputName;
    case kConsoleOutput: return "standard output";
    case kErrorUnit: return "standard error";
    default: return nullptr;
  }
}

int format_status_text(IoStatus error, char* text, int capacity) {
  if (error == kEndOfFile) return append(text, 0, capacity, "end of file");
  if (error >= 0 && error < kFirstMessageNumber)
    return append(text, 0, capacity, platform::error_text(error));
  if (const char* message = message_text(error)) return append(text, 0, capacity, message);
  if (error >= kLargeSystemErrorBase && error <= kLargeSystemErrorLast) {
    return append(
        text, 0, capacity,
        platform::error_text(error == kLargeSystemErrorBase ? 0 : error - kLargeSystemErrorBase));
  }
  char number[16];
  *std::to_chars(number, number + sizeof number - 1, error).ptr = '\0';
  const int length = append(text, 0, capacity, "illegal error number ");
  return append(text, length, capacity, number);
}

int format_report_first_line(IoStatus error, const char* label, char* text, int capacity) {
  int length = append(text, 0, capacity, label);
  length = append(text, length, capacity, ": ");
  return length + format_status_text(error, text + length, capacity - length);
}

void report_fatal_io(IoStatus error, const char* label) {
  internal::guard_enter();  // never left: the run ends here
  if (run_state.command_program != nullptr) {
    fail_command_with_status(subject_of_unit(run_state.current_unit), error);
  }
  char line[512];
  int length = format_report_first_line(error, label, line, static_cast<int>(sizeof line) - 1);
  line[length++] = '\n';
  if (run_state.fatal_report_under_way) {
    platform::write_error_output(line, static_cast<std::size_t>(length));
    write_text("fatal I/O report requested while one was already under way\n");
    platform::abort_run();
  }
  if (!claim_run_end()) wait_for_the_other_end();
  platform::write_error_output(line, static_cast<std::size_t>(length));
  run_state.fatal_report_under_way = true;
  if (run_state.initialised) write_state_lines();
  run_state.io_in_progress = false;
  write_text(" IO\n");
  close_all_units();
  platform::abort_run();
}

void fail_command(const char* subject, const char* text) {
  internal::guard_enter();  // never left: the run ends here
  if (!claim_run_end()) wait_for_the_other_end();
  const char* program =
      run_state.command_program != nullptr ? run_state.command_program : "fieldio";
  write_text(program);
  write_text(": ");
  if (subject != nullptr) {
    write_text(subject);
    write_text(": ");
  }
  write_text(text);
  write_text("\n");
  close_all_units();
  discard_replacement_telling();
  std::exit(1);
}

void fail_command_with_status(const char* subject, IoStatus error) {
  char text[256];
  format_status_text(error, text, static_cast<int>(sizeof text));
  fail_command(subject, text);
}

void stop_run() { end_run(0); }

void end_run(int exit_status) {
  internal::guard_enter();  // never left: the run ends here
  end_claimed_run(exit_status);
}

namespace {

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
  platform::start_signal_handling(on_signal, run_state.command_program != nullptr);
  init_units();
  std::atexit(close_all_units_at_exit);
}

}  // namespace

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
