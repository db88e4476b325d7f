// The fit of a measured field onto a b-field file's grid (the method is described in
// measured_fit.h): a background line from the field-free periods or samples, then the fundamental's
// complex envelope and the odd harmonics' envelopes by local weighted least squares of the
// model's own residual, a few passes; each small system scaled to a unit diagonal and solved by an
// L D L^T factor of its own.
#include "fieldphysics/measured_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "fieldphysics/grid.h"
#include "thread_split.h"

namespace fieldphysics {

namespace {

using Values = std::span<const double>;
using Envelope = std::complex<double>;

// A window of one period with fewer samples does not determine the fundamental.
constexpr std::size_t kLeastWindowSamples = 8;
// A grid end within this share of a step outside the scan still counts as inside, so that
// a scan ending at 32.99999999999999 holds a grid ending at 33.
constexpr double kGridTolerance = 1e-6;
// A window whose normal matrix (scaled to a unit diagonal) has a pivot below this share of the
// largest has lost more than half the digits of a double: it does not determine the fit.
constexpr double kLeastPivotShare = 1.0 / (6.7e7 * 6.7e7);
// Passes over the residual: each takes the part of it that the previous ones left in the band
// of the fundamental's envelope (about the undulator's wavenumber); three keep single poles
// and average noise to about 1.3 times the least squares over one period.
constexpr int kPasses = 3;
// The fundamental's envelope is held at nodes at most this share of a period apart.
constexpr int kLeastNodesPerPeriod = 16;
constexpr int kMostNodesPerPeriod = 32;
// The harmonics' windows span this many periods, their nodes this share of a period apart.
constexpr double kHarmonicWindowPeriods = 2.0;
constexpr int kHarmonicNodesPerPeriod = 4;
constexpr std::array<int, 3> kHarmonics = {3, 5, 7};
// The tables take each harmonic from the one below it (compute_tables): the odd orders in turn.
static_assert(kHarmonics[0] == 3 && kHarmonics[1] == 5 && kHarmonics[2] == 7);
// A period whose fitted amplitude is at most this share of the largest is field-free: the
// background line is read from such periods when the scan has them.
constexpr double kFieldFreeShare = 0.01;
// With no field-free period, the field-free samples at an end of the scan stay within
// kFieldFreeShare of the largest amplitude of the end sample and span at least this share of a
// period (a sine at its crest stays within 1 % of it for at most 0.045 period), and their level
// lies within kFieldFreeShare of the background the windows give there (a crest lies far off).
constexpr double kLeastFreeSpan = 0.05;
// Of those, the samples more than this many robust deviations (1.4826 times the median absolute
// deviation) from their median are the device's fringe, not background.
constexpr double kFreeDeviations = 3.0;
// Fewer field-free samples than this at an end tell a fringe from a probe offset no better than
// the windows do.
constexpr std::size_t kLeastFreeSamples = 3;
// Background windows stand this share of a period apart.
constexpr double kBackgroundWindowStep = 0.5;
// A fit that leaves more than this share of the rms field is refused.
constexpr double kLargestResidualShare = 0.5;
// Placing the grid on the field's own phase: a fixed-point iteration on the fitted envelope.
constexpr int kPhaseIterations = 8;
constexpr double kPhaseConverged = 1e-12;

// The samples of a scan, z strictly increasing, and what the fit keeps of each.
struct Samples {
  Values z;
  Values field;
};

// The background, a line in the offsets (scaled field).
struct BackgroundLine {
  double level = 0.0;
  double slope = 0.0;
  double center = 0.0;
  double at(double offset) const { return level + slope * (offset - center); }
};

// The tables of a value a sample, each written whole by the threads before it is read: their
// allocator leaves resize's new values unwritten, so that each page is first touched (and
// faulted in) by the thread that fills it, rather than zeroed first by the calling thread.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <typename U>
  explicit UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using SampleTable = std::vector<double, UnfilledAllocator<double>>;

struct Tables {
  double period = 0.0;
  double z_start = 0.0;
  double field_scale = 1.0;  // the fit works on field / field_scale, a power of two
  double inverse_field_scale = 1.0;
  Values raw_field;      // the samples' own (scaled_field gives the scaled one)
  SampleTable offset;    // (z - z_start) / period
  SampleTable weight;    // the sample's share of z, in periods
  SampleTable residual;  // scaled field less the model
  BackgroundLine background;
  SampleTable sine;  // of theta = k (z - z_start)
  SampleTable cosine;
  SampleTable half_sine;  // of theta / 2, for the harmonics' windows
  SampleTable half_cosine;
  // sin and cos of n theta for one harmonic at a time (hold_harmonic), n = kHarmonics[held]: the
  // fit needs one at a time, and all three would hold 48 bytes a sample.
  SampleTable harmonic_sine;
  SampleTable harmonic_cosine;
  std::size_t held = kHarmonics.size();  // none
};

// The field of sample i divided by the power of two field_scale: exact, so worked out where it
// is needed rather than held. A product by 1 / field_scale is the same correctly rounded
// quotient while that is a double (field_scale at least 2^-1023).
double scaled_field(const Tables& tables, std::size_t i) {
  return tables.field_scale >= 0x1p-1023 ? tables.raw_field[i] * tables.inverse_field_scale
                                         : tables.raw_field[i] / tables.field_scale;
}

// e^{i n theta} for the odd orders n = 1, 3, 5, 7 in turn, each the one below times
// e^{2 i theta}: the same values as sin and cos of n theta to a few units in the last place,
// and the same bits wherever they are taken.
struct OddPower {
  double sine = 0.0;
  double cosine = 1.0;
  double twice_sine = 0.0;  // of 2 theta
  double twice_cosine = 1.0;
};

OddPower first_odd_power(double sine, double cosine) {
  return {sine, cosine, 2.0 * sine * cosine, cosine * cosine - sine * sine};
}

void next_odd_power(OddPower& power) {
  const double sine = power.sine * power.twice_cosine + power.cosine * power.twice_sine;
  power.cosine = power.cosine * power.twice_cosine - power.sine * power.twice_sine;
  power.sine = sine;
}

// An envelope held at nodes z_start + (first + j) * spacing, j = 0 ... count - 1; linear
// between them.
struct NodeEnvelope {
  double spacing = 0.0;         // in periods
  double nodes_a_period = 0.0;  // 1 / spacing: a product a sample, not a division
  std::int64_t first = 0;       // the first node's index from z_start
  std::vector<Envelope> at;
  bool fitted = true;  // false: a harmonic that the sampling does not resolve
};

double node_offset(const NodeEnvelope& envelope, std::size_t node) {
  return static_cast<double>(envelope.first + static_cast<std::int64_t>(node)) * envelope.spacing;
}

// An offset's place among the nodes, in node spacings from the first.
double node_position(const NodeEnvelope& envelope, double offset) {
  return offset * envelope.nodes_a_period - static_cast<double>(envelope.first);
}

// The node at or below a position, within the nodes that have one after them.
std::size_t node_below(const NodeEnvelope& envelope, double position) {
  const double last = static_cast<double>(envelope.at.size() - 1);
  return static_cast<std::size_t>(std::clamp(std::floor(position), 0.0, last - 1.0));
}

Envelope envelope_between(const NodeEnvelope& envelope, std::size_t node, double position) {
  const double share = position - static_cast<double>(node);
  return envelope.at[node] * (1.0 - share) + envelope.at[node + 1] * share;
}

// The envelope, linear between nodes, along offsets that do not decrease from `from` on: each
// node below found by walking on from the one before (the node that node_below gives), not by a
// floor.
struct EnvelopeWalk {
  const NodeEnvelope& envelope;
  std::size_t node;
  EnvelopeWalk(const NodeEnvelope& walked, double from)
      : envelope(walked),
        node(walked.at.size() > 1 ? node_below(walked, node_position(walked, from)) : 0) {}
  Envelope at(double offset) {
    if (envelope.at.size() == 1) return envelope.at[0];
    const double position = node_position(envelope, offset);
    while (node + 2 < envelope.at.size() && position >= static_cast<double>(node + 1)) ++node;
    return envelope_between(envelope, node, position);
  }
};

// |value|. While the larger part lies within 2^-500 and 2^500 its square is a normal double and
// the smaller part's square, where it is not, is below its last place: the square root of the
// sum is |value| to a unit in the last place, as std::abs (hypot) gives it, at far less cost.
double modulus(Envelope value) {
  const double larger = std::max(std::fabs(value.real()), std::fabs(value.imag()));
  if (larger > 0x1p-500 && larger < 0x1p500) {
    return std::sqrt(value.real() * value.real() + value.imag() * value.imag());
  }
  return std::abs(value);
}

// Nodes covering the scan's offsets [from, to].
NodeEnvelope nodes_over(double from, double to, double spacing) {
  NodeEnvelope envelope;
  envelope.spacing = spacing;
  envelope.nodes_a_period = 1.0 / spacing;
  envelope.first = static_cast<std::int64_t>(std::floor(from / spacing));
  const auto last = static_cast<std::int64_t>(std::ceil(to / spacing));
  envelope.at.assign(static_cast<std::size_t>(std::max<std::int64_t>(last - envelope.first, 0) + 1),
                     Envelope{});
  return envelope;
}

// Half the distance to each neighbour, in periods; an end sample has only one. Halves first,
// so that no difference of two finite offsets overflows.
void compute_tables(const Samples& samples, double period, double z_start, int threads,
                    Tables& tables) {
  const std::size_t count = samples.z.size();
  tables.period = period;
  tables.z_start = z_start;
  tables.offset.resize(count);
  split_over_threads(count, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      tables.offset[i] = samples.z[i] / period - z_start / period;
    }
  });
  tables.weight.resize(count);
  const auto half_gap = [&](std::size_t i) {
    return 0.5 * tables.offset[i + 1] - 0.5 * tables.offset[i];
  };
  split_over_threads(count, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double before = i > 0 ? half_gap(i - 1) : 0.0;
      tables.weight[i] = i + 1 < count ? before + half_gap(i) : before;
    }
  });
  double largest = 0.0;
  for (double value : samples.field) largest = std::max(largest, std::fabs(value));
  // A power of two: the scaled field is exact, the fit of a field of a tesla the same.
  tables.field_scale =
      largest > 0.0 && std::isfinite(largest) ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
  tables.inverse_field_scale = 1.0 / tables.field_scale;
  tables.raw_field = samples.field;
  const double wavenumber = axis_wavenumber(period) * period;  // per period
  tables.sine.resize(count);
  tables.cosine.resize(count);
  tables.held = kHarmonics.size();
  tables.half_sine.resize(count);
  tables.half_cosine.resize(count);
  split_over_threads(count, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // theta's sin and cos from its half's (one sin and cos a sample, not two), to a few units
      // in the last place.
      const double half_theta = 0.5 * (wavenumber * tables.offset[i]);
      const double half_sine = std::sin(half_theta);
      const double half_cosine = std::cos(half_theta);
      tables.half_sine[i] = half_sine;
      tables.half_cosine[i] = half_cosine;
      tables.sine[i] = 2.0 * half_sine * half_cosine;
      tables.cosine[i] = half_cosine * half_cosine - half_sine * half_sine;
    }
  });
}

