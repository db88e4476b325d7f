// The fit of a measured field onto a b-field file's grid: at each grid point a weighted
// least-squares fit of a sinusoid with a linear envelope over one period of samples, solved
// by Householder QR (Eigen); and the grid's placement on the field's own phase.
#include "fieldphysics/measured_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "fieldphysics/grid.h"

namespace fieldphysics {

namespace {

constexpr std::size_t kLeastWindowSamples = 8;
// A grid end within this share of a step outside the scan still counts as inside, so that
// a scan ending at 32.99999999999999 holds a grid ending at 33.
constexpr double kGridTolerance = 1e-6;
// Beyond this condition number (of the design matrix with unit columns) the fit has lost
// more than half the digits of a double: the window does not determine it.
constexpr double kLargestCondition = 6.7e7;
// Placing the grid: the whole grid is fitted again while the phase it is off by exceeds this,
// at most so often.
constexpr double kPlacementTolerance = 1e-4;
constexpr int kMostPlacementPasses = 3;
// Finding the shift onto the phase from the fits of a grid: a fixed-point iteration.
constexpr int kPhaseIterations = 8;
constexpr double kPhaseConverged = 1e-12;

// The unknowns a0, a1, b0, b1, c0, c1 of (a0 + a1 u) sin + (b0 + b1 u) cos + c0 + c1 u, with
// u = (z - z_i) / period (the offset in periods keeps the columns of one size).
enum Unknown : int { kA0, kA1, kB0, kB1, kC0, kC1, kUnknownCount };
constexpr int kDesignColumns = kUnknownCount + 1;  // the weighted field is the last column
// A larger window than the fixed blocks hold is solved in a matrix on the heap.
using LargeDesign = Eigen::Matrix<double, Eigen::Dynamic, kDesignColumns>;
using Coefficients = Eigen::Matrix<double, kUnknownCount, 1>;
using Triangle = Eigen::Matrix<double, kUnknownCount, kUnknownCount>;
using SampleColumn = Eigen::Map<const Eigen::ArrayXd>;
using Values = std::span<const double>;

// The samples of a scan, z strictly increasing.
struct Samples {
  Values z;
  Values field;
};

struct GridShape {
  double period = 0.0;
  double step = 0.0;
  std::size_t count = 0;  // grid points
};

// The per-sample tables of one grid origin, and the design matrix's storage.
struct Workspace {
  std::vector<double> root_share;  // the square root of each sample's share of z
  std::vector<double> sin_theta;
  std::vector<double> cos_theta;
  // Grown to the largest window, never shrunk:
  Eigen::ArrayXd window_offset;  // each sample's offset from the window's point, in periods
  LargeDesign large_design;
};

// The fits of every `stride`-th grid point (0, stride, ...).
struct GridFits {
  std::size_t stride = 1;
  std::vector<Coefficients> at;
};

double grid_point(double z_start, const GridShape& shape, std::size_t index) {
  return z_start + static_cast<double>(index) * shape.step;
}

// Half the distance to each neighbour; an end sample has only one.
void compute_weights(const Samples& field, Workspace& work) {
  const Values z = field.z;
  const std::size_t count = z.size();
  std::vector<double>& share = work.root_share;
  share.assign(count, 0.0);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double half_gap = 0.5 * (z[i + 1] - z[i]);
    share[i] += half_gap;
    share[i + 1] += half_gap;
  }
  for (double& value : share) value = std::sqrt(value);
}

void compute_phases(Values z, double z_start, double period, Workspace& work) {
  const double wavenumber = axis_wavenumber(period);
  work.sin_theta.resize(z.size());
  work.cos_theta.resize(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double theta = wavenumber * (z[i] - z_start);
    work.sin_theta[i] = std::sin(theta);
    work.cos_theta[i] = std::cos(theta);
  }
}

// The 1-norm condition number of the triangle with its columns scaled to unit length; infinite
// when a column or a pivot is zero. The scaled triangle is D N, D its diagonal and N of unit
// diagonal, so that its inverse N^-1 D^-1 takes no division beyond those of D^-1.
double scaled_condition(const Triangle& triangle) {
  Coefficients column_norms;
  for (int column = 0; column < kUnknownCount; ++column) {
    column_norms(column) = triangle.col(column).head(column + 1).norm();
  }
  const Triangle scaled = triangle * column_norms.cwiseInverse().asDiagonal();
  const Coefficients inverse_diagonal = scaled.diagonal().cwiseInverse();
  const Triangle unit = inverse_diagonal.asDiagonal() * scaled;
  Triangle inverse = inverse_diagonal.asDiagonal();
  for (int column = 0; column < kUnknownCount; ++column) {
    unit.triangularView<Eigen::UnitUpper>().solveInPlace(inverse.col(column));
  }
  if (!std::isfinite(inverse.sum())) return std::numeric_limits<double>::infinity();
  return scaled.cwiseAbs().colwise().sum().maxCoeff() *
         inverse.cwiseAbs().colwise().sum().maxCoeff();
}

// A design matrix wherever it is stored: a fixed block or the matrix on the heap. The work
// around the factoring is compiled once for all of them.
using DesignView = Eigen::Ref<LargeDesign>;

// Factors the design matrix with the field beside it by Householder QR, in place: R above
// the diagonal of its first columns, Q^T b at the top of its last. Eigen's HouseholderQR
// takes the reflectors in this order; a block of fixed size takes them here with every size
// known when compiling (Eigen's fixed-size code is then several times quicker). A zero row
// of the padding changes no reflector. The field's own reflector is not needed.
template <int kRows, int kColumn = 0>
void factor_fixed(Eigen::Matrix<double, kRows, kDesignColumns>& design) {
  if constexpr (kColumn < kUnknownCount) {
    double coefficient = 0.0;
    double diagonal = 0.0;
    design.col(kColumn).template tail<kRows - kColumn>().makeHouseholderInPlace(coefficient,
                                                                                diagonal);
    design.coeffRef(kColumn, kColumn) = diagonal;
    double room[kDesignColumns];
    design.template bottomRightCorner<kRows - kColumn, kDesignColumns - kColumn - 1>()
        .applyHouseholderOnTheLeft(design.col(kColumn).template tail<kRows - kColumn - 1>(),
                                   coefficient, room);
    factor_fixed<kRows, kColumn + 1>(design);
  }
}

// Fills the first `rows` rows of `design` with the weighted rows of samples first ... last
// around z_center; the rows after them are zero. The design is written here alone, a column
// at a time: the row of a sample of weight w^2 and offset u = (z - z_center) / period is
// w (sin, u sin, cos, u cos, 1, u | field), w the root of its share of z (within the window
// the end samples have only their inner neighbour).
void fill_design(const Samples& field, std::size_t first, std::size_t last, double z_center,
                 double period, Workspace& work, Eigen::Index rows, DesignView design) {
  const Values z = field.z;
  if (work.window_offset.size() < rows) work.window_offset.resize(rows);
  auto offset = work.window_offset.head(rows);
  offset = (SampleColumn(z.data() + first, rows) - z_center) / period;
  auto window = design.topRows(rows);
  auto root = window.col(kC0).array();
  root = SampleColumn(work.root_share.data() + first, rows);
  root(0) = std::sqrt(0.5 * (z[first + 1] - z[first]));
  root(rows - 1) = std::sqrt(0.5 * (z[last] - z[last - 1]));
  window.col(kA0).array() = root * SampleColumn(work.sin_theta.data() + first, rows);
  window.col(kA1).array() = window.col(kA0).array() * offset;
  window.col(kB0).array() = root * SampleColumn(work.cos_theta.data() + first, rows);
  window.col(kB1).array() = window.col(kB0).array() * offset;
  window.col(kC1).array() = root * offset;
  window.col(kUnknownCount).array() = root * SampleColumn(field.field.data() + first, rows);
  design.bottomRows(design.rows() - rows).setZero();
}

// The fit from a factored design: it solves R x = Q^T b; false when R is too near singular.
bool solve_factored(const Eigen::Ref<const LargeDesign>& factored, Coefficients& solution) {
  const Triangle triangle =
      factored.topLeftCorner<kUnknownCount, kUnknownCount>().triangularView<Eigen::Upper>();
  if (!(scaled_condition(triangle) <= kLargestCondition)) return false;
  solution = factored.col(kUnknownCount).head<kUnknownCount>();
  triangle.triangularView<Eigen::Upper>().solveInPlace(solution);
  return true;
}

// Solves the weighted least-squares fit of the samples first ... last around z_center in a
// block of kRows rows; false when they do not determine it.
template <int kRows>
bool solve_fixed_window(const Samples& field, std::size_t first, std::size_t last, double z_center,
                        double period, Workspace& work, Coefficients& solution) {
  Eigen::Matrix<double, kRows, kDesignColumns> design;
  fill_design(field, first, last, z_center, period, work,
              static_cast<Eigen::Index>(last - first + 1), design);
  factor_fixed(design);
  return solve_factored(design, solution);
}

// The same in the matrix on the heap, factored by Eigen's HouseholderQR in place.
bool solve_large_window(const Samples& field, std::size_t first, std::size_t last, double z_center,
                        double period, Workspace& work, Coefficients& solution) {
  const auto rows = static_cast<Eigen::Index>(last - first + 1);
  if (work.large_design.rows() < rows) work.large_design.resize(rows, kDesignColumns);
  DesignView design(work.large_design.topRows(rows));
  fill_design(field, first, last, z_center, period, work, rows, design);
  const Eigen::HouseholderQR<DesignView> qr(design);
  return solve_factored(qr.matrixQR(), solution);
}

// The fixed blocks: kLeastBlockRows rows, then kWindowRowStep more at each step up to
// kMostBlockWindowSamples (two sizes, for windows of one period at about 20 samples a period:
// each size takes long to compile); a window goes to the least that holds it, the rows after
// it zero.
using WindowSolver = bool (*)(const Samples&, std::size_t, std::size_t, double, double, Workspace&,
                              Coefficients&);
constexpr int kLeastBlockRows = 20;
constexpr int kWindowRowStep = 4;
static_assert(kLeastBlockRows >= static_cast<int>(kLeastWindowSamples) &&
              (kMostBlockWindowSamples - kLeastBlockRows) % kWindowRowStep == 0);
template <std::size_t... kSteps>
constexpr std::array<WindowSolver, sizeof...(kSteps)> fixed_window_solvers(
    std::index_sequence<kSteps...>) {
  return {solve_fixed_window<kLeastBlockRows + static_cast<int>(kSteps) * kWindowRowStep>...};
}
constexpr auto kFixedWindowSolvers = fixed_window_solvers(
    std::make_index_sequence<(kMostBlockWindowSamples - kLeastBlockRows) / kWindowRowStep + 1>{});

bool solve_window(const Samples& field, std::size_t first, std::size_t last, double z_center,
                  double period, Workspace& work, Coefficients& solution) {
  const std::size_t rows = last - first + 1;
  WindowSolver solver = solve_large_window;
  if (rows <= static_cast<std::size_t>(kMostBlockWindowSamples)) {
    const std::size_t above_least =
        rows > kLeastBlockRows ? rows - static_cast<std::size_t>(kLeastBlockRows) : 0;
    solver = kFixedWindowSolvers[(above_least + kWindowRowStep - 1) / kWindowRowStep];
  }
  return solver(field, first, last, z_center, period, work, solution);
}

double fitted_field(const Coefficients& x, double offset, double sine, double cosine) {
  return (x(kA0) + x(kA1) * offset) * sine + (x(kB0) + x(kB1) * offset) * cosine + x(kC0) +
         x(kC1) * offset;
}

// The sums of squares of the samples within half a step of the grid, field and residual.
struct SquareSums {
  double field = 0.0;
  double residual = 0.0;
  std::size_t samples = 0;
};

// Adds the samples nearest the grid point, against its fit.
void add_squares(const Samples& field, const Workspace& work, const GridShape& shape,
                 double z_point, bool last_point, const Coefficients& fit, std::size_t& next,
                 SquareSums& sums) {
  const Values z = field.z;
  const double nearest_from = z_point - 0.5 * shape.step;
  const double nearest_to = z_point + 0.5 * shape.step;
  while (next < z.size() && z[next] < nearest_from) ++next;
  for (; next < z.size() && (z[next] < nearest_to || (last_point && z[next] <= nearest_to));
       ++next) {
    const double offset = (z[next] - z_point) / shape.period;
    const double residual =
        field.field[next] - fitted_field(fit, offset, work.sin_theta[next], work.cos_theta[next]);
    sums.field += field.field[next] * field.field[next];
    sums.residual += residual * residual;
    ++sums.samples;
  }
}

// One pass: fits every fits.stride-th point of the grid from z_start; with `sums`, adds the
// squares of each sample within half a step of the grid against its nearest point's fit.
FitFailure fit_grid(const Samples& field, const GridShape& shape, double z_start, Workspace& work,
                    GridFits& fits, FieldFit& fit, SquareSums* sums) {
  const Values z = field.z;
  const std::size_t sample_count = z.size();
  const double scan_from = z.front();
  const double scan_to = z.back();
  compute_phases(z, z_start, shape.period, work);
  fits.at.resize((shape.count - 1) / fits.stride + 1);
  std::size_t first = 0;      // the window's first sample
  std::size_t past_last = 0;  // one past its last
  std::size_t nearest = 0;    // the next sample whose squares are to be added
  for (std::size_t point = 0; point < shape.count; point += fits.stride) {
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
    fit.range_from = window_from;
    fit.range_to = window_to;
    if (past_last - first < kLeastWindowSamples) return fit.failure = FitFailure::kTooFewSamples;
    Coefficients& solution = fits.at[point / fits.stride];
    if (!solve_window(field, first, past_last - 1, z_point, shape.period, work, solution)) {
      return fit.failure = FitFailure::kSingularFit;
    }
    if (sums != nullptr) {
      add_squares(field, work, shape, z_point, point + 1 == shape.count, solution, nearest, *sums);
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

// A true angle, wrapped by whole turns of std::numbers::pi: the field's phase constant
// (grid.h) only turns z into the field's phase.
double wrapped(double angle) {
  constexpr double kPi = std::numbers::pi;
  // Within (-pi, pi] the angle is what std::remainder gives, without its cost.
  if (angle > -kPi && angle <= kPi) return angle;
  double turned = std::remainder(angle, 2.0 * kPi);
  if (turned <= -kPi) turned += 2.0 * kPi;
  return turned;
}

// The phase of grid points from..to-1, each moved `shift` along z, by the fit of the nearest
// fitted point and its linear envelope; unwrapped (each step in (-pi, pi]).
void grid_phases(const GridFits& fits, const GridShape& shape, std::size_t from, std::size_t to,
                 double shift, std::vector<double>& phases) {
  phases.resize(to - from);
  for (std::size_t point = from; point < to; ++point) {
    const std::size_t fitted =
        std::min((point + fits.stride / 2) / fits.stride, fits.at.size() - 1);
    const double away = static_cast<double>(point) - static_cast<double>(fitted * fits.stride);
    const double offset = (away * shape.step + shift) / shape.period;
    const Coefficients& x = fits.at[fitted];
    phases[point - from] = std::atan2(x(kB0) + x(kB1) * offset, x(kA0) + x(kA1) * offset);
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

// The shift of the grid's origin that brings the interior's mean phase to 0 (modulo 2 pi), in
// (-period / 2, period / 2] at first: with the origin, the phase at a z moves by
// wavenumber * shift, and the grid points move by shift.
double phase_shift(const GridFits& fits, const GridShape& shape, const Interior& interior,
                   std::vector<double>& phases) {
  const double wavenumber = axis_wavenumber(shape.period);
  double shift = 0.0;
  for (int iteration = 0; iteration < kPhaseIterations; ++iteration) {
    grid_phases(fits, shape, interior.from, interior.to, shift, phases);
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

FitFailure fit_samples(const Samples& field, const FieldGrid& grid, FieldFit& fit) {
  fit.scan_from = field.z.front();
  fit.scan_to = field.z.back();
  GridShape shape;
  shape.period = grid.period;
  shape.step = point_step(grid.period, grid.npts);
  const std::int64_t count = grid_point_count(grid.nper, grid.npts);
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
  compute_weights(field, work);
  const Interior interior = interior_of(grid, shape.count);
  std::vector<double> phases;
  GridFits fits;
  // The origin on the field's phase, the grid kept inside the scan.
  const auto move_onto_phase = [&]() {
    const double shift = shift_within(phase_shift(fits, shape, interior, phases), shape.period,
                                      fit.scan_from - z_start, fit.scan_to - (z_start + length));
    z_start += shift;
    return std::fabs(shift) * kFieldPhaseConstant / shape.period;  // the field's phase moved
  };
  if (!grid.z_start_given) {
    // A first guess from one point a period, each extrapolated to the points around it.
    fits.stride = static_cast<std::size_t>(grid.npts);
    if (fit_grid(field, shape, z_start, work, fits, fit, nullptr) != FitFailure::kNone) {
      return fit.failure;
    }
    move_onto_phase();
  }
  fits.stride = 1;
  SquareSums sums;
  for (int pass = 1;; ++pass) {
    sums = SquareSums{};
    if (fit_grid(field, shape, z_start, work, fits, fit, &sums) != FitFailure::kNone) {
      return fit.failure;
    }
    if (grid.z_start_given || pass == kMostPlacementPasses) break;
    const double z_fitted = z_start;
    if (move_onto_phase() < kPlacementTolerance) {
      z_start = z_fitted;  // close enough: keep the grid these fits belong to
      break;
    }
  }

  fit.z_start = z_start;
  grid_phases(fits, shape, 0, shape.count, 0.0, phases);
  // Whole turns off the phases so that their mean over the interior lies in (-pi, pi].
  double interior_sum = 0.0;
  for (std::size_t i = interior.from; i < interior.to; ++i) interior_sum += phases[i];
  const double mean = interior_sum / static_cast<double>(interior.to - interior.from);
  const double turns = mean - wrapped(mean);
  fit.ampl.resize(shape.count);
  fit.phserr.resize(shape.count);
  for (std::size_t i = 0; i < shape.count; ++i) {
    fit.ampl[i] = std::hypot(fits.at[i](kA0), fits.at[i](kB0));
    fit.phserr[i] = phases[i] - turns;
  }
  if (sums.samples > 0) {
    fit.residual_rms = std::sqrt(sums.residual / static_cast<double>(sums.samples));
    fit.field_rms = std::sqrt(sums.field / static_cast<double>(sums.samples));
  }
  return fit.failure = FitFailure::kNone;
}

// The power of two at or below the samples' largest magnitude (1 when all are 0, or one is not
// finite): the fit works on the field divided by it, exactly, so that no square or sum of a
// finite field can overflow.
double field_scale(Values field) {
  double largest = 0.0;
  for (double value : field) largest = std::max(largest, std::fabs(value));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, std::ilogb(largest));
}

// The fit of the field divided by its scale, its ampl and rms figures multiplied back.
FitFailure fit_scaled_samples(const Samples& samples, const FieldGrid& grid, FieldFit& fit) {
  const double scale = field_scale(samples.field);
  if (scale == 1.0) return fit_samples(samples, grid, fit);
  std::vector<double> scaled(samples.field.size());
  for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = samples.field[i] / scale;
  if (fit_samples(Samples{samples.z, scaled}, grid, fit) != FitFailure::kNone) return fit.failure;
  for (double& ampl : fit.ampl) {
    ampl *= scale;
    if (!std::isfinite(ampl)) return fit.failure = FitFailure::kFieldTooLarge;
  }
  fit.residual_rms *= scale;
  fit.field_rms *= scale;
  return fit.failure;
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
    return fit_scaled_samples(Samples{z, field}, grid, fit);
  } catch (const std::bad_alloc&) {
    fit = FieldFit{};
    return fit.failure = FitFailure::kOutOfMemory;
  } catch (const std::length_error&) {  // more grid points than a vector can hold
    fit = FieldFit{};
    return fit.failure = FitFailure::kOutOfMemory;
  }
}

}  // namespace fieldphysics
