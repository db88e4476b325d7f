#include "support/columns.h"

#include <cmath>

#include "support/exponent_reference.h"

namespace test_support {

namespace {

// z is worked out afresh for each point, as the program does, never summed.
double z_of_point(std::size_t index, double step) { return static_cast<double>(index) * step; }

}  // namespace

std::string bfield_rows(double period, int npts, const std::vector<BFieldPoint>& points) {
  const double step = period / npts;
  const double factor = kTwoPi / period;
  std::string rows;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double z = z_of_point(i, step);
    const BFieldPoint& point = points[i];
    const double total = std::sin(factor * z + point.phserr) * point.ampl;
    rows += " " + e15_5(z) + e15_5(point.ampl) + e15_5(point.phserr) + e15_5(total) + "\n";
  }
  return rows;
}

std::string trajectory_rows(double period, int npts, const std::vector<TrajectoryPoint>& points) {
  const double step = period / npts;
  std::string rows;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TrajectoryPoint& point = points[i];
    rows += " " + e15_5(z_of_point(i, step)) + " " + e15_5(point.ct) + " " + e15_5(point.x) + " " +
            e15_5(point.betax) + " " + e15_5(point.betaz) + "\n";
  }
  return rows;
}

}  // namespace test_support
