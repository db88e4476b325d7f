// Reading the rows of col2rec's text file on the command line: the lines,
// their fields, the numbers of the chosen columns and the units.
#include "row_reader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "bfield_points.h"
#include "command_line.h"
#include "fieldio/errors.h"

namespace {

using converter::fail;
using converter::quoted_excerpt;

// A longer line is refused: a file without line ends (a device, a binary
// file) would otherwise be read into memory whole.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;
constexpr const char* kLongestLineText = "1 MiB";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_value_separator(char c) { return c == ',' || c == ';'; }

// Passes over blanks and tabs from `at` on; a run of spaces goes eight at a
// time, as the columns of a row are padded with them.
const char* pass_blanks(const char* at, const char* const end) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020;
  while (end - at >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if (word != kSpaces) break;
    at += 8;
  }
  while (at < end && is_blank(*at)) ++at;
  return at;
}

bool is_blank_line(std::string_view line) {
  for (char c : line) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// The fields of a line: separated by blanks or tabs, or by one comma or one
// semicolon with blanks around it. A separator with nothing before it (at
// the start of the line, or after another one) stands after an empty field.
struct FieldWalk {
  std::string_view line;
  std::size_t at = 0;
  char empty_before = 0;  // the separator that follows the last field, when that is empty
};

bool next_field(FieldWalk& walk, std::string_view* field) {
  const std::string_view line = walk.line;
  std::size_t at = walk.at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == line.size()) return false;
  walk.empty_before = 0;
  if (is_value_separator(line[at])) {
    walk.empty_before = line[at];
    *field = line.substr(at, 0);
    walk.at = at + 1;
    return true;
  }
  std::size_t end = at;
  while (end < line.size() && !is_blank(line[end]) && !is_value_separator(line[end])) ++end;
  *field = line.substr(at, end - at);
  while (end < line.size() && is_blank(line[end])) ++end;
  if (end < line.size() && is_value_separator(line[end])) ++end;
  walk.at = end;
  return true;
}

bool read_number(std::string_view field, double* value) {
  return !field.empty() &&
         fieldio::read_leading_number(field.data(), field.size(), fieldio::NumberItem::kReal,
                                      value) == field.size();
}

bool holds_a_number(std::string_view line) {
  FieldWalk walk{line};
  std::string_view field;
  double value = 0.0;
  while (next_field(walk, &field)) {
    if (read_number(field, &value)) return true;
  }
  return false;
}

// The line read last, without a byte-order mark at the start of the file.
std::string_view source_line_text(const RowSource& source) {
  std::string_view text(source.line.bytes, source.line.length);
  if (source.line_number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

[[noreturn]] void fail_at(const RowSource& source, const std::string& text) {
  fail(source.input, line_place(source.line_number) + ": " + text);
}

// The slot of a column among the row's values, or -1 when it is passed over.
int slot_of_column(const RowLayout& layout, std::int32_t column) {
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.columns[slot] == column) return slot;
  }
  return -1;
}

std::int32_t last_column(const RowLayout& layout) {
  std::int32_t last = 0;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.columns[slot] > last) last = layout.columns[slot];
  }
  return last;
}

std::string column_list(const RowLayout& layout) {
  std::string list;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (slot > 0) list += ',';
    list += std::to_string(layout.columns[slot]);
  }
  return list;
}

// The value of a field in its slot's unit turned into the record file's.
double slot_value(const RowSource& source, int slot, std::string_view field, double* file_value) {
  if (!read_number(field, file_value)) {
    std::string message = quoted_excerpt(field) + " is not a number";
    // A line of column names or units stands before the first row.
    if (source.rows == 0 && !holds_a_number(source_line_text(source))) {
      message += source.line_number == 1 ? "; --skip=1 passes over a header line"
                                         : "; --skip=" + std::to_string(source.line_number) +
                                               " passes over the lines up to this one";
    }
    fail_at(source, message);
  }
  const RowLayout& layout = *source.layout;
  double value = *file_value;
  if (slot == 0) value = in_record_unit(value, *layout.z_unit);
  if (slot == 1) value = in_record_unit(value, *layout.field_unit);
  if (!std::isfinite(value)) fail_at(source, quoted_excerpt(field) + " is out of range");
  return value;
}

// Whether the row's values are its first columns in order.
bool takes_first_columns(const RowLayout& layout) {
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.columns[slot] != slot + 1) return false;
  }
  return true;
}

