// What both programs share in their command-line mode: the option values,
// the lines on the console, the failures and the output written whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dialogue.h"
#include "fieldio/units.h"
#include "option_table.h"

namespace converter {

// A line (without its line end) on a console unit: kConsoleOutput or kErrorUnit.
void write_line(int unit, std::string_view text);
// The same with the failure returned.
[[nodiscard]] fieldio::IoStatus try_write_line(int unit, std::string_view text);

// The usage error: "<program>: <message>" and "Try '<program> --help'." on
// standard error, exit status 2 (also when standard error cannot take them).
[[noreturn]] void usage_error(const CommandText& text, std::string_view message);
// The usage error of an option's value: "option '--x' needs WANTED, not 'value'".
[[noreturn]] void bad_option_value(const CommandText& text, const char* option_name,
                                   const char* value, std::string_view wanted);
// --help and --version: the text on standard output, exit status 0.
[[noreturn]] void show_help(const CommandText& text);
[[noreturn]] void show_version(const CommandText& text);

// The option getopt_long has just refused, as it was given ("-x", "--long").
std::string option_given(char** argv);
// Why getopt_long has just refused an option ('?'): an option of no value
// given one, an abbreviation that several long options share (they are
// listed), or an option it does not know (with the nearest names, if any
// is near: "did you mean --period?").
std::string refusal_of_option(char** argv, std::span<const OptionRow> options);
// What a getopt_long loop does with what is none of the program's own
// options: --help ('h'), --version ('V'), a missing value (':') or the
// refusal of any other; never returns.
[[noreturn]] void end_on_common_option(const CommandText& text, int given, char** argv);

// Option values in the number forms of the dialogue's answers, read by the
// library's number reader; false for any other text.
[[nodiscard]] bool read_finite_real(const char* text, double* value);
[[nodiscard]] bool read_positive_real(const char* text, double* value);  // finite and > 0
// A whole number 1..2^31-1, and 0..2^31-1.
[[nodiscard]] bool read_positive_count(const char* text, std::int32_t* value);
[[nodiscard]] bool read_count(const char* text, std::int32_t* value);

// The shortest text that reads back to the same double.
std::string shortest_text(double value);
// A value for the eye: 12 significant digits at most (0.099, not
// 0.09899999999999999), or `digits`.
std::string rounded_text(double value, int digits = 12);
// Text from a file for a message: in single quotes, at most 40 characters
// between them, a byte that is not printable ASCII or a backslash written
// \xNN; text cut short is followed by "... (N bytes)".
std::string quoted_excerpt(std::string_view text);

// A failed step of the run: "<program>: <file>: <text>", exit status 1.
[[noreturn]] void fail(const char* file, std::string_view text);
// The same for a status the library returned.
[[noreturn]] void fail_with_status(const char* file, fieldio::IoStatus status);

// Opens a named file as the role says, the name used exactly as given (a FIFO to read
// waits for its writer); a failure ends the run, naming the file as `shown` (the name
// itself when null).
void open_or_fail(const FileRole& role, const char* name, const char* shown = nullptr);
// Closes a file the run has read; a failure ends the run, naming it.
void close_or_fail(int unit, const char* name);
// The output is never the input (standard input's file when `input` is null): refused
// before anything is opened for writing.
void refuse_same_file(const char* input, const char* output);
// Standard output as the output: refused when it was closed at the start
// (the output would be lost) and when it is the file `input` itself, or
// standard input's file when `input` is null.
void check_standard_output(const char* input);
// Opens `output`, named exactly as given, as the role's unit for writing;
// finish_output closes it and puts it in place. A failure ends the run,
// leaving `output` as it was and no part behind. `passage`: how records
// reach an output that cannot move back (fieldio/units.h).
void open_output(const FileRole& role, const char* output,
                 fieldio::RecordPassage passage = fieldio::RecordPassage::kThroughCopy);
void finish_output(const FileRole& role, const char* output);

}  // namespace converter
