// The field tools' formats as col2rec --from reads them. Numbers are read in
// the number forms of the rows (fieldio::read_leading_number), a value
// beyond the range of a double refused.
#include "format_readers.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "fieldio/text_input.h"

namespace col2rec {
namespace {

using converter::FieldFormat;
using converter::quoted_excerpt;

// Reads the files of three field tools into samples of z and field in record units.
// read_format_line hands a line to the reader of reading.choice.format, and that reader is a state
// machine whose position is reading.stage, so lines must come in file order. After the last line
// end_format finds out whether the file stopped too soon. FormatReading carries the state between
// calls: the chosen units, the row counts and the samples, which keep_sample appends. A false
// return leaves its reason in fault, mostly worded as what was expected.
constexpr const ColumnUnit* kMetre = &kLengthUnits[2];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, not a copy, so it lives no longer than that text.
// Only blanks and tabs are taken off.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank_line(std::string_view line) { return trimmed(line).empty(); }

// A whole field as a finite number.
bool read_number(std::string_view field, double* value) {
  // Comparing the characters used with the field's size refuses trailing text, as in "1.5x". The
  // empty test must come first, since zero characters used would equal a size of zero. isfinite
  // refuses infinities and NaN.
  return !field.empty() &&
         fieldio::read_leading_number(field.data(), field.size(), fieldio::NumberItem::kReal,
                                      value) == field.size() &&
         std::isfinite(*value);
}

// A whole number 0 ... 2^31 - 1.
bool read_count(std::string_view field, std::int64_t* count) {
  // The count is read as a double and then checked for sign, range and a fraction. Every whole
  // number up to 2^31 - 1 is exact in a double, so the cast loses nothing. On failure *count keeps
  // its old value.
  double value = 0.0;
  if (!read_number(field, &value) || value < 0 || value > INT32_MAX || value != std::floor(value))
    return false;
  *count = static_cast<std::int64_t>(value);
  return true;
}

// The fields of a line between blanks and tabs; with `quotes`, a field in
// double quotes (a backslash keeps the character after it) is one field
// whatever it holds, kept without its quotes.
std::vector<std::string> blank_fields(std::string_view line, bool quotes) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    if (is_blank(line[at])) {
      ++at;
      continue;
    }
    std::string field;
    if (quotes && line[at] == '"') {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        // Stepping over the backslash adds the next character as it is, so \" does not end the
        // field. A backslash at the very end of the line has nothing to protect and is kept
        // itself.
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        field += line[at];
      }
      // Passes the closing quote. When the line ended without one, at becomes size + 1, which
      // still stops the outer loop.
      ++at;
    } else {
      while (at < line.size() && !is_blank(line[at])) field += line[at++];
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// A column's name and its unit: "z_cm", "z [mm]", "By(T)"; no unit: empty.
struct NamedColumn {
  // Both views point into the text given to split_name, which must outlive them.
  std::string_view name;
  std::string_view unit;
};

// Brackets are tried before the underscore and count only when the text ends with the closing one.
// For "By(T)" the opening bracket is at 2 and the size is 5, so the unit is the 5 - 2 - 2 = 1
// character from place 3, "T". Otherwise the last underscore divides: "z_cm" gives "z" and "cm".
NamedColumn split_name(std::string_view text) {
  text = trimmed(text);
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}}) {
    const std::size_t at = text.rfind(open);
    if (!text.empty() && text.back() == close && at != std::string_view::npos)
      return {trimmed(text.substr(0, at)), trimmed(text.substr(at + 1, text.size() - at - 2))};
  }
  const std::size_t at = text.rfind('_');
  // An underscore at place 0 does not divide, as the name before it would be empty.
  if (at != std::string_view::npos && at > 0) return {text.substr(0, at), text.substr(at + 1)};
  return {text, {}};
}

// find_unit takes a C string, and a string_view need not end in a zero, hence the copy. The
// callers take a null result as an unknown unit.
const ColumnUnit* unit_of(std::span<const ColumnUnit> units, std::string_view name) {
  return find_unit(units, std::string(name).c_str());
}

