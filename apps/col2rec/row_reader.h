// The rows of a text file on col2rec's command line: lines read whole (up to
// 1 MiB), the first lines passed over (the last of them may name the columns
// and give their units), comment and blank lines passed over, and each other
// line's chosen columns read as numbers in the file's units and turned into
// cm and tesla. Fields may stand in double quotes; numbers may have a
// decimal comma when the layout says so. A line that is not such a row ends
// the run with a message naming the file and the line.
//
// A reader of rows: fill a RowLayout, set up a RowSource on an open text
// unit, call begin_rows once, then next_row_line and read_row for each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fieldio/text_input.h"

namespace col2rec {

// A unit of a column: 10^power_of_ten of the record file's unit (cm for z,
// tesla for the field, radians for the phase). Its name and its other words
// are matched without case.
struct ColumnUnit {
  const char* name;  // as messages write it
  int power_of_ten;
  const char* other_words[2];
};
inline constexpr ColumnUnit kLengthUnits[] = {{"mm", -1, {}}, {"cm", 0, {}}, {"m", 2, {}}};
inline constexpr ColumnUnit kFieldUnits[] = {
    {"T", 0, {"tesla"}}, {"mT", -3, {}}, {"G", -4, {"gauss"}}, {"kG", -1, {"kilogauss"}}};
inline constexpr ColumnUnit kPhaseUnits[] = {{"rad", 0, {"radian", "radians"}}};
inline constexpr const ColumnUnit* kCentimetre = &kLengthUnits[1];
inline constexpr const ColumnUnit* kTesla = &kFieldUnits[0];

// The unit of that word, or nullptr.
const ColumnUnit* find_unit(std::span<const ColumnUnit> units, std::string_view word);
// Every word of the units, for messages: "T, tesla, mT, ...".
std::string unit_words(std::span<const ColumnUnit> units);
// A value in the unit into the record file's unit, and back; exact factors,
// one rounding.
double in_record_unit(double value, const ColumnUnit& unit);
double in_file_unit(double value, const ColumnUnit& unit);

// A longer line is refused: a file without line ends (a device, a binary
// file) would otherwise be read into memory whole.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;
inline constexpr const char* kLongestLineText = "1 MiB";

// What a row holds, in this order: z, the field, and in the normal mode the
// phase error.
inline constexpr int kMostRowValues = 3;
struct RowLayout {
  int value_count = kMostRowValues;
  const char* row_words = "z, B(z), phi(z)";  // what the values are, for messages
  bool columns_given = false;                 // otherwise a row holds value_count values
  std::int32_t columns[kMostRowValues] = {1, 2, 3};
  // A column chosen by its name in the header (empty: by its number);
  // begin_rows sets its number.
  std::string_view column_names[kMostRowValues];
  const ColumnUnit* z_unit = kCentimetre;
  const ColumnUnit* field_unit = kTesla;
  bool z_unit_given = false;  // by an option; otherwise the header may give it
  bool field_unit_given = false;
  bool decimal_comma = false;      // "12,5" is 12.5; commas do not separate
  std::int32_t skipped_lines = 0;  // the first lines, passed over whatever they hold
};

// The file's lines as rows, read one after another. A line of plain
// numbers in the row's first columns comes with its values read
// (fieldio::read_row_line); the others are walked field by field.
struct RowSource {
  int unit = 0;
  const char* input = nullptr;   // the name in messages
  RowLayout* layout = nullptr;   // begin_rows sets the columns and units the header gives
  std::int64_t line_number = 0;  // of the line read last
  std::int64_t rows = 0;         // rows read so far
  fieldio::TextLine line;
  double plain_values[kMostRowValues] = {};  // the line's, as the file has them
  fieldio::PlainRow plain;                   // set up by begin_rows
  // The header: the last line passed over that is not blank (0: none).
  std::string header;
  std::int64_t header_line = 0;
  bool unit_from_header[kMostRowValues] = {};  // z's and the field's unit came from it
};

struct Row {
  double file_z = 0.0;                 // z as the file has it
  double values[kMostRowValues] = {};  // z in cm, the field in tesla, the phase in radians
};

// "line N", where a fault stands.
std::string line_place(std::int64_t line_number);

// Passes over the first lines and takes the names and units of the chosen
// columns from the header, before any row is read.
void begin_rows(RowSource& source);
// Goes on to the next line that holds a row; false at the end of the file.
bool next_row_line(RowSource& source);
// The row of that line.
Row read_row(RowSource& source);
// The units taken from the header, for --report: "z in mm, B(z) in G";
// empty when none.
std::string header_units_text(const RowSource& source);

}  // namespace col2rec
