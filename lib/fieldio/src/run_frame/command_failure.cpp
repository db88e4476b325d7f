// How a command-line run fails: one line on standard error naming the file,
// the replacement file removed, exit status 1.
#include <cstdlib>

#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "platform.h"
#include "replacement.h"
#include "run_end.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

using internal::run_state;
using internal::write_error_text;

namespace {

// The program a failure line starts with.
const char* program_name() {
  return run_state.command_program != nullptr ? run_state.command_program : "fieldio";
}

}  // namespace

namespace internal {

// A failed removal is told but not made a failure of its own: control goes back to the caller,
// which ends the run as it had already decided.
void discard_replacement_telling() {
  const IoStatus status = discard_replacement();
  if (status == kSuccess) return;
  char text[256];
  format_status_text(status, text, static_cast<int>(sizeof text));
  write_error_text(program_name());
  write_error_text(": ");
  write_error_text(replacement.name);
  write_error_text(": not removed: ");
  write_error_text(text);
  write_error_text("\n");
}

void show_console_output_first() {
  if (!run_state.initialised) return;
  UnitState& slot = unit_table[kConsoleOutput];
  if (slot.stream == nullptr || slot.write_error != 0 || !platform::is_terminal(slot.stream))
    return;
  const int error = platform::flush(slot.stream);
  // The error is noted with the slot and not raised here, since the callers are already ending the
  // run for another failure.
  if (error != 0) note_write_error(slot, error);
}

const char* subject_of_unit(int unit) {
  // The current unit is -1 until one is set, and that would index before the table. A null result
  // makes fail_command leave the subject out of its line.
  if (unit < 0) return nullptr;
  if (const char* name = unit_table[unit].name) return shown_name(name);
  return console_unit_name(unit);
}

}  // namespace internal

const char* console_unit_name(int unit) {
  switch (unit) {
    case kConsoleInput: return kStandardInputName;
    case kConsoleOutput: return "standard output";
    case kErrorUnit: return "standard error";
    default: return nullptr;
  }
}

void fail_command(const char* subject, const char* text) {
  internal::guard_enter();  // never left: the run ends here
  // The claim comes before any output, so that two ends of the run cannot mix their lines; the one
  // that loses it waits here and writes nothing.
  if (!internal::claim_run_end()) internal::wait_for_the_other_end();
  internal::show_console_output_first();
  write_error_text(program_name());
  write_error_text(": ");
  if (subject != nullptr) {
    write_error_text(subject);
    write_error_text(": ");
  }
  write_error_text(text);
  write_error_text("\n");
  close_all_units();
  internal::discard_replacement_telling();
  std::exit(1);
}

// The text can live in this stack frame because fail_command ends in std::exit and does not come
// back. A text longer than 255 characters is cut short.
void fail_command_with_status(const char* subject, IoStatus error) {
  char text[256];
  format_status_text(error, text, static_cast<int>(sizeof text));
  fail_command(subject, text);
}

}  // namespace fieldio