std::string unit_names(std::span<const ColumnUnit> units) {
  std::string names;
  for (const ColumnUnit& unit : units)
    names += (names.empty() ? "" : ", ") + std::string(unit.name);
  return names;
}

// Both unit pointers are dereferenced, so they must be set before the first row. The sdds and
// fieldmap readers take them from the file's header; read_srw_line sets only z_unit, so for srw
// the field's unit must already be in the reading.
void keep_sample(FormatReading& reading, std::int64_t line_number, double file_z,
                 double file_field) {
  FormatSamples& samples = reading.samples;
  // The four vectors grow together, so one index names the same sample in all of them. z holds the
  // converted value, file_z the one in the file's unit.
  samples.z.push_back(in_record_unit(file_z, *samples.z_unit));
  samples.field.push_back(in_record_unit(file_field, *reading.field_unit));
  samples.file_z.push_back(file_z);
  samples.lines.push_back(line_number);
}

// Always returns false, so that a reader can set the fault and leave in one return statement.
bool fault_of(std::string& fault, const std::string& text) {
  fault = text;
  return false;
}

std::string field_name_of(const FormatReading& reading, const char* default_name) {
  return reading.choice.field_name.empty() ? default_name : reading.choice.field_name;
}

// The places of the chosen z and field columns among the names, and their
// units; false with the fault when a name or a unit is wanting.
bool choose_columns(FormatReading& reading, const std::vector<std::string>& names,
                    const std::vector<std::string>& units, const char* default_field,
                    std::string& fault) {
  // The four arrays run in parallel: index 0 is z and index 1 the field. Keep their order the
  // same, or z would be looked up among the field units.
  const std::string wanted[] = {reading.choice.z_name, field_name_of(reading, default_field)};
  int* const places[] = {&reading.z_place, &reading.field_place};
  const std::span<const ColumnUnit> unit_kinds[] = {kLengthUnits, kFieldUnits};
  const ColumnUnit** const chosen_units[] = {&reading.samples.z_unit, &reading.field_unit};
  for (int which = 0; which < 2; ++which) {
    *places[which] = -1;
    for (std::size_t place = 0; place < names.size(); ++place) {
      if (names[place] == wanted[which]) {
        *places[which] = static_cast<int>(place);
        // The first column of that name wins when a name occurs twice.
        break;
      }
    }
    if (*places[which] < 0) {
      std::string listed;
      for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
      return fault_of(fault, "expected a column named '" + wanted[which] + "' among " + listed +
                                 " (--columns=NAMES chooses z's and the field's)");
    }
    const std::string& unit = units[static_cast<std::size_t>(*places[which])];
    // A missing unit gets its own message before the lookup, so the user learns that it is absent
    // rather than unknown.
    if (unit.empty()) {
      return fault_of(fault, "expected a unit beside column '" + wanted[which] + "', one of " +
                                 unit_names(unit_kinds[which]));
    }
    *chosen_units[which] = unit_of(unit_kinds[which], unit);
    if (*chosen_units[which] == nullptr) {
      return fault_of(fault, "expected the unit of column '" + wanted[which] + "' to be one of " +
                                 unit_names(unit_kinds[which]) + ", not " + quoted_excerpt(unit));
    }
  }
  // The row width is fixed here from the number of names, and read_row_values holds every row to
  // it.
  reading.row_values = static_cast<int>(names.size());
  return true;
}

// The chosen values of a row of fields, kept as a sample.
bool read_row_values(FormatReading& reading, std::int64_t line_number,
                     const std::vector<std::string>& fields, const char* row_words,
                     std::string& fault) {
  // This test also guards the indexing below: both places are smaller than row_values, so they lie
  // within a row of that many fields.
  if (static_cast<int>(fields.size()) != reading.row_values) {
    return fault_of(fault, "expected " + std::to_string(reading.row_values) + " values (" +
                               row_words + "), not " + std::to_string(fields.size()));
  }
  double values[2] = {};
  const int places[] = {reading.z_place, reading.field_place};
  for (int which = 0; which < 2; ++which) {
    const std::string& field = fields[static_cast<std::size_t>(places[which])];
    // Only the two chosen fields are parsed, so other columns may hold text. The sample is kept
    // after both have been read, so a faulty row adds nothing.
    if (!read_number(field, &values[which]))
      return fault_of(fault, "expected a number, not " + quoted_excerpt(field));
  }
  keep_sample(reading, line_number, values[0], values[1]);
  ++reading.rows;
  return true;
}

