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
// An interval's pieces span at most this much of the field's phase (radians), so that the
// power series of a piece's field converges fast and without cancellation.
constexpr double kPhasePerPiece = 1.0;
constexpr int kMostPieces = 64;
// A series' terms are summed until they fall below this share of its leading term: by the 21st
// for a piece of one radian.
constexpr double kLeastTerm = 1e-18;
constexpr std::size_t kMostTerms = 28;

// 1 / m for m = 0 ... (0 unused), the series' divisors.
constexpr std::array<double, 2 * kMostTerms + 4> kInverse = [] {
  std::array<double, 2 * kMostTerms + 4> inverse{};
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

// A piece of an interval, t = (s - start) / width from 0 to 1, and the field's integral from the
// piece's start as its power series F(t) = sum over n of coefficient[n] t^n, n = 1 ... count - 1
// (T m): B = (a + a' t) sin(p + p' t) = sum over m of (a sigma_m p'^m / m! + a' sigma_(m-1)
// p'^(m-1) / (m-1)!) t^m, sigma_m = sin(p + m pi / 2), integrated term by term.
// The square of a piece's u has the terms (2 p')^n / n! of the same series: square_count of them
// reach the same share of its leading term.
struct FieldPiece {
  double start_m, width_m;
  std::size_t count;
  std::size_t square_count;
  double coefficient[kMostTerms + 2];
};

// The terms of the series of e^(turn t) down to kLeastTerm of the first, at least one: through
// the first m with |turn|^m / m! < kLeastTerm, that is |turn| < (kLeastTerm m!)^(1/m), from a
// table of those bounds (the series' count fixed by |turn| alone).
std::size_t terms_of(double turn) {
  static const std::array<double, kMostTerms> bounds = [] {
    std::array<double, kMostTerms> made{};
    double factorial = 1.0;
    for (std::size_t m = 1; m < kMostTerms; ++m) {
      factorial *= static_cast<double>(m);
      made[m] = std::pow(kLeastTerm * factorial, kInverse[m]);
    }
    return made;
  }();
  // The bounds grow with m: the first above |turn| by halving (NaN: the most terms).
  const double size = std::fabs(turn);
  std::size_t low = 1, high = kMostTerms - 2;  // the answer's m lies in [low, high]
  if (!(size < bounds[high])) return high + 1;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (size < bounds[middle])
      high = middle;
    else
      low = middle + 1;
  }
  return low + 1;
}

FieldPiece field_piece(double start_m, double width_m, double ampl, double ampl_change,
                       double sin_start, double cos_start, double turn) {
  FieldPiece piece;
  piece.start_m = start_m;
  piece.width_m = width_m;
  piece.coefficient[0] = 0.0;
  const double sigma[4] = {sin_start, cos_start, -sin_start, -cos_start};
  const std::size_t terms = terms_of(turn);
  // turn^m / m!, in two chains of every second power, so that each waits on half as many
  // products.
  double powers[kMostTerms + 1];
  const double turn_squared = turn * turn;
  powers[0] = 1.0;
  powers[1] = turn;
  for (std::size_t m = 2; m < terms; ++m)
    powers[m] = powers[m - 2] * (turn_squared * kInverse[m] * kInverse[m - 1]);
  double carried = 0.0;  // a' sigma_(m-1) turn^(m-1) / (m-1)!
  for (std::size_t m = 0; m < terms; ++m) {
    const double term = sigma[m % 4] * powers[m];
    piece.coefficient[m + 1] = width_m * (ampl * term + carried) * kInverse[m + 1];
    carried = ampl_change * term;
  }
  piece.coefficient[terms + 1] = width_m * carried * kInverse[terms + 1];
  piece.count = terms + 2;
  // u^2's terms: the coefficients' squares and products, of the series of 2 p'; two more for
  // the offset and the amplitude's change.
  piece.square_count = std::min(2 * piece.count - 1, terms_of(2.0 * turn) + 3);
  return piece;
}

// F(t).
double integral_at(const FieldPiece& piece, double t) {
  double sum = 0.0;
  for (std::size_t n = piece.count - 1; n >= 1; --n) sum = sum * t + piece.coefficient[n];
  return sum * t;
}

// P(t) = offset + F(t) and its slope dP/dt.
struct ValueAndSlope {
  double value, slope;
};
ValueAndSlope offset_integral_at(const FieldPiece& piece, double offset, double t) {
  double value = 0.0, slope = 0.0;
  for (std::size_t n = piece.count - 1; n >= 1; --n) {
    slope = slope * t + static_cast<double>(n) * piece.coefficient[n];
    value = value * t + piece.coefficient[n];
  }
  return {offset + value * t, slope};
}

