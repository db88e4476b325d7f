// The arithmetic of rec2col --summary: the figures of a b-field or trajectory
// file worked out from its header and its columns, by the formulas the README
// states (cumulative trapezoids over z in metres, the poles where the
// electron's angle changes sign).
#include "field_figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>

#include "field_kinds.h"

namespace rec2col {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
// e / (m_e c) in 1/(T m): gamma times the angle that a field integral of 1 T m gives.
constexpr double kGammaAnglePerTeslaMetre = 586.679;
// K = e B0 period / (2 pi m_e c) = 0.93372904 * B0 (T) * period (cm).
constexpr double kUndulatorParameterPerTeslaCm = 0.93372904;
// The optical phase is a true angle: 2 pi in full, not the field's kTwoPi.
constexpr double kFullTurn = 2.0 * std::numbers::pi;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

using Values = std::span<const double>;

double metres(double cm) { return cm / 100.0; }

Values values_of(const Column& column) { return {column.data(), column.size()}; }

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

// The interior of the poles, which fall between points: period <= z <= L - period (cm).
struct ZRange {
  double from = -std::numeric_limits<double>::infinity();
  double to = std::numeric_limits<double>::infinity();
};

ZRange interior_poles(std::int32_t nper, double period, double length) {
  if (nper < 3) return {};
  return {period, length - period};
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

struct Pole {
  double z;      // cm
  double phase;  // radians
};

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

// The zero crossings of the angle: a point where it is 0, or between two
// neighbours of opposite sign (a test of signs rather than of their product,
// which tiny values would make 0), with z and the phase interpolated linearly.
std::vector<Pole> poles_of(Values z, Values angle, Values phase) {
  std::vector<Pole> poles;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (angle[i] == 0.0) poles.push_back({z[i], phase[i]});
    if (i + 1 < angle.size() && opposite_signs(angle[i], angle[i + 1])) {
      const double t = angle[i] / (angle[i] - angle[i + 1]);
      poles.push_back({z[i] + t * (z[i + 1] - z[i]), phase[i] + t * (phase[i + 1] - phase[i])});
    }
  }
  return poles;
}

// The rms, in degrees, of the phase at the interior poles about its
// least-squares line against z (centred sums); NaN with fewer than three poles.
double rms_phase_error_deg(const std::vector<Pole>& poles, ZRange interior) {
  std::vector<Pole> inner;
  for (const Pole& pole : poles)
    if (interior.from <= pole.z && pole.z <= interior.to) inner.push_back(pole);
  if (inner.size() < 3) return kNotComputed;
  const auto count = static_cast<double>(inner.size());
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : inner) {
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  const double z_mean = z_sum / count, phase_mean = phase_sum / count;
  double zz = 0.0, zphase = 0.0;
  for (const Pole& pole : inner) {
    zz += (pole.z - z_mean) * (pole.z - z_mean);
    zphase += (pole.z - z_mean) * (pole.phase - phase_mean);
  }
  const double slope = zphase / zz;
  double squares = 0.0;
  for (const Pole& pole : inner) {
    const double left = (pole.phase - phase_mean) - slope * (pole.z - z_mean);
    squares += left * left;
  }
  return std::sqrt(squares / count) * kDegreesPerRadian;
}

// The figures both kinds open with.
void add_common_figures(std::vector<Figure>& figures, FieldKind kind, std::int64_t point_count,
                        double period, std::int32_t nper, std::int32_t npts, double length) {
  figures.push_back(
      {.name = "kind", .type = FigureType::kWord, .word = field_kind_row(kind).display_word});
  figures.push_back({.name = "points", .type = FigureType::kCount, .count = point_count});
  figures.push_back({.name = "period_cm", .type = FigureType::kReal, .real = period});
  figures.push_back({.name = "nper", .type = FigureType::kCount, .count = nper});
  figures.push_back({.name = "npts", .type = FigureType::kCount, .count = npts});
  figures.push_back({.name = "length_cm", .type = FigureType::kReal, .real = length});
}

Figure real_figure(const char* name, double value) {
  return {.name = name, .type = FigureType::kReal, .real = value};
}

}  // namespace

