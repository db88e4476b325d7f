// The electron's motion through the continuous field of a b-field file.
#include "axis_motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "fieldphysics/grid.h"

namespace fieldphysics {

namespace {

// e / (m_e c) in 1/(T m): gamma times the angle that a field integral of 1 T m gives.
constexpr double kGammaAnglePerTeslaMetre = 586.679;
// K = e B0 period / (2 pi m_e c) is 0.93372904 * B0 (T) * period (cm).
constexpr double kUndulatorParameterPerTeslaCm = 0.93372904;
// The quadrature's pieces span at most this much of the field's phase (radians): u^2 then turns
// by at most two radians a piece, where eight nodes leave an error some 1e-18 of its size.
constexpr double kPhasePerPiece = 1.0;
constexpr int kMostPieces = 64;

// Gauss-Legendre nodes and weights of eight points on [-1, 1] (half of them; symmetric).
constexpr double kNodes[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                              0.9602898564975363};
constexpr double kWeights[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                0.1012285362903763};

// 1 / m for m = 0 ... (0 unused), the series' divisors.
constexpr std::size_t kSeriesTerms = 24;
constexpr std::array<double, kSeriesTerms + 4> kInverse = [] {
  std::array<double, kSeriesTerms + 4> inverse{};
  for (std::size_t m = 1; m < inverse.size(); ++m) inverse[m] = 1.0 / static_cast<double>(m);
  return inverse;
}();

// The moments M_n(i y) = integral over u from 0 to 1 of u^n e^(i y u), n = 0, 1, 2, as real and
// imaginary parts.
struct Moments {
  double re[3];
  double im[3];
};

Moments moments(double y) {
  Moments m{};
  if (std::fabs(y) < 1.0) {
    // The series sum over k of (i y)^k / (k! (n + k + 1)). (i y)^k is real for even k and
    // imaginary for odd k, its sign turning every second k; the terms, at most 1 / k!, are
    // summed until they fall below 1e-18, by k = 20 at the latest.
    double power = 1.0;  // |y|^k / k!, with y's sign
    for (std::size_t k = 0; k < kSeriesTerms; ++k) {
      const double signed_power = (k % 4 < 2) ? power : -power;
      double* part = k % 2 == 0 ? m.re : m.im;
      for (std::size_t n = 0; n < 3; ++n) part[n] += signed_power * kInverse[n + k + 1];
      if (std::fabs(power) < 1e-18) break;
      power *= y * kInverse[k + 1];
    }
    return m;
  }
  // M_0 = (e^(iy) - 1) / (iy), M_n = (e^(iy) - n M_(n-1)) / (iy); dividing by i y maps
  // (a + i b) to (b - i a) / y.
  const double c = std::cos(y), s = std::sin(y);
  double prev_re = 0.0, prev_im = 0.0;
  for (int n = 0; n < 3; ++n) {
    const double a = c - (n == 0 ? 1.0 : n * prev_re), b = s - (n == 0 ? 0.0 : n * prev_im);
    m.re[n] = b / y;
    m.im[n] = -a / y;
    prev_re = m.re[n];
    prev_im = m.im[n];
  }
  return m;
}

// Im(e^(i phase) M_n).
double turned(const FieldInterval& interval, const Moments& m, int n) {
  return interval.cos_phase * m.im[n] + interval.sin_phase * m.re[n];
}

// The integral of B over the interval's first s metres.
double field_integral(const FieldInterval& interval, double s) {
  if (s == 0.0) return 0.0;
  const Moments m = moments(interval.phase_rate * s);
  return interval.ampl * s * turned(interval, m, 0) +
         interval.ampl_slope * s * s * turned(interval, m, 1);
}

// The integral over the whole interval of the field's integral from its start: the integral of
// (h - t) B(t).
double field_second_integral(const FieldInterval& interval) {
  const double h = interval.length_m;
  const Moments m = moments(interval.phase_rate * h);
  return interval.ampl * h * h * turned(interval, m, 0) +
         (interval.ampl_slope * h - interval.ampl) * h * h * turned(interval, m, 1) -
         interval.ampl_slope * h * h * h * turned(interval, m, 2);
}

// The integral of 1 + u^2 over the interval's first s metres.
double slippage_integral(const AxisMotion& motion, std::size_t i, double s) {
  if (s == 0.0) return 0.0;
  const FieldInterval& interval = motion.intervals[i];
  const int pieces = pieces_for(interval, s);
  const double width = s / pieces;
  double sum = 0.0;
  for (int piece = 0; piece < pieces; ++piece) {
    const double centre = (piece + 0.5) * width, half = 0.5 * width;
    double piece_sum = 0.0;
    for (int node = 0; node < 4; ++node) {
      for (const double side : {-1.0, 1.0}) {
        const double u = gamma_angle_at(motion, i, centre + side * half * kNodes[node]);
        piece_sum += kWeights[node] * (1.0 + u * u);
      }
    }
    sum += half * piece_sum;
  }
  return sum;
}

}  // namespace

std::span<const double> interior_points(std::span<const double> values, std::int32_t nper,
                                        std::int32_t npts) {
  if (nper < 3) return values;
  const auto size = static_cast<std::int64_t>(values.size());
  const std::int64_t first = std::clamp<std::int64_t>(npts, 0, size);
  const std::int64_t end =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(nper - 1) * npts + 1, first, size);
  return values.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

double sum_scale(std::span<const double> values) {
  double largest = 0.0;
  for (double value : values) largest = std::max(largest, std::fabs(value));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, std::ilogb(largest));
}

