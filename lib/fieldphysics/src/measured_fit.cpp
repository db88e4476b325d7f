// The fit of a measured field onto a b-field file's grid (the method is described in
// measured_fit.h): a background line from the field-free periods or samples, then the fundamental's
// complex envelope and the odd harmonics' envelopes by local weighted least squares of the
// model's own residual, a few passes; small systems solved by Eigen's LDLT.
#include "fieldphysics/measured_fit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <Eigen/Cholesky>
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

struct Tables {
  double period = 0.0;
  double z_start = 0.0;
  double field_scale = 1.0;        // the fit works on field / field_scale, a power of two
  std::vector<double> offset;      // (z - z_start) / period
  std::vector<double> weight;      // the sample's share of z, in periods
  std::vector<double> field;       // scaled
  std::vector<double> residual;    // scaled field less the model
  std::vector<double> background;  // scaled
  // sin and cos of n theta for n = 1 and each harmonic, theta = k (z - z_start):
  std::array<std::vector<double>, 1 + kHarmonics.size()> sine;
  std::array<std::vector<double>, 1 + kHarmonics.size()> cosine;
  std::vector<double> half_sine;  // of theta / 2, for the harmonics' windows
  std::vector<double> half_cosine;
};

// An envelope held at nodes z_start + (first + j) * spacing, j = 0 ... count - 1; linear
// between them.
struct NodeEnvelope {
  double spacing = 0.0;    // in periods
  std::int64_t first = 0;  // the first node's index from z_start
  std::vector<Envelope> at;
  bool fitted = true;  // false: a harmonic that the sampling does not resolve
};

double node_offset(const NodeEnvelope& envelope, std::size_t node) {
  return static_cast<double>(envelope.first + static_cast<std::int64_t>(node)) * envelope.spacing;
}

Envelope envelope_at(const NodeEnvelope& envelope, double offset) {
  const double position = offset / envelope.spacing - static_cast<double>(envelope.first);
  const std::size_t last = envelope.at.size() - 1;
  if (last == 0) return envelope.at[0];
  const double below = std::clamp(std::floor(position), 0.0, static_cast<double>(last - 1));
  const auto node = static_cast<std::size_t>(below);
  const double share = position - below;
  return envelope.at[node] * (1.0 - share) + envelope.at[node + 1] * share;
}

// Nodes covering the scan's offsets [from, to].
NodeEnvelope nodes_over(double from, double to, double spacing) {
  NodeEnvelope envelope;
  envelope.spacing = spacing;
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
  for (std::size_t i = 0; i < count; ++i) {
    tables.offset[i] = samples.z[i] / period - z_start / period;
  }
  tables.weight.assign(count, 0.0);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double half_gap = 0.5 * tables.offset[i + 1] - 0.5 * tables.offset[i];
    tables.weight[i] += half_gap;
    tables.weight[i + 1] += half_gap;
  }
  double largest = 0.0;
  for (double value : samples.field) largest = std::max(largest, std::fabs(value));
  // A power of two: the scaled field is exact, the fit of a field of a tesla the same.
  tables.field_scale =
      largest > 0.0 && std::isfinite(largest) ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
  tables.field.resize(count);
  for (std::size_t i = 0; i < count; ++i) tables.field[i] = samples.field[i] / tables.field_scale;
  const double wavenumber = axis_wavenumber(period) * period;  // per period
  for (std::size_t h = 0; h < tables.sine.size(); ++h) {
    tables.sine[h].resize(count);
    tables.cosine[h].resize(count);
  }
  tables.half_sine.resize(count);
  tables.half_cosine.resize(count);
  split_over_threads(count, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double theta = wavenumber * tables.offset[i];
      for (std::size_t h = 0; h < tables.sine.size(); ++h) {
        const int order = h == 0 ? 1 : kHarmonics[h - 1];
        tables.sine[h][i] = std::sin(order * theta);
        tables.cosine[h][i] = std::cos(order * theta);
      }
      tables.half_sine[i] = std::sin(0.5 * theta);
      tables.half_cosine[i] = std::cos(0.5 * theta);
    }
  });
}

