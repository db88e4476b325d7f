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
#include "fieldphysics/poles.h"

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

// One interval between neighbouring points, s from 0 to its length (metres):
// B = (ampl + ampl_slope s) sin(phase + phase_rate s).
struct FieldInterval {
  double length_m;
  double ampl, ampl_slope;   // T, T/m
  double phase, phase_rate;  // the sine and cosine of phase are kept (its argument may be large)
  double sin_phase, cos_phase;
};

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

// The moments at kNodesInStep values of y, each the very value moments(y) gives: the series of
// all of them summed in step, a lane each, which the compiler can run side by side. A lane adds
// its terms while its own series would, and zeros after (a sum of the series is never -0, so a
// zero added changes no bit); a y the series does not take is worked out alone.
constexpr std::size_t kNodesInStep = 8;
// Two values, a lane each, in the compiler's vector type of the baseline instruction set: its
// operations are those of each lane alone.
using LanePair = double __attribute__((vector_size(2 * sizeof(double))));
constexpr std::size_t kPairs = kNodesInStep / 2;

void moments_in_step(const double (&y)[kNodesInStep], Moments (&m)[kNodesInStep]) {
  const LanePair zero = {}, tiny = zero + 1e-18, one = zero + 1.0;
  LanePair power[kPairs], adding[kPairs], ys[kPairs];
  LanePair re[3][kPairs] = {}, im[3][kPairs] = {};
  for (std::size_t p = 0; p < kPairs; ++p) {
    ys[p] = LanePair{y[2 * p], y[2 * p + 1]};
    power[p] = one;
    // 1 while a lane adds its terms, then 0.
    adding[p] = (ys[p] < one) ? one : zero;
    adding[p] = (ys[p] > -one) ? adding[p] : zero;
  }
  for (std::size_t k = 0; k < kSeriesTerms; ++k) {
    const bool plus = k % 4 < 2;
    LanePair(&part)[3][kPairs] = k % 2 == 0 ? re : im;
    LanePair still = zero;
    for (std::size_t p = 0; p < kPairs; ++p) {
      const LanePair signed_power = (plus ? power[p] : -power[p]) * adding[p];
      for (std::size_t n = 0; n < 3; ++n) part[n][p] += signed_power * kInverse[n + k + 1];
      const LanePair small = (power[p] < tiny) ? one : zero;
      adding[p] = (power[p] > -tiny) ? adding[p] - adding[p] * small : adding[p];
      power[p] *= ys[p] * kInverse[k + 1];
      still += adding[p];
    }
    if (still[0] == 0.0 && still[1] == 0.0) break;
  }
  for (std::size_t lane = 0; lane < kNodesInStep; ++lane) {
    if (!(std::fabs(y[lane]) < 1.0)) {
      m[lane] = moments(y[lane]);
      continue;
    }
    for (std::size_t n = 0; n < 3; ++n) {
      m[lane].re[n] = re[n][lane / 2][lane % 2];
      m[lane].im[n] = im[n][lane / 2][lane % 2];
    }
  }
}

// Im(e^(i phase) M_n).
double turned(const FieldInterval& interval, const Moments& m, int n) {
  return interval.cos_phase * m.im[n] + interval.sin_phase * m.re[n];
}

// The field's integral over the interval's first s metres, and over the whole interval the
// integral of the field's integral from its start, the integral of (h - t) B(t): both from the
// one set of moments at s = h.
double field_integral_with(const FieldInterval& interval, double s, const Moments& m) {
  if (s == 0.0) return 0.0;
  return interval.ampl * s * turned(interval, m, 0) +
         interval.ampl_slope * s * s * turned(interval, m, 1);
}

double field_integral(const FieldInterval& interval, double s) {
  if (s == 0.0) return 0.0;
  return field_integral_with(interval, s, moments(interval.phase_rate * s));
}

