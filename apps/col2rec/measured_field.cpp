// The fit of a measured field onto a b-field file's grid: at each grid point a weighted
// least-squares fit of a sinusoid with a linear envelope over one period of samples, solved
// by Householder QR (Eigen); and the grid's placement on the field's own phase.
#include "measured_field.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "fieldio/field_files.h"

namespace {

constexpr std::size_t kLeastWindowSamples = 8;
constexpr double kPi = 3.14159265358979323846;
// A grid end within this share of a step outside the scan still counts as inside, so that
// a scan ending at 32.99999999999999 holds a grid ending at 33.
constexpr double kGridTolerance = 1e-6;
// Beyond this condition number (of the design matrix with unit columns) the fit has lost
// more than half the digits of a double: the window does not determine it.
constexpr double kLargestCondition = 6.7e7;
// Placing the grid: fits until the phase correction left is below this, at most so often.
constexpr double kPlacementTolerance = 1e-6;
constexpr int kMostPlacementPasses = 4;
constexpr int kPhaseIterations = 6;

// The unknowns a0, a1, b0, b1, c0, c1 of (a0 + a1 u) sin + (b0 + b1 u) cos + c0 + c1 u, with
// u = (z - z_i) / period (the offset in periods keeps the columns of one size).
enum Unknown : int { kA0, kA1, kB0, kB1, kC0, kC1, kUnknownCount };
constexpr int kDesignColumns = kUnknownCount + 1;  // the weighted field is the last column
using DesignMatrix = Eigen::Matrix<double, Eigen::Dynamic, kDesignColumns>;
using Coefficients = Eigen::Matrix<double, kUnknownCount, 1>;
using Triangle = Eigen::Matrix<double, kUnknownCount, kUnknownCount>;

struct GridShape {
  double period = 0.0;
  double step = 0.0;
  std::size_t count = 0;  // grid points
};

// What each pass reuses: the per-sample tables and the design matrix's storage.
struct Workspace {
  std::vector<double> share;  // each sample's share of z
  std::vector<double> sin_theta;
  std::vector<double> cos_theta;
  DesignMatrix design;
};

double grid_point(double z_start, const GridShape& shape, std::size_t index) {
  return z_start + static_cast<double>(index) * shape.step;
}

// Half the distance to each neighbour; an end sample has only one.
void compute_shares(const std::vector<double>& z, std::vector<double>& share) {
  const std::size_t count = z.size();
  share.assign(count, 0.0);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double half_gap = 0.5 * (z[i + 1] - z[i]);
    share[i] += half_gap;
    share[i + 1] += half_gap;
  }
}

void compute_phases(const std::vector<double>& z, double z_start, double period, Workspace& work) {
  const double wavenumber = fieldio::kTwoPi / period;
  work.sin_theta.resize(z.size());
  work.cos_theta.resize(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double theta = wavenumber * (z[i] - z_start);
    work.sin_theta[i] = std::sin(theta);
    work.cos_theta[i] = std::cos(theta);
  }
}

// The 1-norm condition number of the triangle with its columns scaled to unit length; infinite
// or NaN when a column or a pivot is zero.
double scaled_condition(const Triangle& triangle) {
  Triangle scaled = triangle;
  for (int column = 0; column < kUnknownCount; ++column) {
    scaled.col(column) /= triangle.col(column).head(column + 1).norm();
  }
  const Triangle inverse = scaled.triangularView<Eigen::Upper>().solve(Triangle::Identity().eval());
  return scaled.cwiseAbs().colwise().sum().maxCoeff() *
         inverse.cwiseAbs().colwise().sum().maxCoeff();
}

// Solves the weighted least-squares fit of the samples first ... last around z_center.
bool solve_window(const MeasuredField& field, std::size_t first, std::size_t last, double z_center,
                  double period, Workspace& work, Coefficients& solution) {
  const Eigen::Index rows = static_cast<Eigen::Index>(last - first + 1);
  if (work.design.rows() < rows) work.design.resize(rows, kDesignColumns);
  for (std::size_t i = first; i <= last; ++i) {
    // Within the window the end samples have only their inner neighbour.
    double share = work.share[i];
    if (i == first) share = 0.5 * (field.z[first + 1] - field.z[first]);
    if (i == last) share = 0.5 * (field.z[last] - field.z[last - 1]);
    const double root = std::sqrt(share);
    const double offset = (field.z[i] - z_center) / period;
    const double sine = root * work.sin_theta[i];
    const double cosine = root * work.cos_theta[i];
    const Eigen::Index row = static_cast<Eigen::Index>(i - first);
    work.design(row, kA0) = sine;
    work.design(row, kA1) = sine * offset;
    work.design(row, kB0) = cosine;
    work.design(row, kB1) = cosine * offset;
    work.design(row, kC0) = root;
    work.design(row, kC1) = root * offset;
    work.design(row, kUnknownCount) = root * field.field[i];
  }
  // QR of the design matrix with the field beside it: the top of the last column is then
  // Q^T b, and the fit solves R x = Q^T b, all in place.
  Eigen::Ref<DesignMatrix> window = work.design.topRows(rows);
  const Eigen::HouseholderQR<Eigen::Ref<DesignMatrix>> qr(window);
  const Triangle triangle =
      qr.matrixQR().topLeftCorner<kUnknownCount, kUnknownCount>().triangularView<Eigen::Upper>();
  const double condition = scaled_condition(triangle);
  if (!(condition <= kLargestCondition)) return false;
  solution = qr.matrixQR().col(kUnknownCount).head<kUnknownCount>();
  triangle.triangularView<Eigen::Upper>().solveInPlace(solution);
  return true;
}

