// The field tools' formats as rec2col writes them. Every number is the
// shortest text that reads back to the same double; counts are integers.
#include "format_writers.h"

#include <iterator>
#include <string>
#include <string_view>

#include "command_line.h"

namespace rec2col {
namespace {

using converter::FieldFormat;
using converter::shortest_text;
using converter::write_line;

// The record file's cm and the formats' metres: one division, one rounding.
constexpr double kCentimetresPerMetre = 100.0;
double in_metres(double centimetres) { return centimetres / kCentimetresPerMetre; }

double step_of(const ExportHeading& heading) {
  return point_step(heading.counts.period, heading.counts.npts);
}

// The b-field file's field on the axis at its point `index` (from 0): the
// total column's value.
double axis_field_at(const ExportHeading& heading, const BFieldColumns& block, std::int64_t first,
                     std::size_t i) {
  const double z = point_z(static_cast<std::size_t>(first) + i, step_of(heading));
  return axis_field(axis_wavenumber(heading.counts.period), z, block.ampl[i], block.phserr[i]);
}

// The separator, then the value's shortest text, at the line's end.
void append_value(std::string& line, char separator, double value) {
  line += separator;
  line += shortest_text(value);
}

// csv: a line of names with their units, then the rows, comma-separated.
constexpr const char* kBFieldCsvNames = "z_cm,ampl_T,phserr_rad,total_T";
constexpr const char* kTrajectoryCsvNames = "z_cm,ct_cm,x_cm,betax,betaz";

void write_csv_heading(int unit, const ExportHeading& heading) {
  write_line(unit, heading.kind == FieldKind::kBField ? kBFieldCsvNames : kTrajectoryCsvNames);
}

void write_csv_rows(int unit, const ExportHeading& heading, const FieldColumns& block,
                    std::int64_t first, std::int64_t count) {
  const double step = step_of(heading);
  std::string line;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const double z = point_z(static_cast<std::size_t>(first) + i, step);
    line = shortest_text(z);
    switch (heading.kind) {
      case FieldKind::kBField:
        for (const double value : {block.bfield.ampl[i], block.bfield.phserr[i],
                                   axis_field_at(heading, block.bfield, first, i)})
          append_value(line, ',', value);
        break;
      case FieldKind::kTrajectory:
        for (const double value : {block.trajectory.ct[i], block.trajectory.x[i],
                                   block.trajectory.betax[i], block.trajectory.betaz[i]})
          append_value(line, ',', value);
        break;
    }
    write_line(unit, line);
  }
}

// srw: the field on a mesh of one point in X and in Y, Z the points, the
// device's middle at Z = 0, all in metres.
// The mesh's lines of one axis: its first position, step and points.
void write_srw_mesh_axis(int unit, int axis, const std::string& first, const std::string& step,
                         std::int64_t points) {
  const std::string values[] = {first, step, std::to_string(points)};
  for (int line = 0; line < 3; ++line)
    write_line(unit, "#" + values[line] + " #" + converter::kSrwMeshWords[3 * axis + line]);
}

void write_srw_heading(int unit, const ExportHeading& heading) {
  const double step = step_of(heading);
  const double middle = point_z(static_cast<std::size_t>(heading.point_count - 1), step) / 2.0;
  write_line(unit, converter::kSrwTitle);
  write_srw_mesh_axis(unit, 0, "0", "0", 1);
  write_srw_mesh_axis(unit, 1, "0", "0", 1);
  write_srw_mesh_axis(unit, 2, shortest_text(in_metres(-middle)), shortest_text(in_metres(step)),
                      heading.point_count);
}

void write_srw_rows(int unit, const ExportHeading& heading, const FieldColumns& block,
                    std::int64_t first, std::int64_t count) {
  std::string line;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    line.assign(1, '0');
    append_value(line, '\t', axis_field_at(heading, block.bfield, first, i));
    line += "\t0";
    write_line(unit, line);
  }
}

// sdds, its ASCII form: the definitions, then the parameters' values one a
// line, the row count and the rows.
// A text in double quotes, a quote or backslash after a backslash and a
// byte that is no printable ASCII as three octal digits after one.
std::string sdds_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      quoted += '\\';
      for (const int shift : {6, 3, 0}) quoted += static_cast<char>('0' + ((byte >> shift) & 7));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

void write_sdds_heading(int unit, const ExportHeading& heading) {
  write_line(unit, "SDDS1");
  write_line(unit,
             "&description text=" + sdds_quoted(std::string("b-field file ") + heading.input_name) +
                 ", contents=\"field on the axis By(z) = ampl * sin(twopi/period*z + "
                 "phserr)\", &end");
  write_line(unit, "&parameter name=period, units=m, type=double, &end");
  write_line(unit, "&parameter name=nper, type=long, &end");
  write_line(unit, "&parameter name=npts, type=long, &end");
  write_line(unit, "&parameter name=bmin, units=T, type=double, &end");
  write_line(unit, "&column name=z, units=m, type=double, &end");
  write_line(unit, "&column name=By, units=T, type=double, &end");
  write_line(unit, "&data mode=ascii, &end");
  write_line(unit, shortest_text(in_metres(heading.counts.period)));
  write_line(unit, std::to_string(heading.counts.nper));
  write_line(unit, std::to_string(heading.counts.npts));
  write_line(unit, shortest_text(heading.header_values[0]));
  write_line(unit, std::to_string(heading.point_count));
}

void write_sdds_rows(int unit, const ExportHeading& heading, const FieldColumns& block,
                     std::int64_t first, std::int64_t count) {
  const double step = step_of(heading);
  std::string line;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const double z = point_z(static_cast<std::size_t>(first) + i, step);
    line = shortest_text(in_metres(z));
    append_value(line, ' ', axis_field_at(heading, block.bfield, first, i));
    write_line(unit, line);
  }
}

constexpr FormatWriter kFormatWriters[] = {
    {FieldFormat::kCsv, true, write_csv_heading, write_csv_rows},
    {FieldFormat::kSrw, false, write_srw_heading, write_srw_rows},
    {FieldFormat::kSdds, false, write_sdds_heading, write_sdds_rows},
};

// A writer for every format that is written, and none for another.
constexpr bool writers_are_whole() {
  std::size_t written = 0;
  for (const converter::FieldFormatRow& row : converter::kFieldFormats) {
    if (!row.written) continue;
    if (written == std::size(kFormatWriters) || kFormatWriters[written].format != row.format)
      return false;
    ++written;
  }
  return written == std::size(kFormatWriters);
}
static_assert(writers_are_whole(), "one writer per written format, in the formats' order");

}  // namespace

const FormatWriter& format_writer(converter::FieldFormat format) {
  for (const FormatWriter& writer : kFormatWriters)
    if (writer.format == format) return writer;
  return kFormatWriters[0];  // never: find_field_format gives written formats only
}

}  // namespace rec2col