double field_second_integral(const FieldInterval& interval, const Moments& m) {
  const double h = interval.length_m;
  return interval.ampl * h * h * turned(interval, m, 0) +
         (interval.ampl_slope * h - interval.ampl) * h * h * turned(interval, m, 1) -
         interval.ampl_slope * h * h * h * turned(interval, m, 2);
}

// The pieces of an interval (or its first s metres) that the quadrature and the search for
// poles take: at most a radian of the field's phase each.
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

// The grid of the points and the field's wavenumber.
struct PointGrid {
  double step_cm;
  double wavenumber;
};

// The interval from point i to the next, the sine of whose phase is the field at point i.
FieldInterval interval_from(const PointGrid& grid, std::size_t i, double ampl, double phserr,
                            double next_ampl, double next_phserr) {
  FieldInterval interval;
  const double z = point_z(i, grid.step_cm), next_z = point_z(i + 1, grid.step_cm);
  const double step_phase = next_phserr - phserr;
  // phserr unwrapped: the change between neighbours taken within half a turn. One within half a
  // turn already is its own remainder, bit for bit (the quotient rounds to 0, a tie to even).
  const double unwrapped = !std::isfinite(step_phase) || std::fabs(step_phase) <= 0.5 * kFullTurn
                               ? step_phase
                               : std::remainder(step_phase, kFullTurn);
  interval.length_m = next_z / 100.0 - z / 100.0;
  interval.ampl = ampl;
  interval.ampl_slope = (next_ampl - ampl) / interval.length_m;
  interval.phase = grid.wavenumber * z + phserr;
  interval.sin_phase = std::sin(interval.phase);
  interval.cos_phase = std::cos(interval.phase);
  interval.phase_rate = (grid.wavenumber * (next_z - z) + unwrapped) / interval.length_m;
  return interval;
}

// The electron within one interval: I1 and phi at its start, and the file's constants.
struct IntervalMotion {
  const FieldInterval& field;
  double first;            // T m
  double phase;            // radians
  double mean_first;       // the mean of I1 over the interior, T m
  double phase_per_metre;  // 2 pi / (period_m (1 + k^2 / 2))
};

// gamma times the angle, u = 586.679 (I1 - mean), at s metres into the interval,
double gamma_angle_at(const IntervalMotion& motion, double s) {
  return kGammaAnglePerTeslaMetre *
         ((motion.first + field_integral(motion.field, s)) - motion.mean_first);
}

// and at a point, from I1 there (the same value from the intervals on either side of it).
double point_gamma_angle(double first, double mean_first) {
  return kGammaAnglePerTeslaMetre * ((first + 0.0) - mean_first);
}

// The integral of 1 + u^2 over the interval's first s metres; the eight nodes of a piece in step.
double slippage_integral(const IntervalMotion& motion, double s) {
  if (s == 0.0) return 0.0;
  const FieldInterval& interval = motion.field;
  const int pieces = pieces_for(interval, s);
  const double width = s / pieces;
  double sum = 0.0;
  for (int piece = 0; piece < pieces; ++piece) {
    const double centre = (piece + 0.5) * width, half = 0.5 * width;
    // Node j: kNodes[j / 2], on the side -1 for even j and +1 for odd j, in the order summed.
    double at[kNodesInStep], y[kNodesInStep];
    for (std::size_t j = 0; j < kNodesInStep; ++j) {
      const double side = j % 2 == 0 ? -1.0 : 1.0;
      at[j] = centre + side * half * kNodes[j / 2];
      y[j] = interval.phase_rate * at[j];
    }
    Moments m[kNodesInStep];
    moments_in_step(y, m);
    double piece_sum = 0.0;
    for (std::size_t j = 0; j < kNodesInStep; ++j) {
      // field_integral at the node, from its moments.
      const double integral = at[j] == 0.0 ? 0.0 : field_integral_with(interval, at[j], m[j]);
      const double u = kGammaAnglePerTeslaMetre * ((motion.first + integral) - motion.mean_first);
      piece_sum += kWeights[j / 2] * (1.0 + u * u);
    }
    sum += half * piece_sum;
  }
  return sum;
}

