// The rows of a text file on col2rec's command line: lines read whole (up to
// 1 MiB), the first lines asked for, comment and blank lines passed over, and
// each other line's chosen columns read as numbers in the file's units and
// turned into cm and tesla. A line that is not such a row ends the run with
// a message naming the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fieldio/text_input.h"

namespace col2rec {

// A unit of the file's columns: 10^power_of_ten of the record file's unit
// (cm for z, tesla for the field).
struct ColumnUnit {
  const char* name;
  int power_of_ten;
};
inline constexpr ColumnUnit kLengthUnits[] = {{"mm", -1}, {"cm", 0}, {"m", 2}};
inline constexpr ColumnUnit kFieldUnits[] = {{"T", 0}, {"mT", -3}, {"G", -4}, {"kG", -1}};
inline constexpr const ColumnUnit* kCentimetre = &kLengthUnits[1];
inline constexpr const ColumnUnit* kTesla = &kFieldUnits[0];

// The unit of that name, or nullptr.
const ColumnUnit* find_unit(std::span<const ColumnUnit> units, const char* name);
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
  const ColumnUnit* z_unit = kCentimetre;
  const ColumnUnit* field_unit = kTesla;
  std::int32_t skipped_lines = 0;  // the first lines, passed over whatever they hold
};

// The file's lines as rows, read one after another. A line of plain
// numbers in the row's first columns comes with its values read
// (fieldio::read_row_line); the others are walked field by field.
struct RowSource {
  int unit = 0;
  const char* input = nullptr;  // the name in messages
  const RowLayout* layout = nullptr;
  std::int64_t line_number = 0;  // of the line read last
  std::int64_t rows = 0;         // rows read so far
  fieldio::TextLine line;
  double plain_values[kMostRowValues] = {};  // the line's, as the file has them
  fieldio::PlainRow plain;                   // set up by next_row_line
};

struct Row {
  double file_z = 0.0;                 // z as the file has it
  double values[kMostRowValues] = {};  // z in cm, the field in tesla, the phase in radians
};

// "line N", where a fault stands.
std::string line_place(std::int64_t line_number);

// Goes on to the next line that holds a row; false at the end of the file.
bool next_row_line(RowSource& source);
// The row of that line.
Row read_row(RowSource& source);

}  // namespace col2rec