// --- srw: the title, the mesh's nine lines, then Bx, By, Bz a row, X
// inmost and Z outmost.

constexpr int kSrwRowValues = 3;
// The title's words up to its colon, for a message.
constexpr std::string_view kSrwTitleStart =
    std::string_view(converter::kSrwTitle)
        .substr(0, std::string_view(converter::kSrwTitle).find(':'));

// Stage 0 waits for the title, stages 1 to kSrwMeshLines for the mesh line of that number, and any
// later stage means rows. Of the title only the leading '#' is checked.
bool read_srw_line(FormatReading& reading, std::int64_t line_number, std::string_view line,
                   std::string& fault) {
  if (reading.stage == 0) {
    if (line.empty() || line.front() != '#')
      return fault_of(fault, "expected the title line '" + std::string(kSrwTitleStart) +
                                 ": ...', not " + quoted_excerpt(line));
    reading.stage = 1;
    return true;
  }
  if (reading.stage <= converter::kSrwMeshLines) {
    // Items come in threes for X, Y and Z: a start, a step and a count. Items 2, 5 and 8 are
    // therefore the counts, and the Z values end up in mesh[6], mesh[7] and mesh[8].
    const int item = reading.stage - 1;
    const std::string wanted = std::string("'#<value> #") + converter::kSrwMeshWords[item] + "'";
    std::string_view rest = line;
    if (rest.empty() || rest.front() != '#')
      return fault_of(fault, "expected " + wanted + ", not " + quoted_excerpt(line));
    rest.remove_prefix(1);
    // The value runs to the next blank, tab or '#', so "#0.5 #..." gives "0.5". The words behind
    // it are not compared with the expected ones.
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end]) && rest[end] != '#') ++end;
    double value = 0.0;
    std::int64_t count = 0;
    const bool is_count = item % 3 == 2;
    if (is_count ? !read_count(rest.substr(0, end), &count) || count < 1
                 : !read_number(rest.substr(0, end), &value)) {
      return fault_of(fault, "expected " + wanted + (is_count ? " (a whole number > 0)" : "") +
                                 ", not " + quoted_excerpt(line));
    }
    if (is_count) value = static_cast<double>(count);
    // X and Y must have one point each. Only then does each row move one step along z, which the z
    // computed from the row number relies on.
    if (is_count && item < 6 && count != 1) {
      const char axis = item == 2 ? 'X' : 'Y';
      return fault_of(fault, std::to_string(count) + " points vs " + axis +
                                 ": the field on the axis is read, a mesh of one point in X "
                                 "and in Y");
    }
    reading.mesh[item] = value;
    ++reading.stage;
    // After the last mesh line the row count is known and z is set to metres, before any row can
    // reach keep_sample.
    if (reading.stage > converter::kSrwMeshLines) {
      reading.samples.z_unit = kMetre;
      reading.rows_expected = static_cast<std::int64_t>(reading.mesh[8]);
    }
    return true;
  }
  // Blank lines are passed over before the row count is checked, so they may also follow the last
  // row.
  if (is_blank_line(line)) return true;
  if (reading.rows == reading.rows_expected) {
    return fault_of(fault, "expected the end of the file after the mesh's " +
                               std::to_string(reading.rows_expected) + " points, not " +
                               quoted_excerpt(line));
  }
  const std::vector<std::string> fields = blank_fields(line, false);
  double values[kSrwRowValues] = {};
  bool numbers = fields.size() == kSrwRowValues;
  // A row of the wrong width leaves numbers false from the start, so the loop never writes past
  // the three values. All three must be numbers, though one component is kept.
  for (std::size_t i = 0; numbers && i < fields.size(); ++i)
    numbers = read_number(fields[i], &values[i]);
  if (!numbers)
    return fault_of(fault,
                    "expected a row of three numbers Bx, By, Bz, not " + quoted_excerpt(line));
  // The file gives no z in its rows, so it follows from the row number, counted from 0: with a
  // start of -1 and a step of 0.01 the third row lies at -1 + 2 * 0.01 = -0.98. Multiplying,
  // rather than adding the step each time, keeps rounding errors from piling up. rows must be
  // raised only after this.
  const double z = reading.mesh[6] + static_cast<double>(reading.rows) * reading.mesh[7];
  keep_sample(reading, line_number, z, values[reading.choice.component]);
  ++reading.rows;
  return true;
}