double optical_phase_at(const IntervalMotion& motion, double s) {
  return motion.phase + motion.phase_per_metre * slippage_integral(motion, s);
}

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

// The zero of u between s = low and s = high of the interval, where u has opposite signs at the
// two: bisection until the two ends are neighbouring doubles.
double refined_zero(const IntervalMotion& motion, double low, double high, bool low_negative) {
  for (;;) {
    const double middle = 0.5 * (low + high);
    if (middle <= low || middle >= high) return middle;
    const double u = gamma_angle_at(motion, middle);
    if (u == 0.0) return middle;
    if ((u < 0.0) == low_negative)
      low = middle;
    else
      high = middle;
  }
}

void add_pole(FoundPoles& found, double z, double field, double phase) {
  found.poles.push_back({z, phase});
  found.field.push_back(field);
}

void add_interval_pole(const IntervalMotion& motion, std::size_t i, double step_cm, double s,
                       FoundPoles& found) {
  add_pole(found, point_z(i, step_cm) + 100.0 * s, field_at(motion.field, s),
           optical_phase_at(motion, s));
}

// The zeros of u within interval i, searched in its pieces; a zero on a point or a piece's end is
// counted once, as the start of what follows it. `start_u` and `end_u` are u at its two points.
void find_interval_poles(const IntervalMotion& motion, std::size_t i, double step_cm,
                         double start_u, double end_point_u, FoundPoles& found) {
  const double length = motion.field.length_m;
  const int pieces = pieces_for(motion.field, length);
  double start = 0.0;
  for (int piece = 1; piece <= pieces; ++piece) {
    const double end = piece == pieces ? length : length * piece / pieces;
    const double end_u = piece == pieces ? end_point_u : gamma_angle_at(motion, end);
    if (start_u == 0.0) add_interval_pole(motion, i, step_cm, start, found);
    if (opposite_signs(start_u, end_u))
      add_interval_pole(motion, i, step_cm, refined_zero(motion, start, end, start_u < 0.0), found);
    start = end;
    start_u = end_u;
  }
}

// The interior points, period <= z <= L - period: indices npts ... (nper - 1) * npts from 0; all
// points when nper < 3. [from, end) of the file's points.
struct IndexRange {
  std::size_t from, end;
  bool holds(std::size_t i) const { return from <= i && i < end; }
  std::size_t size() const { return end - from; }
};

IndexRange interior_points(std::size_t size, std::int32_t nper, std::int32_t npts) {
  if (nper < 3) return {0, size};
  const auto count = static_cast<std::int64_t>(size);
  const std::int64_t first = std::clamp<std::int64_t>(npts, 0, count);
  const std::int64_t end =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(nper - 1) * npts + 1, first, count);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(end)};
}

// The scale of a sum, as sum_scale, from the largest magnitude (NaN left out, as std::max leaves
// it).
double scale_of_largest(double largest) {
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, std::ilogb(largest));
}

// Calls visit(index, ampl, phserr) for every point in order, a block at a time; false when a
// block is not of the size asked for.
template <typename Visit>
bool each_point(const BFieldBlockSource& file, Visit visit) {
  for (std::int64_t first = 0; first < file.points; first += file.block_points) {
    const std::int64_t count = std::min(file.block_points, file.points - first);
    const BFieldBlock block = file.read(file.context, first, count);
    const auto size = static_cast<std::size_t>(count);
    if (block.ampl.size() != size || block.phserr.size() != size) return false;
    for (std::size_t j = 0; j < size; ++j)
      visit(static_cast<std::size_t>(first) + j, block.ampl[j], block.phserr[j]);
  }
  return true;
}

// The first walk: the extremes of the interior's ampl and phserr, for the scales of their sums.
struct InteriorExtremes {
  double largest_ampl = 0.0, largest_phserr = 0.0;
  double least_phserr = std::numeric_limits<double>::infinity();
  double most_phserr = -std::numeric_limits<double>::infinity();
  bool any_phserr = false;  // one that is not NaN
};

