// The electron's motion through the field a b-field file holds between its points: ampl and
// phserr change linearly between neighbours (phserr unwrapped), and
// B(z) = ampl(z) sin(k z + phserr(z)) is integrated as it stands. The first integral within an
// interval is a closed form; the second integral at the points too; the slippage integral of
// 1 + u^2 is Gauss-Legendre quadrature of eight nodes on pieces of at most one radian of the
// field's phase, whose error is far below rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "fieldphysics/figures.h"

namespace fieldphysics {

// The optical phase is a true angle: a full turn of std::numbers::pi, not the field's phase
// constant (grid.h); and so are its degrees.
inline constexpr double kFullTurn = 2.0 * std::numbers::pi;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// One interval between neighbouring points, s from 0 to its length (metres):
// B = (ampl + ampl_slope s) sin(phase + phase_rate s).
struct FieldInterval {
  double length_m;
  double ampl, ampl_slope;   // T, T/m
  double phase, phase_rate;  // the sine and cosine of phase are kept (its argument may be large)
  double sin_phase, cos_phase;
};

struct AxisMotion {
  std::vector<FieldInterval> intervals;  // one fewer than the points
  std::vector<double> z_m;               // the points' z, metres
  double step_cm = 0.0;                  // z_i = i * step_cm
  std::vector<double> first;             // I1 at the points, T m
  std::vector<double> second;            // I2 at the points, T m^2
  std::vector<double> phase;             // phi at the points, radians
  double mean_first = 0.0;               // the mean of I1 over the interior, T m
  double phase_per_metre = 0.0;          // 2 pi / (period_m (1 + k^2 / 2))
};

// The motion through the field of `ampl`, `phserr` (of one size, at least one point) on the grid
// z_i = i * period / npts cm; `undulator_k` sets the optical phase's scale. False when the memory
// is not there.
bool track_axis_motion(std::span<const double> ampl, std::span<const double> phserr,
                       double period_cm, std::int32_t nper, std::int32_t npts, double undulator_k,
                       AxisMotion& motion);

// The pieces of an interval (or its first s metres) that the quadrature and the search for
// poles take: at most a radian of the field's phase each.
int pieces_for(const FieldInterval& interval, double s);

// The interior points, period <= z <= L - period: indices npts ... (nper - 1) * npts from 0; all
// points when nper < 3.
std::span<const double> interior_points(std::span<const double> values, std::int32_t nper,
                                        std::int32_t npts);

// The power of two at or below the largest magnitude (1 when there is none, or it is 0, inf or
// NaN): sums of values divided by it, exactly, cannot overflow while the values are finite.
double sum_scale(std::span<const double> values);

// The mean of the values, NaN when there are none; finite for finite values, however large
// (the sum of the values divided by their sum_scale).
double mean_of(std::span<const double> values);

// b0, the mean of ampl over the interior points (all when nper < 3), and the undulator
// parameter 0.93372904 * b0 (T) * period (cm) it gives.
double interior_b0(const BFieldColumnsView& file);
double bfield_undulator_k(const BFieldColumnsView& file);

struct PoleColumns;
struct ZRange;

// The poles of the motion (poles.h), each phase error against the line over those in `interior`;
// false when the memory is not there.
bool poles_of_motion(const AxisMotion& motion, ZRange interior, PoleColumns& poles);

// Within interval i at s metres from its start:
double field_at(const FieldInterval& interval, double s);
// the first integral,
double first_integral_at(const AxisMotion& motion, std::size_t i, double s);
// gamma times the angle, u = 586.679 (I1 - mean),
double gamma_angle_at(const AxisMotion& motion, std::size_t i, double s);
// and the optical phase.
double optical_phase_at(const AxisMotion& motion, std::size_t i, double s);

}  // namespace fieldphysics
