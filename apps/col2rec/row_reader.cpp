// Reading the rows of col2rec's text file on the command line: the lines,
// their fields, the header's names and units, the numbers of the chosen
// columns and the units.
#include "row_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "bfield_points.h"
#include "command_line.h"
#include "fieldio/errors.h"

namespace col2rec {

namespace {

using converter::fail;
using converter::quoted_excerpt;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kRecordFileText = "a record file, not text: convert it with rec2col";
constexpr const char* kDecimalCommaText = " has a decimal comma, which --decimal-comma reads";

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

// What each value of a row is, its units and the option that gives them.
struct ValueKind {
  const char* quantity;  // for messages
  std::span<const ColumnUnit> units;
  const char* option;  // nullptr: none, the unit is fixed
};
constexpr ValueKind kValueKinds[kMostRowValues] = {{"z", kLengthUnits, "--z-unit"},
                                                   {"B(z)", kFieldUnits, "--b-unit"},
                                                   {"phi(z)", kPhaseUnits, nullptr}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_case(a[i]) != lower_case(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank_line(std::string_view line) { return trimmed(line).empty(); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A comma at `at` with a digit right before and right after it.
bool is_comma_between_digits(std::string_view text, std::size_t at) {
  return text[at] == ',' && at > 0 && is_digit(text[at - 1]) && at + 1 < text.size() &&
         is_digit(text[at + 1]);
}

std::size_t comma_between_digits(std::string_view text) {
  for (std::size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1)) {
    if (is_comma_between_digits(text, at)) return at;
  }
  return std::string_view::npos;
}

// The fields of a line: separated by blanks or tabs, or by one comma (not
// with a decimal comma) or one semicolon with blanks around it. A separator
// with nothing before it (at the start of the line, or after another one)
// stands after an empty field. A field in double quotes, which may hold
// separators and doubled quotes, is its text between them, blanks at its
// ends removed; a quote that is not closed before a separator or the line
// end is a character of the field.
struct FieldWalk {
  std::string_view line;
  bool commas_separate = true;
  std::size_t at = 0;
  char empty_before = 0;  // the separator that follows the last field, when that is empty
  // After the last field: ',' or ';', ' ' for blanks before more text, 0 at the line end.
  char separator = 0;
  bool quoted = false;  // the last field stood in quotes
};

bool separates(const FieldWalk& walk, char c) {
  return c == ';' || (c == ',' && walk.commas_separate);
}

// The place after the closing quote of a quoted field that starts at `at`,
// when blanks and then a separator or the line end follow it; otherwise npos.
std::size_t quoted_field_end(const FieldWalk& walk, std::size_t at) {
  const std::string_view line = walk.line;
  if (line[at] != '"') return std::string_view::npos;
  std::size_t close = at + 1;
  for (;; close += 2) {
    close = line.find('"', close);
    if (close == std::string_view::npos) return close;
    if (close + 1 == line.size() || line[close + 1] != '"') break;
  }
  std::size_t after = close + 1;
  while (after < line.size() && is_blank(line[after])) ++after;
  return after == line.size() || separates(walk, line[after]) ? close + 1 : std::string_view::npos;
}

bool next_field(FieldWalk& walk, std::string_view* field) {
  const std::string_view line = walk.line;
  std::size_t at = walk.at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == line.size()) return false;
  walk.empty_before = 0;
  walk.quoted = false;
  if (separates(walk, line[at])) {
    walk.empty_before = line[at];
    walk.separator = line[at];
    *field = line.substr(at, 0);
    walk.at = at + 1;
    return true;
  }
  std::size_t end = quoted_field_end(walk, at);
  if (end != std::string_view::npos) {
    walk.quoted = true;
    *field = trimmed(line.substr(at + 1, end - at - 2));
  } else {
    end = at;
    while (end < line.size() && !is_blank(line[end]) && !separates(walk, line[end])) ++end;
    *field = line.substr(at, end - at);
  }
  std::size_t after = end;
  while (after < line.size() && is_blank(line[after])) ++after;
  if (after == line.size()) {
    walk.separator = 0;
  } else if (separates(walk, line[after])) {
    walk.separator = line[after];
    ++after;
  } else {
    walk.separator = ' ';
  }
  walk.at = after;
  return true;
}

// A field's number; with a decimal comma, one comma is its decimal point.
bool read_number(std::string_view field, bool decimal_comma, double* value) {
  if (field.empty()) return false;
  const std::size_t comma = decimal_comma ? field.find(',') : std::string_view::npos;
  if (comma != std::string_view::npos) {
    std::string with_point(field);
    with_point[comma] = '.';
    return read_number(with_point, false, value);
  }
  return fieldio::read_leading_number(field.data(), field.size(), fieldio::NumberItem::kReal,
                                      value) == field.size();
}

std::int32_t last_column(const RowLayout& layout) {
  std::int32_t last = 0;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.columns[slot] > last) last = layout.columns[slot];
  }
  return last;
}

// The slot of a column among the row's values, or -1 when it is passed over.
int slot_of_column(const RowLayout& layout, std::int32_t column) {
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.columns[slot] == column) return slot;
  }
  return -1;
}

