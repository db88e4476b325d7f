// rec2col's text file: comment lines, the header line, a row per point.
// Both of its modes write it through these.
#pragma once

#include <cstdint>
#include <vector>

#include "fieldio/errors.h"
#include "fieldio/field_files.h"

struct BFieldColumns {
  std::vector<double> ampl;    // tesla
  std::vector<double> phserr;  // radians
};

struct TrajectoryColumns {
  std::vector<double> ct;  // cm
  std::vector<double> x;
  std::vector<double> betax;
  std::vector<double> betaz;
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