// The second walk's sums and the integrals, carried from point to point.
struct IntegralWalk {
  double peak = 0.0;
  bool peak_nan = false;
  double ampl_sum = 0.0, phserr_sum = 0.0;
  double first = 0.0, second = 0.0;  // at the point last visited
  double first_from = 0.0, second_from = 0.0, second_to = 0.0;
};

}  // namespace

double sum_scale(std::span<const double> values) {
  double largest = 0.0;
  for (double value : values) largest = std::max(largest, std::fabs(value));
  return scale_of_largest(largest);
}

double mean_of(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double scale = sum_scale(values);
  double sum = 0.0;
  for (double value : values) sum += value / scale;
  return sum / static_cast<double>(values.size()) * scale;
}

PoleLine line_through(std::span<const Pole> poles, ZRange interior) {
  auto inside = [&](double z) { return interior.from <= z && z <= interior.to; };
  PoleLine line;
  std::size_t inner = 0;
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole.z)) continue;
    ++inner;
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  if (inner < 3) return line;
  const auto count = static_cast<double>(inner);
  line.z_mean = z_sum / count;
  line.phase_mean = phase_sum / count;
  double zz = 0.0, zphase = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole.z)) continue;
    zz += (pole.z - line.z_mean) * (pole.z - line.z_mean);
    zphase += (pole.z - line.z_mean) * (pole.phase - line.phase_mean);
  }
  line.slope = zphase / zz;
  line.fitted = true;
  return line;
}

