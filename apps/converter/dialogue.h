// What both programs share in their dialogue: the units and the name field,
// asking for a file and opening it, and the console lines both write.
#pragma once

#include "fieldio/text_output.h"
#include "fieldio/units.h"

namespace converter {

// The file a program reads and the one it writes.
inline constexpr int kInputUnit = 50;
inline constexpr int kOutputUnit = 60;
// A name is never cut: the field holds the platform's longest path.
inline constexpr int kFileNameLength = 4096;
// Ends the lines that end a step or report a problem.
inline constexpr char kBell = 7;

// How a program opens one of its files.
struct FileRole {
  int unit;
  const char* status;  // "old": must exist; "unknown": created or reused
  const char* form;    // "unformatted" for a record file, nullptr for text
};

// The console lines both programs write alike: the input file's question
// (after an empty line) and the lines before the conversion.
extern const fieldio::Layout kInputNameQuestion;
extern const fieldio::Layout kWorkingLines;

// A layout that takes no values (a question stays a prompt line).
void write_console_lines(const fieldio::Layout& lines);
// A layout that takes the values in turn, then the bell at the end of its
// last line. The statuses dropped are of fatal error handling: a failure
// ends the run.
template <typename... Values>
void write_console_lines_with_bell(const fieldio::Layout& lines, Values... values) {
  (void)fieldio::begin_layout_write(fieldio::kConsoleOutput, lines, fieldio::kErrorsFatal);
  ((void)fieldio::put_layout_value(values), ...);
  (void)fieldio::put_layout_value(&kBell, 1);
  (void)fieldio::end_layout_write();
}
// An empty line and " Fumble fingers!  Try again!" with the bell.
void write_retry_message();
// " Done." with the bell.
void write_done_line();

// Opens the file named by the first `length` bytes of `name` (blanks after
// the name do not count) as the role says, with the failure returned.
[[nodiscard]] fieldio::IoStatus open_as(const FileRole& role, const char* name, int length);
// Asks the question, reads the name and opens it as the role says; false
// when the open fails. A name that the console input ends right after is
// taken whole; an ended input before any name ends the run with the report.
[[nodiscard]] bool ask_and_open(const fieldio::Layout& question, const FileRole& role);
// Asks again after the retry message until the file opens.
void ask_until_open(const fieldio::Layout& question, const FileRole& role);

}  // namespace converter
