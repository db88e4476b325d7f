// The steps of each kind of field file on its member of FieldColumns, and
// the kinds' words listed.
#include "field_kinds.h"

namespace rec2col {

void read_bfield_kind(int unit, std::int64_t count, FieldColumns& columns) {
  read_bfield_columns(unit, count, columns.bfield);
}

void write_bfield_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                       const FieldColumns& columns, ColumnFormat format) {
  write_bfield_text(unit, counts, columns.bfield, format);
}

void read_bfield_kind_block(int unit, std::int64_t first, std::int64_t count,
                            FieldColumns& columns) {
  read_bfield_block(unit, first, count, columns.bfield);
}

void write_bfield_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                            const FieldColumns& columns, std::int64_t first, std::int64_t count,
                            ColumnFormat format) {
  write_bfield_rows(unit, counts, columns.bfield, first, count, format);
}

std::vector<Figure> bfield_kind_figures(const FieldColumns& columns, std::int64_t point_count) {
  return bfield_figures(columns.bfield, point_count);
}

fieldio::IoStatus read_bfield_header_values(int unit, double* values) {
  fieldio::BFieldHeader header;
  const fieldio::IoStatus status =
      fieldio::read_bfield_header(unit, header, fieldio::kErrorsReturned, fieldio::kEndReturned);
  values[0] = header.bmin;
  return status;
}

void read_trajectory_kind(int unit, std::int64_t count, FieldColumns& columns) {
  read_trajectory_columns(unit, count, columns.trajectory);
}

void write_trajectory_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                           const FieldColumns& columns, ColumnFormat format) {
  write_trajectory_text(unit, counts, columns.trajectory, format);
}

void read_trajectory_kind_block(int unit, std::int64_t first, std::int64_t count,
                                FieldColumns& columns) {
  read_trajectory_block(unit, first, count, columns.trajectory);
}

void write_trajectory_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                                const FieldColumns& columns, std::int64_t first, std::int64_t count,
                                ColumnFormat format) {
  write_trajectory_rows(unit, counts, columns.trajectory, first, count, format);
}

std::vector<Figure> trajectory_kind_figures(const FieldColumns& columns, std::int64_t point_count) {
  return trajectory_figures(columns.trajectory, point_count);
}

fieldio::IoStatus read_trajectory_header_values(int unit, double* values) {
  fieldio::TrajectoryHeader header;
  const fieldio::IoStatus status = fieldio::read_trajectory_header(
      unit, header, fieldio::kErrorsReturned, fieldio::kEndReturned);
  values[0] = header.lorentz_factor;
  values[1] = header.undulator_k;
  return status;
}

std::string listed(const std::vector<std::string>& words, const char* last_join) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += i + 1 == words.size() ? last_join : ", ";
    list += words[i];
  }
  return list;
}

}  // namespace rec2col
