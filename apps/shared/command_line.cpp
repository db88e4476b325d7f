// The command-line steps both programs share.
#include "command_line.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace converter {

namespace {

using namespace fieldio::piece;

// One unsized character value makes up a line, so the whole text goes out in a single put.
constexpr fieldio::Piece kLinePieces[] = {char_field()};
constexpr fieldio::Layout kLine = fieldio::make_layout(kLinePieces, "(a)");

// The help text line by line, so that each goes out as a console line.
void write_lines(int unit, std::string_view text) {
  while (!text.empty()) {
    // A final newline adds no empty line, while one inside the text does: "a\n\nb\n" goes out as
    // "a", "" and "b". Without a newline, substr takes all that is left and the loop ends.
    const std::size_t end = text.find('\n');
    write_line(unit, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool read_option_number(const char* text, fieldio::NumberItem item, double* value) {
  return fieldio::read_number_text(text, std::strlen(text), item, value) == fieldio::kSuccess;
}

}  // namespace

const fieldio::Layout& command_line_layout() { return kLine; }

void write_line(int unit, std::string_view text) {
  fieldio::begin_layout_write(unit, kLine, fieldio::kErrorsFatal);
  // Empty text puts no value at all; the write is still begun and ended.
  if (!text.empty()) fieldio::put_layout_value(text.data(), static_cast<std::int32_t>(text.size()));
  fieldio::end_layout_write();
}

void usage_error(const CommandText& text, std::string_view message) {
  write_line(fieldio::kErrorUnit, std::string(text.program) + ": " + std::string(message));
  write_line(fieldio::kErrorUnit, std::string("Try '") + text.program + " --help'.");
  fieldio::end_run(2);
}

void show_help(const CommandText& text) {
  write_lines(fieldio::kConsoleOutput, text.help);
  fieldio::end_run(0);
}

void show_version(const CommandText& text) {
  write_line(fieldio::kConsoleOutput, std::string(text.program) + " " + FIELDIO_VERSION);
  fieldio::end_run(0);
}

// Reads getopt's globals optind and optopt, so it has to run before another getopt call changes
// them.
std::string option_given(char** argv) {
  // A long option is its word (without a value); a short one its letter,
  // which may stand in a group ("-Vx").
  const std::string word = argv[optind - 1];
  // "--form=x" gives "--form"; with no '=' find returns npos and the word stays whole.
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(optopt);
}

// On refusal *value is left as it was, so a default set by the caller survives. The readers below
// keep the same rule.
bool read_finite_real(const char* text, double* value) {
  double read = 0.0;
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

// The number is read as a double so that its range can be tested before narrowing: 2147483648 is
// refused here, where casting it to int32_t would be undefined. The negated comparison with least
// also refuses a NaN.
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
  // The longest shortest form of a double has 24 characters, as in -1.7976931348623157e+308, so 32
  // suffice. to_chars writes no terminator; the length comes from its end pointer.
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

// Here digits counts significant digits, not decimals: 1234.5 with 3 gives 1.23e+03. A sign, a
// point and an exponent such as e-308 take 7 of the 48 characters, leaving room for 41 digits.
std::string rounded_text(double value, int digits) {
  char text[48];
  char* end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

std::string quoted_excerpt(std::string_view text) {
  constexpr std::size_t kShownCharacters = 40;
  std::string shown = "'";
  std::size_t taken = 0;
  for (; taken < text.size(); ++taken) {
    const auto byte = static_cast<unsigned char>(text[taken]);
    char piece[5] = {static_cast<char>(byte), 0, 0, 0, 0};
    // The backslash is escaped too (\x5c), so an escape shown can't be confused with the same
    // characters typed in the text. A zero byte becomes \x00 before piece is measured up to its
    // terminator.
    if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
      constexpr char kHexDigits[] = "0123456789abcdef";
      piece[0] = '\\';
      piece[1] = 'x';
      piece[2] = kHexDigits[byte >> 4];
      piece[3] = kHexDigits[byte & 0xf];
    }
    const std::string_view piece_text(piece);
    // The opening quote is not counted, and an escape is never split: after 39 plain characters a
    // newline would need 4 more, so the excerpt stops at 39.
    if (shown.size() - 1 + piece_text.size() > kShownCharacters) break;
    shown += piece_text;
  }
  shown += '\'';
  // The size given is that of the source text, not of its escaped form.
  if (taken < text.size()) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

void fail(const char* file, std::string_view text) {
  // A string_view need not end in a zero, so a terminated copy is passed.
  fieldio::fail_command(file, std::string(text).c_str());
}

void fail_with_status(const char* file, fieldio::IoStatus status) {
  fieldio::fail_command_with_status(file, status);
}

// An error names shown when it is given, which lets open_output open the part yet report the
// output's own name.
void open_or_fail(const FileRole& role, const char* name, const char* shown) {
  const fieldio::IoStatus status = open_as(role, name, static_cast<int>(std::strlen(name)));
  if (status != fieldio::kSuccess) fail_with_status(shown != nullptr ? shown : name, status);
}

void refuse_same_file(const char* input, const char* output) {
  if (fieldio::names_same_file(input, output))
    fail(output, "is the input file itself; choose another output");
}

void open_output(const FileRole& role, const char* output) {
  const char* part = nullptr;
  const fieldio::IoStatus status = fieldio::begin_replacement(output, &part);
  if (status != fieldio::kSuccess) fail_with_status(output, status);
  open_or_fail(role, part, output);
}

// Completes what open_output began. The unit is closed first, so that the part is fully written
// before the commit, which takes no name and acts on the replacement already begun.
void finish_output(const FileRole& role, const char* output) {
  fieldio::close_unit(role.unit, fieldio::kErrorsFatal);
  const fieldio::IoStatus status = fieldio::commit_replacement();
  if (status != fieldio::kSuccess) fail_with_status(output, status);
}

}  // namespace converter
