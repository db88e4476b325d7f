// The electron's motion through the continuous field of a b-field file.
#include "axis_motion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "fieldphysics/grid.h"
#include "fieldphysics/poles.h"
#include "thread_split.h"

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
      // The scale stays while the largest lies in [scale, 2 scale).
      if (!(largest >= scale && largest < 2.0 * scale)) {
        const double new_scale = scale_of_largest(largest);
        sum = std::ldexp(sum, std::ilogb(scale) - std::ilogb(new_scale));
        scale = new_scale;
      }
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

// Two sums as one, on the larger scale (each turned to it exactly).
void add_sum(ScaledSum& total, const ScaledSum& part) {
  const double largest = std::max(total.largest, part.largest);
  const double scale = scale_of_largest(largest);
  total.sum = std::ldexp(total.sum, std::ilogb(total.scale) - std::ilogb(scale)) +
              std::ldexp(part.sum, std::ilogb(part.scale) - std::ilogb(scale));
  total.scale = scale;
  total.largest = largest;
}

void add_extremes(InteriorExtremes& total, const InteriorExtremes& part) {
  total.any_phserr = total.any_phserr || part.any_phserr;
  total.least_phserr = std::min(total.least_phserr, part.least_phserr);
  total.most_phserr = std::max(total.most_phserr, part.most_phserr);
}

// --- The walks in segments ----------------------------------------------------------------------
// The intervals that start at points s * kSegmentPoints ... (s + 1) * kSegmentPoints - 1 are
// segment s (the file's last point is its last segment's too). A walk sums each segment from
// zero on its own, on any of its threads, then adds the segments' sums in order on the calling
// thread: neither the threads nor the blocks change a bit.
constexpr std::size_t kSegmentPoints = 4096;
// A walk holds this many segments' points at a time: 128 Ki points, 2 MiB.
constexpr std::size_t kSegmentsInBatch = 32;
constexpr std::size_t kBatchIntervals = kSegmentPoints * kSegmentsInBatch;

// Points [first, first + ampl.size()) of the file, read in order: each but the last the start of
// one of the batch's intervals; the last is the next batch's first, or the file's last point.
struct PointBatch {
  std::size_t first = 0;
  std::vector<double> ampl, phserr;
};

// Takes the file's blocks into batches.
struct BatchReader {
  const BFieldBlockSource& file;
  std::int64_t next_block = 0;  // the first point of the block to read next
  BFieldBlock block{};
  std::size_t taken = 0;  // of the block's points
};

enum class BatchStatus : std::uint8_t { kBatch, kEnd, kUnequalColumns };

// The next batch, which starts at the point the last one ended on (kEnd when that was the file's
// last point).
BatchStatus next_batch(BatchReader& reader, PointBatch& batch) {
  const auto size = static_cast<std::size_t>(reader.file.points);
  const bool first_batch = batch.ampl.empty();
  if (!first_batch) {
    const std::size_t last = batch.first + batch.ampl.size() - 1;
    if (last + 1 >= size) return BatchStatus::kEnd;
    const double ampl = batch.ampl.back(), phserr = batch.phserr.back();
    batch.ampl.assign(1, ampl);
    batch.phserr.assign(1, phserr);
    batch.first = last;
  }
  while (batch.ampl.size() < kBatchIntervals + 1) {
    if (reader.taken == reader.block.ampl.size()) {
      if (reader.next_block >= reader.file.points) break;
      const std::int64_t count =
          std::min(reader.file.block_points, reader.file.points - reader.next_block);
      reader.block = reader.file.read(reader.file.context, reader.next_block, count);
      const auto expected = static_cast<std::size_t>(count);
      if (reader.block.ampl.size() != expected || reader.block.phserr.size() != expected)
        return BatchStatus::kUnequalColumns;
      reader.next_block += count;
      reader.taken = 0;
    }
    const std::size_t take =
        std::min(kBatchIntervals + 1 - batch.ampl.size(), reader.block.ampl.size() - reader.taken);
    batch.ampl.insert(batch.ampl.end(),
                      reader.block.ampl.begin() + static_cast<std::ptrdiff_t>(reader.taken),
                      reader.block.ampl.begin() + static_cast<std::ptrdiff_t>(reader.taken + take));
    batch.phserr.insert(
        batch.phserr.end(), reader.block.phserr.begin() + static_cast<std::ptrdiff_t>(reader.taken),
        reader.block.phserr.begin() + static_cast<std::ptrdiff_t>(reader.taken + take));
    reader.taken += take;
  }
  return BatchStatus::kBatch;
}

