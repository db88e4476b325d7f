// The command-line steps both programs share.
#include "command_line.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace converter {

namespace {

using namespace fieldio::piece;

// Writes console lines, ends the run on a wrong command line, reads and formats option values, and
// guards the opening, closing and replacing of files. The option messages are built from
// getopt_long's globals optind and optopt, so they must be made before getopt_long is called
// again. The number readers answer false for a bad value and leave the caller's variable as it
// was, while the file steps end the run themselves through fail or fail_with_status. For a named
// output, refuse_same_file comes first, then open_output, and finish_output once everything is
// written.
constexpr fieldio::Piece kLinePieces[] = {char_field()};
constexpr fieldio::Layout kLine = fieldio::make_layout(kLinePieces);

constexpr const char* kSameFileText = "is the input file itself; choose another output";

// The help text line by line, so that each goes out as a console line.
void write_lines(int unit, std::string_view text) {
  // Testing for empty text here means a final line end adds no blank line: "a\n" writes one line,
  // "a\n\n" two.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On the last line without a line end, end is npos and substr takes all that is left.
    write_line(unit, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool read_option_number(const char* text, fieldio::NumberItem item, double* value) {
  return fieldio::read_number_text(text, std::strlen(text), item, value) == fieldio::kSuccess;
}

}  // namespace

// One line written with the error handling given; 0 or the failure.
fieldio::IoStatus write_line_handled(int unit, std::string_view text,
                                     fieldio::ErrorHandling error_handling) {
  fieldio::IoStatus status = fieldio::begin_layout_write(unit, kLine, error_handling);
  if (status != fieldio::kSuccess) return status;
  // Empty text, such as a blank line of the help, hands over no value; the layout is just begun
  // and ended.
  if (!text.empty())
    status = fieldio::put_layout_value(text.data(), static_cast<std::int32_t>(text.size()));
  if (status != fieldio::kSuccess) return status;
  return fieldio::end_layout_write();
}

void write_line(int unit, std::string_view text) {
  // With fatal handling a failure ends the run: the status is 0.
  (void)write_line_handled(unit, text, fieldio::kErrorsFatal);
}

fieldio::IoStatus try_write_line(int unit, std::string_view text) {
  return write_line_handled(unit, text, fieldio::kErrorsReturned);
}

void usage_error(const CommandText& text, std::string_view message) {
  // A wrong command line is status 2 whether or not standard error can tell it.
  (void)try_write_line(fieldio::kErrorUnit,
                       std::string(text.program) + ": " + std::string(message));
  (void)try_write_line(fieldio::kErrorUnit, std::string("Try '") + text.program + " --help'.");
  // Its close here keeps a failure of standard error from the end of the run.
  (void)fieldio::close_unit(fieldio::kErrorUnit, fieldio::kErrorsReturned);
  fieldio::end_run(2);
}

void bad_option_value(const CommandText& text, const char* option_name, const char* value,
                      std::string_view wanted) {
  // The value goes through quoted_excerpt, so a long one is shortened and control characters in it
  // reach the terminal only as \xNN.
  usage_error(text, std::string("option '") + option_name + "' needs " + std::string(wanted) +
                        ", not " + quoted_excerpt(value));
}

void show_help(const CommandText& text) {
  // The string from help_text lives until this call returns, so the views write_lines cuts from it
  // stay valid.
  write_lines(fieldio::kConsoleOutput, help_text(text));
  fieldio::end_run(0);
}

void show_version(const CommandText& text) {
  write_line(fieldio::kConsoleOutput, std::string(text.program) + " " + FIELDIO_VERSION);
  fieldio::end_run(0);
}

std::string option_given(char** argv) {
  // A long option is its word (without a value); a short one its letter,
  // which may stand in a group ("-Vx").
  const std::string word = argv[optind - 1];
  // "--period=3" gives "--period"; without an '=' find returns npos and substr keeps the whole
  // word.
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(optopt);
}

std::string refusal_of_option(char** argv, std::span<const OptionRow> options) {
  const std::string word = argv[optind - 1];
  if (word.rfind("--", 0) != 0) return "unknown option '" + option_given(argv) + "'";
  const std::size_t value_start = word.find('=');
  // The count leaves out the two dashes: in "--per=3" the '=' is at 5, so 3 characters are taken,
  // "per". npos is passed on as it is, since it already means up to the end.
  const std::string name =
      word.substr(2, value_start == std::string::npos ? value_start : value_start - 2);
  // A full name wins over abbreviations: with both "skip" and "skip-all" in the table, "--skip" is
  // not ambiguous.
  const OptionRow* exact = row_named(options, name);
  std::vector<const OptionRow*> sharing;
  for (const OptionRow& candidate : options) {
    if (std::string_view(candidate.name).rfind(name, 0) == 0) sharing.push_back(&candidate);
  }
  // A prefix that fits a single row stands for that option, so "--hel=x" is reported under the
  // full name "--help".
  if (exact == nullptr && sharing.size() == 1) exact = sharing.front();
  if (exact != nullptr && !takes_value(*exact) && value_start != std::string::npos)
    return std::string("option '--") + exact->name + "' takes no value";
  if (exact == nullptr && sharing.size() > 1) {
    std::string message = "option '--" + name + "' is ambiguous; it could be";
    for (std::size_t i = 0; i < sharing.size(); ++i)
      message += std::string(i == 0 ? " " : ", ") + "--" + sharing[i]->name;
    return message;
  }
  std::string message = "unknown option '" + option_given(argv) + "'";
  const std::vector<const OptionRow*> nearest = nearest_options(options, name);
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    message += i == 0 ? "; did you mean --" : " or --";
    message += nearest[i]->name;
  }
  // The question mark closes only a message that made a suggestion.
  return nearest.empty() ? message : message + "?";
}

void end_on_common_option(const CommandText& text, int given, char** argv) {
  // Every function called here is [[noreturn]], so no case runs into the next and no break is
  // needed. A new case must keep to that.
  switch (given) {
    case 'h': show_help(text);
    case 'V': show_version(text);
    // getopt_long returns ':' instead of '?' for a missing value because getopt_tables starts the
    // short options with a colon.
    case ':': usage_error(text, "option '" + option_given(argv) + "' needs a value");
    default: usage_error(text, refusal_of_option(argv, text.options));
  }
}

bool read_finite_real(const char* text, double* value) {
  double read = 0.0;
  // The value is read into a local first, so *value changes only on success. Infinities and NaN
  // are refused here, which read_positive_real relies on.
  if (!read_option_number(text, fieldio::NumberItem::kReal, &read) || !std::isfinite(read))
    return false;
  *value = read;
  return true;
}

bool read_positive_real(const char* text, double* value) {
  double read = 0.0;
  if (!read_finite_real(text, &read) || !(read > 0.0)) return false;
  *value = read;
  return true;
}

namespace {

// The range is tested before the cast, because converting a double outside the range of int32_t is
// undefined. Writing the lower test as !(read >= least) refuses NaN too, as each comparison with
// NaN is false. With least 1, "0" is refused; with least 0 it is taken.
bool read_count_from(const char* text, double least, std::int32_t* value) {
  double read = 0.0;
  if (!read_option_number(text, fieldio::NumberItem::kInteger, &read)) return false;
  // "12+3" is a whole number (12000); "5-1" is not (0.5).
  if (!(read >= least) || read > std::numeric_limits<std::int32_t>::max() ||
      std::trunc(read) != read)
    return false;
  *value = static_cast<std::int32_t>(read);
  return true;
}

}  // namespace

bool read_positive_count(const char* text, std::int32_t* value) {
  return read_count_from(text, 1.0, value);
}

bool read_count(const char* text, std::int32_t* value) { return read_count_from(text, 0.0, value); }

std::string shortest_text(double value) {
  // The longest shortest form of a double, such as -2.2250738585072014e-308, has 24 characters.
  // to_chars writes no terminating null, so the length comes from the end pointer.
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

std::string rounded_text(double value, int digits) {
  char text[48];
  // The general format with a precision works like printf's %g and drops trailing zeros: at 12
  // digits 0.30000000000000004 becomes "0.3".
  char* end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

std::string quoted_excerpt(std::string_view text) {
  constexpr std::size_t kShownCharacters = 40;
  std::string shown = "'";
  std::size_t taken = 0;
  for (; taken < text.size(); ++taken) {
    // Taken as unsigned so that bytes from 0x80 up compare as large values and give table indexes
    // 0 to 15, also where char is signed.
    const auto byte = static_cast<unsigned char>(text[taken]);
    // Room for the four characters of an escape and a null, which ends the view made below. A zero
    // byte becomes "\x00", so the piece is never empty.
    char piece[5] = {static_cast<char>(byte), 0, 0, 0, 0};
    // The backslash is escaped as well, so that a "\x0a" spelled out in the text cannot be
    // mistaken for an escaped line end.
    if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
      constexpr char kHexDigits[] = "0123456789abcdef";
      piece[0] = '\\';
      piece[1] = 'x';
      piece[2] = kHexDigits[byte >> 4];
      piece[3] = kHexDigits[byte & 0xf];
    }
    const std::string_view piece_text(piece);
    // The 1 taken off is the opening quote. An escape goes in whole or not at all: after 38
    // characters a line end would make 42, so the excerpt stops at 38.
    if (shown.size() - 1 + piece_text.size() > kShownCharacters) break;
    shown += piece_text;
  }
  shown += '\'';
  // The size is that of the original text in bytes, not of its escaped form: 50 letters show 40
  // and "... (50 bytes)".
  if (taken < text.size()) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

void fail(const char* file, std::string_view text) {
  // A string_view need not end in a null, so a copy supplies one; it lives until the call is over.
  fieldio::fail_command(file, std::string(text).c_str());
}

void fail_with_status(const char* file, fieldio::IoStatus status) {
  fieldio::fail_command_with_status(file, status);
}

void open_or_fail(const FileRole& role, const char* name, const char* shown) {
  // Errors are returned rather than fatal so that the failure can be reported under `shown`. The
  // wait for a writer is tried only on a unit that did open, and its failure is reported the same
  // way.
  fieldio::IoStatus status =
      fieldio::open_unit(role.unit, name, role.status, role.form, fieldio::kErrorsReturned);
  if (status == fieldio::kSuccess) status = fieldio::wait_for_unit_writer(role.unit);
  if (status != fieldio::kSuccess) fail_with_status(shown != nullptr ? shown : name, status);
}

void close_or_fail(int unit, const char* name) {
  const fieldio::IoStatus status = fieldio::close_unit(unit, fieldio::kErrorsReturned);
  if (status != fieldio::kSuccess) fail_with_status(name, status);
}

void refuse_same_file(const char* input, const char* output) {
  // Standard input is told by the file it is open on (`- f < f`).
  const bool same = input != nullptr ? fieldio::names_same_file(input, output)
                                     : fieldio::unit_is_file(fieldio::kConsoleInput, output);
  if (same) fail(output, kSameFileText);
}

void check_standard_output(const char* input) {
  const fieldio::IoStatus closed = fieldio::console_stream_status(fieldio::kConsoleOutput);
  const char* name = fieldio::console_unit_name(fieldio::kConsoleOutput);
  // A closed standard output is reported first, before the comparison of files that needs the
  // stream.
  if (closed != fieldio::kSuccess) fail_with_status(name, closed);
  const bool same =
      input != nullptr ? fieldio::unit_is_file(fieldio::kConsoleOutput, input)
                       : fieldio::units_share_file(fieldio::kConsoleInput, fieldio::kConsoleOutput);
  if (same) fail(name, kSameFileText);
}

void open_output(const FileRole& role, const char* output, fieldio::RecordPassage passage) {
  const fieldio::IoStatus status = fieldio::open_replacement(role.unit, output, role.form, passage);
  if (status != fieldio::kSuccess) fail_with_status(output, status);
}

// role.unit alone ties this to the earlier open_output, so both need the same role; `output`
// serves only to name the file in a failure.
void finish_output(const FileRole& role, const char* output) {
  const fieldio::IoStatus status = fieldio::commit_replacement(role.unit);
  if (status != fieldio::kSuccess) fail_with_status(output, status);
}

}  // namespace converter
