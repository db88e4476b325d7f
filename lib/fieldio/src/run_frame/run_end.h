// The ends of a run: which one is carried out, and the steps that the normal
// stop, the fatal report, a command's failure and a signal share. Internal
// to the library.
#pragma once

#include "platform.h"

namespace fieldio::internal {

// Exactly one end of the run is carried out: the first to claim it. Another
// end waits for that one to end the process.
bool claim_run_end();
[[noreturn]] void wait_for_the_other_end();

// A text on standard error, as it is.
void write_error_text(const char* text);

// The console output's pending lines written out when it is a terminal,
// before a failure's lines on standard error, so that the screen shows them
// in the order they were written.
void show_console_output_first();

// A command line's replacement file removed; one that stays behind is told,
// so that it can be found.
void discard_replacement_telling();

// What a command-line failure names: the unit's file as the user knows it.
const char* subject_of_unit(int unit);

// What the signal thread does for a signal: ends the run.
void end_run_by_signal(platform::SignalKind kind);

}  // namespace fieldio::internal
