// Reading the rows of col2rec's text file on the command line: the lines,
// their fields, the numbers of the chosen columns and the units.
#include "row_reader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "bfield_points.h"
#include "command_line.h"
#include "fieldio/errors.h"

namespace col2rec {

namespace {

using converter::fail;
using converter::quoted_excerpt;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_value_separator(char c) { return c == ',' || c == ';'; }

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

[[noreturn]] [[gnu::noinline]] void fail_long_line(const RowSource& source) {
  fail(source.input, line_place(source.line_number) + " is longer than " + kLongestLineText);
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

// A row walked field by field, telling what is wrong with it.
[[gnu::noinline]] Row read_row_fields(RowSource& source) {
  const RowLayout& layout = *source.layout;
  Row row;
  const std::string_view text = source_line_text(source);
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
  const RowLayout& layout = *source.layout;
  fieldio::PlainRow& plain = source.plain;
  if (plain.values == nullptr && takes_first_columns(layout)) {
    plain.values = source.plain_values;
    plain.count = layout.value_count;
    plain.rest_passed_over = layout.columns_given;
  }
  for (;;) {
    // The lines passed over are read whole; a row may stand after them.
    const fieldio::IoStatus status =
        source.line_number >= layout.skipped_lines && plain.values != nullptr
            ? fieldio::read_row_line(source.unit, source.line, kLongestLine, plain,
                                     fieldio::kErrorsReturned, fieldio::kEndReturned)
            : fieldio::read_whole_line(source.unit, source.line, kLongestLine,
                                       fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) return false;
    if (status != fieldio::kSuccess) converter::fail_with_status(source.input, status);
    ++source.line_number;
    if (source.line.length > kLongestLine) fail_long_line(source);
    if (source.line_number <= layout.skipped_lines) continue;
    // A plain row is no blank line, and no comment line unless a # follows
    // its values within the columns that mark one.
    if (plain.read && !(plain.rest_passed_over && is_comment_line(source_line_text(source)))) {
      return true;
    }
    plain.read = false;
    const std::string_view text = source_line_text(source);
    if (!is_comment_line(text) && !is_blank_line(text)) return true;
  }
}

Row read_row(RowSource& source) {
  if (source.plain.read) {
    const RowLayout& layout = *source.layout;
    // A value left out of a row of fewer values is the 0 it starts with.
    static_assert(kMostRowValues == 3);
    const double* const values = source.plain_values;
    Row row;
    row.file_z = values[0];
    row.values[0] = in_record_unit(values[0], *layout.z_unit);
    row.values[1] = in_record_unit(values[1], *layout.field_unit);
    row.values[2] = values[2];
    if (std::isfinite(row.values[0]) && std::isfinite(row.values[1]) &&
        std::isfinite(row.values[2])) {
      ++source.rows;
      return row;
    }
  }
  return read_row_fields(source);
}

}  // namespace col2rec