// Holds the sin and cos of n theta at every sample, n = kHarmonics[harmonic].
void hold_harmonic(Tables& tables, std::size_t harmonic, int threads) {
  if (tables.held == harmonic) return;
  const std::size_t count = tables.offset.size();
  tables.harmonic_sine.resize(count);
  tables.harmonic_cosine.resize(count);
  split_over_threads(count, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      OddPower power = first_odd_power(tables.sine[i], tables.cosine[i]);
      for (std::size_t h = 0; h <= harmonic; ++h) next_odd_power(power);
      tables.harmonic_sine[i] = power.sine;
      tables.harmonic_cosine[i] = power.cosine;
    }
  });
  tables.held = harmonic;
}

// The samples within [from, to] (offsets), as a half-open index range; `first` only moves on.
struct SampleRange {
  std::size_t first = 0;
  std::size_t past = 0;
};

void advance_range(const Tables& tables, double from, double to, SampleRange& range) {
  const SampleTable& offset = tables.offset;
  while (range.first < offset.size() && offset[range.first] < from) ++range.first;
  if (range.past < range.first) range.past = range.first;
  while (range.past > range.first && offset[range.past - 1] > to) --range.past;
  while (range.past < offset.size() && offset[range.past] <= to) ++range.past;
}

// The samples' range of a window whose nodes begin at `from`: as advance_range reaches it from
// the scan's start, so that every split of the nodes sees the same ranges.
SampleRange range_from(const Tables& tables, double from) {
  SampleRange range;
  range.first = static_cast<std::size_t>(
      std::lower_bound(tables.offset.begin(), tables.offset.end(), from) - tables.offset.begin());
  range.past = range.first;
  return range;
}

// A window of `width` periods centred on `center`, moved inward at the scan's ends (the whole
// scan when that is shorter).
struct Window {
  double from = 0.0;
  double to = 0.0;
  double center = 0.0;
};

Window window_at(double center, double width, double scan_from, double scan_to) {
  Window window;
  if (scan_to - scan_from <= width) {
    window = {scan_from, scan_to, 0.5 * (scan_from + scan_to)};
  } else {
    const double moved = std::clamp(center, scan_from + 0.5 * width, scan_to - 0.5 * width);
    window = {moved - 0.5 * width, moved + 0.5 * width, moved};
  }
  return window;
}

// The states of a local solve.
enum class LocalFit : std::uint8_t { kSolved, kTooFewSamples, kSingular };

// A normal matrix of at most kCapacity unknowns scaled to a unit diagonal and factored as
// L D L^T in the order of its unknowns: the scale, the pivots D, and L below its unit diagonal.
template <std::size_t kCapacity>
struct ScaledFactor {
  std::array<double, kCapacity> scale{};
  std::array<double, kCapacity> pivot{};
  std::array<double, kCapacity> inverse_pivot{};
  std::array<std::array<double, kCapacity>, kCapacity> lower{};
};

template <std::size_t kCapacity>
using SmallMatrix = std::array<std::array<double, kCapacity>, kCapacity>;

// Calls step(i) for i = 0 ... count - 1: count a std::size_t, or a std::integral_constant for
// the fixed systems, whose i are then constants too, so that every loop of the step unrolls.
template <typename Step>
inline void for_each_index(std::size_t count, const Step& step) {
  for (std::size_t i = 0; i < count; ++i) step(i);
}

template <std::size_t kCount, typename Step>
inline void for_each_index(std::integral_constant<std::size_t, kCount> /*count*/,
                           const Step& step) {
  [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    (step(std::integral_constant<std::size_t, kIndex>{}), ...);
  }
  (std::make_index_sequence<kCount>{});
}

