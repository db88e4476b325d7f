// The fatal I/O report, and the failure rule that leads to it.
#include <charconv>
#include <cstddef>

#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "layout_notation.h"
#include "platform.h"
#include "run_end.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

using internal::run_state;
using internal::write_error_text;

namespace {

void write_notation_bytes(const char* bytes, std::size_t count, void* /*context*/) {
  platform::write_error_output(bytes, count);
}

// std::to_chars writes no terminating null, so the length is taken from result.ptr. The longest
// 32-bit value, -2147483648, needs 11 of the 16 bytes.
void write_decimal(int value) {
  char text[16];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  platform::write_error_output(text, static_cast<std::size_t>(result.ptr - text));
}

void write_state_lines() {
  if (run_state.current_unit < 0) {
    write_error_text("apparent state: internal I/O\n");
  } else {
    write_error_text("apparent state: unit ");
    write_decimal(run_state.current_unit);
    const char* name = internal::unit_table[run_state.current_unit].name;
    if (name != nullptr) {
      write_error_text(" named ");
      write_error_text(name);
      write_error_text("\n");
    } else {
      write_error_text(" (unnamed)\n");
    }
  }
  if (run_state.last_layout_text != nullptr) {
    write_error_text("last format: ");
    write_error_text(run_state.last_layout_text);
    write_error_text("\n");
  } else if (run_state.last_layout.pieces != nullptr) {
    write_error_text("last format: ");
    internal::print_layout_notation(run_state.last_layout, write_notation_bytes, nullptr);
    write_error_text("\n");
  }
  // Each word is tested against one value and anything else prints the other, so a run without a
  // transfer yet reads "lately writing direct unformatted internal". No newline follows here:
  // report_fatal_io completes the line with " IO".
  const internal::TransferKind& last = run_state.last_transfer;
  write_error_text("lately ");
  write_error_text(last.direction == internal::Direction::kReading ? "reading " : "writing ");
  write_error_text(last.access == internal::Access::kSequential ? "sequential " : "direct ");
  write_error_text(last.form == internal::Form::kFormatted ? "formatted " : "unformatted ");
  write_error_text(last.medium == internal::Medium::kExternal ? "external" : "internal");
}

}  // namespace

namespace internal {

// A fatal error does not come back from the report, so the steps after it serve errors handed to
// the caller. The transfer is ended first, or the caller's next statement would count as I/O
// recursion.
IoStatus fail_io(ErrorHandling handling, IoStatus error, const char* label) {
  if (handling == kErrorsFatal) report_fatal_io(error, label);
  if (run_state.io_in_progress) end_transfer();
  return error;
}

IoStatus fail_io(EndHandling handling, IoStatus error, const char* label) {
  return fail_io(handling == kEndReturned ? kErrorsReturned : kErrorsFatal, error, label);
}

}  // namespace internal

void report_fatal_io(IoStatus error, const char* label) {
  internal::guard_enter();  // never left: the run ends here
  if (run_state.command_program != nullptr) {
    fail_command_with_status(internal::subject_of_unit(run_state.current_unit), error);
  }
  char line[512];
  // One byte is held back for the newline. The text stops at 510 characters and the newline takes
  // the place of its null, so the line must be written by length: "open: end of file" gives 17,
  // then 18.
  int length = format_report_first_line(error, label, line, static_cast<int>(sizeof line) - 1);
  line[length++] = '\n';
  // This test has to stand ahead of the claim: a report raised while the first one is closing
  // units would find the run claimed by its own thread and wait for ever.
  if (run_state.fatal_report_under_way) {
    platform::write_error_output(line, static_cast<std::size_t>(length));
    write_error_text("fatal I/O report requested while one was already under way\n");
    platform::abort_run();
  }
  if (!internal::claim_run_end()) internal::wait_for_the_other_end();
  internal::show_console_output_first();
  platform::write_error_output(line, static_cast<std::size_t>(length));
  run_state.fatal_report_under_way = true;
  // Before the units are set up, as when memory runs out early, the state lines are left out.
  if (run_state.initialised) write_state_lines();
  // A close during a transfer counts as I/O recursion, so the flag is cleared before the units are
  // closed.
  run_state.io_in_progress = false;
  write_error_text(" IO\n");
  close_all_units();
  platform::abort_run();
}

}  // namespace fieldio