bool is_read(const RowLayout& layout, std::int32_t column) {
  return !layout.columns_given || slot_of_column(layout, column) >= 0;
}

// Whether the first field that a row's values come from is a number.
bool starts_with_a_number(std::string_view line, const RowLayout& layout) {
  FieldWalk walk{line, !layout.decimal_comma};
  std::string_view field;
  double value = 0.0;
  for (std::int32_t column = 1; next_field(walk, &field); ++column) {
    if (is_read(layout, column)) return read_number(field, layout.decimal_comma, &value);
  }
  return false;
}

// A line whose values read are all numbers, with as many fields as a row
// needs at least.
bool is_row_of_numbers(std::string_view line, const RowLayout& layout) {
  if (is_comment_line(line) || is_blank_line(line)) return false;
  FieldWalk walk{line, !layout.decimal_comma};
  std::string_view field;
  double value = 0.0;
  std::int32_t column = 0;
  while (next_field(walk, &field)) {
    ++column;
    if (is_read(layout, column) && !read_number(field, layout.decimal_comma, &value)) return false;
  }
  return column >= (layout.columns_given ? last_column(layout) : layout.value_count);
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

// A row that does not fit; a NUL byte before the first row tells a binary
// file (a record file given for its text).
[[noreturn]] void fail_row(const RowSource& source, const std::string& text) {
  if (source.rows == 0 && holds_nul(source_line_text(source))) fail(source.input, kRecordFileText);
  fail_at(source, text);
}

[[noreturn]] [[gnu::noinline]] void fail_long_line(const RowSource& source) {
  fail(source.input, line_place(source.line_number) + " is longer than " + kLongestLineText);
}

// The line of the first row of numbers after the line read last, or 0 when
// none can be read; a NUL byte before it makes the input a binary file.
std::int64_t first_row_of_numbers(const RowSource& source) {
  fieldio::TextLine line;
  for (std::int64_t number = source.line_number + 1;; ++number) {
    const fieldio::IoStatus status = fieldio::read_whole_line(
        source.unit, line, kLongestLine, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status != fieldio::kSuccess || line.length > kLongestLine) return 0;
    const std::string_view text(line.bytes, line.length);
    if (holds_nul(text)) fail(source.input, kRecordFileText);
    if (is_row_of_numbers(text, *source.layout)) return number;
  }
}

// For a line before the first row that starts with no number: the --skip that passes
// over every line before the first row of numbers (reading on to find it).
std::string skip_hint(const RowSource& source) {
  const std::int64_t first_row = first_row_of_numbers(source);
  const std::int64_t before = first_row > 0 ? first_row - 1 : source.line_number;
  const std::string skip = "; --skip=" + std::to_string(before);
  if (before == 1) return skip + " passes over a header line";
  if (before == source.line_number) return skip + " passes over the lines up to this one";
  return skip + " passes over the lines before the first row of numbers, " + line_place(first_row);
}

// The columns as --columns chose them: by name or by number.
std::string column_list(const RowLayout& layout) {
  std::string list;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (slot > 0) list += ',';
    const std::string_view name = layout.column_names[slot];
    list += name.empty() ? std::to_string(layout.columns[slot]) : std::string(name);
  }
  return list;
}

const ColumnUnit*& slot_unit(RowLayout& layout, int slot) {
  return slot == 0 ? layout.z_unit : layout.field_unit;
}