// The field at t: dF/ds.
double field_at(const FieldPiece& piece, double t) {
  return offset_integral_at(piece, 0.0, t).slope / piece.width_m;
}

// The integral of F over the piece, metres times T m.
double integral_of_integral(const FieldPiece& piece) {
  double sum = 0.0;
  for (std::size_t n = piece.count - 1; n >= 1; --n) sum += piece.coefficient[n] * kInverse[n + 1];
  return piece.width_m * sum;
}

// The integral over the piece's first t of (1 + u^2) ds, u = 586.679 P(t): the square of P's
// series, term by term, integrated. Terms past those the piece's series holds are below its
// last by the same share.
double slippage_integral(const FieldPiece& piece, double offset, double t) {
  if (t == 0.0) return 0.0;
  const std::size_t count = piece.count;
  double p[kMostTerms + 2];
  p[0] = offset;
  for (std::size_t n = 1; n < count; ++n) p[n] = piece.coefficient[n];
  const std::size_t square_count = piece.square_count;
  double sum = 0.0;
  if (t == 1.0) {
    // The whole piece: the sum over i <= j of p_i p_j / (i + j + 1), twice off the diagonal,
    // i + j below square_count; each row's products in two chains.
    for (std::size_t i = 0; i < count && 2 * i < square_count; ++i) {
      const std::size_t last = std::min(count - 1, square_count - 1 - i);
      const double* inverse = &kInverse[i + 1];
      double even = 0.0, odd = 0.0;
      std::size_t j = i + 1;
      for (; j + 1 <= last; j += 2) {
        even += p[j] * inverse[j];
        odd += p[j + 1] * inverse[j + 1];
      }
      if (j <= last) even += p[j] * inverse[j];
      sum += p[i] * (p[i] * inverse[i] + 2.0 * (even + odd));
    }
  } else {
    // The square's coefficients q_n = sum of p_i p_(n-i), integrated up to t.
    for (std::size_t n = square_count; n-- > 0;) {
      const std::size_t from = n >= count ? n - (count - 1) : 0;  // p_i within the series
      double q = 0.0;
      for (std::size_t i = from; 2 * i < n; ++i) q += p[i] * p[n - i];
      q *= 2.0;
      if (n % 2 == 0) q += p[n / 2] * p[n / 2];
      sum = sum * t + q * kInverse[n + 1];
    }
  }
  const double gamma_angle_squared = kGammaAnglePerTeslaMetre * kGammaAnglePerTeslaMetre;
  return piece.width_m * t * (1.0 + gamma_angle_squared * sum);
}

// The pieces of an interval: at most a radian of the field's phase each.
int pieces_for(const FieldInterval& interval) {
  const double pieces =
      std::ceil(std::fabs(interval.phase_rate * interval.length_m) / kPhasePerPiece);
  if (!(pieces >= 1.0)) return 1;  // NaN too
  return static_cast<int>(std::min<double>(pieces, kMostPieces));
}

// Calls visit(piece) for the interval's pieces in order along z.
template <typename Visit>
void each_piece(const FieldInterval& interval, Visit visit) {
  const int pieces = pieces_for(interval);
  const double length = interval.length_m;
  double start = 0.0;
  for (int j = 0; j < pieces; ++j) {
    const double end = j + 1 == pieces ? length : length * (j + 1) / pieces;
    double sin_start = interval.sin_phase, cos_start = interval.cos_phase;
    if (j > 0) {
      // sin and cos of phase + phase_rate start from the kept ones of phase.
      const double turn = interval.phase_rate * start;
      const double sin_turn = std::sin(turn), cos_turn = std::cos(turn);
      sin_start = interval.sin_phase * cos_turn + interval.cos_phase * sin_turn;
      cos_start = interval.cos_phase * cos_turn - interval.sin_phase * sin_turn;
    }
    const double width = end - start;
    visit(field_piece(start, width, interval.ampl + interval.ampl_slope * start,
                      interval.ampl_slope * width, sin_start, cos_start,
                      interval.phase_rate * width));
    start = end;
  }
}

// The field's integral over the interval, and the integral of that integral from its start.
struct IntervalIntegrals {
  double first = 0.0;   // T m
  double second = 0.0;  // T m^2
};