double mean_of(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double scale = sum_scale(values);
  double sum = 0.0;
  for (double value : values) sum += value / scale;
  return sum / static_cast<double>(values.size()) * scale;
}

double interior_b0(const BFieldColumnsView& file) {
  return mean_of(interior_points(file.ampl, file.counts.nper, file.counts.npts));
}

double bfield_undulator_k(const BFieldColumnsView& file) {
  return kUndulatorParameterPerTeslaCm * interior_b0(file) * file.counts.period;
}

int pieces_for(const FieldInterval& interval, double s) {
  const double pieces = std::ceil(std::fabs(interval.phase_rate * s) / kPhasePerPiece);
  if (!(pieces >= 1.0)) return 1;  // NaN too
  return static_cast<int>(std::min<double>(pieces, kMostPieces));
}

double field_at(const FieldInterval& interval, double s) {
  const double turn = interval.phase_rate * s;
  // sin(phase + turn) from the kept sine and cosine of phase.
  return (interval.ampl + interval.ampl_slope * s) *
         (interval.sin_phase * std::cos(turn) + interval.cos_phase * std::sin(turn));
}

double first_integral_at(const AxisMotion& motion, std::size_t i, double s) {
  return motion.first[i] + field_integral(motion.intervals[i], s);
}

double gamma_angle_at(const AxisMotion& motion, std::size_t i, double s) {
  return kGammaAnglePerTeslaMetre * (first_integral_at(motion, i, s) - motion.mean_first);
}

double optical_phase_at(const AxisMotion& motion, std::size_t i, double s) {
  return motion.phase[i] + motion.phase_per_metre * slippage_integral(motion, i, s);
}

bool track_axis_motion(std::span<const double> ampl, std::span<const double> phserr,
                       double period_cm, std::int32_t nper, std::int32_t npts, double undulator_k,
                       AxisMotion& motion) {
  const std::size_t size = ampl.size();
  if (phserr.size() != size || size == 0) return false;
  try {
    motion.intervals.resize(size - 1);
    motion.z_m.resize(size);
    motion.first.assign(size, 0.0);
    motion.second.assign(size, 0.0);
    motion.phase.assign(size, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const double step = point_step(period_cm, npts);
  motion.step_cm = step;
  const double wavenumber = axis_wavenumber(period_cm);
  for (std::size_t i = 0; i < size; ++i) motion.z_m[i] = point_z(i, step) / 100.0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    FieldInterval& interval = motion.intervals[i];
    const double z = point_z(i, step), next_z = point_z(i + 1, step);
    const double step_phase = phserr[i + 1] - phserr[i];
    // phserr unwrapped: the change between neighbours taken within half a turn.
    const double unwrapped =
        std::isfinite(step_phase) ? std::remainder(step_phase, kFullTurn) : step_phase;
    interval.length_m = motion.z_m[i + 1] - motion.z_m[i];
    interval.ampl = ampl[i];
    interval.ampl_slope = (ampl[i + 1] - ampl[i]) / interval.length_m;
    interval.phase = wavenumber * z + phserr[i];
    interval.sin_phase = std::sin(interval.phase);
    interval.cos_phase = std::cos(interval.phase);
    interval.phase_rate = (wavenumber * (next_z - z) + unwrapped) / interval.length_m;
    motion.first[i + 1] = motion.first[i] + field_integral(interval, interval.length_m);
    motion.second[i + 1] =
        motion.second[i] + interval.length_m * motion.first[i] + field_second_integral(interval);
  }
  // The beam's direction: the mean of I1 over period <= z <= L - period, all of z when nper < 3.
  std::size_t from = 0, to = size - 1;
  if (nper >= 3) {
    from = std::min<std::size_t>(static_cast<std::size_t>(npts), size - 1);
    to = std::clamp<std::size_t>(
        static_cast<std::size_t>(nper - 1) * static_cast<std::size_t>(npts), from, size - 1);
  }
  motion.mean_first =
      to > from ? (motion.second[to] - motion.second[from]) / (motion.z_m[to] - motion.z_m[from])
                : motion.first[from];
  motion.phase_per_metre =
      kFullTurn / (period_cm / 100.0 * (1.0 + undulator_k * undulator_k / 2.0));
  for (std::size_t i = 0; i + 1 < size; ++i)
    motion.phase[i + 1] =
        motion.phase[i] +
        motion.phase_per_metre * slippage_integral(motion, i, motion.intervals[i].length_m);
  return true;
}

}  // namespace fieldphysics
