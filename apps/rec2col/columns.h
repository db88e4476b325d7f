// rec2col's text file: comment lines, the header line, a row per point.
// Both of its modes write it through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fieldio/errors.h"
#include "fieldio/field_files.h"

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
  double operator[](std::size_t index) const { return values_[index]; }

 private:
  std::unique_ptr<double[]> values_;
  std::size_t size_ = 0;
};

struct BFieldColumns {
  Column ampl;    // tesla
  Column phserr;  // radians
};

struct TrajectoryColumns {
  Column ct;  // cm
  Column x;
  Column betax;
  Column betaz;
};

// What the rows stand on: the header's counts and the step between points.
struct ColumnAxis {
  fieldio::FieldHeaderCounts counts;
  double step = 0.0;  // period / npts
};

// Reads the header record and `count` points of the data record into the
// columns (none when count <= 0).
void read_bfield_columns(int unit, std::int64_t count, BFieldColumns& columns);
void read_trajectory_columns(int unit, std::int64_t count, TrajectoryColumns& columns);

// How the rows write each value: in the dialogue's fields of 15 characters
// (five decimals), or exact: the shortest text that reads back to the same
// double, always with an exponent letter.
enum class ColumnFormat : std::uint8_t { kColumns, kExact };

// Every point of the columns becomes a row.
void write_bfield_text(int unit, const ColumnAxis& axis, const BFieldColumns& columns,
                       ColumnFormat format = ColumnFormat::kColumns);
void write_trajectory_text(int unit, const ColumnAxis& axis, const TrajectoryColumns& columns,
                           ColumnFormat format = ColumnFormat::kColumns);