// The points a segment of a batch holds, [from, to) of the batch's: the starts of its intervals,
// and the file's last point in the last one.
struct SegmentPoints {
  std::size_t from, to;
};

std::size_t segments_in(const PointBatch& batch) {
  const std::size_t intervals = batch.ampl.size() - 1;
  return std::max<std::size_t>((intervals + kSegmentPoints - 1) / kSegmentPoints, 1);
}

SegmentPoints segment_points(const PointBatch& batch, std::size_t segment, std::size_t size) {
  const std::size_t intervals = batch.ampl.size() - 1;
  const std::size_t from = segment * kSegmentPoints;
  std::size_t to = std::min(from + kSegmentPoints, intervals);
  if (to == intervals && batch.first + batch.ampl.size() == size) ++to;  // the file's last point
  return {from, to};
}

// Runs work(segment) over a batch's segments on the walk's threads; false when one ran out of
// memory.
template <typename Work>
bool each_segment(const BFieldBlockSource& file, std::size_t segments, const Work& work) {
  std::atomic<bool> out_of_memory{false};
  const bool threaded = file.threads > 1 && segments > 1;
  if (threaded && file.hold_for_threads != nullptr) file.hold_for_threads(true);
  split_over_threads(segments, threaded ? file.threads : 1, [&](std::size_t from, std::size_t to) {
    try {
      for (std::size_t segment = from; segment < to; ++segment) work(segment);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  });
  if (threaded && file.hold_for_threads != nullptr) file.hold_for_threads(false);
  return !out_of_memory.load();
}

// The first walk's sums of a segment, from zero: I1, the integral of the interval's I1 from
// its start (I2 less the segment's I1 at its start times its length) and its length, and those
// at the interior's two ends when the segment holds them.
struct IntegralSegment {
  double peak = 0.0;
  bool peak_nan = false;
  ScaledSum ampl_sum, phserr_sum;
  InteriorExtremes extremes;
  double first = 0.0, second = 0.0, length = 0.0;
  bool holds_from = false, holds_to = false;
  double first_at_from = 0.0, second_at_from = 0.0, length_at_from = 0.0;
  double second_at_to = 0.0, length_at_to = 0.0;
};

// The pole walk's of a segment: its poles with the optical phase from its start, the phase it
// adds and its share of phserr's squared deviations.
struct SegmentPole {
  double z, field, phase;
};
struct PoleSegment {
  std::vector<SegmentPole> poles;
  double phase = 0.0;
  double squares = 0.0;
};

double own_slope(const LineMoments& m) { return m.zz > 0.0 ? m.zphase / m.zz : 0.0; }

// The statistics of the poles within `interior`, in one chunk.
LineMoments chunk_moments(std::span<const Pole> poles, ZRange interior) {
  auto inside = [&](const Pole& pole) { return interior.from <= pole.z && pole.z <= interior.to; };
  LineMoments m;
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole)) continue;
    ++m.count;
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  if (m.count == 0.0) return m;
  m.z_mean = z_sum / m.count;
  m.phase_mean = phase_sum / m.count;
  for (const Pole& pole : poles) {
    if (!inside(pole)) continue;
    m.zz += (pole.z - m.z_mean) * (pole.z - m.z_mean);
    m.zphase += (pole.z - m.z_mean) * (pole.phase - m.phase_mean);
  }
  const double slope = own_slope(m);
  for (const Pole& pole : poles) {
    if (!inside(pole)) continue;
    const double off = (pole.phase - m.phase_mean) - slope * (pole.z - m.z_mean);
    m.off_squares += off * off;
  }
  return m;
}