WalkStatus walk_bfield(const BFieldBlockSource& file, BFieldWalk& walk, FoundPoles& poles) {
  const GridCounts& counts = file.counts;
  const auto size = static_cast<std::size_t>(file.points);
  if (size == 0 || file.block_points <= 0) return WalkStatus::kUnequalColumns;
  const PointGrid grid{point_step(counts.period, counts.npts), axis_wavenumber(counts.period)};
  const IndexRange interior = interior_points(size, counts.nper, counts.npts);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  InteriorExtremes extremes;
  if (!each_point(file, [&](std::size_t i, double ampl, double phserr) {
        if (!interior.holds(i)) return;
        extremes.largest_ampl = std::max(extremes.largest_ampl, std::fabs(ampl));
        extremes.largest_phserr = std::max(extremes.largest_phserr, std::fabs(phserr));
        if (std::isnan(phserr)) return;
        extremes.any_phserr = true;
        extremes.least_phserr = std::min(extremes.least_phserr, phserr);
        extremes.most_phserr = std::max(extremes.most_phserr, phserr);
      }))
    return WalkStatus::kUnequalColumns;
  const double ampl_scale = scale_of_largest(extremes.largest_ampl);
  const double phserr_scale = scale_of_largest(extremes.largest_phserr);

  // The beam's direction: the mean of I1 over period <= z <= L - period, all of z when nper < 3.
  std::size_t from = 0, to = size - 1;
  if (counts.nper >= 3) {
    from = std::min<std::size_t>(static_cast<std::size_t>(counts.npts), size - 1);
    to = std::clamp<std::size_t>(
        static_cast<std::size_t>(counts.nper - 1) * static_cast<std::size_t>(counts.npts), from,
        size - 1);
  }
  IntegralWalk sums;
  double last_ampl = 0.0, last_phserr = 0.0;
  if (!each_point(file, [&](std::size_t i, double ampl, double phserr) {
        const double field = axis_field(grid.wavenumber, point_z(i, grid.step_cm), ampl, phserr);
        if (std::isnan(field)) sums.peak_nan = true;
        sums.peak = std::max(sums.peak, std::abs(field));
        if (interior.holds(i)) {
          sums.ampl_sum += ampl / ampl_scale;
          sums.phserr_sum += phserr / phserr_scale;
        }
        if (i > 0) {
          const FieldInterval interval =
              interval_from(grid, i - 1, last_ampl, last_phserr, ampl, phserr);
          const Moments m = moments(interval.phase_rate * interval.length_m);
          const double first = sums.first;
          sums.first = first + field_integral_with(interval, interval.length_m, m);
          sums.second =
              sums.second + interval.length_m * first + field_second_integral(interval, m);
        }
        if (i == from) {
          sums.first_from = sums.first;
          sums.second_from = sums.second;
        }
        if (i == to) sums.second_to = sums.second;
        last_ampl = ampl;
        last_phserr = phserr;
      }))
    return WalkStatus::kUnequalColumns;
  const auto interior_count = static_cast<double>(interior.size());
  walk.peak_field = sums.peak_nan ? kNaN : sums.peak;
  walk.b0 = interior.size() == 0 ? kNaN : sums.ampl_sum / interior_count * ampl_scale;
  walk.undulator_k = kUndulatorParameterPerTeslaCm * walk.b0 * counts.period;
  walk.first_integral = sums.first;
  walk.second_integral = sums.second;
  const double z_from = point_z(from, grid.step_cm) / 100.0;
  const double z_to = point_z(to, grid.step_cm) / 100.0;
  const double mean_first =
      to > from ? (sums.second_to - sums.second_from) / (z_to - z_from) : sums.first_from;
  const double k = walk.undulator_k;
  const double phase_per_metre = kFullTurn / (counts.period / 100.0 * (1.0 + k * k / 2.0));
  // phserr's spread about its mean; the largest deviation is at the interior's least or most
  // phserr, since a difference rounds monotonically.
  const double centre =
      interior.size() == 0 ? kNaN : sums.phserr_sum / interior_count * phserr_scale;
  double largest_deviation = 0.0;
  if (extremes.any_phserr) {
    largest_deviation = std::max(largest_deviation, std::fabs(extremes.most_phserr - centre));
    largest_deviation = std::max(largest_deviation, std::fabs(extremes.least_phserr - centre));
  }
  const double deviation_scale = scale_of_largest(largest_deviation);

  // The third walk: the optical phase along the intervals, the poles and phserr's spread.
  double first = 0.0, phase = 0.0, squares = 0.0;
  try {
    poles.poles.clear();
    poles.field.clear();
    // One pole a half period, and a few more.
    const std::size_t expected = 2 * static_cast<std::size_t>(std::max(counts.nper, 0)) + 16;
    poles.poles.reserve(expected);
    poles.field.reserve(expected);
    if (!each_point(file, [&](std::size_t i, double ampl, double phserr) {
          if (interior.holds(i)) {
            const double deviation = phserr - centre;
            squares += (deviation / deviation_scale) * (deviation / deviation_scale);
          }
          if (i == 0) {
            last_ampl = ampl;
            last_phserr = phserr;
            return;
          }
          const FieldInterval interval =
              interval_from(grid, i - 1, last_ampl, last_phserr, ampl, phserr);
          const double next_first = first + field_integral(interval, interval.length_m);
          const IntervalMotion motion{interval, first, phase, mean_first, phase_per_metre};
          find_interval_poles(motion, i - 1, grid.step_cm, point_gamma_angle(first, mean_first),
                              point_gamma_angle(next_first, mean_first), poles);
          phase = phase + phase_per_metre * slippage_integral(motion, interval.length_m);
          first = next_first;
          if (i + 1 == size && point_gamma_angle(first, mean_first) == 0.0)
            add_pole(poles, point_z(i, grid.step_cm), field_at(interval, interval.length_m), phase);
          last_ampl = ampl;
          last_phserr = phserr;
        }))
      return WalkStatus::kUnequalColumns;
  } catch (const std::bad_alloc&) {
    poles = FoundPoles{};
    return WalkStatus::kOutOfMemory;
  }
  walk.phserr_rms =
      interior.size() == 0 ? kNaN : std::sqrt(squares / interior_count) * deviation_scale;
  poles.interior = interior_poles(counts.nper, counts.period);
  poles.line = line_through(poles.poles, poles.interior);
  return WalkStatus::kDone;
}

}  // namespace fieldphysics
