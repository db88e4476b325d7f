// rec2col's text files as the tests work them out apart from it: the comment
// lines, and the rows of exponent fields with the arithmetic in the
// program's order.
#pragma once

#include <string>
#include <vector>

#include "support/record_files.h"

namespace test_support {

// The constant of the simulation code: the double nearest 6.2831853, not 2 pi.
inline constexpr double kTwoPi = 6.2831853;

inline const std::string kBFieldComments =
    " # Columns: z(cm), ampl(tesla), phserr, total(tesla)\n"
    " # total = ampl * sin ( twopi/period*z + phserr )\n";
inline const std::string kTrajectoryComment =
    " # Columns: z(cm), ct(cm), x(cm), betax(cm), betaz(cm)\n";

// A row per point: a blank, then z, ampl, phserr and the total
// sin(twopi / period * z + phserr) * ampl, with z = i * (period / npts).
std::string bfield_rows(double period, int npts, const std::vector<BFieldPoint>& points);
// A row per point: z, ct, x, betax and betaz, each after a blank.
std::string trajectory_rows(double period, int npts, const std::vector<TrajectoryPoint>& points);
// The same rows in --format=exact: each value after a blank, the shortest
// text that reads back to it in scientific form, right-justified in 24.
std::string exact_bfield_rows(double period, int npts, const std::vector<BFieldPoint>& points);
std::string exact_trajectory_rows(double period, int npts,
                                  const std::vector<TrajectoryPoint>& points);

}  // namespace test_support