// A comma right between two digits is a decimal comma, not a separator,
// when it stands in quotes or among other separators (blanks alone or a
// semicolon) in the fields read: the fields up to the last column chosen,
// or all of them. Such a row is refused, naming --decimal-comma, rather
// than read as other numbers.
void refuse_decimal_commas(const RowSource& source, std::string_view text) {
  const RowLayout& layout = *source.layout;
  const std::int32_t fields_read =
      layout.columns_given ? last_column(layout) : std::numeric_limits<std::int32_t>::max();
  FieldWalk walk{text};
  std::string_view field;
  std::size_t found = std::string_view::npos;  // a comma between digits outside quotes
  bool mixed = false;
  for (std::int32_t column = 1; column <= fields_read && next_field(walk, &field); ++column) {
    if (walk.quoted && comma_between_digits(field) != std::string_view::npos) {
      fail_row(source, quoted_excerpt(field) + kDecimalCommaText);
    }
    const std::size_t field_end =
        static_cast<std::size_t>(field.data() - text.data()) + field.size();
    if (walk.separator == ',' && !walk.quoted && field_end < text.size() &&
        is_comma_between_digits(text, field_end) && found == std::string_view::npos) {
      found = field_end;
    }
    mixed = mixed || walk.separator == ';' || walk.separator == ' ';
  }
  if (found == std::string_view::npos || !mixed) return;
  std::size_t from = found;
  std::size_t to = found + 1;
  auto in_number = [](char c) { return !is_blank(c) && c != ',' && c != ';'; };
  while (from > 0 && in_number(text[from - 1])) --from;
  while (to < text.size() && in_number(text[to])) ++to;
  fail_row(source, quoted_excerpt(text.substr(from, to - from)) + kDecimalCommaText);
}

// The value of a field in its slot's unit turned into the record file's.
double slot_value(const RowSource& source, int slot, std::string_view field, double* file_value) {
  const RowLayout& layout = *source.layout;
  if (!read_number(field, layout.decimal_comma, file_value)) {
    const std::string_view text = source_line_text(source);
    if (source.rows == 0 && holds_nul(text)) fail(source.input, kRecordFileText);
    std::string message = quoted_excerpt(field) + " is not a number";
    // Lines of column names, units or notes stand before the first row.
    if (source.rows == 0 && !starts_with_a_number(text, layout)) message += skip_hint(source);
    fail_at(source, message);
  }
  double value = *file_value;
  if (slot == 0) value = in_record_unit(value, *layout.z_unit);
  if (slot == 1) value = in_record_unit(value, *layout.field_unit);
  if (!std::isfinite(value)) fail_row(source, quoted_excerpt(field) + " is out of range");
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
  if (!layout.decimal_comma) refuse_decimal_commas(source, text);
  FieldWalk walk{text, !layout.decimal_comma};
  std::string_view field;
  int found = 0;  // the values read
  std::int32_t column = 0;
  while (next_field(walk, &field)) {
    ++column;
    const int slot = layout.columns_given ? slot_of_column(layout, column) : found;
    if (slot < 0) continue;
    if (walk.empty_before != 0) {
      fail_row(source, std::string("an empty value before a ") +
                           (walk.empty_before == ',' ? "comma" : "semicolon"));
    }
    if (slot == layout.value_count) {
      fail_row(source, "more than " + std::to_string(layout.value_count) + " values; a row holds " +
                           std::to_string(layout.value_count) + ": " + layout.row_words +
                           " (--columns=LIST chooses them among more)");
    }
    double file_value = 0.0;
    row.values[slot] = slot_value(source, slot, field, &file_value);
    if (slot == 0) row.file_z = file_value;
    ++found;
  }
  if (found != layout.value_count) {
    if (layout.columns_given) {
      fail_row(source, std::to_string(column) + " values; --columns=" + column_list(layout) +
                           " needs " + std::to_string(last_column(layout)));
    }
    fail_row(source, std::to_string(found) + " values; a row holds " +
                         std::to_string(layout.value_count) + ": " + layout.row_words);
  }
  ++source.rows;
  return row;
}

// --- The header: the names of the columns and their units -------------------

bool is_unit_word(std::string_view word) {
  for (const ValueKind& kind : kValueKinds) {
    if (find_unit(kind.units, word) != nullptr) return true;
  }
  return false;
}

// A field of the header: a name and the unit beside it, "z [mm]", "By (T)",
// "z(cm)", "z_mm", "B_gauss"; parentheses right after the name ("B(z)"),
// and an underscore, give a unit only when they hold a unit's word.
struct HeaderName {
  std::string text;  // the field, its quotes and the blanks at its ends removed
  std::string name;
  std::string unit;  // empty: none given
};

HeaderName split_name_and_unit(std::string_view text) {
  text = trimmed(text);
  HeaderName split{std::string(text), std::string(text), ""};
  if (!text.empty() && (text.back() == ')' || text.back() == ']')) {
    const std::size_t open = text.rfind(text.back() == ')' ? '(' : '[');
    if (open != std::string_view::npos) {
      const std::string_view unit = trimmed(text.substr(open + 1, text.size() - open - 2));
      const bool set_apart = text[open] == '[' || open == 0 || is_blank(text[open - 1]);
      if (set_apart || is_unit_word(unit)) {
        split.name = trimmed(text.substr(0, open));
        split.unit = unit;
        return split;
      }
    }
  }
  const std::size_t underscore = text.rfind('_');
  if (underscore != std::string_view::npos && underscore > 0 &&
      is_unit_word(text.substr(underscore + 1))) {
    split.name = text.substr(0, underscore);
    split.unit = text.substr(underscore + 1);
  }
  return split;
}

