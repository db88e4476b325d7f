/*
 * Works out the expected text of the b-field and trajectory listings from points held in memory.
 * Two shared builders do the arithmetic for a row and pass its values to row_of, which joins them
 * through a field writer given as a function pointer. The public functions choose the builder, the
 * writer and the leading text, so the e15_5 and the exact form of a listing hold the same numbers
 * and differ in their text alone. No state is kept between calls.
 */
#include "support/columns.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "support/exponent_reference.h"

namespace test_support {

namespace {

// z is worked out afresh for each point, as the program does, never summed.
double z_of_point(std::size_t index, double step) { return static_cast<double>(index) * step; }

// A row: `lead`, then each value as `field` writes it, then the line end.
using Field = std::string (*)(double);
std::string row_of(std::initializer_list<double> values, const char* lead, Field field) {
  std::string row = lead;
  for (const double value : values) row += field(value);
  return row + "\n";
}

std::string blank_e15_5(double value) { return " " + e15_5(value); }

std::string blank_exact(double value) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const std::string shortest(text, end);
  // The longest shortest-form double, such as -2.2250738585072014e-308, has 24 characters, so the
  // unsigned subtraction cannot wrap and at least one blank remains. For 0.5 the text is "5e-01",
  // 5 characters, after 20 blanks.
  return std::string(1 + 24 - shortest.size(), ' ') + shortest;
}

std::string bfield_rows_in(double period, int npts, const std::vector<BFieldPoint>& points,
                           const char* lead, Field field) {
  const double step = period / npts;
  const double factor = kTwoPi / period;
  std::string rows;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double z = z_of_point(i, step);
    const BFieldPoint& point = points[i];
    // The order of the operations counts: dividing by the period before multiplying by z can round
    // differently from kTwoPi * z / period, and the exact rows show a difference in the last bit.
    const double total = std::sin(factor * z + point.phserr) * point.ampl;
    rows += row_of({z, point.ampl, point.phserr, total}, lead, field);
  }
  return rows;
}

std::string trajectory_rows_in(double period, int npts, const std::vector<TrajectoryPoint>& points,
                               Field field) {
  const double step = period / npts;
  std::string rows;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TrajectoryPoint& point = points[i];
    rows += row_of({z_of_point(i, step), point.ct, point.x, point.betax, point.betaz}, "", field);
  }
  return rows;
}

}  // namespace

std::string bfield_rows(double period, int npts, const std::vector<BFieldPoint>& points) {
  // The blank is the lead here, once per row, and the four fields then touch; a trajectory row has
  // its blank inside the field writer, before every value.
  return bfield_rows_in(period, npts, points, " ", e15_5);
}

std::string trajectory_rows(double period, int npts, const std::vector<TrajectoryPoint>& points) {
  return trajectory_rows_in(period, npts, points, blank_e15_5);
}

std::string exact_bfield_rows(double period, int npts, const std::vector<BFieldPoint>& points) {
  // blank_exact brings its own blank, so the lead is empty and a row is 4 * 25 = 100 characters
  // and the line end.
  return bfield_rows_in(period, npts, points, "", blank_exact);
}

std::string exact_trajectory_rows(double period, int npts,
                                  const std::vector<TrajectoryPoint>& points) {
  return trajectory_rows_in(period, npts, points, blank_exact);
}

}  // namespace test_support