// Scales a normal matrix (its lower triangle: normal[row][column], column <= row) to a unit
// diagonal and factors it; false when a pivot is not above kLeastPivotShare of the largest (or a
// column is zero). The factor is in the unknowns' order (the scaled diagonal is 1 throughout, so
// no order is the better); its first pivot is about 1, so that a pivot at or below 0 (or not a
// number) fails too, whatever follows it. `size` is a std::size_t, or a std::integral_constant
// for the fixed systems (for_each_index).
template <std::size_t kCapacity, typename Size>
inline bool factor_scaled(const SmallMatrix<kCapacity>& normal, Size size,
                          ScaledFactor<kCapacity>& factor) {
  bool usable = true;
  for_each_index(size, [&](auto i) {
    usable = usable && normal[i][i] > 0.0;
    factor.scale[i] = 1.0 / std::sqrt(normal[i][i]);
  });
  if (!usable) return false;
  double largest = 0.0;
  for_each_index(size, [&](auto column) {
    double pivot = factor.scale[column] * normal[column][column] * factor.scale[column];
    for (std::size_t k = 0; k < column; ++k) {
      pivot -= factor.lower[column][k] * factor.lower[column][k] * factor.pivot[k];
    }
    factor.pivot[column] = pivot;
    factor.inverse_pivot[column] = 1.0 / pivot;
    largest = std::max(largest, pivot);
    for (std::size_t row = column + 1; row < size; ++row) {
      double entry = factor.scale[row] * normal[row][column] * factor.scale[column];
      for (std::size_t k = 0; k < column; ++k) {
        entry -= factor.lower[row][k] * factor.lower[column][k] * factor.pivot[k];
      }
      factor.lower[row][column] = entry * factor.inverse_pivot[column];
    }
  });
  bool determined = true;
  for_each_index(size, [&](auto i) {
    determined = determined && factor.pivot[i] > kLeastPivotShare * largest;
  });
  return determined;
}

// The factored system's solution for a right-hand side, in place.
template <std::size_t kCapacity, typename Size>
inline void solve_scaled(const ScaledFactor<kCapacity>& factor, Size size,
                         std::array<double, kCapacity>& right) {
  for_each_index(size, [&](auto i) {
    double value = factor.scale[i] * right[i];
    for (std::size_t k = 0; k < i; ++k) value -= factor.lower[i][k] * right[k];
    right[i] = value;
  });
  for_each_index(size, [&](auto i) { right[i] *= factor.inverse_pivot[i]; });
  // Backward, from the last unknown: i counts down.
  for_each_index(size, [&](auto up) {
    const std::size_t i = size - 1 - up;
    double value = right[i];
    for (std::size_t k = i + 1; k < size; ++k) value -= factor.lower[k][i] * right[k];
    right[i] = value;
  });
  for_each_index(size, [&](auto i) { right[i] *= factor.scale[i]; });
}

// sin and cos of each node's window centre times an angle a period (k for the fundamental's
// windows, k / 2 for the harmonics'): the same in every pass, so worked out once.
struct WindowCenters {
  std::vector<double> sine;
  std::vector<double> cosine;
};

void compute_window_centers(const NodeEnvelope& nodes, double width, double angle, double scan_from,
                            double scan_to, int threads, WindowCenters& centers) {
  centers.sine.resize(nodes.at.size());
  centers.cosine.resize(nodes.at.size());
  split_over_threads(nodes.at.size(), threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t node = from; node < to; ++node) {
      const Window window = window_at(node_offset(nodes, node), width, scan_from, scan_to);
      centers.sine[node] = std::sin(angle * window.center);
      centers.cosine[node] = std::cos(angle * window.center);
    }
  });
}

// Two samples' values at a time, which a compiler keeps in one vector register.
using Pair = Eigen::Array2d;

// The samples of a window two at a time, work(sample) with sample(table) a Pair of samples i
// and i + 1 of the table; then an odd last sample alone, sample(table) a double. The sums in
// `work` then come in two lanes (Sums), the even and the odd samples', added at the end.
template <typename Work>
inline void for_sample_pairs(const SampleRange& range, const Work& work) {
  std::size_t i = range.first;
  for (; i + 2 <= range.past; i += 2) {
    work([i](const SampleTable& table) { return Pair(Pair::Map(table.data() + i)); });
  }
  if (i < range.past) work([i](const SampleTable& table) { return table[i]; });
}

template <std::size_t kCount>
using Sums = std::array<Pair, kCount>;

inline void add_to(Pair& sum, const Pair& value) { sum += value; }
inline void add_to(Pair& sum, double value) { sum(0) += value; }
inline Pair at_least_zero(const Pair& value) { return value.max(0.0); }
inline double at_least_zero(double value) { return std::max(value, 0.0); }

template <std::size_t kCount>
std::array<double, kCount> added_lanes(const Sums<kCount>& sums) {
  std::array<double, kCount> added{};
  for (std::size_t m = 0; m < kCount; ++m) added[m] = sums[m](0) + sums[m](1);
  return added;
}

// The weight of a sample (or a Pair) in a window (its Hann weight times the sample's share),
// of the sample's sin and cos of theta (of theta / 2 for a harmonic's window of two periods) and
// the centre's.
template <typename Value>
inline Value window_weight(const Value& s, const Value& c, const Value& share, double sin_center,
                           double cos_center) {
  const Value hann = 0.5 * (1.0 + (c * cos_center + s * sin_center));
  return share * at_least_zero(hann);
}

// The fundamental's right-hand side at a sample (or a Pair), r s, r c, x r s and x r c of the
// weighted residual r, into four sums from `first`: the same sums whether the window's matrix is
// summed beside them or was kept.
template <typename Value, std::size_t kCount>
inline void add_fundamental_right(Sums<kCount>& sums, std::size_t first,
                                  const Value& weighted_residual, const Value& s, const Value& c,
                                  const Value& x) {
  const Value rs = weighted_residual * s;
  const Value rc = weighted_residual * c;
  add_to(sums[first], rs);
  add_to(sums[first + 1], rc);
  add_to(sums[first + 2], x * rs);
  add_to(sums[first + 3], x * rc);
}

// The samples of a fundamental window two at a time (for_sample_pairs), work(sample, s, c,
// weight, x) with each one's sin and cos of theta, its weight in the window and its offset from
// the node.
template <typename Work>
inline void for_window_samples(const Tables& tables, const SampleRange& range, double node,
                               double sin_center, double cos_center, const Work& work) {
  for_sample_pairs(range, [&](const auto& sample) {
    using Value = std::decay_t<decltype(sample(tables.sine))>;
    const Value s = sample(tables.sine);
    const Value c = sample(tables.cosine);
    const Value weight = window_weight(s, c, sample(tables.weight), sin_center, cos_center);
    const Value x = sample(tables.offset) - node;
    work(sample, s, c, weight, x);
  });
}

// The first two rows of the inverse of a fundamental window's normal matrix, which turn its
// right-hand side into c0: the matrix depends on the samples alone, so that they serve every
// pass. Row 1 starts at its second entry: the first is row 0's second (the inverse is
// symmetric).
using ChangeMap = std::array<double, 7>;