IntervalIntegrals interval_integrals(const FieldInterval& interval) {
  IntervalIntegrals sums;
  each_piece(interval, [&](const FieldPiece& piece) {
    sums.second += piece.width_m * sums.first + integral_of_integral(piece);
    sums.first += integral_at(piece, 1.0);
  });
  return sums;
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

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The zero of P = offset + F within a piece (t from 0 to 1), where u has opposite signs at its
// ends, `guess` the linear one between them: Newton's steps (P's slope is the field) kept within
// the bracket of signs, a halving where a step would leave it or three have not halved it, a step
// too small to move z made one that does, until the bracket's ends are neighbouring values of z
// (or the same). z(t) = z_point + 100 (start + width t) cm.
double refined_zero(const FieldPiece& piece, double offset, double z_point, bool low_negative,
                    double guess) {
  auto z_of = [&](double t) { return z_point + 100.0 * (piece.start_m + piece.width_m * t); };
  double low = 0.0, high = 1.0, t = guess, checked_width = 1.0;
  int unhalved = 0;
  for (int step = 0; step < 400; ++step) {
    if (!(t > low && t < high)) t = 0.5 * (low + high);
    if (t <= low || t >= high) break;  // no value of t between the ends
    const ValueAndSlope at = offset_integral_at(piece, offset, t);
    if (at.value == 0.0) return t;
    if ((at.value < 0.0) == low_negative)
      low = t;
    else
      high = t;
    const double z_low = z_of(low);
    if (z_of(high) <= std::nextafter(z_low, kInfinity)) break;
    double next = t - at.value / at.slope;
    const double z_t = z_of(t);
    const double least_step = (std::nextafter(z_t, kInfinity) - z_t) / (100.0 * piece.width_m);
    if (std::fabs(next - t) < least_step) next = t + std::copysign(least_step, next - t);
    if (high - low > 0.5 * checked_width) {
      if (++unhalved == 3) {
        next = 0.5 * (low + high);
        unhalved = 0;
        checked_width = high - low;
      }
    } else {
      unhalved = 0;
      checked_width = high - low;
    }
    t = next;
  }
  return 0.5 * (low + high);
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

// A sum of values divided by the power of two at or below the largest magnitude met so far
// (NaN left out, as std::max leaves it), turned to each new scale as it comes: a power of two,
// exactly, so that one walk gives the bits of the sum over the whole file's scale (but where a
// sum so turned falls below the normal numbers).
struct ScaledSum {
  double largest = 0.0;
  double scale = 1.0;
  double sum = 0.0;
  void add(double value) {
    const double size = std::fabs(value);
    if (size > largest) {
      largest = size;
      const double new_scale = scale_of_largest(largest);
      sum = std::ldexp(sum, std::ilogb(scale) - std::ilogb(new_scale));
      scale = new_scale;
    }
    sum += value / scale;
  }
};

// The extremes of the interior's phserr, for the scale of its spread's sum.
struct InteriorExtremes {
  double least_phserr = std::numeric_limits<double>::infinity();
  double most_phserr = -std::numeric_limits<double>::infinity();
  bool any_phserr = false;  // one that is not NaN
};

// The second walk's sums and the integrals, carried from point to point.
struct IntegralWalk {
  double peak = 0.0;
  bool peak_nan = false;
  ScaledSum ampl_sum, phserr_sum;
  double first = 0.0, second = 0.0;  // at the point last visited
  double first_from = 0.0, second_from = 0.0, second_to = 0.0;
};

double own_slope(const LineMoments& m) { return m.zz > 0.0 ? m.zphase / m.zz : 0.0; }

LineMoments chunk_moments(std::span<const Pole> poles) {
  LineMoments m;
  if (poles.empty()) return m;
  m.count = static_cast<double>(poles.size());
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : poles) {
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  m.z_mean = z_sum / m.count;
  m.phase_mean = phase_sum / m.count;
  for (const Pole& pole : poles) {
    m.zz += (pole.z - m.z_mean) * (pole.z - m.z_mean);
    m.zphase += (pole.z - m.z_mean) * (pole.phase - m.phase_mean);
  }
  const double slope = own_slope(m);
  for (const Pole& pole : poles) {
    const double off = (pole.phase - m.phase_mean) - slope * (pole.z - m.z_mean);
    m.off_squares += off * off;
  }
  return m;
}

// Two sets' statistics as one: the sums about the joint means and line take each set's offset
// from them as squares (no difference of large sums).
LineMoments merged(const LineMoments& a, const LineMoments& b) {
  if (a.count == 0.0) return b;
  if (b.count == 0.0) return a;
  LineMoments m;
  m.count = a.count + b.count;
  m.z_mean = a.z_mean + (b.z_mean - a.z_mean) * (b.count / m.count);
  m.phase_mean = a.phase_mean + (b.phase_mean - a.phase_mean) * (b.count / m.count);
  const double za = a.z_mean - m.z_mean, zb = b.z_mean - m.z_mean;
  const double pa = a.phase_mean - m.phase_mean, pb = b.phase_mean - m.phase_mean;
  m.zz = a.zz + b.zz + a.count * za * za + b.count * zb * zb;
  m.zphase = a.zphase + b.zphase + a.count * za * pa + b.count * zb * pb;
  const double slope = own_slope(m);
  // Off the joint line: each set's own squares, its slope's difference over its spread, and its
  // mean's distance from the joint line.
  const double da = pa - slope * za, db = pb - slope * zb;
  const double sa = own_slope(a) - slope, sb = own_slope(b) - slope;
  m.off_squares = a.off_squares + b.off_squares + sa * sa * a.zz + sb * sb * b.zz +
                  a.count * da * da + b.count * db * db;
  return m;
}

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

void start_pole_line(PoleLineSums& sums, ZRange interior) {
  sums.interior = interior;
  sums.chunk.clear();
  sums.chunk.reserve(kPolesInChunk);
  sums.total = LineMoments{};
}

void add_to_pole_line(PoleLineSums& sums, const Pole& pole) {
  if (!(sums.interior.from <= pole.z && pole.z <= sums.interior.to)) return;
  sums.chunk.push_back(pole);  // within the reserve
  if (sums.chunk.size() < kPolesInChunk) return;
  sums.total = merged(sums.total, chunk_moments(sums.chunk));
  sums.chunk.clear();
}

PoleVisitor line_visitor(PoleLineSums& sums) {
  return {&sums, [](void* context, double z, double, double phase) {
            add_to_pole_line(*static_cast<PoleLineSums*>(context), {z, phase});
          }};
}

PoleLine finish_pole_line(PoleLineSums& sums, double& rms_deg) {
  sums.total = merged(sums.total, chunk_moments(sums.chunk));
  sums.chunk.clear();
  const LineMoments& total = sums.total;
  PoleLine line;
  rms_deg = std::numeric_limits<double>::quiet_NaN();
  if (total.count < 3.0) return line;
  line.fitted = true;
  line.z_mean = total.z_mean;
  line.phase_mean = total.phase_mean;
  line.slope = total.zphase / total.zz;
  rms_deg = std::sqrt(total.off_squares / total.count) * kDegreesPerRadian;
  return line;
}

WalkStatus walk_bfield(const BFieldBlockSource& file, BFieldWalk& walk, BFieldMotion& motion) {
  const GridCounts& counts = file.counts;
  const auto size = static_cast<std::size_t>(file.points);
  if (size == 0 || file.block_points <= 0) return WalkStatus::kUnequalColumns;
  const PointGrid grid{point_step(counts.period, counts.npts), axis_wavenumber(counts.period)};
  const IndexRange interior = interior_points(size, counts.nper, counts.npts);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  InteriorExtremes extremes;
  auto note_extremes = [&](double phserr) {
    if (std::isnan(phserr)) return;
    extremes.any_phserr = true;
    extremes.least_phserr = std::min(extremes.least_phserr, phserr);
    extremes.most_phserr = std::max(extremes.most_phserr, phserr);
  };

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
  auto add_to_peak = [&](double field) {
    if (std::isnan(field)) sums.peak_nan = true;
    sums.peak = std::max(sums.peak, std::abs(field));
  };
  if (!each_point(file, [&](std::size_t i, double ampl, double phserr) {
        if (interior.holds(i)) {
          sums.ampl_sum.add(ampl);
          sums.phserr_sum.add(phserr);
          note_extremes(phserr);
        }
        // The field at a point is the sine of its interval's phase (axis_field's very terms).
        if (i + 1 == size)
          add_to_peak(axis_field(grid.wavenumber, point_z(i, grid.step_cm), ampl, phserr));
        if (i > 0) {
          const FieldInterval interval =
              interval_from(grid, i - 1, last_ampl, last_phserr, ampl, phserr);
          add_to_peak(interval.sin_phase * last_ampl);
          const IntervalIntegrals integrals = interval_integrals(interval);
          const double first = sums.first;
          sums.first = first + integrals.first;
          sums.second = sums.second + interval.length_m * first + integrals.second;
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
  walk.b0 = interior.size() == 0 ? kNaN : sums.ampl_sum.sum / interior_count * sums.ampl_sum.scale;
  walk.undulator_k = kUndulatorParameterPerTeslaCm * walk.b0 * counts.period;
  walk.first_integral = sums.first;
  walk.second_integral = sums.second;
  walk.phserr_rms = kNaN;
  const double z_from = point_z(from, grid.step_cm) / 100.0;
  const double z_to = point_z(to, grid.step_cm) / 100.0;
  motion.mean_first =
      to > from ? (sums.second_to - sums.second_from) / (z_to - z_from) : sums.first_from;
  const double k = walk.undulator_k;
  motion.phase_per_metre = kFullTurn / (counts.period / 100.0 * (1.0 + k * k / 2.0));
  // phserr's spread about its mean; the largest deviation is at the interior's least or most
  // phserr, since a difference rounds monotonically.
  motion.phserr_centre =
      interior.size() == 0 ? kNaN : sums.phserr_sum.sum / interior_count * sums.phserr_sum.scale;
  double largest_deviation = 0.0;
  if (extremes.any_phserr) {
    largest_deviation =
        std::max(largest_deviation, std::fabs(extremes.most_phserr - motion.phserr_centre));
    largest_deviation =
        std::max(largest_deviation, std::fabs(extremes.least_phserr - motion.phserr_centre));
  }
  motion.deviation_scale = scale_of_largest(largest_deviation);
  return WalkStatus::kDone;
}

WalkStatus walk_bfield_poles(const BFieldBlockSource& file, const BFieldMotion& motion,
                             const PoleVisitor& visitor, double& phserr_rms) {
  const GridCounts& counts = file.counts;
  const auto size = static_cast<std::size_t>(file.points);
  if (size == 0 || file.block_points <= 0) return WalkStatus::kUnequalColumns;
  const PointGrid grid{point_step(counts.period, counts.npts), axis_wavenumber(counts.period)};
  const IndexRange interior = interior_points(size, counts.nper, counts.npts);
  const double mean_first = motion.mean_first;
  auto gamma_angle = [&](double first) { return kGammaAnglePerTeslaMetre * (first - mean_first); };
  double first = 0.0, phase = 0.0, squares = 0.0;
  double last_ampl = 0.0, last_phserr = 0.0;
  if (!each_point(file, [&](std::size_t i, double ampl, double phserr) {
        if (interior.holds(i)) {
          const double deviation = (phserr - motion.phserr_centre) / motion.deviation_scale;
          squares += deviation * deviation;
        }
        if (i == 0) {
          last_ampl = ampl;
          last_phserr = phserr;
          return;
        }
        const FieldInterval interval =
            interval_from(grid, i - 1, last_ampl, last_phserr, ampl, phserr);
        const double z_point = point_z(i - 1, grid.step_cm);
        // Along the pieces: I1 at each one's start (first + partial), u at its ends, the
        // slippage before it; a zero on a piece's start is its own, one at its end the next's.
        double partial = 0.0, slippage = 0.0, end_field = 0.0;
        each_piece(interval, [&](const FieldPiece& piece) {
          const double offset = (first + partial) - mean_first;
          const double start_u = kGammaAnglePerTeslaMetre * offset;
          partial += integral_at(piece, 1.0);
          const double end_u = gamma_angle(first + partial);
          auto add_pole_at = [&](double t) {
            visitor.visit(
                visitor.context, z_point + 100.0 * (piece.start_m + piece.width_m * t),
                field_at(piece, t),
                phase + motion.phase_per_metre * (slippage + slippage_integral(piece, offset, t)));
          };
          if (start_u == 0.0) add_pole_at(0.0);
          if (opposite_signs(start_u, end_u))
            add_pole_at(
                refined_zero(piece, offset, z_point, start_u < 0.0, start_u / (start_u - end_u)));
          slippage += slippage_integral(piece, offset, 1.0);
          if (i + 1 == size) end_field = field_at(piece, 1.0);  // the last point's field
        });
        phase = phase + motion.phase_per_metre * slippage;
        first = first + partial;
        if (i + 1 == size && gamma_angle(first) == 0.0)
          visitor.visit(visitor.context, point_z(i, grid.step_cm), end_field, phase);
        last_ampl = ampl;
        last_phserr = phserr;
      }))
    return WalkStatus::kUnequalColumns;
  phserr_rms = interior.size() == 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : std::sqrt(squares / static_cast<double>(interior.size())) *
                                          motion.deviation_scale;
  return WalkStatus::kDone;
}

}  // namespace fieldphysics