// The stage still stands at the line that was due, so stage - 1 picks the words of the missing
// mesh line. Surplus rows were already refused by read_srw_line, which leaves only too few to test
// for.
bool end_srw(FormatReading& reading, std::string& fault) {
  if (reading.stage == 0) return fault_of(fault, "expected the title line; the file is empty");
  if (reading.stage <= converter::kSrwMeshLines) {
    return fault_of(fault, std::string("expected '#<value> #") +
                               converter::kSrwMeshWords[reading.stage - 1] + "'; the file ends");
  }
  if (reading.rows < reading.rows_expected) {
    return fault_of(fault, "expected " + std::to_string(reading.rows_expected) +
                               " rows of the mesh; the file ends after " +
                               std::to_string(reading.rows));
  }
  return true;
}

// --- sdds, its ASCII form: the version line, the definitions (one to a
// line, each ending with &end), the parameters' values, the row count and
// the rows of a single page.

enum SddsStage : int { kSddsVersion, kSddsDefinitions, kSddsParameters, kSddsRowCount, kSddsRows };

// "key=value" items of a definition line, between commas; a value may be in
// double quotes.
struct SddsItem {
  std::string key;
  std::string value;
};

// For name=By, units=T the items are {name, By} and {units, T}. A key without '=' or an unclosed
// quote returns false, with the items found so far left in the vector.
bool sdds_items(std::string_view text, std::vector<SddsItem>& items) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (is_blank(text[at]) || text[at] == ',')) ++at;
    if (at == text.size()) break;
    SddsItem item;
    while (at < text.size() && text[at] != '=' && !is_blank(text[at]) && text[at] != ',')
      item.key += text[at++];
    while (at < text.size() && is_blank(text[at])) ++at;
    // The end test comes first so that text[at] is not read past the end. Refusing an empty key
    // also means that each turn of the loop either moves on or returns.
    if (at == text.size() || text[at] != '=' || item.key.empty()) return false;
    ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    // Commas and blanks inside quotes belong to the value, while a bare value ends at the first of
    // either.
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        item.value += text[at];
      }
      if (at == text.size()) return false;
      ++at;
    } else {
      while (at < text.size() && text[at] != ',' && !is_blank(text[at])) item.value += text[at++];
    }
    items.push_back(std::move(item));
  }
  return true;
}

// With a repeated key the first item counts. The pointer refers into items, so it is valid only
// while that vector is unchanged; null means that the key is absent.
const std::string* item_value(const std::vector<SddsItem>& items, std::string_view key) {
  for (const SddsItem& item : items)
    if (item.key == key) return &item.value;
  return nullptr;
}