// The fundamental at a node: the weighted least-squares fit of the residual over a window of one
// period (Hann weights times each sample's share) by Im((c0 + c1 x) e^{i theta}), x the offset
// from the node; the node's envelope moves by c0. The unknowns' rows at a sample are
// (s, c, x s, x c), s and c of theta: the normal matrix has the nine distinct sums of w s s,
// w s c and w c c times 1, x and x^2. With `map`, also the window's ChangeMap.
LocalFit fit_fundamental_node(const Tables& tables, const SampleRange& range, double node,
                              double sin_center, double cos_center, Envelope& change,
                              ChangeMap* map) {
  if (range.past - range.first < kLeastWindowSamples) return LocalFit::kTooFewSamples;
  // ss, sc, cc; x ss, x sc, x cc; x^2 ss, x^2 sc, x^2 cc; then the right-hand side's r s, r c,
  // x r s, x r c.
  Sums<13> sums;
  for (Pair& sum : sums) sum.setZero();
  for_window_samples(
      tables, range, node, sin_center, cos_center,
      [&](const auto& sample, const auto& s, const auto& c, const auto& weight, const auto& x) {
        using Value = std::decay_t<decltype(s)>;
        const Value weighted_sine = weight * s;
        const Value weighted_cosine = weight * c;
        // w ss, w sc, w cc, then each times x, then times x again.
        std::array<Value, 3> products = {weighted_sine * s, weighted_sine * c, weighted_cosine * c};
        for (std::size_t power = 0; power < 3; ++power) {
          if (power > 0)
            for (Value& product : products) product = x * product;
          for (std::size_t m = 0; m < 3; ++m) add_to(sums[3 * power + m], products[m]);
        }
        add_fundamental_right(sums, 9, Value(weight * sample(tables.residual)), s, c, x);
      });
  const std::array<double, 13> moment = added_lanes(sums);
  std::array<double, 4> right = {moment[9], moment[10], moment[11], moment[12]};
  SmallMatrix<4> normal{};
  normal[0][0] = moment[0];
  normal[1][0] = moment[1];
  normal[1][1] = moment[2];
  normal[2][0] = moment[3];
  normal[2][1] = moment[4];
  normal[2][2] = moment[6];
  normal[3][0] = moment[4];
  normal[3][1] = moment[5];
  normal[3][2] = moment[7];
  normal[3][3] = moment[8];
  ScaledFactor<4> factor;
  constexpr std::integral_constant<std::size_t, 4> kUnknowns;
  if (!factor_scaled(normal, kUnknowns, factor)) return LocalFit::kSingular;
  solve_scaled(factor, kUnknowns, right);
  change = Envelope(right[0], right[1]);
  if (map != nullptr) {
    std::array<double, 4> first_column = {1.0, 0.0, 0.0, 0.0};
    std::array<double, 4> second_column = {0.0, 1.0, 0.0, 0.0};
    solve_scaled(factor, kUnknowns, first_column);
    solve_scaled(factor, kUnknowns, second_column);
    *map = {first_column[0],  first_column[1],  first_column[2], first_column[3],
            second_column[1], second_column[2], second_column[3]};
  }
  return LocalFit::kSolved;
}

// The fundamental at a node whose window was solved before: its right-hand side from the
// residual, and c0 by the window's ChangeMap.
Envelope mapped_fundamental_change(const Tables& tables, const SampleRange& range, double node,
                                   double sin_center, double cos_center, const ChangeMap& map) {
  Sums<4> sums;  // r s, r c, x r s, x r c
  for (Pair& sum : sums) sum.setZero();
  for_window_samples(
      tables, range, node, sin_center, cos_center,
      [&](const auto& sample, const auto& s, const auto& c, const auto& weight, const auto& x) {
        using Value = std::decay_t<decltype(s)>;
        add_fundamental_right(sums, 0, Value(weight * sample(tables.residual)), s, c, x);
      });
  const std::array<double, 4> right = added_lanes(sums);
  return {map[0] * right[0] + map[1] * right[1] + map[2] * right[2] + map[3] * right[3],
          map[1] * right[0] + map[4] * right[1] + map[5] * right[2] + map[6] * right[3]};
}

// The inverse of a harmonic window's normal matrix (its entries 00, 01 and 11), which turns its
// right-hand side into c0; as a ChangeMap, the same in every pass.
using HarmonicMap = std::array<double, 3>;

// A harmonic at a node: the fit of the residual over a window of two periods by
// Im(c0 e^{i n theta}), a constant envelope; false (and no change) where the window does not
// determine it. The harmonic is the one the tables hold. With `map`, also the window's map.
bool fit_harmonic_node(const Tables& tables, const SampleRange& range, double sin_center,
                       double cos_center, Envelope& change, HarmonicMap* map) {
  Sums<5> sums;  // ss, sc, cc; r s, r c
  for (Pair& sum : sums) sum.setZero();
  for_sample_pairs(range, [&](const auto& sample) {
    using Value = std::decay_t<decltype(sample(tables.sine))>;
    const Value weight = window_weight(sample(tables.half_sine), sample(tables.half_cosine),
                                       sample(tables.weight), sin_center, cos_center);
    const Value s = sample(tables.harmonic_sine);
    const Value c = sample(tables.harmonic_cosine);
    const Value weighted_sine = weight * s;
    add_to(sums[0], weighted_sine * s);
    add_to(sums[1], weighted_sine * c);
    add_to(sums[2], weight * c * c);
    const Value weighted_residual = weight * sample(tables.residual);
    add_to(sums[3], weighted_residual * s);
    add_to(sums[4], weighted_residual * c);
  });
  const std::array<double, 5> moment = added_lanes(sums);
  SmallMatrix<2> normal{};
  normal[0][0] = moment[0];
  normal[1][0] = moment[1];
  normal[1][1] = moment[2];
  ScaledFactor<2> factor;
  constexpr std::integral_constant<std::size_t, 2> kUnknowns;
  change = {};
  if (!factor_scaled(normal, kUnknowns, factor)) return false;
  std::array<double, 2> right = {moment[3], moment[4]};
  solve_scaled(factor, kUnknowns, right);
  change = {right[0], right[1]};
  if (map != nullptr) {
    std::array<double, 2> first_column = {1.0, 0.0};
    std::array<double, 2> second_column = {0.0, 1.0};
    solve_scaled(factor, kUnknowns, first_column);
    solve_scaled(factor, kUnknowns, second_column);
    *map = {first_column[0], first_column[1], second_column[1]};
  }
  return true;
}

// A harmonic at a node whose window was solved before: its right-hand side from the residual,
// and c0 by the window's map.
Envelope mapped_harmonic_change(const Tables& tables, const SampleRange& range, double sin_center,
                                double cos_center, const HarmonicMap& map) {
  Sums<2> sums;  // r s, r c
  for (Pair& sum : sums) sum.setZero();
  for_sample_pairs(range, [&](const auto& sample) {
    using Value = std::decay_t<decltype(sample(tables.sine))>;
    const Value weight = window_weight(sample(tables.half_sine), sample(tables.half_cosine),
                                       sample(tables.weight), sin_center, cos_center);
    const Value weighted_residual = weight * sample(tables.residual);
    add_to(sums[0], weighted_residual * sample(tables.harmonic_sine));
    add_to(sums[1], weighted_residual * sample(tables.harmonic_cosine));
  });
  const std::array<double, 2> right = added_lanes(sums);
  return {map[0] * right[0] + map[1] * right[1], map[1] * right[0] + map[2] * right[1]};
}

// The residual less an envelope's change, Im(change e^{i n theta}) at each sample, of n theta's
// sin and cos.
void take_from_residual(Tables& tables, const SampleTable& sine, const SampleTable& cosine,
                        const NodeEnvelope& change, int threads) {
  split_over_threads(tables.offset.size(), threads, [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    EnvelopeWalk walk(change, tables.offset[from]);
    for (std::size_t i = from; i < to; ++i) {
      const Envelope value = walk.at(tables.offset[i]);
      tables.residual[i] -= value.real() * sine[i] + value.imag() * cosine[i];
    }
  });
}

