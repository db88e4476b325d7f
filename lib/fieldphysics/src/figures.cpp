// The figures of a whole b-field or trajectory file worked out from its header and its columns,
// by the formulas the README states: a b-field file's integrals and poles on the field between
// its points (axis_motion.h), a trajectory's poles where betax changes sign (poles.h).
#include "fieldphysics/figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "axis_motion.h"
#include "fieldphysics/grid.h"
#include "fieldphysics/poles.h"

namespace fieldphysics {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
using Values = std::span<const double>;

double last_or_not_computed(Values values) { return values.empty() ? kNotComputed : values.back(); }

// The largest magnitude; NaN when there is none or one of them is NaN.
double largest_magnitude(Values values) {
  if (values.empty()) return kNotComputed;
  double largest = 0.0;
  for (double value : values) {
    if (std::isnan(value)) return kNotComputed;
    largest = std::max(largest, std::abs(value));
  }
  return largest;
}

// The standard deviation: the root of the mean of squares about the mean.
double standard_deviation(Values values) {
  const double centre = mean_of(values);
  if (values.empty()) return kNotComputed;
  std::vector<double> deviations(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) deviations[i] = values[i] - centre;
  const double scale = sum_scale(deviations);
  double sum = 0.0;
  for (double deviation : deviations) sum += (deviation / scale) * (deviation / scale);
  return std::sqrt(sum / static_cast<double>(values.size())) * scale;
}

double grid_length(const GridCounts& counts) {
  return static_cast<double>(counts.nper) * counts.period;
}

// The figures both kinds open with.
void add_grid_figures(std::vector<Figure>& figures, const GridCounts& counts) {
  figures.push_back({.name = "points",
                     .type = FigureType::kCount,
                     .count = grid_point_count(counts.nper, counts.npts)});
  figures.push_back({.name = "period_cm", .type = FigureType::kReal, .real = counts.period});
  figures.push_back({.name = "nper", .type = FigureType::kCount, .count = counts.nper});
  figures.push_back({.name = "npts", .type = FigureType::kCount, .count = counts.npts});
  figures.push_back({.name = "length_cm", .type = FigureType::kReal, .real = grid_length(counts)});
}

Figure real_figure(const char* name, double value) {
  return {.name = name, .type = FigureType::kReal, .real = value};
}

// phase_error_rms_deg, then the share of an ideal device's on-axis intensity at harmonics 1, 3
// and 5 that the phase errors leave, exp(-(n sigma)^2) with sigma the rms in radians.
void add_phase_error_figures(std::vector<Figure>& figures, double rms_deg) {
  figures.push_back(real_figure("phase_error_rms_deg", rms_deg));
  const double sigma = rms_deg / kDegreesPerRadian;
  figures.push_back(real_figure("intensity_h1", std::exp(-(sigma * sigma))));
  figures.push_back(real_figure("intensity_h3", std::exp(-(3.0 * sigma) * (3.0 * sigma))));
  figures.push_back(real_figure("intensity_h5", std::exp(-(5.0 * sigma) * (5.0 * sigma))));
}

bool add_bfield_figures(const BFieldColumnsView& file, std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  const std::size_t size = file.ampl.size();
  const double step = point_step(counts.period, counts.npts);
  const double wavenumber = axis_wavenumber(counts.period);
  std::vector<double> field(size);
  for (std::size_t i = 0; i < size; ++i)
    field[i] = axis_field(wavenumber, point_z(i, step), file.ampl[i], file.phserr[i]);
  const double b0 = interior_b0(file);
  const double k = bfield_undulator_k(file);
  // The electron through the field between the points (axis_motion.h), and its poles.
  double first_integral = kNotComputed, second_integral = kNotComputed;
  PoleColumns poles;
  if (size > 0) {
    AxisMotion motion;
    if (!track_axis_motion(file.ampl, file.phserr, counts.period, counts.nper, counts.npts, k,
                           motion) ||
        !poles_of_motion(motion, interior_poles(counts.nper, counts.period), poles))
      return false;
    first_integral = motion.first.back();
    second_integral = motion.second.back();
  }

  add_grid_figures(figures, counts);
  figures.push_back(real_figure("bmin_T", file.bmin));
  figures.push_back(real_figure("peak_field_T", largest_magnitude(field)));
  figures.push_back(real_figure("b0_T", b0));
  figures.push_back(real_figure("k", k));
  figures.push_back(real_figure("first_integral_Tm", first_integral));
  figures.push_back(real_figure("second_integral_Tm2", second_integral));
  figures.push_back(real_figure("phserr_rms_rad", standard_deviation(interior_points(
                                                      file.phserr, counts.nper, counts.npts))));
  add_phase_error_figures(figures, rms_phase_error_deg(poles));
  return true;
}

bool add_trajectory_figures(const TrajectoryColumnsView& file, std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  const double gamma = file.lorentz_factor;
  const double undulator_k = file.undulator_k;
  const double wavelength_nm =
      counts.period * 1e7 * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  PoleColumns poles;
  if (trajectory_poles(file, poles) != PolesStatus::kDone) return false;

  add_grid_figures(figures, counts);
  figures.push_back(real_figure("lorentz_factor", gamma));
  figures.push_back(real_figure("undulator_k", undulator_k));
  figures.push_back(real_figure("wavelength_nm", wavelength_nm));
  figures.push_back(real_figure("x_exit_cm", last_or_not_computed(file.x)));
  figures.push_back(real_figure("betax_exit", last_or_not_computed(file.betax)));
  figures.push_back(real_figure("x_max_cm", largest_magnitude(file.x)));
  add_phase_error_figures(figures, rms_phase_error_deg(poles));
  return true;
}

// Runs `add` on a copy of the figures, so that a failure leaves them as they were; the memory
// missing (an allocation's exception, or `add` false) is a status, not an exception out of the
// library.
template <typename File, typename Add>
FiguresStatus figures_of(const File& file, std::vector<Figure>& figures, Add add) {
  try {
    std::vector<Figure> made = figures;
    if (!add(file, made)) return FiguresStatus::kOutOfMemory;
    figures.swap(made);
  } catch (const std::bad_alloc&) {
    return FiguresStatus::kOutOfMemory;
  }
  return FiguresStatus::kDone;
}

}  // namespace

FiguresStatus bfield_figures(const BFieldColumnsView& file, std::vector<Figure>& figures) {
  if (file.phserr.size() != file.ampl.size()) return FiguresStatus::kUnequalColumns;
  return figures_of(file, figures, add_bfield_figures);
}

FiguresStatus trajectory_figures(const TrajectoryColumnsView& file, std::vector<Figure>& figures) {
  if (file.x.size() != file.ct.size() || file.betax.size() != file.ct.size()) {
    return FiguresStatus::kUnequalColumns;
  }
  return figures_of(file, figures, add_trajectory_figures);
}

}  // namespace fieldphysics