// The samples within [from, to] (offsets), as a half-open index range; `first` only moves on.
struct SampleRange {
  std::size_t first = 0;
  std::size_t past = 0;
};

void advance_range(const Tables& tables, double from, double to, SampleRange& range) {
  const std::vector<double>& offset = tables.offset;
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

// cos(k (offset - center)) for the fundamental's window (order 1) and the harmonics' (half).
double window_cosine(const Tables& tables, std::size_t i, double sin_center, double cos_center,
                     bool half) {
  return half ? tables.half_cosine[i] * cos_center + tables.half_sine[i] * sin_center
              : tables.cosine[0][i] * cos_center + tables.sine[0][i] * sin_center;
}

// The states of a local solve.
enum class LocalFit : std::uint8_t { kSolved, kTooFewSamples, kSingular };

// Scales a normal matrix to a unit diagonal and factors it; false when a pivot falls below
// kLeastPivotShare of the largest (or a column is zero).
template <int kSize>
bool factor_scaled(const Eigen::Matrix<double, kSize, kSize>& normal,
                   Eigen::Matrix<double, kSize, 1>& scale,
                   Eigen::LDLT<Eigen::Matrix<double, kSize, kSize>>& factored) {
  for (int i = 0; i < kSize; ++i) {
    if (!(normal(i, i) > 0.0)) return false;
    scale(i) = 1.0 / std::sqrt(normal(i, i));
  }
  factored.compute(scale.asDiagonal() * normal * scale.asDiagonal());
  const auto pivots = factored.vectorD();
  return factored.info() == Eigen::Success &&
         pivots.minCoeff() > kLeastPivotShare * pivots.maxCoeff();
}

// The fundamental at a node: the weighted least-squares fit of the residual over a window of one
// period (Hann weights times each sample's share) by Im((c0 + c1 x) e^{i theta}), x the offset
// from the node; the node's envelope moves by c0.
LocalFit fit_fundamental_node(const Tables& tables, const Window& window, const SampleRange& range,
                              double node, Envelope& change) {
  if (range.past - range.first < kLeastWindowSamples) return LocalFit::kTooFewSamples;
  const double wavenumber = axis_wavenumber(tables.period) * tables.period;
  const double sin_center = std::sin(wavenumber * window.center);
  const double cos_center = std::cos(wavenumber * window.center);
  Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
  Eigen::Vector4d right = Eigen::Vector4d::Zero();
  for (std::size_t i = range.first; i < range.past; ++i) {
    const double hann = 0.5 * (1.0 + window_cosine(tables, i, sin_center, cos_center, false));
    const double weight = tables.weight[i] * std::max(hann, 0.0);
    const double x = tables.offset[i] - node;
    const Eigen::Vector4d row(tables.sine[0][i], tables.cosine[0][i], x * tables.sine[0][i],
                              x * tables.cosine[0][i]);
    normal.selfadjointView<Eigen::Lower>().rankUpdate(row, weight);
    right += (weight * tables.residual[i]) * row;
  }
  normal = normal.selfadjointView<Eigen::Lower>();
  Eigen::Vector4d scale;
  Eigen::LDLT<Eigen::Matrix4d> factored;
  if (!factor_scaled<4>(normal, scale, factored)) return LocalFit::kSingular;
  const Eigen::Vector4d solution = scale.asDiagonal() * factored.solve(scale.asDiagonal() * right);
  change = Envelope(solution(0), solution(1));
  return LocalFit::kSolved;
}

// A harmonic at a node: the fit of the residual over a window of two periods by
// Im(c0 e^{i n theta}), a constant envelope; nothing where the window does not determine it.
Envelope fit_harmonic_node(const Tables& tables, std::size_t harmonic, const Window& window,
                           const SampleRange& range) {
  const double wavenumber = axis_wavenumber(tables.period) * tables.period;
  const double sin_center = std::sin(0.5 * wavenumber * window.center);
  const double cos_center = std::cos(0.5 * wavenumber * window.center);
  Eigen::Matrix2d normal = Eigen::Matrix2d::Zero();
  Eigen::Vector2d right = Eigen::Vector2d::Zero();
  for (std::size_t i = range.first; i < range.past; ++i) {
    const double hann = 0.5 * (1.0 + window_cosine(tables, i, sin_center, cos_center, true));
    const double weight = tables.weight[i] * std::max(hann, 0.0);
    const Eigen::Vector2d row(tables.sine[harmonic][i], tables.cosine[harmonic][i]);
    normal.selfadjointView<Eigen::Lower>().rankUpdate(row, weight);
    right += (weight * tables.residual[i]) * row;
  }
  normal = normal.selfadjointView<Eigen::Lower>();
  Eigen::Vector2d scale;
  Eigen::LDLT<Eigen::Matrix2d> factored;
  if (!factor_scaled<2>(normal, scale, factored)) return {};
  const Eigen::Vector2d solution = scale.asDiagonal() * factored.solve(scale.asDiagonal() * right);
  return {solution(0), solution(1)};
}

// The residual less an envelope's change, Im(change e^{i n theta}) at each sample.
void take_from_residual(Tables& tables, std::size_t harmonic, const NodeEnvelope& change,
                        int threads) {
  split_over_threads(tables.offset.size(), threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Envelope value = envelope_at(change, tables.offset[i]);
      tables.residual[i] -=
          value.real() * tables.sine[harmonic][i] + value.imag() * tables.cosine[harmonic][i];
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
  const double reference = tables.field[sample(0)];
  std::size_t run = 0;
  while (run < count && std::fabs(tables.field[sample(run)] - reference) <= tolerance) ++run;
  if (run == count ||
      std::fabs(tables.offset[sample(run - 1)] - tables.offset[sample(0)]) < kLeastFreeSpan) {
    return false;
  }
  std::vector<double> values;
  for (std::size_t k = 0; k < run; ++k) values.push_back(tables.field[sample(k)]);
  const double median = median_of(values);
  for (double& value : values) value = std::fabs(value - median);
  const double spread = kFreeDeviations * 1.4826 * median_of(values);
  // The floor keeps samples that differ from the median by rounding alone.
  const double kept_within = std::max(spread, 1e-9 * tolerance);
  double sum = 0.0;
  double sum_offset = 0.0;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < run; ++k) {
    const double value = tables.field[sample(k)];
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
struct BackgroundLine {
  double level = 0.0;
  double slope = 0.0;
  double center = 0.0;
  double at(double offset) const { return level + slope * (offset - center); }
};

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
  for (std::size_t i = 0; i < tables.offset.size(); ++i) {
    tables.background[i] = anchor.level + slope * (tables.offset[i] - anchor.offset);
  }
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
  constexpr int kMostColumns = 6 + 2 * static_cast<int>(kHarmonics.size());
  using Design = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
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
  // Each thread its own matrices; memory that is not there in one fails the fit.
  std::atomic<bool> out_of_memory{false};
  split_over_threads(fitted_windows.size(), threads, [&](std::size_t from, std::size_t to) {
    try {
      Design normal(kMostColumns, kMostColumns);
      Eigen::VectorXd right(kMostColumns);
      Eigen::VectorXd row(kMostColumns);
      for (std::size_t w = from; w < to; ++w) {
        const Window& window = held[w].window;
        const SampleRange& range = held[w].range;
        const std::size_t samples = range.past - range.first;
        const double per_period = static_cast<double>(samples) / width;
        // The harmonics the sampling resolves, as far as the window holds twice the unknowns.
        int columns = 6;
        for (int order : kHarmonics) {
          if (order < per_period / 2.0 && samples >= 2 * static_cast<std::size_t>(columns + 2)) {
            columns += 2;
          }
        }
        if (samples < kLeastWindowSamples) continue;
        normal.setZero();
        right.setZero();
        for (std::size_t i = range.first; i < range.past; ++i) {
          const double x = tables.offset[i] - window.center;
          row(0) = tables.sine[0][i];
          row(1) = tables.cosine[0][i];
          row(2) = x * row(0);
          row(3) = x * row(1);
          row(4) = 1.0;
          row(5) = x;
          for (int h = 1, column = 6; column < columns; ++h, column += 2) {
            row(column) = tables.sine[static_cast<std::size_t>(h)][i];
            row(column + 1) = tables.cosine[static_cast<std::size_t>(h)][i];
          }
          const auto used = row.head(columns);
          normal.topLeftCorner(columns, columns).noalias() +=
              tables.weight[i] * used * used.transpose();
          right.head(columns) += tables.weight[i] * tables.field[i] * used;
        }
        Eigen::VectorXd scale(columns);
        bool usable = true;
        for (int i = 0; i < columns; ++i) {
          usable = usable && normal(i, i) > 0.0;
          scale(i) = usable ? 1.0 / std::sqrt(normal(i, i)) : 0.0;
        }
        if (!usable) continue;
        const Design scaled =
            scale.asDiagonal() * normal.topLeftCorner(columns, columns) * scale.asDiagonal();
        const Eigen::LDLT<Design> factored(scaled);
        const auto pivots = factored.vectorD();
        if (factored.info() != Eigen::Success ||
            !(pivots.minCoeff() > kLeastPivotShare * pivots.maxCoeff())) {
          continue;
        }
        const Eigen::VectorXd solution =
            scale.asDiagonal() * factored.solve(scale.asDiagonal() * right.head(columns));
        double squares = 0.0;
        double weights = 0.0;
        for (std::size_t i = range.first; i < range.past; ++i) {
          double fitted = solution(0) * tables.sine[0][i] + solution(1) * tables.cosine[0][i];
          const double x = tables.offset[i] - window.center;
          fitted += x * (solution(2) * tables.sine[0][i] + solution(3) * tables.cosine[0][i]) +
                    solution(4) + solution(5) * x;
          for (int h = 1, column = 6; column < columns; ++h, column += 2) {
            fitted += solution(column) * tables.sine[static_cast<std::size_t>(h)][i] +
                      solution(column + 1) * tables.cosine[static_cast<std::size_t>(h)][i];
          }
          squares += tables.weight[i] * (tables.field[i] - fitted) * (tables.field[i] - fitted);
          weights += tables.weight[i];
        }
        fitted_windows[w] = {window.center, solution(4), std::hypot(solution(0), solution(1)),
                             std::sqrt(squares / weights), true};
      }
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  });
  if (out_of_memory.load()) throw std::bad_alloc();
  std::vector<WindowMean> means;
  for (const WindowMean& window : fitted_windows) {
    if (window.fitted) means.push_back(window);
  }
  tables.background.assign(tables.offset.size(), 0.0);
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
  for (std::size_t i = 0; i < tables.offset.size(); ++i) {
    tables.background[i] = windows.at(tables.offset[i]);
  }
}

// The whole fit for one grid origin: the fundamental's envelope at its nodes, each harmonic's at
// its own. A node within half a period of the grid whose window fails fails the fit; others
// are left as they are.
struct ModelFit {
  NodeEnvelope fundamental;
  std::array<NodeEnvelope, kHarmonics.size()> harmonics;
};

FitFailure fit_model(Tables& tables, double node_spacing, double grid_from, double grid_to,
                     int passes, int threads, ModelFit& model, FieldFit& fit) {
  const double scan_from = tables.offset.front();
  const double scan_to = tables.offset.back();
  fit_background(tables, scan_from, scan_to, threads);
  tables.residual.resize(tables.offset.size());
  for (std::size_t i = 0; i < tables.offset.size(); ++i) {
    tables.residual[i] = tables.field[i] - tables.background[i];
  }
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
  // Each range's first failing node within half a period of the grid (node_count: none); the
  // first of all is the fit's failure, whatever the split.
  constexpr std::size_t kMostParts = 256;
  std::array<std::size_t, kMostParts> failed_at{};
  std::array<LocalFit, kMostParts> failed_state{};
  const std::size_t parts =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), kMostParts);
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
          Envelope moved{};
          const LocalFit state = fit_fundamental_node(tables, window, range, at, moved);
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
    take_from_residual(tables, 0, change, threads);
    for (std::size_t node = 0; node < node_count; ++node) {
      model.fundamental.at[node] += change.at[node];
    }
    for (std::size_t h = 0; h < kHarmonics.size(); ++h) {
      NodeEnvelope& harmonic = model.harmonics[h];
      if (!harmonic.fitted) continue;
      NodeEnvelope harmonic_change = harmonic;
      split_over_threads(harmonic.at.size(), threads, [&](std::size_t from, std::size_t to) {
        SampleRange harmonic_range;
        for (std::size_t node = from; node < to; ++node) {
          const Window window =
              window_at(node_offset(harmonic, node), kHarmonicWindowPeriods, scan_from, scan_to);
          if (node == from) harmonic_range = range_from(tables, window.from);
          advance_range(tables, window.from, window.to, harmonic_range);
          harmonic_change.at[node] = fit_harmonic_node(tables, h + 1, window, harmonic_range);
        }
      });
      take_from_residual(tables, h + 1, harmonic_change, threads);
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

// The fundamental's phase at grid points from..to-1 moved `shift` periods, unwrapped.
void grid_phases(const NodeEnvelope& envelope, const GridShape& shape, double grid_from_offset,
                 std::size_t from, std::size_t to, double shift, std::vector<double>& phases) {
  phases.resize(to - from);
  const double step = shape.step / shape.period;
  for (std::size_t point = from; point < to; ++point) {
    const Envelope value =
        envelope_at(envelope, grid_from_offset + static_cast<double>(point) * step + shift);
    phases[point - from] = std::arg(value);
    if (point > from) {
      const double previous = phases[point - from - 1];
      phases[point - from] = previous + wrapped(phases[point - from] - previous);
    }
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
                   std::vector<double>& phases) {
  const double wavenumber = axis_wavenumber(shape.period) * shape.period;
  double shift = 0.0;
  for (int iteration = 0; iteration < kPhaseIterations; ++iteration) {
    grid_phases(envelope, shape, 0.0, interior.from, interior.to, shift, phases);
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

// The mean modulus over the interior grid points of an envelope.
double interior_mean_modulus(const NodeEnvelope& envelope, const GridShape& shape,
                             const Interior& interior) {
  double sum = 0.0;
  const double step = shape.step / shape.period;
  for (std::size_t point = interior.from; point < interior.to; ++point) {
    sum += std::abs(envelope_at(envelope, static_cast<double>(point) * step));
  }
  return sum / static_cast<double>(interior.to - interior.from);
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
    const double shift =
        shift_within(phase_shift(model.fundamental, shape, interior, phases) * grid.period,
                     grid.period, fit.scan_from - z_start, fit.scan_to - (z_start + length));
    z_start += shift;
    compute_tables(samples, grid.period, z_start, grid.threads, tables);
    const FitFailure failure =
        fit_model(tables, spacing, 0.0, grid_periods, kPasses, grid.threads, model, fit);
    if (failure != FitFailure::kNone) return fit.failure = failure;
  }

  fit.z_start = z_start;
  grid_phases(model.fundamental, shape, 0.0, 0, shape.count, 0.0, phases);
  // Whole turns off the phases so that their mean over the interior lies in (-pi, pi].
  double interior_sum = 0.0;
  for (std::size_t i = interior.from; i < interior.to; ++i) interior_sum += phases[i];
  const double mean = interior_sum / static_cast<double>(interior.to - interior.from);
  const double turns = mean - wrapped(mean);
  fit.ampl.resize(shape.count);
  fit.phserr.resize(shape.count);
  bool finite = true;
  const double step = shape.step / shape.period;
  for (std::size_t i = 0; i < shape.count; ++i) {
    const Envelope value = envelope_at(model.fundamental, static_cast<double>(i) * step);
    fit.ampl[i] = std::abs(value) * tables.field_scale;
    fit.phserr[i] = phases[i] - turns;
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
    const double left = tables.residual[i] + tables.background[i];
    field_squares += tables.field[i] * tables.field[i];
    residual_squares += left * left;
    largest_field = std::max(largest_field, std::fabs(tables.field[i]));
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
  const double fundamental = interior_mean_modulus(model.fundamental, shape, interior);
  for (std::size_t h = 0; h < fit.harmonic_share.size(); ++h) {
    fit.harmonic_share[h] =
        model.harmonics[h].fitted && fundamental > 0.0
            ? interior_mean_modulus(model.harmonics[h], shape, interior) / fundamental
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
