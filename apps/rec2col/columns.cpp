// rec2col's columns: the record file's points read in, the text file's
// comment lines, header line and rows written out, in either row format.
#include "columns.h"

#include <bit>
#include <cmath>
#include <string>
#include <string_view>

#include "field_kinds.h"
#include "fieldio/text_output.h"
#include "row_layouts.h"

namespace rec2col {

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

using fieldio::kEndFatal;
using fieldio::kErrorsFatal;
using fieldio::make_layout;
using fieldio::Piece;
using namespace fieldio::piece;

// The field's phase constant is the record format's, bit for bit.
static_assert(std::bit_cast<std::uint64_t>(fieldphysics::kFieldPhaseConstant) ==
              0x401921FB53C8D4F1u);

// The second number of a group is how many of the pieces after it repeat, the first how often:
// here the blank stands once before four fields, so a b-field row is 1 + 4 * 15 = 61 characters.
constexpr Piece kBFieldRowPieces[] = {skip(1), group(4, 2), scale_factor(1), exponent_field(15, 5)};
// The blank is inside the group here, so each of the five fields has its own: 5 * (1 + 15) = 80
// characters a row.
constexpr Piece kTrajectoryRowsPieces[] = {group(5, 3), skip(1), scale_factor(1),
                                           exponent_field(15, 5)};
// A double's shortest text needs at most 17 digits, so with sign, point, exponent letter, exponent
// sign and three exponent digits 24 characters hold the longest: 17 + 1 + 1 + 1 + 1 + 3.
constexpr Piece kExactBFieldRowPieces[] = {group(4, 2), skip(1), shortest_field(24)};
constexpr Piece kExactTrajectoryRowsPieces[] = {group(5, 2), skip(1), shortest_field(24)};

void put_list_text(std::string_view bytes) {
  (void)fieldio::put_list_item(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void write_comment_line(int unit, std::string_view comment) {
  (void)fieldio::begin_list_write(unit, kErrorsFatal);
  put_list_text(comment);
  (void)fieldio::end_list_write();
}

// The kind's comment lines: "# Columns: z(cm), ..." and its note, if any.
void write_comment_lines(int unit, FieldKind kind) {
  const FieldKindRow& row = field_kind_row(kind);
  std::string line = "# Columns:";
  // A blank before the first column and a comma before each later one, so the line never ends in a
  // separator.
  const char* separator = " ";
  for (const ColumnName& column : row.columns) {
    line += separator;
    line += column.name;
    // A column without a unit is named alone, with no empty parentheses.
    if (column.unit != nullptr) line += std::string("(") + column.unit + ")";
    separator = ", ";
  }
  write_comment_line(unit, line);
  if (row.columns_note != nullptr) write_comment_line(unit, row.columns_note);
}

// Always the counts of the file, also when fewer points are written.
void write_header_line(int unit, const fieldio::FieldHeaderCounts& counts) {
  (void)fieldio::begin_list_write(unit, kErrorsFatal);
  // The labels carry their own blanks and equals signs. The period goes out as a float, so the
  // line may show fewer digits than the double that the step is worked out from.
  put_list_text("# period=");
  (void)fieldio::put_list_item(static_cast<float>(counts.period));
  put_list_text("  nper=");
  (void)fieldio::put_list_item(counts.nper);
  put_list_text("  npts=");
  (void)fieldio::put_list_item(counts.npts);
  (void)fieldio::end_list_write();
}

// A period of 2 cm with npts = 100 gives points 0.02 cm apart.
double step_of(const fieldio::FieldHeaderCounts& counts) {
  return point_step(counts.period, counts.npts);
}

}  // namespace

// These four live as long as the program, which lets row_layouts hand out references to them.
const fieldio::Layout kBFieldRow = make_layout(kBFieldRowPieces);
const fieldio::Layout kTrajectoryRows = make_layout(kTrajectoryRowsPieces);
const fieldio::Layout kExactBFieldRow = make_layout(kExactBFieldRowPieces);
const fieldio::Layout kExactTrajectoryRows = make_layout(kExactTrajectoryRowsPieces);

namespace {

// Each format's rows of both kinds, by a switch without a default: a format added to
// ColumnFormat is a compile error here (-Wswitch is an error) until it has its layouts.
struct RowLayouts {
  const fieldio::Layout& bfield;
  const fieldio::Layout& trajectory;
};

// kColumns leaves the switch for the return below it, which also gives the function a result on
// every path.
RowLayouts row_layouts(ColumnFormat format) {
  switch (format) {
    case ColumnFormat::kColumns: break;
    case ColumnFormat::kExact: return {kExactBFieldRow, kExactTrajectoryRows};
  }
  return {kBFieldRow, kTrajectoryRows};
}

}  // namespace

// A count below zero becomes zero points before the cast, which would otherwise turn it into a
// huge size. The columns are made before the reads because the data record is read straight into
// their memory, and the header record is read first because it precedes the data.
void read_bfield_columns(int unit, std::int64_t count, BFieldColumns& columns) {
  const std::size_t points = count > 0 ? static_cast<std::size_t>(count) : 0;
  columns.ampl.make(points);
  columns.phserr.make(points);
  (void)fieldio::read_bfield_header(unit, columns.header, kErrorsFatal, kEndFatal);
  (void)fieldio::read_bfield_data(unit, count, columns.ampl.data(), columns.phserr.data(),
                                  kErrorsFatal, kEndFatal);
}

void read_trajectory_columns(int unit, std::int64_t count, TrajectoryColumns& columns) {
  const std::size_t points = count > 0 ? static_cast<std::size_t>(count) : 0;
  for (Column* column : {&columns.ct, &columns.x, &columns.betax, &columns.betaz})
    column->make(points);
  (void)fieldio::read_trajectory_header(unit, columns.header, kErrorsFatal, kEndFatal);
  (void)fieldio::read_trajectory_data(unit, count, columns.ct.data(), columns.x.data(),
                                      columns.betax.data(), columns.betaz.data(), kErrorsFatal,
                                      kEndFatal);
}

// Makes the column hold at least `count` values.
void make_room(Column& column, std::int64_t count) {
  // Columns grow but never shrink: after a block of 65536 points, a last one of 34464 leaves
  // size() at 65536, so block callers must pass their own count. Growing drops the old values,
  // which the next read replaces anyway. The count must not be negative, as the cast would make it
  // enormous.
  if (column.size() < static_cast<std::size_t>(count)) column.make(static_cast<std::size_t>(count));
}

// The point numbered first in the file lands at index 0 of the columns, not at index first.
void read_bfield_block(int unit, std::int64_t first, std::int64_t count, BFieldColumns& columns) {
  for (Column* column : {&columns.ampl, &columns.phserr}) make_room(*column, count);
  (void)fieldio::read_bfield_data_block(unit, first, count, columns.ampl.data(),
                                        columns.phserr.data(), kErrorsFatal, kEndFatal);
}

void read_trajectory_block(int unit, std::int64_t first, std::int64_t count,
                           TrajectoryColumns& columns) {
  for (Column* column : {&columns.ct, &columns.x, &columns.betax, &columns.betaz})
    make_room(*column, count);
  (void)fieldio::read_trajectory_data_block(unit, first, count, columns.ct.data(), columns.x.data(),
                                            columns.betax.data(), columns.betaz.data(),
                                            kErrorsFatal, kEndFatal);
}

void write_text_heading(int unit, FieldKind kind, const fieldio::FieldHeaderCounts& counts) {
  write_comment_lines(unit, kind);
  write_header_line(unit, counts);
}

// The row count is the size of ampl, so the columns must have been made for exactly the points
// read, as read_bfield_columns does.
void write_bfield_text(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldColumns& columns, ColumnFormat format) {
  write_text_heading(unit, FieldKind::kBField, counts);
  write_bfield_rows(unit, counts, columns, 0, static_cast<std::int64_t>(columns.ampl.size()),
                    format);
}

void write_bfield_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldColumns& columns, std::int64_t first, std::int64_t count,
                       ColumnFormat format) {
  fieldio::LayoutRows rows;
  // The layout is planned once for all rows. The 4 must match both the values in row below and the
  // repeat count of the b-field layouts.
  fieldio::plan_layout_rows(row_layouts(format).bfield, 4, &rows);
  const double step = step_of(counts);
  const double wavenumber = axis_wavenumber(counts.period);
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    // z comes from the point's number in the file, while the columns are indexed within the block.
    // Nothing is summed from row to row, so the block size does not change z: with first = 65536,
    // i = 2 gives point 65538.
    const double z = point_z(static_cast<std::size_t>(first) + i, step);
    const double total = axis_field(wavenumber, z, columns.ampl[i], columns.phserr[i]);
    const double row[] = {z, columns.ampl[i], columns.phserr[i], total};
    (void)fieldio::write_layout_row(unit, rows, row, kErrorsFatal);
  }
}

