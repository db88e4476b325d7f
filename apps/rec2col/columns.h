// rec2col's files, the record file it reads and the text file it writes:
// comment lines, the header line, a row per point. Both of its modes go
// through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dialogue.h"
#include "fieldio/errors.h"
#include "fieldio/field_files.h"
#include "fieldphysics/grid.h"

namespace rec2col {

// The points' z and the field on the axis, for the rows of every format.
using fieldphysics::axis_field;
using fieldphysics::axis_wavenumber;
using fieldphysics::point_step;
using fieldphysics::point_z;

// The program's two files: the record file it reads, the columns it writes.
inline constexpr converter::FileRole kRecordInput{converter::kInputUnit, "old", "unformatted"};
inline constexpr converter::FileRole kColumnsOutput{converter::kOutputUnit, "unknown", nullptr};

// The reals of one column, made for a count of points and not set to zero
// first: the data record fills them.
class Column {
 public:
  void make(std::size_t count) {
    values_ = std::make_unique_for_overwrite<double[]>(count);
    size_ = count;
  }
  std::size_t size() const { return size_; }
  double* data() { return values_.get(); }
  const double* data() const { return values_.get(); }
  double operator[](std::size_t index) const { return values_[index]; }

 private:
  std::unique_ptr<double[]> values_;
  std::size_t size_ = 0;
};

struct BFieldColumns {
  fieldio::BFieldHeader header;
  Column ampl;    // tesla
  Column phserr;  // radians
};

struct TrajectoryColumns {
  fieldio::TrajectoryHeader header;
  Column ct;  // cm
  Column x;
  Column betax;
  Column betaz;
};

// Reads the header record and `count` points of the data record into the
// columns (none when count <= 0); the header stays with them.
void read_bfield_columns(int unit, std::int64_t count, BFieldColumns& columns);
void read_trajectory_columns(int unit, std::int64_t count, TrajectoryColumns& columns);

// Points [first, first + count) of the data record at the unit's position
// into the columns' first `count` places (the columns made anew only when
// they hold fewer); the unit stays at the record's start for the next block.
void read_bfield_block(int unit, std::int64_t first, std::int64_t count, BFieldColumns& columns);
void read_trajectory_block(int unit, std::int64_t first, std::int64_t count,
                           TrajectoryColumns& columns);

// How the rows write each value: in the dialogue's fields of 15 characters
// (five decimals), or exact: the shortest text that reads back to the same
// double, always with an exponent letter.
enum class ColumnFormat : std::uint8_t { kColumns, kExact };

// Every point of the columns becomes a row; the header's counts give the
// header line and the step between points (period / npts).
void write_bfield_text(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldColumns& columns, ColumnFormat format = ColumnFormat::kColumns);
void write_trajectory_text(int unit, const fieldio::FieldHeaderCounts& counts,
                           const TrajectoryColumns& columns,
                           ColumnFormat format = ColumnFormat::kColumns);
// The rows of the columns' first `count` points, which are the file's points
// from `first` on: write_*_text without its opening lines, a block at a time.
void write_bfield_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldColumns& columns, std::int64_t first, std::int64_t count,
                       ColumnFormat format);
void write_trajectory_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                           const TrajectoryColumns& columns, std::int64_t first, std::int64_t count,
                           ColumnFormat format);

}  // namespace rec2col