double median_of(std::vector<double>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return 0.5 * *middle + 0.5 * *std::max_element(values.begin(), middle);
}

// The level of the field-free samples at one end of the scan (scaled field) and their mean
// offset: the run of samples from that end within `tolerance` of the end sample, when it spans
// kLeastFreeSpan, less those beyond kFreeDeviations robust deviations of its median, when
// kLeastFreeSamples are left. False when the end has no such run.
struct FreeLevel {
  double offset = 0.0;
  double level = 0.0;
};

bool free_level_at_end(const Tables& tables, bool at_start, double tolerance, FreeLevel& free) {
  const std::size_t count = tables.offset.size();
  const auto sample = [&](std::size_t k) { return at_start ? k : count - 1 - k; };
  const double reference = scaled_field(tables, sample(0));
  std::size_t run = 0;
  while (run < count && std::fabs(scaled_field(tables, sample(run)) - reference) <= tolerance) {
    ++run;
  }
  if (run == count ||
      std::fabs(tables.offset[sample(run - 1)] - tables.offset[sample(0)]) < kLeastFreeSpan) {
    return false;
  }
  std::vector<double> values;
  for (std::size_t k = 0; k < run; ++k) values.push_back(scaled_field(tables, sample(k)));
  const double median = median_of(values);
  for (double& value : values) value = std::fabs(value - median);
  const double spread = kFreeDeviations * 1.4826 * median_of(values);
  // The floor keeps samples that differ from the median by rounding alone.
  const double kept_within = std::max(spread, 1e-9 * tolerance);
  double sum = 0.0;
  double sum_offset = 0.0;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < run; ++k) {
    const double value = scaled_field(tables, sample(k));
    if (std::fabs(value - median) > kept_within) continue;
    sum += value;
    sum_offset += tables.offset[sample(k)];
    ++kept;
  }
  if (kept < kLeastFreeSamples) return false;
  free.level = sum / static_cast<double>(kept);
  free.offset = sum_offset / static_cast<double>(kept);
  return true;
}

// A scan with no field-free period: the background from the field-free samples beyond the
// device's ends, a line through both ends' levels or a constant from one, rather than the line
// through the device's own windows, `windows`, which takes its slow field (its poles' errors,
// its end poles) for background. False when no end has such samples: the scan is of the field
// alone, and only its windows tell the background.
bool background_from_ends(Tables& tables, double largest, const BackgroundLine& windows) {
  const double tolerance = kFieldFreeShare * largest;
  const auto found = [&](bool at_start, FreeLevel& free) {
    return free_level_at_end(tables, at_start, tolerance, free) &&
           std::fabs(free.level - windows.at(free.offset)) <= tolerance;
  };
  FreeLevel before;
  FreeLevel after;
  const bool has_before = found(true, before);
  const bool has_after = found(false, after);
  if (!has_before && !has_after) return false;
  double slope = 0.0;
  if (has_before && has_after && after.offset > before.offset) {
    slope = (after.level - before.level) / (after.offset - before.offset);
  }
  const FreeLevel& anchor = has_before ? before : after;
  tables.background = {anchor.level, slope, anchor.offset};
  return true;
}

// The scan's field-free periods, or all of them, give the background line (scaled field):
// each window of one period fitted by the fundamental with a linear envelope, a constant and a
// slope, and the odd harmonics that its sampling resolves; the line through the windows'
// constants, by least squares.
void fit_background(Tables& tables, double scan_from, double scan_to, int threads) {
  struct WindowMean {
    double center = 0.0;
    double mean = 0.0;
    double amplitude = 0.0;
    double misfit = 0.0;  // the window's weighted rms residual
    bool fitted = false;
  };
  constexpr std::size_t kMostColumns = 6 + 2 * kHarmonics.size();
  const double width = std::min(1.0, scan_to - scan_from);
  // The windows that hold enough samples, with their samples, found in order; then fitted.
  struct HeldWindow {
    Window window;
    SampleRange range;
  };
  std::vector<HeldWindow> held;
  SampleRange scan_range;
  for (double center = scan_from + 0.5 * width; center <= scan_to - 0.5 * width + 1e-12;
       center += kBackgroundWindowStep) {
    const Window window = window_at(center, width, scan_from, scan_to);
    advance_range(tables, window.from, window.to, scan_range);
    if (scan_range.past - scan_range.first >= kLeastWindowSamples)
      held.push_back({window, scan_range});
  }
  std::vector<WindowMean> fitted_windows(held.size());
  split_over_threads(fitted_windows.size(), threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t w = from; w < to; ++w) {
      const Window& window = held[w].window;
      const SampleRange& range = held[w].range;
      const std::size_t samples = range.past - range.first;
      const double per_period = static_cast<double>(samples) / width;
      // The harmonics the sampling resolves, as far as the window holds twice the unknowns.
      std::size_t columns = 6;
      for (int order : kHarmonics) {
        if (order < per_period / 2.0 && samples >= 2 * (columns + 2)) columns += 2;
      }
      if (samples < kLeastWindowSamples) continue;
      SmallMatrix<kMostColumns> normal{};  // its lower triangle
      std::array<double, kMostColumns> right{};
      std::array<double, kMostColumns> row{};
      for (std::size_t i = range.first; i < range.past; ++i) {
        const double x = tables.offset[i] - window.center;
        row[0] = tables.sine[i];
        row[1] = tables.cosine[i];
        row[2] = x * row[0];
        row[3] = x * row[1];
        row[4] = 1.0;
        row[5] = x;
        OddPower power = first_odd_power(row[0], row[1]);
        for (std::size_t column = 6; column < columns; column += 2) {
          next_odd_power(power);
          row[column] = power.sine;
          row[column + 1] = power.cosine;
        }
        const double weighted_field = tables.weight[i] * scaled_field(tables, i);
        for (std::size_t r = 0; r < columns; ++r) {
          const double weighted = tables.weight[i] * row[r];
          for (std::size_t c = 0; c <= r; ++c) normal[r][c] += weighted * row[c];
          right[r] += weighted_field * row[r];
        }
      }
      ScaledFactor<kMostColumns> factor;
      if (!factor_scaled(normal, columns, factor)) continue;
      std::array<double, kMostColumns>& solution = right;
      solve_scaled(factor, columns, solution);
      double squares = 0.0;
      double weights = 0.0;
      for (std::size_t i = range.first; i < range.past; ++i) {
        double fitted = solution[0] * tables.sine[i] + solution[1] * tables.cosine[i];
        const double x = tables.offset[i] - window.center;
        fitted += x * (solution[2] * tables.sine[i] + solution[3] * tables.cosine[i]) +
                  solution[4] + solution[5] * x;
        OddPower power = first_odd_power(tables.sine[i], tables.cosine[i]);
        for (std::size_t column = 6; column < columns; column += 2) {
          next_odd_power(power);
          fitted += solution[column] * power.sine + solution[column + 1] * power.cosine;
        }
        const double left = scaled_field(tables, i) - fitted;
        squares += tables.weight[i] * left * left;
        weights += tables.weight[i];
      }
      fitted_windows[w] = {window.center, solution[4], std::hypot(solution[0], solution[1]),
                           std::sqrt(squares / weights), true};
    }
  });
  std::vector<WindowMean> means;
  for (const WindowMean& window : fitted_windows) {
    if (window.fitted) means.push_back(window);
  }
  tables.background = {};
  if (means.empty()) return;
  double largest = 0.0;
  for (const WindowMean& window : means) largest = std::max(largest, window.amplitude);
  // The field-free windows when there are any, else all.
  bool any_free = false;
  for (const WindowMean& window : means)
    any_free = any_free || window.amplitude <= kFieldFreeShare * largest;
  // A line through the windows' constants, each weighed by the inverse square of its misfit
  // (a window whose envelope is not linear, a taper or a pole's own error, tells less of the
  // background), with sums about the mean centre.
  // The floor keeps the weights finite; windows that all fit exactly weigh alike.
  double largest_misfit = 0.0;
  for (const WindowMean& window : means) largest_misfit = std::max(largest_misfit, window.misfit);
  double misfit_floor = 1e-6 * std::max(largest, largest_misfit);
  if (!(misfit_floor > 0.0)) misfit_floor = 1.0;
  const auto weight_of = [&](const WindowMean& window) {
    if (any_free && window.amplitude > kFieldFreeShare * largest) return 0.0;
    const double misfit = window.misfit + misfit_floor;
    return 1.0 / (misfit * misfit);
  };
  double sum = 0.0;
  double sum_center = 0.0;
  double sum_mean = 0.0;
  for (const WindowMean& window : means) {
    const double weight = weight_of(window);
    sum += weight;
    sum_center += weight * window.center;
    sum_mean += weight * window.mean;
  }
  const double mean_center = sum_center / sum;
  const double level = sum_mean / sum;
  double spread = 0.0;
  double moment = 0.0;
  double first = scan_to;
  double last = scan_from;
  for (const WindowMean& window : means) {
    const double weight = weight_of(window);
    if (weight == 0.0) continue;
    spread += weight * (window.center - mean_center) * (window.center - mean_center);
    moment += weight * (window.center - mean_center) * (window.mean - level);
    first = std::min(first, window.center);
    last = std::max(last, window.center);
  }
  // A slope needs windows spread over half the scan; else the level alone.
  const double slope =
      last - first >= 0.5 * (scan_to - scan_from) && spread > 0.0 ? moment / spread : 0.0;
  const BackgroundLine windows{level, slope, mean_center};
  if (!any_free && background_from_ends(tables, largest, windows)) return;
  tables.background = windows;
}