void write_trajectory_text(int unit, const fieldio::FieldHeaderCounts& counts,
                           const TrajectoryColumns& columns, ColumnFormat format) {
  write_text_heading(unit, FieldKind::kTrajectory, counts);
  // write_trajectory_rows writes nothing for a count of 0, so the empty line has to be made here.
  if (columns.ct.size() == 0) {
    // No point: the rows' layout write without a value, an empty line.
    (void)fieldio::begin_layout_write(unit, row_layouts(format).trajectory, kErrorsFatal);
    (void)fieldio::end_layout_write();
    return;
  }
  write_trajectory_rows(unit, counts, columns, 0, static_cast<std::int64_t>(columns.ct.size()),
                        format);
}

void write_trajectory_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                           const TrajectoryColumns& columns, std::int64_t first, std::int64_t count,
                           ColumnFormat format) {
  fieldio::LayoutRows rows;
  // Five values a row, as many as the trajectory layouts repeat.
  fieldio::plan_layout_rows(row_layouts(format).trajectory, 5, &rows);
  const double step = step_of(counts);
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    // The order must agree with the column names that the heading lists for this kind.
    const double row[] = {point_z(static_cast<std::size_t>(first) + i, step), columns.ct[i],
                          columns.x[i], columns.betax[i], columns.betaz[i]};
    (void)fieldio::write_layout_row(unit, rows, row, kErrorsFatal);
  }
}

}  // namespace rec2col