// A field without its double quotes; a doubled quote within them is one.
std::string unquoted(std::string_view field) {
  std::string text;
  bool in_quotes = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '"') {
      text += field[i];
    } else if (in_quotes && i + 1 < field.size() && field[i + 1] == '"') {
      text += '"';
      ++i;
    } else {
      in_quotes = !in_quotes;
    }
  }
  return text;
}

// The names of a header line. A line of names written as a comment loses
// its marks. Names are separated by the commas or semicolons of the line
// when it has any, otherwise by its tabs, otherwise by blanks; in the last
// case a unit in brackets or parentheses after a blank belongs to the name
// before it ("z [mm]").
std::vector<HeaderName> header_names(std::string_view line, bool commas_separate) {
  while (!line.empty() && (is_blank(line.front()) || line.front() == '#')) line.remove_prefix(1);
  auto is_separator = [&](char c) { return c == ';' || (c == ',' && commas_separate); };
  bool has_separator = false;
  bool has_tab = false;
  bool in_quotes = false;
  for (char c : line) {
    if (c == '"') in_quotes = !in_quotes;
    if (in_quotes) continue;
    has_separator = has_separator || is_separator(c);
    has_tab = has_tab || c == '\t';
  }
  auto splits = [&](char c) {
    if (has_separator) return is_separator(c);
    return has_tab ? c == '\t' : is_blank(c);
  };
  std::vector<HeaderName> names;
  std::size_t start = 0;
  in_quotes = false;
  for (std::size_t at = 0; at <= line.size(); ++at) {
    if (at < line.size() && line[at] == '"') in_quotes = !in_quotes;
    if (at < line.size() && (in_quotes || !splits(line[at]))) continue;
    const std::string field(trimmed(unquoted(trimmed(line.substr(start, at - start)))));
    start = at + 1;
    // A run of tabs or blanks is one separator.
    if (!has_separator && field.empty()) continue;
    const bool unit_alone = !field.empty() && (field.front() == '(' || field.front() == '[');
    if (!has_separator && !has_tab && unit_alone && !names.empty() && names.back().unit.empty()) {
      names.back() = split_name_and_unit(names.back().text + " " + field);
    } else {
      names.push_back(split_name_and_unit(field));
    }
  }
  return names;
}

// The columns chosen by name take their numbers from the header.
void find_named_columns(RowSource& source, const std::vector<HeaderName>& names) {
  RowLayout& layout = *source.layout;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    if (layout.column_names[slot].empty()) continue;
    const std::string wanted = split_name_and_unit(layout.column_names[slot]).name;
    std::int32_t found = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!same_without_case(names[i].name, wanted)) continue;
      if (found != 0) {
        fail(source.input, line_place(source.header_line) + ": columns " + std::to_string(found) +
                               " and " + std::to_string(i + 1) + " are both named " +
                               quoted_excerpt(wanted));
      }
      found = static_cast<std::int32_t>(i + 1);
    }
    if (found == 0) {
      fail(source.input, line_place(source.header_line) + ": no column is named " +
                             quoted_excerpt(wanted) + " in " + quoted_excerpt(source.header));
    }
    layout.columns[slot] = found;
  }
  for (int slot = 1; slot < layout.value_count; ++slot) {
    for (int earlier = 0; earlier < slot; ++earlier) {
      if (layout.columns[earlier] == layout.columns[slot]) {
        fail(source.input, line_place(source.header_line) + ": --columns chooses column " +
                               std::to_string(layout.columns[slot]) + " twice");
      }
    }
  }
}