// The windows' maps kept from the first pass, and which windows were solved. The maps are left
// unset (their pages first written by the threads that solve their nodes): a map is read only
// where its window was solved.
struct KeptMaps {
  std::unique_ptr<ChangeMap[]> fundamental;
  std::unique_ptr<std::uint8_t[]> fundamental_solved;
  std::array<std::unique_ptr<HarmonicMap[]>, kHarmonics.size()> harmonic;  // for those fitted
  std::array<std::unique_ptr<std::uint8_t[]>, kHarmonics.size()> harmonic_solved;
};

// The whole fit for one grid origin: the fundamental's envelope at its nodes, each harmonic's at
// its own. A node within half a period of the grid whose window fails fails the fit; others
// are left as they are.
struct ModelFit {
  NodeEnvelope fundamental;
  std::array<NodeEnvelope, kHarmonics.size()> harmonics;
};

// The maps for a model's nodes; false, and nothing kept, where the memory for them is not there.
bool keep_maps_for(const ModelFit& model, std::size_t node_count, KeptMaps& kept) {
  kept.fundamental.reset(new (std::nothrow) ChangeMap[node_count]);
  kept.fundamental_solved.reset(new (std::nothrow) std::uint8_t[node_count]());
  bool held = kept.fundamental != nullptr && kept.fundamental_solved != nullptr;
  // Every harmonic has the same nodes.
  const std::size_t harmonic_nodes = model.harmonics[0].at.size();
  for (std::size_t h = 0; h < kHarmonics.size(); ++h) {
    if (!model.harmonics[h].fitted) continue;
    kept.harmonic[h].reset(new (std::nothrow) HarmonicMap[harmonic_nodes]);
    kept.harmonic_solved[h].reset(new (std::nothrow) std::uint8_t[harmonic_nodes]());
    held = held && kept.harmonic[h] != nullptr && kept.harmonic_solved[h] != nullptr;
  }
  if (!held) kept = KeptMaps{};
  return held;
}

FitFailure fit_model(Tables& tables, double node_spacing, double grid_from, double grid_to,
                     int passes, int threads, ModelFit& model, FieldFit& fit) {
  const double scan_from = tables.offset.front();
  const double scan_to = tables.offset.back();
  fit_background(tables, scan_from, scan_to, threads);
  tables.residual.resize(tables.offset.size());
  split_over_threads(tables.offset.size(), threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      tables.residual[i] = scaled_field(tables, i) - tables.background.at(tables.offset[i]);
    }
  });
  model.fundamental = nodes_over(scan_from, scan_to, node_spacing);
  for (std::size_t h = 0; h < kHarmonics.size(); ++h) {
    model.harmonics[h] = nodes_over(scan_from, scan_to, 1.0 / kHarmonicNodesPerPeriod);
    // A harmonic at or beyond half the samples a period is not resolved.
    const double per_period =
        static_cast<double>(tables.offset.size() - 1) / std::max(scan_to - scan_from, 1e-300);
    model.harmonics[h].fitted = kHarmonics[h] < per_period / 2.0;
  }
  NodeEnvelope change = model.fundamental;
  const std::size_t node_count = change.at.size();
  const double wavenumber = axis_wavenumber(tables.period) * tables.period;
  WindowCenters centers;
  compute_window_centers(change, 1.0, wavenumber, scan_from, scan_to, threads, centers);
  // Every harmonic has the same nodes.
  WindowCenters harmonic_centers;
  compute_window_centers(model.harmonics[0], kHarmonicWindowPeriods, 0.5 * wavenumber, scan_from,
                         scan_to, threads, harmonic_centers);
  // Each range's first failing node within half a period of the grid (node_count: none); the
  // first of all is the fit's failure, whatever the split.
  constexpr std::size_t kMostParts = 256;
  std::array<std::size_t, kMostParts> failed_at{};
  std::array<LocalFit, kMostParts> failed_state{};
  const std::size_t parts =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), kMostParts);
  // The windows' maps from the first pass serve the others while the nodes are at most 1.25 a
  // sample (56 bytes a node, at most 70 a sample, against about 180 that the tables, the nodes
  // and the scan hold a sample) and memory for them is there. Else every pass solves its
  // windows afresh.
  KeptMaps kept;
  const bool keep_maps = passes > 1 && 4 * node_count <= 5 * tables.offset.size() &&
                         keep_maps_for(model, node_count, kept);
  const std::unique_ptr<ChangeMap[]>& maps = kept.fundamental;
  const std::unique_ptr<std::uint8_t[]>& solved = kept.fundamental_solved;
  const auto& harmonic_maps = kept.harmonic;
  const auto& harmonic_solved = kept.harmonic_solved;
  for (int pass = 0; pass < passes; ++pass) {
    failed_at.fill(node_count);
    const std::size_t part_nodes = (node_count + parts - 1) / parts;
    const auto solve_nodes = [&](std::size_t part_from, std::size_t part_to) {
      for (std::size_t part = part_from; part < part_to; ++part) {
        const std::size_t from = std::min(part * part_nodes, node_count);
        const std::size_t to = std::min(from + part_nodes, node_count);
        if (from == to) continue;
        SampleRange range =
            range_from(tables, window_at(node_offset(change, from), 1.0, scan_from, scan_to).from);
        for (std::size_t node = from; node < to; ++node) {
          const double at = node_offset(change, node);
          const Window window = window_at(at, 1.0, scan_from, scan_to);
          advance_range(tables, window.from, window.to, range);
          if (keep_maps && pass > 0) {
            change.at[node] = solved[node] != 0
                                  ? mapped_fundamental_change(tables, range, at, centers.sine[node],
                                                              centers.cosine[node], maps[node])
                                  : Envelope{};
            continue;
          }
          Envelope moved{};
          const LocalFit state =
              fit_fundamental_node(tables, range, at, centers.sine[node], centers.cosine[node],
                                   moved, keep_maps ? &maps[node] : nullptr);
          if (keep_maps) solved[node] = state == LocalFit::kSolved ? 1 : 0;
          const bool holds_grid = at >= grid_from - 0.5 && at <= grid_to + 0.5;
          if (state != LocalFit::kSolved && holds_grid) {
            failed_at[part] = node;
            failed_state[part] = state;
            break;
          }
          change.at[node] = state == LocalFit::kSolved ? moved : Envelope{};
        }
      }
    };
    split_over_threads(parts, static_cast<int>(parts), solve_nodes);
    for (std::size_t part = 0; part < parts; ++part) {
      if (failed_at[part] == node_count) continue;
      const Window window =
          window_at(node_offset(change, failed_at[part]), 1.0, scan_from, scan_to);
      fit.range_from = tables.z_start + window.from * tables.period;
      fit.range_to = tables.z_start + window.to * tables.period;
      return failed_state[part] == LocalFit::kTooFewSamples ? FitFailure::kTooFewSamples
                                                            : FitFailure::kSingularFit;
    }
    take_from_residual(tables, tables.sine, tables.cosine, change, threads);
    for (std::size_t node = 0; node < node_count; ++node) {
      model.fundamental.at[node] += change.at[node];
    }
    for (std::size_t h = 0; h < kHarmonics.size(); ++h) {
      NodeEnvelope& harmonic = model.harmonics[h];
      if (!harmonic.fitted) continue;
      NodeEnvelope harmonic_change = harmonic;
      hold_harmonic(tables, h, threads);
      split_over_threads(harmonic.at.size(), threads, [&](std::size_t from, std::size_t to) {
        SampleRange harmonic_range;
        for (std::size_t node = from; node < to; ++node) {
          const Window window =
              window_at(node_offset(harmonic, node), kHarmonicWindowPeriods, scan_from, scan_to);
          if (node == from) harmonic_range = range_from(tables, window.from);
          advance_range(tables, window.from, window.to, harmonic_range);
          const double sin_center = harmonic_centers.sine[node];
          const double cos_center = harmonic_centers.cosine[node];
          if (keep_maps && pass > 0) {
            harmonic_change.at[node] =
                harmonic_solved[h][node] != 0
                    ? mapped_harmonic_change(tables, harmonic_range, sin_center, cos_center,
                                             harmonic_maps[h][node])
                    : Envelope{};
            continue;
          }
          const bool determined = fit_harmonic_node(tables, harmonic_range, sin_center, cos_center,
                                                    harmonic_change.at[node],
                                                    keep_maps ? &harmonic_maps[h][node] : nullptr);
          if (keep_maps) harmonic_solved[h][node] = determined ? 1 : 0;
        }
      });
      take_from_residual(tables, tables.harmonic_sine, tables.harmonic_cosine, harmonic_change,
                         threads);
      for (std::size_t node = 0; node < harmonic.at.size(); ++node) {
        harmonic.at[node] += harmonic_change.at[node];
      }
    }
  }
  return FitFailure::kNone;
}