bool read_sdds_definition(FormatReading& reading, std::string_view line, std::string& fault) {
  const std::string_view text = trimmed(line);
  constexpr std::string_view kEnd = "&end";
  const std::size_t name_end = text.find_first_of(" \t");
  const std::string_view group = text.substr(0, name_end);
  // The size must exceed that of &end, so a line holding nothing else is not a definition.
  const bool ends = text.size() > kEnd.size() && text.substr(text.size() - kEnd.size()) == kEnd;
  std::vector<SddsItem> items;
  // The tests must stay in this order, as the substr needs a real name_end. For "&data mode=ascii,
  // &end" name_end is 5 and the size 22, so the items are the 22 - 4 - 5 = 13 characters between
  // the group's name and &end.
  if (!ends || name_end == std::string_view::npos ||
      !sdds_items(text.substr(name_end, text.size() - kEnd.size() - name_end), items)) {
    return fault_of(fault, "expected a definition on one line, '&column name=..., &end', not " +
                               quoted_excerpt(line));
  }
  if (group == "&description") return true;
  if (group == "&parameter") {
    // A parameter with a fixed_value has its value in the definition and so no line in the page.
    // Counting it would make the parameter stage swallow a line of the row count or the rows.
    if (item_value(items, "fixed_value") == nullptr) ++reading.parameter_lines;
    return true;
  }
  if (group == "&column") {
    const std::string* name = item_value(items, "name");
    if (name == nullptr)
      return fault_of(fault, "expected a column's name=, not " + quoted_excerpt(line));
    const std::string* units = item_value(items, "units");
    // Names and units are pushed together to keep their indexes equal. A column without units gets
    // an empty text, which is a fault only if choose_columns picks that column.
    reading.column_names.push_back(*name);
    reading.column_units.push_back(units != nullptr ? *units : "");
    return true;
  }
  if (group == "&data") {
    // Items other than these two are refused, because they could change how the page is laid out
    // in ways that the row stage does not handle.
    for (const SddsItem& item : items) {
      if (item.key == "mode" && item.value == "ascii") continue;
      if (item.key == "no_row_counts" && (item.value == "0" || item.value == "1")) {
        reading.row_counts = item.value == "0";
        continue;
      }
      return fault_of(fault,
                      "expected '&data mode=ascii, &end' (the ASCII form; "
                      "no_row_counts=1 may stand beside it), not " +
                          quoted_excerpt(line));
    }
    if (item_value(items, "mode") == nullptr)
      return fault_of(fault, "expected '&data mode=ascii, &end', not " + quoted_excerpt(line));
    // &data closes the definitions, so the columns are chosen now from those listed above it.
    if (!choose_columns(reading, reading.column_names, reading.column_units, kSddsFieldName, fault))
      return false;
    // Goes straight to the first stage that has lines. Entering kSddsParameters with a count of 0
    // would be wrong: its decrement would pass 0 and the stage would never end.
    reading.stage = reading.parameter_lines > 0 ? kSddsParameters
                    : reading.row_counts        ? kSddsRowCount
                                                : kSddsRows;
    return true;
  }
  return fault_of(
      fault, "expected &description, &parameter, &column or &data, not " + quoted_excerpt(line));
}

bool read_sdds_line(FormatReading& reading, std::int64_t line_number, std::string_view line,
                    std::string& fault) {
  switch (static_cast<SddsStage>(reading.stage)) {
    case kSddsVersion: {
      const std::string_view text = trimmed(line);
      // A size of at least 5 ensures a digit after SDDS, and the search from place 4 refuses
      // anything but digits there.
      if (text.size() < 5 || text.substr(0, 4) != "SDDS" ||
          text.find_first_not_of("0123456789", 4) != std::string_view::npos)
        return fault_of(fault, "expected the version line 'SDDS1', not " + quoted_excerpt(line));
      reading.stage = kSddsDefinitions;
      return true;
    }
    case kSddsDefinitions:
      // The blank test comes first because front() needs a text that is not empty.
      if (is_blank_line(line) || trimmed(line).front() == '!') return true;
      return read_sdds_definition(reading, line, fault);
    case kSddsParameters:
      // Parameter values are passed over unread, one line for each, and a blank line counts as a
      // value too.
      if (--reading.parameter_lines == 0)
        reading.stage = reading.row_counts ? kSddsRowCount : kSddsRows;
      return true;
    case kSddsRowCount:
      // A count of 0 is accepted; the first line that is not blank is then refused below, as rows
      // already equals rows_expected.
      if (!read_count(trimmed(line), &reading.rows_expected))
        return fault_of(fault, "expected the page's row count, not " + quoted_excerpt(line));
      reading.stage = kSddsRows;
      return true;
    case kSddsRows: break;
  }
  if (is_blank_line(line)) return true;
  if (reading.rows == reading.rows_expected) {
    return fault_of(fault, "expected the end of the file after the page's " +
                               std::to_string(reading.rows_expected) +
                               " rows (one page is read), not " + quoted_excerpt(line));
  }
  // Quotes are honoured here so that a text column holding blanks still counts as one field.
  return read_row_values(reading, line_number, blank_fields(line, true), "one for each column",
                         fault);
}