double fitted_field(const Coefficients& x, double offset, double sine, double cosine) {
  return (x(kA0) + x(kA1) * offset) * sine + (x(kB0) + x(kB1) * offset) * cosine + x(kC0) +
         x(kC1) * offset;
}

// The sums of squares of the samples nearest the grid point, field and residual.
struct SquareSums {
  double field = 0.0;
  double residual = 0.0;
  std::size_t samples = 0;
};

// One pass: fits every grid point of the grid from z_start. On success the coefficients
// per grid point are in `fits`; with `sums`, the squares of the samples nearest each point.
FitFailure fit_grid(const MeasuredField& field, const GridShape& shape, double z_start,
                    Workspace& work, std::vector<Coefficients>& fits, FieldFit& fit,
                    SquareSums* sums) {
  const std::vector<double>& z = field.z;
  const std::size_t sample_count = z.size();
  const double scan_from = z.front();
  const double scan_to = z.back();
  compute_phases(z, z_start, shape.period, work);
  fits.resize(shape.count);
  std::size_t first = 0;      // the window's first sample
  std::size_t past_last = 0;  // one past its last
  std::size_t nearest = 0;    // the next sample whose residual is to be counted
  for (std::size_t point = 0; point < shape.count; ++point) {
    const double z_point = grid_point(z_start, shape, point);
    // One period centred on the point, moved inward at the ends of the scan.
    double window_from = z_point - 0.5 * shape.period;
    double window_to = z_point + 0.5 * shape.period;
    if (scan_to - scan_from <= shape.period) {
      window_from = scan_from;
      window_to = scan_to;
    } else if (window_from < scan_from) {
      window_from = scan_from;
      window_to = scan_from + shape.period;
    } else if (window_to > scan_to) {
      window_from = scan_to - shape.period;
      window_to = scan_to;
    }
    while (first < sample_count && z[first] < window_from) ++first;
    if (past_last < first) past_last = first;
    while (past_last < sample_count && z[past_last] <= window_to) ++past_last;
    const std::size_t count = past_last - first;
    fit.range_from = window_from;
    fit.range_to = window_to;
    if (count < kLeastWindowSamples) return fit.failure = FitFailure::kTooFewSamples;
    if (!solve_window(field, first, past_last - 1, z_point, shape.period, work, fits[point])) {
      return fit.failure = FitFailure::kSingularFit;
    }
    if (sums == nullptr) continue;
    // Each sample within half a step of the grid against the fit of its nearest point.
    const double nearest_from = z_point - 0.5 * shape.step;
    const double nearest_to = z_point + 0.5 * shape.step;
    const bool last_point = point + 1 == shape.count;
    while (nearest < sample_count && z[nearest] < nearest_from) ++nearest;
    while (nearest < sample_count &&
           (z[nearest] < nearest_to || (last_point && z[nearest] <= nearest_to))) {
      const double offset = (z[nearest] - z_point) / shape.period;
      const double residual =
          field.field[nearest] -
          fitted_field(fits[point], offset, work.sin_theta[nearest], work.cos_theta[nearest]);
      sums->field += field.field[nearest] * field.field[nearest];
      sums->residual += residual * residual;
      ++sums->samples;
      ++nearest;
    }
  }
  fit.range_from = 0.0;
  fit.range_to = 0.0;
  return FitFailure::kNone;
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
  double turned = std::remainder(angle, 2.0 * kPi);
  if (turned <= -kPi) turned += 2.0 * kPi;
  return turned;
}

// The phases unwrapped in place (each step in (-pi, pi]).
void unwrap(std::vector<double>& phases) {
  for (std::size_t i = 1; i < phases.size(); ++i) {
    phases[i] = phases[i - 1] + wrapped(phases[i] - phases[i - 1]);
  }
}

