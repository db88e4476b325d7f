// The figures of a whole b-field or trajectory file worked out from its header and its columns,
// by the formulas the README states (cumulative trapezoids over z in metres, the poles where the
// electron's angle changes sign).
#include "fieldphysics/figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "fieldphysics/grid.h"
#include "fieldphysics/poles.h"

namespace fieldphysics {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
// e / (m_e c) in 1/(T m): gamma times the angle that a field integral of 1 T m gives.
constexpr double kGammaAnglePerTeslaMetre = 586.679;
// K = e B0 period / (2 pi m_e c) = 0.93372904 * B0 (T) * period (cm).
constexpr double kUndulatorParameterPerTeslaCm = 0.93372904;
// The optical phase is a true angle: a full turn of std::numbers::pi, not the field's phase
// constant (grid.h).
constexpr double kFullTurn = 2.0 * std::numbers::pi;

using Values = std::span<const double>;

double metres(double cm) { return cm / 100.0; }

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

// The power of two at or below the largest magnitude (1 when there is none, or it is 0, inf
// or NaN): sums of values divided by it, exactly, cannot overflow while the values are finite.
double sum_scale(Values values) {
  double largest = 0.0;
  for (double value : values) largest = std::max(largest, std::abs(value));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, std::ilogb(largest));
}

double mean(Values values) {
  if (values.empty()) return kNotComputed;
  const double scale = sum_scale(values);
  double sum = 0.0;
  for (double value : values) sum += value / scale;
  return sum / static_cast<double>(values.size()) * scale;
}

// The standard deviation: the root of the mean of squares about the mean.
double standard_deviation(Values values) {
  const double centre = mean(values);
  if (values.empty()) return kNotComputed;
  std::vector<double> deviations(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) deviations[i] = values[i] - centre;
  const double scale = sum_scale(deviations);
  double sum = 0.0;
  for (double deviation : deviations) sum += (deviation / scale) * (deviation / scale);
  return std::sqrt(sum / static_cast<double>(values.size())) * scale;
}

// The interior points, period <= z <= L - period: indices npts ... (nper - 1) * npts
// from 0; all points when nper < 3.
Values interior_points(Values values, std::int32_t nper, std::int32_t npts) {
  if (nper < 3) return values;
  const auto size = static_cast<std::int64_t>(values.size());
  const std::int64_t first = std::clamp<std::int64_t>(npts, 0, size);
  const std::int64_t end =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(nper - 1) * npts + 1, first, size);
  return values.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

// The cumulative trapezoid integral of f over z (metres), 0 at the first point.
std::vector<double> cumulative_integral(Values z_m, Values f) {
  std::vector<double> integral(f.size());
  if (f.empty()) return integral;
  integral[0] = 0.0;
  for (std::size_t i = 1; i < f.size(); ++i)
    integral[i] = integral[i - 1] + (z_m[i] - z_m[i - 1]) * 0.5 * (f[i - 1] + f[i]);
  return integral;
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

bool add_bfield_figures(const BFieldColumnsView& file, std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  const double length = grid_length(counts);
  const std::size_t size = file.ampl.size();
  const double step = point_step(counts.period, counts.npts);
  const double wavenumber = axis_wavenumber(counts.period);
  std::vector<double> z(size), z_m(size), field(size);
  for (std::size_t i = 0; i < size; ++i) {
    z[i] = point_z(i, step);
    z_m[i] = metres(z[i]);
    field[i] = axis_field(wavenumber, z[i], file.ampl[i], file.phserr[i]);
  }
  const double b0 = mean(interior_points(file.ampl, counts.nper, counts.npts));
  const double k = kUndulatorParameterPerTeslaCm * b0 * counts.period;
  const std::vector<double> first = cumulative_integral(z_m, field);
  const std::vector<double> second = cumulative_integral(z_m, first);
  const double second_integral = last_or_not_computed(second);

  // The optical phase: gamma times the angle about the mean angle over z,
  // then the slippage integral of 1 + u^2.
  std::vector<double> angle(size), slippage_rate(size);
  const double mean_first_integral = second_integral / metres(length);
  for (std::size_t i = 0; i < size; ++i) {
    angle[i] = kGammaAnglePerTeslaMetre * (first[i] - mean_first_integral);
    slippage_rate[i] = 1.0 + angle[i] * angle[i];
  }
  std::vector<double> phase = cumulative_integral(z_m, slippage_rate);
  const double phase_per_metre = kFullTurn / (metres(counts.period) * (1.0 + k * k / 2.0));
  for (double& value : phase) value *= phase_per_metre;
  std::vector<Pole> poles;
  if (!find_poles(z, angle, phase, poles)) return false;

  add_grid_figures(figures, counts);
  figures.push_back(real_figure("bmin_T", file.bmin));
  figures.push_back(real_figure("peak_field_T", largest_magnitude(field)));
  figures.push_back(real_figure("b0_T", b0));
  figures.push_back(real_figure("k", k));
  figures.push_back(real_figure("first_integral_Tm", last_or_not_computed(first)));
  figures.push_back(real_figure("second_integral_Tm2", second_integral));
  figures.push_back(real_figure("phserr_rms_rad", standard_deviation(interior_points(
                                                      file.phserr, counts.nper, counts.npts))));
  figures.push_back(
      real_figure("phase_error_rms_deg",
                  rms_phase_error_deg(poles, interior_poles(counts.nper, counts.period))));
  return true;
}

bool add_trajectory_figures(const TrajectoryColumnsView& file, std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  const double gamma = file.lorentz_factor;
  const double undulator_k = file.undulator_k;
  const double wavelength_nm =
      counts.period * 1e7 * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  const double wavelength_cm =
      counts.period * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  const std::size_t size = file.ct.size();
  const double step = point_step(counts.period, counts.npts);
  std::vector<double> z(size), phase(size);
  for (std::size_t i = 0; i < size; ++i) {
    z[i] = point_z(i, step);
    phase[i] = kFullTurn * (file.ct[i] - z[i]) / wavelength_cm;
  }
  std::vector<Pole> poles;
  if (!find_poles(z, file.betax, phase, poles)) return false;

  add_grid_figures(figures, counts);
  figures.push_back(real_figure("lorentz_factor", gamma));
  figures.push_back(real_figure("undulator_k", undulator_k));
  figures.push_back(real_figure("wavelength_nm", wavelength_nm));
  figures.push_back(real_figure("x_exit_cm", last_or_not_computed(file.x)));
  figures.push_back(real_figure("betax_exit", last_or_not_computed(file.betax)));
  figures.push_back(real_figure("x_max_cm", largest_magnitude(file.x)));
  figures.push_back(
      real_figure("phase_error_rms_deg",
                  rms_phase_error_deg(poles, interior_poles(counts.nper, counts.period))));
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
