// The points col2rec gathers from its rows and the b-field file it writes
// of them; both of its modes use them.
#pragma once

#include <cstdint>
#include <vector>

#include "fieldio/field_files.h"

struct BFieldPoints {
  std::vector<double> ampl;    // B(z), tesla
  std::vector<double> phserr;  // phi(z), radians
};

// nper * npts + 1 must fit a 32-bit integer and a b-field data record.
bool usable_point_count(std::int32_t nper, std::int32_t npts);

// The smallest ampl by strict less-than from 1.0e30: an equal value or a NaN
// never replaces it.
double smallest_field(const std::vector<double>& ampl);

// The header record and the data record of the points.
void write_bfield_file(int unit, const fieldio::FieldHeaderCounts& counts, const BFieldPoints& points);
