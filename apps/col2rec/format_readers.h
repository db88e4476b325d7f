// col2rec --measured --from=FORMAT: the field tools' text formats read as a
// scan of z and B(z) (converter::kFieldFormats names them); csv is read by
// the rows' reader (row_reader.h), the others here. Each reader takes
// the file a line at a time and tells, for a line that does not follow its
// format, what was expected there; the samples it keeps are in cm and tesla,
// in the file's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "field_formats.h"
#include "row_reader.h"

namespace col2rec {

// The format whose rows the rows' reader reads, as the measured mode's.
inline constexpr converter::FieldFormat kRowsFormat = converter::FieldFormat::kCsv;

// What the reader takes from the file.
struct FormatChoice {
  converter::FieldFormat format = converter::FieldFormat::kSrw;
  int component = converter::kAxisFieldComponent;  // srw, fieldmap: of kFieldComponents
  std::string z_name = "z";                        // sdds: the columns' names
  std::string field_name;                          // empty: the format's own default
};

// The default field column of sdds.
inline constexpr const char* kSddsFieldName = "By";

struct FormatSamples {
  std::vector<double> z;       // cm
  std::vector<double> field;   // tesla
  std::vector<double> file_z;  // as the file has it, in z_unit
  std::vector<std::int64_t> lines;
  const ColumnUnit* z_unit = kCentimetre;  // the file's z unit
};

// The reading under way: the choice, where in its format it stands, and the
// samples so far.
struct FormatReading {
  FormatChoice choice;
  FormatSamples samples;
  int stage = 0;  // the part of the format the next line belongs to
  // Where the chosen values stand in a row, and how many a row holds.
  int z_place = -1;
  int field_place = -1;
  int row_values = 0;
  const ColumnUnit* field_unit = kTesla;
  // srw: the mesh's nine values; sdds: its parameters, columns and rows.
  double mesh[converter::kSrwMeshLines] = {};
  std::int64_t rows = 0;            // rows read
  std::int64_t rows_expected = -1;  // -1: to the end of the file
  int parameter_lines = 0;          // sdds: the parameter values still to come
  std::vector<std::string> column_names;
  std::vector<std::string> column_units;
  bool row_counts = true;  // sdds: a row count before the rows
};

// One line of the file, without its line end; false when it does not follow
// the format, with `fault` the words of what was expected.
bool read_format_line(FormatReading& reading, std::int64_t line_number, std::string_view line,
                      std::string& fault);
// The end of the file; false when the format wanted more.
bool end_format(FormatReading& reading, std::string& fault);

}  // namespace col2rec