struct GridShape {
  double period = 0.0;
  double step = 0.0;      // cm
  std::size_t count = 0;  // grid points
};

double grid_point(double z_start, const GridShape& shape, std::size_t index) {
  return z_start + static_cast<double>(index) * shape.step;
}

// The grid points more than a period from either end, or all of them when there are none.
struct Interior {
  std::size_t from = 0;
  std::size_t to = 0;  // one past the last
};

Interior interior_of(const FieldGrid& grid, std::size_t count) {
  const std::size_t margin = static_cast<std::size_t>(grid.npts) + 1;
  if (count > 2 * margin) return {margin, count - margin};
  return {0, count};
}

double wrapped(double angle) {
  constexpr double kPi = std::numbers::pi;
  if (angle > -kPi && angle <= kPi) return angle;
  double turned = std::remainder(angle, 2.0 * kPi);
  if (turned <= -kPi) turned += 2.0 * kPi;
  return turned;
}

// The fundamental's phase at grid points from..to-1 moved `shift` periods: the arguments on
// `threads`, then unwrapped along the grid.
void grid_phases(const NodeEnvelope& envelope, const GridShape& shape, double grid_from_offset,
                 std::size_t from, std::size_t to, double shift, int threads,
                 std::vector<double>& phases) {
  phases.resize(to - from);
  const double step = shape.step / shape.period;
  split_over_threads(to - from, threads, [&](std::size_t first, std::size_t past) {
    const auto offset = [&](std::size_t k) {
      return grid_from_offset + static_cast<double>(from + k) * step + shift;
    };
    if (first == past) return;
    EnvelopeWalk walk(envelope, offset(first));
    for (std::size_t k = first; k < past; ++k) phases[k] = std::arg(walk.at(offset(k)));
  });
  for (std::size_t k = 1; k < phases.size(); ++k) {
    const double previous = phases[k - 1];
    phases[k] = previous + wrapped(phases[k] - previous);
  }
}

double mean_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// The shift of the grid's origin, in periods, that brings the interior's mean phase to 0
// (modulo 2 pi): with the origin moved by s, the phase at a z grows by k s and the points move.
double phase_shift(const NodeEnvelope& envelope, const GridShape& shape, const Interior& interior,
                   int threads, std::vector<double>& phases) {
  const double wavenumber = axis_wavenumber(shape.period) * shape.period;
  double shift = 0.0;
  for (int iteration = 0; iteration < kPhaseIterations; ++iteration) {
    grid_phases(envelope, shape, 0.0, interior.from, interior.to, shift, threads, phases);
    const double mismatch = wrapped(mean_of(phases) + wavenumber * shift);
    shift -= mismatch / wavenumber;
    if (std::fabs(mismatch) < kPhaseConverged) break;
  }
  return shift;
}

// Of the shifts equal to `shift` modulo a period, the smallest within [least, most]; when
// none is, the end of that range nearest to one of them.
double shift_within(double shift, double period, double least, double most) {
  if (least > most) least = most = 0.5 * (least + most);
  double best = 0.0;
  double best_outside = std::numeric_limits<double>::infinity();
  for (int turns = -2; turns <= 2; ++turns) {
    const double candidate = shift + turns * period;
    const double inside = std::clamp(candidate, least, most);
    const double outside = std::fabs(inside - candidate);
    if (outside < best_outside ||
        (outside == best_outside && std::fabs(inside) < std::fabs(best))) {
      best_outside = outside;
      best = inside;
    }
  }
  return best;
}

// The nodes' spacing in periods: the grid's step divided or multiplied by a whole number, so
// that grid points fall on nodes, between kLeastNodesPerPeriod and kMostNodesPerPeriod a period.
double node_spacing_for(const FieldGrid& grid) {
  // In 64 bits: npts may be as large as an int holds.
  const std::int64_t npts = grid.npts;
  if (npts <= kMostNodesPerPeriod) {
    const std::int64_t divide = (kLeastNodesPerPeriod + npts - 1) / npts;
    return 1.0 / static_cast<double>(npts * divide);
  }
  const std::int64_t multiply = (npts + kMostNodesPerPeriod - 1) / kMostNodesPerPeriod;
  return static_cast<double>(multiply) / static_cast<double>(npts);
}