bool end_sdds(FormatReading& reading, std::string& fault) {
  switch (static_cast<SddsStage>(reading.stage)) {
    case kSddsVersion:
      return fault_of(fault, "expected the version line 'SDDS1'; the file is empty");
    case kSddsDefinitions:
      return fault_of(fault, "expected '&data mode=ascii, &end'; the file ends");
    case kSddsParameters: return fault_of(fault, "expected a parameter's value; the file ends");
    case kSddsRowCount: return fault_of(fault, "expected the page's row count; the file ends");
    case kSddsRows: break;
  }
  // A negative rows_expected stands for no known count. The rows then run to the end of the file,
  // and neither this test nor the one for surplus rows applies.
  if (reading.rows_expected >= 0 && reading.rows < reading.rows_expected) {
    return fault_of(fault, "expected " + std::to_string(reading.rows_expected) +
                               " rows; the file ends after " + std::to_string(reading.rows));
  }
  return true;
}

// --- fieldmap: "key:<TAB>value" lines and blank lines, the names line
// X[mm] Y[mm] Z[mm] Bx[T] By[T] Bz[T], a line of dashes, then the rows; the
// rows at X = Y = 0 are the axis.

enum FieldmapStage : int { kFieldmapHead, kFieldmapDashes, kFieldmapRows };
// The order here fixes the places used below: Z is place 2, and the field is place 3 plus the
// chosen component, so component 1 is By at place 4.
constexpr const char* kFieldmapNames[] = {"X", "Y", "Z", "Bx", "By", "Bz"};
constexpr int kFieldmapValues = static_cast<int>(std::size(kFieldmapNames));
constexpr const char* kFieldmapNamesLine =
    "X[mm]<TAB>Y[mm]<TAB>Z[mm]<TAB>Bx[T]<TAB>By[T]<TAB>Bz[T]";

// All six names must match in order and each needs a known unit: a length for the first three, a
// field unit for the rest. Only the units of Z and the chosen component are kept.
bool read_fieldmap_names(FormatReading& reading, std::string_view line) {
  const std::vector<std::string> fields = blank_fields(line, false);
  if (fields.size() != kFieldmapValues) return false;
  for (int place = 0; place < kFieldmapValues; ++place) {
    const NamedColumn column = split_name(fields[static_cast<std::size_t>(place)]);
    const bool length = place < 3;
    const ColumnUnit* unit = unit_of(length ? std::span<const ColumnUnit>(kLengthUnits)
                                            : std::span<const ColumnUnit>(kFieldUnits),
                                     column.unit);
    if (column.name != kFieldmapNames[place] || unit == nullptr) return false;
    if (place == 2) reading.samples.z_unit = unit;
    if (place == 3 + reading.choice.component) reading.field_unit = unit;
  }
  return true;
}