std::vector<Figure> bfield_figures(const BFieldColumns& columns, std::int64_t point_count) {
  const fieldio::BFieldHeader& header = columns.header;
  const double length = static_cast<double>(header.nper) * header.period;
  const std::size_t size = columns.ampl.size();
  const double step = point_step(header.period, header.npts);
  const double wavenumber = axis_wavenumber(header.period);
  std::vector<double> z(size), z_m(size), field(size);
  for (std::size_t i = 0; i < size; ++i) {
    z[i] = point_z(i, step);
    z_m[i] = metres(z[i]);
    field[i] = axis_field(wavenumber, z[i], columns.ampl[i], columns.phserr[i]);
  }
  const double b0 = mean(interior_points(values_of(columns.ampl), header.nper, header.npts));
  const double k = kUndulatorParameterPerTeslaCm * b0 * header.period;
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
  const double phase_per_metre = kFullTurn / (metres(header.period) * (1.0 + k * k / 2.0));
  for (double& value : phase) value *= phase_per_metre;

  std::vector<Figure> figures;
  add_common_figures(figures, FieldKind::kBField, point_count, header.period, header.nper,
                     header.npts, length);
  figures.push_back(real_figure("bmin_T", header.bmin));
  figures.push_back(real_figure("peak_field_T", largest_magnitude(field)));
  figures.push_back(real_figure("b0_T", b0));
  figures.push_back(real_figure("k", k));
  figures.push_back(real_figure("first_integral_Tm", last_or_not_computed(first)));
  figures.push_back(real_figure("second_integral_Tm2", second_integral));
  figures.push_back(real_figure(
      "phserr_rms_rad",
      standard_deviation(interior_points(values_of(columns.phserr), header.nper, header.npts))));
  figures.push_back(
      real_figure("phase_error_rms_deg",
                  rms_phase_error_deg(poles_of(z, angle, phase),
                                      interior_poles(header.nper, header.period, length))));
  return figures;
}

std::vector<Figure> trajectory_figures(const TrajectoryColumns& columns, std::int64_t point_count) {
  const fieldio::TrajectoryHeader& header = columns.header;
  const double length = static_cast<double>(header.nper) * header.period;
  const double gamma = header.lorentz_factor;
  const double undulator_k = header.undulator_k;
  const double wavelength_nm =
      header.period * 1e7 * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  const double wavelength_cm =
      header.period * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  const std::size_t size = columns.ct.size();
  const double step = point_step(header.period, header.npts);
  std::vector<double> z(size), phase(size);
  for (std::size_t i = 0; i < size; ++i) {
    z[i] = point_z(i, step);
    phase[i] = kFullTurn * (columns.ct[i] - z[i]) / wavelength_cm;
  }

  std::vector<Figure> figures;
  add_common_figures(figures, FieldKind::kTrajectory, point_count, header.period, header.nper,
                     header.npts, length);
  figures.push_back(real_figure("lorentz_factor", gamma));
  figures.push_back(real_figure("undulator_k", undulator_k));
  figures.push_back(real_figure("wavelength_nm", wavelength_nm));
  figures.push_back(real_figure("x_exit_cm", last_or_not_computed(values_of(columns.x))));
  figures.push_back(real_figure("betax_exit", last_or_not_computed(values_of(columns.betax))));
  figures.push_back(real_figure("x_max_cm", largest_magnitude(values_of(columns.x))));
  figures.push_back(
      real_figure("phase_error_rms_deg",
                  rms_phase_error_deg(poles_of(z, values_of(columns.betax), phase),
                                      interior_poles(header.nper, header.period, length))));
  return figures;
}

}  // namespace rec2col
