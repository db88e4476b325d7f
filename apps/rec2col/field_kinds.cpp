// The steps of each kind of field file on its member of FieldColumns, and
// the kinds' words listed.
#include "field_kinds.h"

namespace rec2col {

namespace {

std::span<const double> values_of(const Column& column) { return {column.data(), column.size()}; }

}  // namespace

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

namespace {

fieldphysics::BFieldColumnsView bfield_view(const FieldColumns& columns) {
  const BFieldColumns& file = columns.bfield;
  fieldphysics::BFieldColumnsView view;
  view.counts = {file.header.period, file.header.nper, file.header.npts};
  view.bmin = file.header.bmin;
  view.ampl = values_of(file.ampl);
  view.phserr = values_of(file.phserr);
  return view;
}

}  // namespace

fieldphysics::FiguresStatus bfield_kind_figures(const FieldColumns& columns,
                                                std::vector<fieldphysics::Figure>& figures) {
  return fieldphysics::bfield_figures(bfield_view(columns), figures);
}

fieldphysics::PolesStatus bfield_kind_poles(const FieldColumns& columns,
                                            fieldphysics::PoleColumns& poles) {
  return fieldphysics::bfield_poles(bfield_view(columns), poles);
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

namespace {

fieldphysics::TrajectoryColumnsView trajectory_view(const FieldColumns& columns) {
  const TrajectoryColumns& file = columns.trajectory;
  fieldphysics::TrajectoryColumnsView view;
  view.counts = {file.header.period, file.header.nper, file.header.npts};
  view.lorentz_factor = file.header.lorentz_factor;
  view.undulator_k = file.header.undulator_k;
  view.ct = values_of(file.ct);
  view.x = values_of(file.x);
  view.betax = values_of(file.betax);
  return view;
}

}  // namespace

fieldphysics::FiguresStatus trajectory_kind_figures(const FieldColumns& columns,
                                                    std::vector<fieldphysics::Figure>& figures) {
  return fieldphysics::trajectory_figures(trajectory_view(columns), figures);
}

fieldphysics::PolesStatus trajectory_kind_poles(const FieldColumns& columns,
                                                fieldphysics::PoleColumns& poles) {
  return fieldphysics::trajectory_poles(trajectory_view(columns), poles);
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