bool read_fieldmap_line(FormatReading& reading, std::int64_t line_number, std::string_view line,
                        std::string& fault) {
  switch (static_cast<FieldmapStage>(reading.stage)) {
    case kFieldmapHead:
      // A colon followed by a tab anywhere marks a header line, and its content is ignored. This
      // test runs before the names are tried.
      if (is_blank_line(line) || line.find(":\t") != std::string_view::npos) return true;
      if (!read_fieldmap_names(reading, line)) {
        return fault_of(fault, std::string("expected 'key:<TAB>value', a blank line or the names "
                                           "line ") +
                                   kFieldmapNamesLine + ", not " + quoted_excerpt(line));
      }
      reading.stage = kFieldmapDashes;
      return true;
    case kFieldmapDashes:
      // After trimming, a line made only of dashes, blanks and tabs must begin with a dash, so a
      // blank line does not pass.
      if (trimmed(line).empty() ||
          trimmed(line).find_first_not_of("-\t ") != std::string_view::npos)
        return fault_of(fault,
                        "expected a line of dashes under the names, not " + quoted_excerpt(line));
      reading.stage = kFieldmapRows;
      return true;
    case kFieldmapRows: break;
  }
  if (is_blank_line(line)) return true;
  const std::vector<std::string> fields = blank_fields(line, false);
  double values[kFieldmapValues] = {};
  bool numbers = fields.size() == kFieldmapValues;
  for (std::size_t i = 0; numbers && i < fields.size(); ++i)
    numbers = read_number(fields[i], &values[i]);
  if (!numbers)
    return fault_of(
        fault, "expected a row of six numbers X, Y, Z, Bx, By, Bz, not " + quoted_excerpt(line));
  // rows counts every row, on the axis or off it, for the message in end_fieldmap; the number of
  // samples may be smaller.
  ++reading.rows;
  // The comparison is exact, so a row at X = 0.001 is passed over without a fault. Its six values
  // must still be numbers.
  if (values[0] == 0.0 && values[1] == 0.0)
    keep_sample(reading, line_number, values[2], values[3 + reading.choice.component]);
  return true;
}

bool end_fieldmap(FormatReading& reading, std::string& fault) {
  if (reading.stage != kFieldmapRows)
    return fault_of(fault, std::string("expected the names line ") + kFieldmapNamesLine +
                               " and a line of dashes; the file ends");
  // A file whose rows all lie off the axis is well formed but gives no samples, so it is refused
  // here. No row count is given in this format, so a shortened file cannot be told from a whole
  // one.
  if (reading.samples.z.empty()) {
    return fault_of(fault, "expected rows at X = 0 and Y = 0 (the axis); the file ends after " +
                               std::to_string(reading.rows) + " rows off it");
  }
  return true;
}

// Ties a format to its two functions. Both return false with the fault set, and both keep their
// state in the reading, so the table itself can be constant.
struct FormatReader {
  FieldFormat format;
  bool (*read_line)(FormatReading& reading, std::int64_t line_number, std::string_view line,
                    std::string& fault);
  bool (*end)(FormatReading& reading, std::string& fault);
};

// The order must follow that of converter::kFieldFormats, as readers_are_whole compares the two in
// step; a new format read line by line needs its entry at the matching place.
constexpr FormatReader kFormatReaders[] = {
    {FieldFormat::kSrw, read_srw_line, end_srw},
    {FieldFormat::kSdds, read_sdds_line, end_sdds},
    {FieldFormat::kFieldmap, read_fieldmap_line, end_fieldmap},
};

// A reader for every format that is read line by line, and none for another.
constexpr bool readers_are_whole() {
  std::size_t read = 0;
  for (const converter::FieldFormatRow& row : converter::kFieldFormats) {
    if (!row.read || row.format == kRowsFormat) continue;
    // The size is tested first so that a format without a reader does not index past the table.
    if (read == std::size(kFormatReaders) || kFormatReaders[read].format != row.format)
      return false;
    ++read;
  }
  // Fewer matches than entries means a reader that no format uses, which fails the assertion as
  // well.
  return read == std::size(kFormatReaders);
}
static_assert(readers_are_whole(),
              "one reader per format read line by line, in the formats' order");

const FormatReader& reader_of(FieldFormat format) {
  for (const FormatReader& reader : kFormatReaders)
    if (reader.format == format) return reader;
  return kFormatReaders[0];  // never: the rows' reader reads csv
}

}  // namespace

bool read_format_line(FormatReading& reading, std::int64_t line_number, std::string_view line,
                      std::string& fault) {
  return reader_of(reading.choice.format).read_line(reading, line_number, line, fault);
}

// To be called once, after the last line. Without it a file cut short would pass, since
// read_format_line judges only the lines it is given.
bool end_format(FormatReading& reading, std::string& fault) {
  return reader_of(reading.choice.format).end(reading, fault);
}

}  // namespace col2rec
