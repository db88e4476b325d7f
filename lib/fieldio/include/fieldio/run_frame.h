// The run frame: the start and the ends of a run, and the fatal I/O report.
#pragma once

#include "fieldio/errors.h"

namespace fieldio {

// Program entry: standard descriptors, signal handling, console units, then
// the main routine; returning from it ends the run as stop_run does.
[[noreturn]] void run_program(int argc, char** argv, void (*main_routine)());

// The same entry for a command-line run of `program`: a failure ends it with
// one line on standard error and exit status 1 (fail_command), never the
// fatal report; a signal removes the replacement file and ends the process
// by that signal. The routine gets the arguments.
[[noreturn]] void run_command(int argc, char** argv, const char* program,
                              void (*command_routine)(int argc, char** argv));

// The cores this process may run on (at least 1): the default count of a
// program's worker threads.
int usable_cores();

// While held, the calling thread also blocks the two write signals (a broken
// pipe, a file size limit), as every thread but the signal thread blocks the
// others: threads it starts then are born with every signal the run handles
// blocked, and never take one meant for the writing thread. Hold it around
// work on threads that do not write.
void hold_signals_for_workers(bool held);

// Ends the run normally with exit status 0 after closing every unit; a unit
// whose buffered output cannot be written out ends the run with the report.
[[noreturn]] void stop_run();
// As stop_run, with another exit status (a command line's usage error: 2).
[[noreturn]] void end_run(int exit_status);

// Writes the fatal I/O report on standard error, closes every unit and aborts;
// in a command-line run, fail_command with the unit's file and the error's text.
[[noreturn]] void report_fatal_io(IoStatus error, const char* label);

// Ends a command-line run that failed: "<program>: <subject>: <text>" on
// standard error (without the subject when it is null), every unit closed,
// the replacement file removed, exit status 1.
[[noreturn]] void fail_command(const char* subject, const char* text);
// The same with the text of a status (format_status_text).
[[noreturn]] void fail_command_with_status(const char* subject, IoStatus error);

// What a command-line failure calls a console unit's stream ("standard
// output"); nullptr for any other unit.
const char* console_unit_name(int unit);

// The text of a status without its label: "end of file", the platform's text
// of a system error, or the message table's. Returns its length.
int format_status_text(IoStatus error, char* text, int capacity);

// The first line of a report (without line end), e.g. "open: null file name".
// Written into text (at least 256 bytes); returns its length.
int format_report_first_line(IoStatus error, const char* label, char* text, int capacity);

}  // namespace fieldio