// The mean modulus over the interior grid points of an envelope: the moduli on `threads` (into
// `moduli`), then summed in order.
double interior_mean_modulus(const NodeEnvelope& envelope, const GridShape& shape,
                             const Interior& interior, int threads, std::vector<double>& moduli) {
  moduli.resize(interior.to - interior.from);
  const double step = shape.step / shape.period;
  split_over_threads(moduli.size(), threads, [&](std::size_t first, std::size_t past) {
    const auto offset = [&](std::size_t k) {
      return static_cast<double>(interior.from + k) * step;
    };
    if (first == past) return;
    EnvelopeWalk walk(envelope, offset(first));
    for (std::size_t k = first; k < past; ++k) moduli[k] = modulus(walk.at(offset(k)));
  });
  double sum = 0.0;
  for (double value : moduli) sum += value;
  return sum / static_cast<double>(moduli.size());
}

FitFailure fit_samples(const Samples& samples, const FieldGrid& grid, FieldFit& fit) {
  fit.scan_from = samples.z.front();
  fit.scan_to = samples.z.back();
  GridShape shape;
  shape.period = grid.period;
  shape.step = point_step(grid.period, grid.npts);
  const std::int64_t count = grid_point_count(grid.nper, grid.npts);
  const double length = static_cast<double>(count - 1) * shape.step;
  double z_start =
      grid.z_start_given ? grid.z_start : 0.5 * fit.scan_from + 0.5 * (fit.scan_to - length);
  const double tolerance = kGridTolerance * shape.step;
  const bool usable_grid = grid.period > 0.0 && grid.npts > 0 && grid.nper >= 0;
  if (!usable_grid || !std::isfinite(z_start) || z_start < fit.scan_from - tolerance ||
      grid_point(z_start, shape, static_cast<std::size_t>(count - 1)) > fit.scan_to + tolerance) {
    fit.range_from = z_start;
    fit.range_to =
        usable_grid ? grid_point(z_start, shape, static_cast<std::size_t>(count - 1)) : z_start;
    return fit.failure = FitFailure::kGridOutsideScan;
  }
  shape.count = static_cast<std::size_t>(count);
  const Interior interior = interior_of(grid, shape.count);
  const double spacing = node_spacing_for(grid);
  const double grid_periods = length / grid.period;

  Tables tables;
  ModelFit model;
  std::vector<double> phases;
  compute_tables(samples, grid.period, z_start, grid.threads, tables);
  // A grid to be placed is placed by a fit of one pass (its mean phase is the envelope's slow
  // part, which the first pass takes), then fitted in full where it stands.
  const FitFailure first = fit_model(tables, spacing, 0.0, grid_periods,
                                     grid.z_start_given ? kPasses : 1, grid.threads, model, fit);
  if (first != FitFailure::kNone) return fit.failure = first;
  if (!grid.z_start_given) {
    // The origin on the field's phase, the grid kept inside the scan; then fitted there.
    const double shift = shift_within(
        phase_shift(model.fundamental, shape, interior, grid.threads, phases) * grid.period,
        grid.period, fit.scan_from - z_start, fit.scan_to - (z_start + length));
    z_start += shift;
    compute_tables(samples, grid.period, z_start, grid.threads, tables);
    const FitFailure failure =
        fit_model(tables, spacing, 0.0, grid_periods, kPasses, grid.threads, model, fit);
    if (failure != FitFailure::kNone) return fit.failure = failure;
  }

  fit.z_start = z_start;
  grid_phases(model.fundamental, shape, 0.0, 0, shape.count, 0.0, grid.threads, phases);
  // Whole turns off the phases so that their mean over the interior lies in (-pi, pi].
  double interior_sum = 0.0;
  for (std::size_t i = interior.from; i < interior.to; ++i) interior_sum += phases[i];
  const double mean = interior_sum / static_cast<double>(interior.to - interior.from);
  const double turns = mean - wrapped(mean);
  fit.ampl.resize(shape.count);
  fit.phserr.resize(shape.count);
  const double step = shape.step / shape.period;
  split_over_threads(shape.count, grid.threads, [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    EnvelopeWalk walk(model.fundamental, static_cast<double>(from) * step);
    for (std::size_t i = from; i < to; ++i) {
      const Envelope value = walk.at(static_cast<double>(i) * step);
      fit.ampl[i] = modulus(value) * tables.field_scale;
      fit.phserr[i] = phases[i] - turns;
    }
  });
  bool finite = true;
  for (std::size_t i = 0; i < shape.count; ++i) {
    finite = finite && std::isfinite(fit.ampl[i]) && std::isfinite(fit.phserr[i]);
  }
  // The samples within half a step of the grid, against the fundamental and the harmonics.
  const double half_step = 0.5 * step;
  double field_squares = 0.0;
  double residual_squares = 0.0;
  double largest_field = 0.0;  // an rms is never above them: rounding does not lift it past
  double largest_left = 0.0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < tables.offset.size(); ++i) {
    if (tables.offset[i] < -half_step || tables.offset[i] > grid_periods + half_step) continue;
    // The background counts as left over: a column that is no field is all background.
    const double left = tables.residual[i] + tables.background.at(tables.offset[i]);
    const double field = scaled_field(tables, i);
    field_squares += field * field;
    residual_squares += left * left;
    largest_field = std::max(largest_field, std::fabs(field));
    largest_left = std::max(largest_left, std::fabs(left));
    ++used;
  }
  if (used > 0) {
    const double count_used = static_cast<double>(used);
    fit.residual_rms =
        std::min(std::sqrt(residual_squares / count_used), largest_left) * tables.field_scale;
    fit.field_rms =
        std::min(std::sqrt(field_squares / count_used), largest_field) * tables.field_scale;
  }
  // `phases` is spent: it holds the moduli.
  const double fundamental =
      interior_mean_modulus(model.fundamental, shape, interior, grid.threads, phases);
  for (std::size_t h = 0; h < fit.harmonic_share.size(); ++h) {
    fit.harmonic_share[h] =
        model.harmonics[h].fitted && fundamental > 0.0
            ? interior_mean_modulus(model.harmonics[h], shape, interior, grid.threads, phases) /
                  fundamental
            : std::numeric_limits<double>::quiet_NaN();
  }
  if (!finite || !std::isfinite(fit.residual_rms) || !std::isfinite(fit.field_rms)) {
    return fit.failure = FitFailure::kFieldTooLarge;
  }
  if (fit.residual_rms > kLargestResidualShare * fit.field_rms) {
    return fit.failure = FitFailure::kResidualTooLarge;
  }
  return fit.failure = FitFailure::kNone;
}

}  // namespace

FitFailure fit_measured_field(std::span<const double> z, std::span<const double> field,
                              const FieldGrid& grid, FieldFit& fit) {
  fit = FieldFit{};
  if (z.size() != field.size()) return fit.failure = FitFailure::kUnequalSamples;
  if (z.empty()) return fit.failure = FitFailure::kTooFewSamples;
  // The tables and the fits grow with the scan and the grid: memory that is not there is a
  // failure of the fit, not an exception out of the library.
  try {
    return fit_samples(Samples{z, field}, grid, fit);
  } catch (const std::bad_alloc&) {
    fit = FieldFit{};
    return fit.failure = FitFailure::kOutOfMemory;
  } catch (const std::length_error&) {  // more grid points than a vector can hold
    fit = FieldFit{};
    return fit.failure = FitFailure::kOutOfMemory;
  }
}

}  // namespace fieldphysics