// The line of the statistics and the rms off it in degrees (NaN with fewer than three poles).
PoleLine fitted_line(const LineMoments& m, double& rms_deg) {
  PoleLine line;
  rms_deg = std::numeric_limits<double>::quiet_NaN();
  if (m.count < 3.0) return line;
  line.fitted = true;
  line.z_mean = m.z_mean;
  line.phase_mean = m.phase_mean;
  line.slope = m.zphase / m.zz;
  rms_deg = std::sqrt(m.off_squares / m.count) * kDegreesPerRadian;
  return line;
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

double rms_off_line_deg(std::span<const Pole> poles, ZRange interior) {
  double rms_deg = 0.0;
  (void)fitted_line(chunk_moments(poles, interior), rms_deg);
  return rms_deg;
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
  sums.total = merged(sums.total, chunk_moments(sums.chunk, ZRange{}));
  sums.chunk.clear();
}

PoleVisitor line_visitor(PoleLineSums& sums) {
  return {&sums, [](void* context, double z, double, double phase) {
            add_to_pole_line(*static_cast<PoleLineSums*>(context), {z, phase});
          }};
}

PoleLine finish_pole_line(PoleLineSums& sums, double& rms_deg) {
  sums.total = merged(sums.total, chunk_moments(sums.chunk, ZRange{}));
  sums.chunk.clear();
  return fitted_line(sums.total, rms_deg);
}

WalkStatus walk_bfield(const BFieldBlockSource& file, BFieldWalk& walk, BFieldMotion& motion) {
  const GridCounts& counts = file.counts;
  const auto size = static_cast<std::size_t>(file.points);
  if (size == 0 || file.block_points <= 0) return WalkStatus::kUnequalColumns;
  const PointGrid grid{point_step(counts.period, counts.npts), axis_wavenumber(counts.period)};
  const IndexRange interior = interior_points(size, counts.nper, counts.npts);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // The beam's direction: the mean of I1 over period <= z <= L - period, all of z when nper < 3.
  std::size_t from = 0, to = size - 1;
  if (counts.nper >= 3) {
    from = std::min<std::size_t>(static_cast<std::size_t>(counts.npts), size - 1);
    to = std::clamp<std::size_t>(
        static_cast<std::size_t>(counts.nper - 1) * static_cast<std::size_t>(counts.npts), from,
        size - 1);
  }
  const auto walk_segment = [&](const PointBatch& batch, std::size_t index, IntegralSegment& sums) {
    sums = IntegralSegment{};
    auto add_to_peak = [&](double field) {
      if (std::isnan(field)) sums.peak_nan = true;
      sums.peak = std::max(sums.peak, std::abs(field));
    };
    const SegmentPoints points = segment_points(batch, index, size);
    for (std::size_t j = points.from; j < points.to; ++j) {
      const std::size_t i = batch.first + j;
      const double ampl = batch.ampl[j], phserr = batch.phserr[j];
      if (i == from) {
        sums.holds_from = true;
        sums.first_at_from = sums.first;
        sums.second_at_from = sums.second;
        sums.length_at_from = sums.length;
      }
      if (i == to) {
        sums.holds_to = true;
        sums.second_at_to = sums.second;
        sums.length_at_to = sums.length;
      }
      if (interior.holds(i)) {
        sums.ampl_sum.add(ampl);
        sums.phserr_sum.add(phserr);
        if (!std::isnan(phserr)) {
          sums.extremes.any_phserr = true;
          sums.extremes.least_phserr = std::min(sums.extremes.least_phserr, phserr);
          sums.extremes.most_phserr = std::max(sums.extremes.most_phserr, phserr);
        }
      }
      if (i + 1 == size) {
        add_to_peak(axis_field(grid.wavenumber, point_z(i, grid.step_cm), ampl, phserr));
        continue;
      }
      // The field at a point is the sine of its interval's phase (axis_field's very terms).
      const FieldInterval interval =
          interval_from(grid, i, ampl, phserr, batch.ampl[j + 1], batch.phserr[j + 1]);
      add_to_peak(interval.sin_phase * ampl);
      const IntervalIntegrals integrals = interval_integrals(interval);
      sums.second = sums.second + interval.length_m * sums.first + integrals.second;
      sums.first = sums.first + integrals.first;
      sums.length = sums.length + interval.length_m;
    }
  };

  // The segments' sums in order: I1 and I2 at each one's start.
  IntegralSegment total;
  double first = 0.0, second = 0.0, first_from = 0.0, second_from = 0.0, second_to = 0.0;
  try {
    motion.segment_first.clear();
    motion.segment_first.reserve(size / kSegmentPoints + 1);
    PointBatch batch;
    BatchReader reader{file};
    std::vector<IntegralSegment> segments(kSegmentsInBatch);
    for (;;) {
      const BatchStatus status = next_batch(reader, batch);
      if (status == BatchStatus::kUnequalColumns) return WalkStatus::kUnequalColumns;
      if (status == BatchStatus::kEnd) break;
      const std::size_t count = segments_in(batch);
      if (!each_segment(file, count,
                        [&](std::size_t index) { walk_segment(batch, index, segments[index]); }))
        return WalkStatus::kOutOfMemory;
      for (std::size_t index = 0; index < count; ++index) {
        const IntegralSegment& part = segments[index];
        motion.segment_first.push_back(first);
        if (part.holds_from) {
          first_from = first + part.first_at_from;
          second_from = second + first * part.length_at_from + part.second_at_from;
        }
        if (part.holds_to) second_to = second + first * part.length_at_to + part.second_at_to;
        second = second + first * part.length + part.second;
        first = first + part.first;
        total.peak_nan = total.peak_nan || part.peak_nan;
        total.peak = std::max(total.peak, part.peak);
        add_sum(total.ampl_sum, part.ampl_sum);
        add_sum(total.phserr_sum, part.phserr_sum);
        add_extremes(total.extremes, part.extremes);
      }
    }
  } catch (const std::bad_alloc&) {
    return WalkStatus::kOutOfMemory;
  }
  const auto interior_count = static_cast<double>(interior.size());
  walk.peak_field = total.peak_nan ? kNaN : total.peak;
  walk.b0 =
      interior.size() == 0 ? kNaN : total.ampl_sum.sum / interior_count * total.ampl_sum.scale;
  walk.undulator_k = kUndulatorParameterPerTeslaCm * walk.b0 * counts.period;
  walk.first_integral = first;
  walk.second_integral = second;
  walk.phserr_rms = kNaN;
  const double z_from = point_z(from, grid.step_cm) / 100.0;
  const double z_to = point_z(to, grid.step_cm) / 100.0;
  motion.mean_first = to > from ? (second_to - second_from) / (z_to - z_from) : first_from;
  const double k = walk.undulator_k;
  motion.phase_per_metre = kFullTurn / (counts.period / 100.0 * (1.0 + k * k / 2.0));
  // phserr's spread about its mean; the largest deviation is at the interior's least or most
  // phserr, since a difference rounds monotonically.
  motion.phserr_centre =
      interior.size() == 0 ? kNaN : total.phserr_sum.sum / interior_count * total.phserr_sum.scale;
  double largest_deviation = 0.0;
  if (total.extremes.any_phserr) {
    largest_deviation =
        std::max(largest_deviation, std::fabs(total.extremes.most_phserr - motion.phserr_centre));
    largest_deviation =
        std::max(largest_deviation, std::fabs(total.extremes.least_phserr - motion.phserr_centre));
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
  const double phase_per_metre = motion.phase_per_metre;
  auto gamma_angle = [&](double first) { return kGammaAnglePerTeslaMetre * (first - mean_first); };

  // A segment's poles from its start: I1 is the segment's at its start plus its own sum since.
  const auto walk_segment = [&](const PointBatch& batch, std::size_t index, double first_at_start,
                                PoleSegment& found) {
    found.poles.clear();
    found.phase = 0.0;
    found.squares = 0.0;
    double own_first = 0.0;
    const SegmentPoints points = segment_points(batch, index, size);
    for (std::size_t j = points.from; j < points.to; ++j) {
      const std::size_t i = batch.first + j;
      const double ampl = batch.ampl[j], phserr = batch.phserr[j];
      if (interior.holds(i)) {
        const double deviation = (phserr - motion.phserr_centre) / motion.deviation_scale;
        found.squares += deviation * deviation;
      }
      const double first = first_at_start + own_first;  // I1 at point i
      if (i + 1 == size) {
        if (gamma_angle(first) == 0.0)
          found.poles.push_back(
              {point_z(i, grid.step_cm),
               axis_field(grid.wavenumber, point_z(i, grid.step_cm), ampl, phserr), found.phase});
        continue;
      }
      const FieldInterval interval =
          interval_from(grid, i, ampl, phserr, batch.ampl[j + 1], batch.phserr[j + 1]);
      const double z_point = point_z(i, grid.step_cm);
      // Along the pieces: I1 at each one's start (first + partial), u at its ends, the
      // slippage before it; a zero on a piece's start is its own, one at its end the next's.
      const int pieces = pieces_for(interval);
      int piece_index = 0;
      double partial = 0.0, slippage = 0.0;
      each_piece(interval, [&](const FieldPiece& piece) {
        const double offset = (first + partial) - mean_first;
        const double start_u = kGammaAnglePerTeslaMetre * offset;
        partial += integral_at(piece, 1.0);
        // The last piece ends on the next point, whose I1 is the next interval's start.
        const double end_u = ++piece_index == pieces
                                 ? gamma_angle(first_at_start + (own_first + partial))
                                 : gamma_angle(first + partial);
        auto add_pole_at = [&](double t) {
          found.poles.push_back(
              {z_point + 100.0 * (piece.start_m + piece.width_m * t), field_at(piece, t),
               found.phase + phase_per_metre * (slippage + slippage_integral(piece, offset, t))});
        };
        if (start_u == 0.0) add_pole_at(0.0);
        if (opposite_signs(start_u, end_u))
          add_pole_at(
              refined_zero(piece, offset, z_point, start_u < 0.0, start_u / (start_u - end_u)));
        slippage += slippage_integral(piece, offset, 1.0);
      });
      found.phase = found.phase + phase_per_metre * slippage;
      own_first = own_first + partial;
    }
  };

  double phase = 0.0, squares = 0.0;
  try {
    PointBatch batch;
    BatchReader reader{file};
    std::vector<PoleSegment> segments(kSegmentsInBatch);
    std::size_t segment_base = 0;  // the file's segments before the batch
    for (;;) {
      const BatchStatus status = next_batch(reader, batch);
      if (status == BatchStatus::kUnequalColumns) return WalkStatus::kUnequalColumns;
      if (status == BatchStatus::kEnd) break;
      const std::size_t count = segments_in(batch);
      if (segment_base + count > motion.segment_first.size()) return WalkStatus::kUnequalColumns;
      if (!each_segment(file, count, [&](std::size_t index) {
            walk_segment(batch, index, motion.segment_first[segment_base + index], segments[index]);
          }))
        return WalkStatus::kOutOfMemory;
      for (std::size_t index = 0; index < count; ++index) {
        const PoleSegment& part = segments[index];
        for (const SegmentPole& pole : part.poles)
          visitor.visit(visitor.context, pole.z, pole.field, phase + pole.phase);
        phase = phase + part.phase;
        squares += part.squares;
      }
      segment_base += count;
    }
  } catch (const std::bad_alloc&) {
    return WalkStatus::kOutOfMemory;
  }
  phserr_rms = interior.size() == 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : std::sqrt(squares / static_cast<double>(interior.size())) *
                                          motion.deviation_scale;
  return WalkStatus::kDone;
}

}  // namespace fieldphysics