double interior_mean(const std::vector<double>& phases, const Interior& interior) {
  double sum = 0.0;
  for (std::size_t i = interior.from; i < interior.to; ++i) sum += phases[i];
  return sum / static_cast<double>(interior.to - interior.from);
}

// The phase of each grid point's fit `shift` along z (within the fit's linear envelope).
void shifted_phases(const std::vector<Coefficients>& fits, double shift_in_periods,
                    std::vector<double>& phases) {
  phases.resize(fits.size());
  for (std::size_t i = 0; i < fits.size(); ++i) {
    const Coefficients& x = fits[i];
    phases[i] = std::atan2(x(kB0) + x(kB1) * shift_in_periods, x(kA0) + x(kA1) * shift_in_periods);
  }
  unwrap(phases);
}

// The shift of the grid origin that brings the interior's mean phase to 0 (mod 2 pi), from the
// fits of the present grid: the phase at z moves by wavenumber * shift with the origin.
double phase_shift(const std::vector<Coefficients>& fits, const Interior& interior, double period,
                   std::vector<double>& phases) {
  const double wavenumber = fieldio::kTwoPi / period;
  double shift = 0.0;
  for (int iteration = 0; iteration < kPhaseIterations; ++iteration) {
    shifted_phases(fits, shift / period, phases);
    const double mismatch = wrapped(interior_mean(phases, interior) + wavenumber * shift);
    shift -= mismatch / wavenumber;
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

}  // namespace

FitFailure fit_measured_field(const MeasuredField& field, const FieldGrid& grid, FieldFit& fit) {
  fit = FieldFit{};
  if (field.z.empty() || field.z.size() != field.field.size()) {
    return fit.failure = FitFailure::kTooFewSamples;
  }
  fit.scan_from = field.z.front();
  fit.scan_to = field.z.back();
  GridShape shape;
  shape.period = grid.period;
  shape.step = grid.period / static_cast<double>(grid.npts);
  const std::int64_t count = static_cast<std::int64_t>(grid.nper) * grid.npts + 1;
  const double length = static_cast<double>(count - 1) * shape.step;
  double z_start = grid.z_start_given ? grid.z_start : 0.5 * (fit.scan_from + fit.scan_to - length);
  const double tolerance = kGridTolerance * shape.step;
  const bool usable_grid = grid.period > 0.0 && grid.npts > 0 && grid.nper >= 0;
  if (!usable_grid || z_start < fit.scan_from - tolerance ||
      grid_point(z_start, shape, static_cast<std::size_t>(count - 1)) > fit.scan_to + tolerance) {
    fit.range_from = z_start;
    fit.range_to =
        usable_grid ? grid_point(z_start, shape, static_cast<std::size_t>(count - 1)) : z_start;
    return fit.failure = FitFailure::kGridOutsideScan;
  }
  shape.count = static_cast<std::size_t>(count);

  Workspace work;
  compute_shares(field.z, work.share);
  std::vector<Coefficients> fits;
  std::vector<double> phases;
  const Interior interior = interior_of(grid, shape.count);
  SquareSums sums;
  for (int pass = 1;; ++pass) {
    sums = SquareSums{};
    if (fit_grid(field, shape, z_start, work, fits, fit, &sums) != FitFailure::kNone) {
      return fit.failure;
    }
    if (grid.z_start_given || pass == kMostPlacementPasses) break;
    // The origin on the field's phase, the grid kept inside the scan.
    const double shift =
        shift_within(phase_shift(fits, interior, shape.period, phases), shape.period,
                     fit.scan_from - z_start, fit.scan_to - (z_start + length));
    if (std::fabs(shift) * fieldio::kTwoPi / shape.period < kPlacementTolerance) break;
    z_start += shift;
  }

  fit.z_start = z_start;
  shifted_phases(fits, 0.0, phases);
  // Whole turns off the phases so that their mean over the interior lies in (-pi, pi].
  const double mean = interior_mean(phases, interior);
  const double turns = mean - wrapped(mean);
  fit.ampl.resize(shape.count);
  fit.phserr.resize(shape.count);
  for (std::size_t i = 0; i < shape.count; ++i) {
    fit.ampl[i] = std::hypot(fits[i](kA0), fits[i](kB0));
    fit.phserr[i] = phases[i] - turns;
  }
  if (sums.samples > 0) {
    fit.residual_rms = std::sqrt(sums.residual / static_cast<double>(sums.samples));
    fit.field_rms = std::sqrt(sums.field / static_cast<double>(sums.samples));
  }
  return fit.failure = FitFailure::kNone;
}
