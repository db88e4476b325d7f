// The run frame: the start and the ends of a run, and the fatal I/O report.
#pragma once

#include "fieldio/errors.h"

namespace fieldio {

// Program entry: standard descriptors, signal handling, console units, then
// the main routine; returning from it ends the run as stop_run does.
[[noreturn]] void run_program(int argc, char** argv, void (*main_routine)());

// Ends the run normally with exit status 0 after closing every unit; a unit
// whose buffered output cannot be written out ends the run with the report.
[[noreturn]] void stop_run();

// Writes the fatal I/O report on standard error, closes every unit and aborts.
[[noreturn]] void report_fatal_io(IoStatus error, const char* label);

// The first line of a report (without line end), e.g. "open: null file name".
// Written into text (at least 256 bytes); returns its length.
int format_report_first_line(IoStatus error, const char* label, char* text, int capacity);

}  // namespace fieldio