// A line of the usual form read in one pass: the row's values in its first
// columns in order, each a number in the whole of its field, every value
// finite, and no more fields unless --columns chose them (the fields after
// those chosen are not looked at). The fields stand as next_field finds
// them: a number ends at a blank, a tab, a comma or the line's end (a
// semicolon cannot stand in one). False for any other line, which read_row
// then walks field by field, telling what is wrong.
bool read_plain_row(const RowSource& source, std::string_view line, Row& row) {
  const RowLayout& layout = *source.layout;
  if (!takes_first_columns(layout)) return false;
  const char* at = line.data();
  const char* const end = at + line.size();
  for (int slot = 0; slot < layout.value_count; ++slot) {
    at = pass_blanks(at, end);
    // A separator here stands after an empty field.
    if (at == end || is_value_separator(*at)) return false;
    double file_value = 0.0;
    const std::size_t taken = fieldio::read_leading_number(at, static_cast<std::size_t>(end - at),
                                                           fieldio::NumberItem::kReal, &file_value);
    if (taken == 0) return false;
    at += taken;
    at = pass_blanks(at, end);
    if (at < end && is_value_separator(*at)) ++at;
    double value = file_value;
    if (slot == 0) {
      value = in_record_unit(value, *layout.z_unit);
      row.file_z = file_value;
    }
    if (slot == 1) value = in_record_unit(value, *layout.field_unit);
    if (!std::isfinite(value)) return false;
    row.values[slot] = value;
  }
  if (layout.columns_given) return true;
  at = pass_blanks(at, end);
  return at == end;
}

}  // namespace

const ColumnUnit* find_unit(std::span<const ColumnUnit> units, const char* name) {
  for (const ColumnUnit& unit : units) {
    if (std::strcmp(unit.name, name) == 0) return &unit;
  }
  return nullptr;
}

double in_record_unit(double value, const ColumnUnit& unit) {
  return unit.power_of_ten >= 0 ? value * kPowersOfTen[unit.power_of_ten]
                                : value / kPowersOfTen[-unit.power_of_ten];
}

double in_file_unit(double value, const ColumnUnit& unit) {
  return unit.power_of_ten >= 0 ? value / kPowersOfTen[unit.power_of_ten]
                                : value * kPowersOfTen[-unit.power_of_ten];
}

std::string line_place(std::int64_t line_number) { return "line " + std::to_string(line_number); }

bool next_row_line(RowSource& source) {
  for (;;) {
    const fieldio::IoStatus status = fieldio::read_whole_line(
        source.unit, source.line, kLongestLine, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) return false;
    if (status != fieldio::kSuccess) converter::fail_with_status(source.input, status);
    ++source.line_number;
    if (source.line.length > kLongestLine) {
      fail(source.input, line_place(source.line_number) + " is longer than " + kLongestLineText);
    }
    if (source.line_number <= source.layout->skipped_lines) continue;
    const std::string_view text = source_line_text(source);
    if (!is_comment_line(text) && !is_blank_line(text)) return true;
  }
}

Row read_row(RowSource& source) {
  const RowLayout& layout = *source.layout;
  Row row;
  const std::string_view text = source_line_text(source);
  if (read_plain_row(source, text, row)) {
    ++source.rows;
    return row;
  }
  row = Row{};
  FieldWalk walk{text};
  std::string_view field;
  int found = 0;  // the values read
  std::int32_t column = 0;
  while (next_field(walk, &field)) {
    ++column;
    const int slot = layout.columns_given ? slot_of_column(layout, column) : found;
    if (slot < 0) continue;
    if (walk.empty_before != 0) {
      fail_at(source, std::string("an empty value before a ") +
                          (walk.empty_before == ',' ? "comma" : "semicolon"));
    }
    if (slot == layout.value_count) {
      fail_at(source, "more than " + std::to_string(layout.value_count) + " values; a row holds " +
                          std::to_string(layout.value_count) + ": " + layout.row_words);
    }
    double file_value = 0.0;
    row.values[slot] = slot_value(source, slot, field, &file_value);
    if (slot == 0) row.file_z = file_value;
    ++found;
  }
  if (found != layout.value_count) {
    if (layout.columns_given) {
      fail_at(source, std::to_string(column) + " values; --columns=" + column_list(layout) +
                          " needs " + std::to_string(last_column(layout)));
    }
    fail_at(source, std::to_string(found) + " values; a row holds " +
                        std::to_string(layout.value_count) + ": " + layout.row_words);
  }
  ++source.rows;
  return row;
}