// The units beside the chosen columns' names, where no option gives them;
// one that an option gives otherwise, or that is not a unit of its value, is
// an error.
void take_header_units(RowSource& source, const std::vector<HeaderName>& names) {
  RowLayout& layout = *source.layout;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    const auto column = static_cast<std::size_t>(layout.columns[slot]);
    if (column > names.size() || names[column - 1].unit.empty()) continue;
    const HeaderName& header = names[column - 1];
    const ValueKind& kind = kValueKinds[slot];
    const ColumnUnit* unit = find_unit(kind.units, header.unit);
    const bool given =
        kind.option == nullptr || (slot == 0 ? layout.z_unit_given : layout.field_unit_given);
    const std::string place = line_place(source.header_line) + ": column " +
                              std::to_string(column) + ", " + quoted_excerpt(header.text) + ", ";
    if (unit == nullptr) {
      if (kind.option != nullptr && given) continue;  // the option tells the unit
      std::string message = place + "gives " + quoted_excerpt(header.unit) + ", not a unit of " +
                            kind.quantity + " (" + unit_words(kind.units) + ")";
      if (kind.option != nullptr) message += "; " + std::string(kind.option) + "=UNIT gives it";
      fail(source.input, message);
    }
    if (kind.option == nullptr) continue;  // the one unit there is
    const ColumnUnit*& in_use = slot_unit(layout, slot);
    if (given) {
      if (unit != in_use) {
        fail(source.input,
             place + "is in " + unit->name + ", but " + kind.option + " says " + in_use->name);
      }
      continue;
    }
    in_use = unit;
    source.unit_from_header[slot] = true;
  }
}

void take_header(RowSource& source) {
  RowLayout& layout = *source.layout;
  bool names_given = false;
  for (int slot = 0; slot < layout.value_count; ++slot)
    names_given = names_given || !layout.column_names[slot].empty();
  if (source.header_line == 0) {
    if (names_given) {
      fail(source.input, "--skip=" + std::to_string(layout.skipped_lines) +
                             " passes over no line of column names for --columns");
    }
    return;
  }
  // A NUL byte tells a binary file, whose bytes name no column.
  if (holds_nul(source.header)) fail(source.input, kRecordFileText);
  std::vector<HeaderName> names = header_names(source.header, !layout.decimal_comma);
  // A line that holds a number (notes, a row) gives no names.
  double value = 0.0;
  for (const HeaderName& name : names) {
    if (read_number(name.text, layout.decimal_comma, &value)) {
      names.clear();
      break;
    }
  }
  if (names_given) find_named_columns(source, names);
  take_header_units(source, names);
}

}  // namespace

const ColumnUnit* find_unit(std::span<const ColumnUnit> units, std::string_view word) {
  for (const ColumnUnit& unit : units) {
    if (same_without_case(unit.name, word)) return &unit;
    for (const char* other : unit.other_words) {
      if (other != nullptr && same_without_case(other, word)) return &unit;
    }
  }
  return nullptr;
}

std::string unit_words(std::span<const ColumnUnit> units) {
  std::string words;
  for (const ColumnUnit& unit : units) {
    words += (words.empty() ? "" : ", ") + std::string(unit.name);
    for (const char* other : unit.other_words) {
      if (other != nullptr) words += ", " + std::string(other);
    }
  }
  return words;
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

void begin_rows(RowSource& source) {
  RowLayout& layout = *source.layout;
  while (source.line_number < layout.skipped_lines) {
    const fieldio::IoStatus status = fieldio::read_whole_line(
        source.unit, source.line, kLongestLine, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) break;
    if (status != fieldio::kSuccess) converter::fail_with_status(source.input, status);
    ++source.line_number;
    if (source.line.length > kLongestLine) fail_long_line(source);
    const std::string_view text = source_line_text(source);
    if (!is_blank_line(text)) {
      source.header.assign(text);
      source.header_line = source.line_number;
    }
  }
  take_header(source);
  // A decimal comma is read field by field.
  if (takes_first_columns(layout) && !layout.decimal_comma) {
    fieldio::PlainRow& plain = source.plain;
    plain.values = source.plain_values;
    plain.count = layout.value_count;
    plain.rest_passed_over = layout.columns_given;
  }
}

bool next_row_line(RowSource& source) {
  fieldio::PlainRow& plain = source.plain;
  for (;;) {
    const fieldio::IoStatus status =
        plain.values != nullptr
            ? fieldio::read_row_line(source.unit, source.line, kLongestLine, plain,
                                     fieldio::kErrorsReturned, fieldio::kEndReturned)
            : fieldio::read_whole_line(source.unit, source.line, kLongestLine,
                                       fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) return false;
    if (status != fieldio::kSuccess) converter::fail_with_status(source.input, status);
    ++source.line_number;
    if (source.line.length > kLongestLine) fail_long_line(source);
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

std::string header_units_text(const RowSource& source) {
  std::string text;
  for (int slot = 0; slot < source.layout->value_count; ++slot) {
    if (!source.unit_from_header[slot]) continue;
    text += (text.empty() ? "" : ", ") + std::string(kValueKinds[slot].quantity) + " in " +
            slot_unit(*source.layout, slot)->name;
  }
  return text;
}

}  // namespace col2rec
