// rec2col --to=FORMAT: a record file written in a field tool's text format
// (converter::kFieldFormats names them). A b-field file gives its field on
// the axis, By(z) = the total column; a trajectory file its columns, in the
// formats that hold columns of any kind.
#pragma once

#include <cstdint>
#include <span>

#include "field_formats.h"
#include "field_kinds.h"

namespace rec2col {

// What a format's opening lines tell of the file.
struct ExportHeading {
  FieldKind kind;
  fieldio::FieldHeaderCounts counts;
  std::span<const double> header_values;  // the kind's header_values (b-field: bmin)
  std::int64_t point_count;               // nper * npts + 1
  const char* input_name;                 // the input as messages name it
};

struct FormatWriter {
  converter::FieldFormat format;
  bool writes_trajectory;  // false: the format holds a field only
  // The lines before the rows.
  void (*write_heading)(int unit, const ExportHeading& heading);
  // The rows of the block's first `count` points, the file's points from `first` on.
  void (*write_rows)(int unit, const ExportHeading& heading, const FieldColumns& block,
                     std::int64_t first, std::int64_t count);
};

// The writer of a format that rec2col writes (FieldFormatRow::written).
const FormatWriter& format_writer(converter::FieldFormat format);

}  // namespace rec2col
