// rec2col --summary [--json]: the figures of a b-field or trajectory file,
// each checked against the formulas worked out here apart from the program
// (in long double): ideal fields and their motion with closed forms, fields
// with known errors, the shipped examples; the JSON form beside the lines;
// damaged files, the output written whole and the command line's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fieldphysics/figures.h"
#include "fieldphysics/poles.h"
#include "support/e2e.h"

namespace {

using Real = long double;
constexpr Real kPi = std::numbers::pi_v<Real>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The formulas' constants: e / (m_e c) in 1/(T m), and K per tesla and cm.
constexpr Real kElectronAngle = 586.679L;
constexpr Real kKPerTeslaCm = 0.93372904L;

RunResult run_rec2col(const TempDir& dir, std::vector<std::string> arguments) {
  return test_support::run_in_folder(REC2COL_PATH, dir.path(), std::move(arguments));
}

// ---- The program's summary, read back ----

struct Summary {
  std::vector<std::pair<std::string, std::string>> lines;  // name, value text, in order
  std::string text(const std::string& name) const {
    for (const auto& [line_name, value] : lines)
      if (line_name == name) return value;
    ADD_FAILURE() << "no figure " << name;
    return "";
  }
  double number(const std::string& name) const {
    const std::string value = text(name);
    double read = kNan;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
    EXPECT_TRUE(error == std::errc() && end == value.data() + value.size()) << name << " " << value;
    return read;
  }
};

// Every line is "name = value"; the names are the expected ones in order.
Summary read_summary(const RunResult& result, const std::vector<std::string>& names) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  Summary summary;
  std::istringstream lines(result.out);
  std::string line;
  std::vector<std::string> found;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find(" = ");
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals == std::string::npos) continue;
    summary.lines.emplace_back(line.substr(0, equals), line.substr(equals + 3));
    found.push_back(line.substr(0, equals));
  }
  EXPECT_EQ(found, names);
  EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n');
  return summary;
}

const std::vector<std::string> kBFieldNames = {"kind",
                                               "points",
                                               "period_cm",
                                               "nper",
                                               "npts",
                                               "length_cm",
                                               "bmin_T",
                                               "peak_field_T",
                                               "b0_T",
                                               "k",
                                               "first_integral_Tm",
                                               "second_integral_Tm2",
                                               "phserr_rms_rad",
                                               "phase_error_rms_deg",
                                               "intensity_h1",
                                               "intensity_h3",
                                               "intensity_h5"};
const std::vector<std::string> kTrajectoryNames = {
    "kind",        "points",         "period_cm",           "nper",          "npts",
    "length_cm",   "lorentz_factor", "undulator_k",         "wavelength_nm", "x_exit_cm",
    "betax_exit",  "x_max_cm",       "phase_error_rms_deg", "intensity_h1",  "intensity_h3",
    "intensity_h5"};

// ---- The formulas, worked out here ----

struct FieldFile {
  double period;
  std::int32_t nper, npts;
  double bmin;
  std::vector<double> ampl, phserr;
};

struct TrajectoryFile {
  double period;
  std::int32_t nper, npts;
  double gamma, undulator_k;
  std::vector<TrajectoryPoint> points;
};

std::string record_file(const FieldFile& field) {
  std::vector<BFieldPoint> points;
  for (std::size_t i = 0; i < field.ampl.size(); ++i)
    points.push_back({field.ampl[i], field.phserr[i]});
  return bfield_file(field.period, field.nper, field.npts, field.bmin, points);
}

std::string record_file(const TrajectoryFile& trajectory) {
  return test_support::trajectory_file(trajectory.period, trajectory.nper, trajectory.npts,
                                       trajectory.gamma, trajectory.undulator_k, trajectory.points);
}

double z_cm(std::size_t i, double period, std::int32_t npts) {
  return static_cast<double>(i) * (period / npts);
}

// The cumulative trapezoid of f at points a step h apart.
std::vector<Real> cumulative(const std::vector<Real>& f, Real h) {
  std::vector<Real> sum(f.size(), 0.0L);
  for (std::size_t i = 1; i < f.size(); ++i) sum[i] = sum[i - 1] + h * (f[i - 1] + f[i]) / 2;
  return sum;
}

Real mean_of(const std::vector<Real>& values) {
  Real sum = 0;
  for (Real value : values) sum += value;
  return sum / static_cast<Real>(values.size());
}

// The interior points: i = npts + 1 ... (nper - 1) * npts + 1 from 1, or all.
std::vector<Real> interior(const std::vector<double>& values, std::int32_t nper,
                           std::int32_t npts) {
  if (nper < 3) return {values.begin(), values.end()};
  return {values.begin() + npts, values.begin() + (nper - 1) * npts + 1};
}

struct PoleAt {
  Real z;      // cm
  Real field;  // T (a trajectory: x in cm)
  Real phase;  // radians
};

bool is_interior(Real z, Real period, std::int32_t nper) {
  return nper < 3 || (period <= z && z <= nper * period - period);
}

// Each pole's phase less the least-squares line (normal equations) over the
// interior poles, in degrees; empty with fewer than three interior poles.
std::vector<Real> phase_errors_deg(const std::vector<PoleAt>& poles, Real period,
                                   std::int32_t nper) {
  Real n = 0, sz = 0, szz = 0, sp = 0, szp = 0;
  for (const PoleAt& pole : poles) {
    if (!is_interior(pole.z, period, nper)) continue;
    n += 1, sz += pole.z, szz += pole.z * pole.z, sp += pole.phase, szp += pole.z * pole.phase;
  }
  if (n < 3) return {};
  const Real slope = (n * szp - sz * sp) / (n * szz - sz * sz);
  const Real offset = (sp - slope * sz) / n;
  std::vector<Real> errors;
  for (const PoleAt& pole : poles)
    errors.push_back((pole.phase - offset - slope * pole.z) * 180 / kPi);
  return errors;
}

// The rms of the interior poles' phase errors, in degrees.
Real rms_phase_error(const std::vector<PoleAt>& poles, Real period, std::int32_t nper) {
  const std::vector<Real> errors = phase_errors_deg(poles, period, nper);
  if (errors.empty()) return kNan;
  Real n = 0, squares = 0;
  for (std::size_t j = 0; j < poles.size(); ++j) {
    if (!is_interior(poles[j].z, period, nper)) continue;
    n += 1;
    squares += errors[j] * errors[j];
  }
  return std::sqrt(squares / n);
}

// The zero crossings of `angle` between points, z, phase and `field` there
// by linear interpolation: the trajectory's poles.
std::vector<PoleAt> crossings(const std::vector<Real>& z, const std::vector<Real>& angle,
                              const std::vector<Real>& phase, const std::vector<Real>& field) {
  std::vector<PoleAt> poles;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (angle[i] == 0) poles.push_back({z[i], field[i], phase[i]});
    if (i + 1 < angle.size() && angle[i] * angle[i + 1] < 0) {
      const Real share = angle[i] / (angle[i] - angle[i + 1]);
      poles.push_back({z[i] + share * (z[i + 1] - z[i]),
                       field[i] + share * (field[i + 1] - field[i]),
                       phase[i] + share * (phase[i + 1] - phase[i])});
    }
  }
  return poles;
}

// ---- The electron tracked through the field between the points ----
//
// Between neighbouring points ampl and phserr change linearly (phserr's step
// taken within half a turn) and B(z) = ampl(z) sin(kTwoPi / period z +
// phserr(z)). The electron is tracked through it here by its own steps: the
// classical Runge-Kutta method on the equations I1' = B, I2' = I1, J' = 1 +
// u^2, u = 586.679 (I1 - the mean of I1 over the interior), on sub-steps of
// at most 0.004 rad of the field's phase (its error some 1e-12 of the
// figures); first for I1 and I2 (which give the mean), then again for J.
// A pole is a sign change of u within a sub-step, placed by bisection on the
// cubic through I1 and B at its two ends, J there by the same cubic of J.

struct Tracked {
  Real first = 0, second = 0, mean_first = 0;
  std::vector<PoleAt> poles;
};

struct ContinuousField {
  const FieldFile& file;
  Real h;  // the step, cm
  Real phase_step(std::size_t i) const {
    Real step = static_cast<Real>(file.phserr[i + 1]) - file.phserr[i];
    return step - 2 * kPi * std::round(step / (2 * kPi));
  }
  Real at(std::size_t i, Real t) const {  // t from 0 to 1 within interval i
    const Real z = (static_cast<Real>(i) + t) * h;
    const Real ampl = file.ampl[i] + t * (static_cast<Real>(file.ampl[i + 1]) - file.ampl[i]);
    const Real phase = file.phserr[i] + t * phase_step(i);
    return ampl * std::sin(static_cast<Real>(test_support::kTwoPi) / file.period * z + phase);
  }
};

Real cubic_at(Real f0, Real f1, Real d0, Real d1, Real width, Real t) {  // Hermite, t in [0, 1]
  const Real t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + t) * width * d0 + (-2 * t3 + 3 * t2) * f1 +
         (t3 - t2) * width * d1;
}

Tracked track_electron(const FieldFile& file) {
  const ContinuousField field{file, static_cast<Real>(file.period) / file.npts};
  const std::size_t intervals = file.ampl.size() - 1;
  const Real h_m = field.h / 100;
  const Real b0 = mean_of(interior(file.ampl, file.nper, file.npts));
  const Real k = kKPerTeslaCm * b0 * file.period;
  const Real phase_per_metre = 2 * kPi / (file.period / 100.0L * (1 + k * k / 2));
  std::size_t from = 0, to = intervals;
  const auto npts = static_cast<std::size_t>(file.npts);
  if (file.nper >= 3) from = npts, to = static_cast<std::size_t>(file.nper - 1) * npts;
  Tracked tracked;
  Real second_from = 0, second_to = 0;
  for (int pass = 0; pass < 2; ++pass) {
    Real i1 = 0, i2 = 0, j = 0;
    for (std::size_t i = 0; i < intervals; ++i) {
      if (i == from) second_from = i2;
      const Real turn =
          std::fabs(static_cast<Real>(test_support::kTwoPi) / file.npts + field.phase_step(i));
      const int steps = std::max(1, static_cast<int>(std::ceil(turn / 0.004L)));
      const Real dt = 1.0L / steps, dz = h_m * dt;
      for (int step = 0; step < steps; ++step) {
        const Real t = step * dt;
        const Real b0_ = field.at(i, t), bm = field.at(i, t + dt / 2), b1 = field.at(i, t + dt);
        // I1' = B, I2' = I1: Runge-Kutta's four stages in closed form.
        const Real i1_next = i1 + dz * (b0_ + 4 * bm + b1) / 6;
        const Real i2_next = i2 + dz * (i1 + dz * (b0_ + 2 * bm) / 6);
        if (pass == 1) {
          auto u_of = [&](Real value) { return kElectronAngle * (value - tracked.mean_first); };
          auto rate_of = [&](Real value) { return 1 + u_of(value) * u_of(value); };
          const Real u0 = u_of(i1), u1 = u_of(i1_next);
          const Real rate0 = rate_of(i1), rate1 = rate_of(i1_next);
          // J' = 1 + u^2: the stages at I1 + dz / 2 B0, I1 + dz / 2 Bm, I1 + dz Bm.
          const Real j_next = j + dz *
                                      (rate0 + 2 * rate_of(i1 + dz / 2 * b0_) +
                                       2 * rate_of(i1 + dz / 2 * bm) + rate_of(i1 + dz * bm)) /
                                      6;
          const bool at_zero = u0 == 0;
          if (at_zero || u0 * u1 < 0) {
            Real low = 0, high = 1;
            for (int halving = 0; halving < 80 && !at_zero; ++halving) {
              const Real middle = (low + high) / 2;
              const Real u = u_of(cubic_at(i1, i1_next, b0_, b1, dz, middle));
              ((u < 0) == (u0 < 0) ? low : high) = middle;
            }
            const Real share = at_zero ? 0 : (low + high) / 2;
            tracked.poles.push_back(
                {(static_cast<Real>(i) + t + share * dt) * field.h, field.at(i, t + share * dt),
                 phase_per_metre * cubic_at(j, j_next, rate0, rate1, dz, share)});
          }
          j = j_next;
        }
        i1 = i1_next;
        i2 = i2_next;
      }
      if (i + 1 == to) second_to = i2;
    }
    if (to == from) second_to = second_from;
    tracked.first = i1;
    tracked.second = i2;
    tracked.mean_first = (second_to - second_from) / (static_cast<Real>(to - from) * h_m);
  }
  return tracked;
}

std::map<std::string, Real> expected_figures(const FieldFile& field) {
  const std::size_t n = field.ampl.size();
  Real peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The total column's value, in the program's doubles.
    const double b =
        std::sin(test_support::kTwoPi / field.period * z_cm(i, field.period, field.npts) +
                 field.phserr[i]) *
        field.ampl[i];
    peak = std::max<Real>(peak, std::fabs(b));
  }
  const Real b0 = mean_of(interior(field.ampl, field.nper, field.npts));
  const Real k = kKPerTeslaCm * b0 * field.period;
  const std::vector<Real> phserr = interior(field.phserr, field.nper, field.npts);
  const Real phserr_mean = mean_of(phserr);
  Real squares = 0;
  for (Real value : phserr) squares += (value - phserr_mean) * (value - phserr_mean);
  const Tracked tracked = track_electron(field);
  const Real sigma = rms_phase_error(tracked.poles, field.period, field.nper);
  return {{"peak_field_T", peak},
          {"b0_T", b0},
          {"k", k},
          {"first_integral_Tm", tracked.first},
          {"second_integral_Tm2", tracked.second},
          {"phserr_rms_rad", std::sqrt(squares / static_cast<Real>(phserr.size()))},
          {"phase_error_rms_deg", sigma},
          {"intensity_h1", std::exp(-std::pow(1 * sigma * kPi / 180, 2))},
          {"intensity_h3", std::exp(-std::pow(3 * sigma * kPi / 180, 2))},
          {"intensity_h5", std::exp(-std::pow(5 * sigma * kPi / 180, 2))}};
}

Real wavelength_cm(const TrajectoryFile& trajectory) {
  const Real k = trajectory.undulator_k, gamma = trajectory.gamma;
  return trajectory.period * (1 + k * k / 2) / (2 * gamma * gamma);
}

std::map<std::string, Real> expected_figures(const TrajectoryFile& trajectory) {
  const std::size_t n = trajectory.points.size();
  const Real lambda = wavelength_cm(trajectory);
  std::vector<Real> z(n), betax(n), phase(n), x(n);
  Real x_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TrajectoryPoint& point = trajectory.points[i];
    z[i] = z_cm(i, trajectory.period, trajectory.npts);
    betax[i] = point.betax;
    x[i] = point.x;
    phase[i] = 2 * kPi * (point.ct - z[i]) / lambda;
    x_max = std::max<Real>(x_max, std::fabs(point.x));
  }
  const Real sigma =
      rms_phase_error(crossings(z, betax, phase, x), trajectory.period, trajectory.nper);
  return {{"wavelength_nm", lambda * 1e7L},
          {"x_max_cm", x_max},
          {"phase_error_rms_deg", sigma},
          {"intensity_h1", std::exp(-std::pow(1 * sigma * kPi / 180, 2))},
          {"intensity_h3", std::exp(-std::pow(3 * sigma * kPi / 180, 2))},
          {"intensity_h5", std::exp(-std::pow(5 * sigma * kPi / 180, 2))}};
}

// The header's figures as they stand, then every computed one to 1e-9
// relative (the integrals absolute, to 1e-9 * b0 * L and 1e-9 * b0 * L^2;
// the phase error to 1e-9 of at least a degree: that of an ideal field is
// rounding, far below).
Real phase_error_tolerance(Real degrees) { return 1e-9L * std::max<Real>(std::fabs(degrees), 1); }

void expect_figures(const Summary& summary, const FieldFile& field) {
  EXPECT_EQ(summary.text("kind"), "b-field");
  EXPECT_EQ(summary.text("points"), std::to_string(field.ampl.size()));
  EXPECT_EQ(summary.number("period_cm"), field.period);
  EXPECT_EQ(summary.text("nper"), std::to_string(field.nper));
  EXPECT_EQ(summary.text("npts"), std::to_string(field.npts));
  EXPECT_EQ(summary.number("length_cm"), field.nper * field.period);
  EXPECT_EQ(summary.number("bmin_T"), field.bmin);
  const std::map<std::string, Real> expected = expected_figures(field);
  const Real b0 = expected.at("b0_T");
  const Real length_m = field.nper * field.period / 100.0L;
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    Real tolerance = 1e-9L * std::fabs(value);
    if (name == "first_integral_Tm") tolerance = 1e-9L * b0 * length_m;
    if (name == "second_integral_Tm2") tolerance = 1e-9L * b0 * length_m * length_m;
    if (name == "phase_error_rms_deg") tolerance = phase_error_tolerance(value);
    EXPECT_NEAR(summary.number(name), static_cast<double>(value), static_cast<double>(tolerance));
  }
  EXPECT_EQ(summary.number("peak_field_T"), static_cast<double>(expected.at("peak_field_T")));
}

void expect_figures(const Summary& summary, const TrajectoryFile& trajectory) {
  EXPECT_EQ(summary.text("kind"), "trajectory");
  EXPECT_EQ(summary.text("points"), std::to_string(trajectory.points.size()));
  EXPECT_EQ(summary.number("period_cm"), trajectory.period);
  EXPECT_EQ(summary.text("nper"), std::to_string(trajectory.nper));
  EXPECT_EQ(summary.text("npts"), std::to_string(trajectory.npts));
  EXPECT_EQ(summary.number("length_cm"), trajectory.nper * trajectory.period);
  EXPECT_EQ(summary.number("lorentz_factor"), trajectory.gamma);
  EXPECT_EQ(summary.number("undulator_k"), trajectory.undulator_k);
  EXPECT_EQ(summary.number("x_exit_cm"), trajectory.points.back().x);
  EXPECT_EQ(summary.number("betax_exit"), trajectory.points.back().betax);
  for (const auto& [name, value] : expected_figures(trajectory)) {
    SCOPED_TRACE(name);
    const Real tolerance =
        name == "phase_error_rms_deg" ? phase_error_tolerance(value) : 1e-9L * std::fabs(value);
    EXPECT_NEAR(summary.number(name), static_cast<double>(value), static_cast<double>(tolerance));
  }
}

// ---- Fields and trajectories made here ----

// A field of constant amplitude and no phase error over whole periods.
FieldFile ideal_field(double ampl, double period, std::int32_t nper, std::int32_t npts) {
  const std::size_t n = static_cast<std::size_t>(nper * npts) + 1;
  return {period, nper, npts, ampl, std::vector<double>(n, ampl), std::vector<double>(n, 0.0)};
}

// The motion of an electron of Lorentz factor gamma through an ideal field
// (2 pi in full): betax = -(e / (gamma m c)) (I1 - its mean over z), x its
// integral, ct = z + the integral of 1 / betaz - 1, all cumulative trapezoids.
TrajectoryFile ideal_motion(double ampl, double period, std::int32_t nper, std::int32_t npts,
                            double gamma) {
  const std::size_t n = static_cast<std::size_t>(nper * npts) + 1;
  const Real h_cm = static_cast<Real>(period) / npts;
  std::vector<Real> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = ampl * std::sin(2 * kPi * i / npts);
  const std::vector<Real> i1 = cumulative(b, h_cm / 100);
  const std::vector<Real> i2 = cumulative(i1, h_cm / 100);
  const Real mean_i1 = i2[n - 1] / (nper * h_cm * npts / 100);
  std::vector<Real> betax(n), slip_rate(n);
  const Real inverse_gamma2 = 1 / (static_cast<Real>(gamma) * gamma);
  for (std::size_t i = 0; i < n; ++i) {
    betax[i] = -kElectronAngle / gamma * (i1[i] - mean_i1);
    const Real betaz = std::sqrt(1 - inverse_gamma2 - betax[i] * betax[i]);
    // 1 / betaz - 1 without the cancellation.
    slip_rate[i] = (inverse_gamma2 + betax[i] * betax[i]) / (betaz * (1 + betaz));
  }
  const std::vector<Real> x = cumulative(betax, h_cm);
  const std::vector<Real> slip = cumulative(slip_rate, h_cm);
  TrajectoryFile trajectory{
      period, nper, npts, gamma, static_cast<double>(kKPerTeslaCm * ampl * period), {}};
  for (std::size_t i = 0; i < n; ++i) {
    const double z = z_cm(i, period, npts);
    const double betaz = static_cast<double>(std::sqrt(1 - inverse_gamma2 - betax[i] * betax[i]));
    trajectory.points.push_back({static_cast<double>(z + slip[i]), static_cast<double>(x[i]),
                                 static_cast<double>(betax[i]), betaz});
  }
  return trajectory;
}

// The rows of a text b-field file: z, B(z) as ampl, phi(z) as phserr.
FieldFile read_text_field(const std::string& path, double period, std::int32_t nper,
                          std::int32_t npts) {
  FieldFile field{period, nper, npts, 0.0, {}, {}};
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find('#') != std::string::npos || line.empty()) continue;
    std::istringstream words(line);
    double z = 0, b = 0, phi = 0;
    words >> z >> b >> phi;
    field.ampl.push_back(b);
    field.phserr.push_back(phi);
  }
  std::vector<BFieldPoint> points;
  for (std::size_t i = 0; i < field.ampl.size(); ++i)
    points.push_back({field.ampl[i], field.phserr[i]});
  field.bmin = test_support::smallest_ampl(points);
  return field;
}

// A trajectory record file's values, read here byte by byte (little-endian).
TrajectoryFile read_trajectory_record_file(const std::string& path) {
  const std::string bytes = read_file(path);
  auto real_at = [&](std::size_t offset) {
    double value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  };
  auto integer_at = [&](std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  };
  EXPECT_EQ(integer_at(0), 32);
  TrajectoryFile trajectory{real_at(4),  integer_at(12), integer_at(16),
                            real_at(20), real_at(28),    {}};
  const std::size_t count = static_cast<std::size_t>(trajectory.nper * trajectory.npts) + 1;
  EXPECT_GE(static_cast<std::size_t>(integer_at(40)), count * 32);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 44 + 32 * i;
    trajectory.points.push_back({real_at(at), real_at(at + 8), real_at(at + 16), real_at(at + 24)});
  }
  return trajectory;
}

const std::string kExamples = std::string(SOURCE_DIR) + "/examples";

// ---- b-field files ----

TEST(Rec2colSummary, IdealFieldsMatchTheirClosedForms) {
  struct Case {
    double ampl, period;
    std::int32_t nper, npts;
  };
  // Whole periods; the third has fewer than three: every pole counts. The
  // last three are one magnet at 5, 10 and 20 points a period.
  const Case cases[] = {{0.85, 3.3, 10, 20}, {1.2, 2.0, 7, 16},  {0.5, 5.0, 2, 32},
                        {0.3, 1.8, 4, 12},   {0.85, 3.3, 20, 5}, {0.85, 3.3, 20, 10},
                        {0.85, 3.3, 20, 20}};
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.period << " cm, " << test.nper << " x " << test.npts);
    TempDir dir;
    const FieldFile field = ideal_field(test.ampl, test.period, test.nper, test.npts);
    write_file(dir.file("field.bin"), record_file(field));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    EXPECT_NEAR(summary.number("k"), 0.93372904 * test.ampl * test.period,
                1e-14 * test.ampl * test.period);
    // B = A sin(w z) between the points as at them (w = kTwoPi / period, in
    // 1/m): I1(L) = (A / w) (1 - cos(w L)), I2(L) = A L / w - A sin(w L) / w^2.
    // kTwoPi is 2 pi - 7.18e-9, so w L = 2 pi nper - nper 7.18e-9 and I1 is
    // about (A / w) (nper 7.18e-9)^2 / 2, some 1e-17 T m: below the rounding
    // of the field's sines, whose arguments (up to 2 pi nper) are rounded to
    // 2 pi nper eps, bounded here.
    const Real w = static_cast<Real>(test_support::kTwoPi) / (test.period / 100.0L);
    const Real length_m = static_cast<Real>(test.nper) * test.period / 100;
    const Real first = test.ampl / w * (1 - std::cos(w * length_m));
    const Real second = test.ampl * length_m / w - test.ampl * std::sin(w * length_m) / (w * w);
    const double rounding = 4.0 * test.ampl * static_cast<double>(length_m) *
                            (2 * std::numbers::pi * test.nper) *
                            std::numeric_limits<double>::epsilon();
    EXPECT_NEAR(summary.number("first_integral_Tm"), static_cast<double>(first), rounding);
    EXPECT_NEAR(summary.number("second_integral_Tm2"), static_cast<double>(second),
                1e-9 * static_cast<double>(second));
    // B0 L / k_u, k_u = 2 pi / period: the beam that enters straight drifts
    // at its mean angle, whatever the points a period.
    const Real drift = test.ampl * length_m / (2 * kPi / (test.period / 100.0L));
    EXPECT_NEAR(summary.number("second_integral_Tm2"), static_cast<double>(drift),
                2e-3 * static_cast<double>(drift));
    EXPECT_LT(summary.number("phase_error_rms_deg"),
              1e-3);  // rounding: well below 0.05 degrees at any npts
    EXPECT_EQ(summary.number("phserr_rms_rad"), 0.0);
    expect_figures(summary, field);
  }
}

// Fields with known errors: every figure against the formulas.
TEST(Rec2colSummary, FieldsWithPhaseAndAmplitudeErrors) {
  struct Case {
    const char* what;
    std::int32_t nper, npts;
    double phase_error, amplitude_error;
  };
  const Case cases[] = {
      {"a slow phase drift", 12, 24, 0.05, 0.0},
      {"phase and amplitude errors", 10, 20, 0.03, 0.01},
      {"two periods: all poles", 2, 40, 0.02, 0.005},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const double period = 2.8;
    FieldFile field = ideal_field(0.9, period, test.nper, test.npts);
    for (std::size_t i = 0; i < field.ampl.size(); ++i) {
      field.phserr[i] = test.phase_error * std::sin(0.37 * static_cast<double>(i));
      field.ampl[i] *= 1.0 + test.amplitude_error * std::cos(0.11 * static_cast<double>(i));
    }
    TempDir dir;
    write_file(dir.file("field.bin"), record_file(field));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    expect_figures(summary, field);
    EXPECT_GT(summary.number("phserr_rms_rad"), 0.3 * test.phase_error);
  }
}

// A field whose poles (half periods) each carry their own amplitude factor
// and phase, at the points of the pole they fall in: `taper` the factors of
// the end poles (1 beyond them), `amplitude_error` and `phase_error` the
// largest error of a pole (a fixed sequence of shares in [-1, 1]).
FieldFile pole_field(std::int32_t nper, std::int32_t npts, std::vector<double> taper,
                     double amplitude_error, double phase_error) {
  const double period = 3.3;
  FieldFile field = ideal_field(0.85, period, nper, npts);
  const int poles = 2 * nper;
  std::uint32_t state = 1973;
  std::vector<double> factor(static_cast<std::size_t>(poles)), phase(factor.size());
  for (int pole = 0; pole < poles; ++pole) {
    auto share = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state) / 2147483648.0 - 1.0;
    };
    const int from_end = std::min(pole, poles - 1 - pole);
    const double taper_factor = static_cast<std::size_t>(from_end) < taper.size()
                                    ? taper[static_cast<std::size_t>(from_end)]
                                    : 1.0;
    factor[static_cast<std::size_t>(pole)] = taper_factor * (1.0 + amplitude_error * share());
    phase[static_cast<std::size_t>(pole)] = phase_error * share();
  }
  for (std::size_t i = 0; i < field.ampl.size(); ++i) {
    const auto pole =
        std::min<std::size_t>(2 * i / static_cast<std::size_t>(npts), factor.size() - 1);
    field.ampl[i] *= factor[pole];
    field.phserr[i] = phase[pole];
  }
  return field;
}

// Tapered end poles and poles with errors of their own, at 5 to 20 points a
// period: every figure against the tracked electron; an error-free tapered
// device has no phase error, as its interior poles are all alike.
TEST(Rec2colSummary, EndPolesAndPoleErrors) {
  struct Case {
    const char* what;
    std::int32_t npts;
    std::vector<double> taper;
    double amplitude_error, phase_error;
  };
  const Case cases[] = {
      {"tapered 1/4, 3/4 at 5 points a period", 5, {0.25, 0.75}, 0.0, 0.0},
      {"tapered 1/4, 3/4 at 10 points a period", 10, {0.25, 0.75}, 0.0, 0.0},
      {"tapered 1/4, 3/4 at 20 points a period", 20, {0.25, 0.75}, 0.0, 0.0},
      {"pole errors at 20 points a period", 20, {0.25, 0.75}, 0.01, 0.02},
      {"pole errors at 8 points a period", 8, {}, 0.02, 0.03},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const FieldFile field =
        pole_field(20, test.npts, test.taper, test.amplitude_error, test.phase_error);
    TempDir dir;
    write_file(dir.file("field.bin"), record_file(field));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    expect_figures(summary, field);
    if (test.phase_error == 0.0) {
      EXPECT_LT(summary.number("phase_error_rms_deg"), 0.05);
    } else {
      EXPECT_GT(summary.number("phase_error_rms_deg"), 0.5);
    }
  }
}

TEST(Rec2colSummary, TheShippedFieldExample) {
  TempDir dir;
  RunOptions options = in_folder(dir.path());
  options.arguments = {
      "-p", "3.3", "-n", "10", "-k", "20", kExamples + "/undulator-field.txt", "field.bin"};
  ASSERT_EQ(test_support::run(COL2REC_PATH, options).exit_code, 0);
  const RunResult result = run_rec2col(dir, {"--summary", "field.bin"});
  expect_figures(read_summary(result, kBFieldNames),
                 read_text_field(kExamples + "/undulator-field.txt", 3.3, 10, 20));
  EXPECT_EQ(run_rec2col(dir, {"--summary", kExamples + "/expected/undulator-field.bin"}).out,
            result.out);
}

// The README's examples are what the program writes, run from the source tree.
TEST(Rec2colSummary, ReadmeShowsTheShippedExamplesSummaries) {
  const std::string readme = read_file(std::string(SOURCE_DIR) + "/README.md");
  const std::vector<std::string> commands[] = {
      {"--summary", "examples/expected/undulator-field.bin"},
      {"--summary", "--json", "examples/undulator-trajectory.bin"},
      {"--poles", "examples/expected/undulator-field.bin"}};
  for (const std::vector<std::string>& arguments : commands) {
    RunOptions options = in_folder(SOURCE_DIR);
    options.arguments = arguments;
    const RunResult result = test_support::run(REC2COL_PATH, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string shown = "$ rec2col";
    for (const std::string& argument : arguments) shown += " " + argument;
    EXPECT_NE(readme.find(shown + "\n" + result.out), std::string::npos) << "not in README.md:\n"
                                                                         << shown << "\n"
                                                                         << result.out;
  }
}

// ---- rec2col --poles ----

struct PoleRow {
  std::int64_t number = 0;
  double z = kNan, value = kNan, phase_deg = kNan;
  int interior = -1;
};

double number_of(const std::string& text) {
  if (text == "nan") return kNan;
  double value = kNan;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

// The heading line, then rows of five values one blank apart.
std::vector<PoleRow> read_pole_rows(const RunResult& result, const std::string& value_name) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "# pole z_cm " + value_name + " phase_deg interior");
  std::vector<PoleRow> rows;
  while (std::getline(lines, line)) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1)
      words.push_back(line.substr(start, blank - start));
    words.push_back(line.substr(start));
    EXPECT_EQ(words.size(), 5u) << line;
    if (words.size() != 5) continue;
    rows.push_back({std::stoll(words[0]), number_of(words[1]), number_of(words[2]),
                    number_of(words[3]), std::stoi(words[4])});
  }
  return rows;
}

// Each row against the tracked electron's pole: z to 1e-9 cm, the field
// there to 1e-9 T, the phase less the line to 1e-6 degrees.
void expect_tracked_poles(const std::vector<PoleRow>& rows, const FieldFile& field) {
  const Tracked tracked = track_electron(field);
  const std::vector<Real> errors = phase_errors_deg(tracked.poles, field.period, field.nper);
  ASSERT_EQ(rows.size(), tracked.poles.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "pole " << j + 1);
    const PoleAt& pole = tracked.poles[j];
    EXPECT_EQ(rows[j].number, static_cast<std::int64_t>(j) + 1);
    EXPECT_NEAR(rows[j].z, static_cast<double>(pole.z), 1e-9);
    EXPECT_NEAR(rows[j].value, static_cast<double>(pole.field), 1e-9);
    if (errors.empty()) {
      EXPECT_TRUE(std::isnan(rows[j].phase_deg));
    } else {
      EXPECT_NEAR(rows[j].phase_deg, static_cast<double>(errors[j]), 1e-6);
    }
    EXPECT_EQ(rows[j].interior, is_interior(pole.z, field.period, field.nper) ? 1 : 0);
  }
}

TEST(Rec2colPoles, RowsAreTheTrackedElectronsPoles) {
  struct Case {
    const char* what;
    FieldFile field;
  };
  FieldFile drifting = ideal_field(0.9, 2.8, 12, 24);
  for (std::size_t i = 0; i < drifting.ampl.size(); ++i) {
    drifting.phserr[i] = 0.05 * std::sin(0.37 * static_cast<double>(i));
    drifting.ampl[i] *= 1.0 + 0.01 * std::cos(0.11 * static_cast<double>(i));
  }
  const Case cases[] = {
      {"an ideal field", ideal_field(0.85, 3.3, 10, 20)},
      {"an ideal field at 5 points a period", ideal_field(0.85, 3.3, 10, 5)},
      {"phase and amplitude errors", drifting},
      {"tapered end poles, pole errors", pole_field(20, 20, {0.25, 0.75}, 0.01, 0.02)},
      {"two periods: every pole interior", pole_field(2, 16, {}, 0.01, 0.02)},
      {"one period: too few poles for the line", ideal_field(0.85, 3.3, 1, 20)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("field.bin"), record_file(test.field));
    const std::vector<PoleRow> rows =
        read_pole_rows(run_rec2col(dir, {"--poles", "field.bin"}), "field_T");
    expect_tracked_poles(rows, test.field);
    // The rms of the interior rows is the summary's phase error.
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    Real squares = 0, interior_rows = 0;
    for (const PoleRow& row : rows) {
      if (row.interior == 0) continue;
      squares += static_cast<Real>(row.phase_deg) * row.phase_deg;
      interior_rows += 1;
    }
    const double rms =
        interior_rows < 3 ? kNan : static_cast<double>(std::sqrt(squares / interior_rows));
    if (std::isnan(rms)) {
      EXPECT_TRUE(std::isnan(summary.number("phase_error_rms_deg")));
    } else {
      EXPECT_NEAR(summary.number("phase_error_rms_deg"), rms, 1e-12 * std::max(rms, 1.0));
    }
  }
}

// rec2col reads a file for its figures and poles a block of 65536 points at a
// time: a file of more points than a block gives the figures of the tracked
// electron, and its figures and rows are bit for bit those of the physics
// library's entry on the whole arrays at once (whose rows are held to the
// tracked electron's above).
std::vector<double> bits_of_figures(const Summary& summary, const std::vector<std::string>& names) {
  std::vector<double> values;
  for (const std::string& name : names) {
    const std::string text = summary.text(name);
    if (name == "kind") continue;
    values.push_back(text == "nan" ? kNan : summary.number(name));
  }
  return values;
}

void expect_same_bits(const std::vector<double>& read, const std::vector<double>& whole) {
  ASSERT_EQ(read.size(), whole.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    if (std::isnan(whole[i])) {
      EXPECT_TRUE(std::isnan(read[i]));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i]), std::bit_cast<std::uint64_t>(whole[i]));
    }
  }
}

std::vector<double> whole_array_figures(const FieldFile& field) {
  fieldphysics::BFieldColumnsView view;
  view.counts = {field.period, field.nper, field.npts};
  view.bmin = field.bmin;
  view.ampl = field.ampl;
  view.phserr = field.phserr;
  std::vector<fieldphysics::Figure> figures;
  EXPECT_EQ(fieldphysics::bfield_figures(view, figures), fieldphysics::FiguresStatus::kDone);
  std::vector<double> values;
  for (const fieldphysics::Figure& figure : figures)
    values.push_back(figure.type == fieldphysics::FigureType::kCount
                         ? static_cast<double>(figure.count)
                         : figure.real);
  return values;
}

TEST(Rec2colBlocks, AFileOfMoreThanOneBlockIsTheWholeArraysAndTheTrackedElectrons) {
  // The tracked electron (in long double) of the first only: it takes some seconds.
  struct Case {
    const char* what;
    FieldFile field;
    bool tracked;
  };
  const Case cases[] = {
      {"pole errors and tapered ends, 20 points a period, 66001 points",
       pole_field(3300, 20, {0.25, 0.75}, 0.01, 0.02), true},
      {"tapered ends, 5 points a period (pieces within intervals), 66001 points",
       pole_field(13200, 5, {0.25, 0.75}, 0.0, 0.0), false},
      {"pole errors, more points than the walks hold at a time, 140001 points",
       pole_field(7000, 20, {0.25, 0.75}, 0.01, 0.02), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ASSERT_GT(test.field.ampl.size(), 65536u);
    TempDir dir;
    write_file(dir.file("field.bin"), record_file(test.field));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    if (test.tracked) expect_figures(summary, test.field);
    expect_same_bits(bits_of_figures(summary, kBFieldNames), whole_array_figures(test.field));
    const RunResult poles = run_rec2col(dir, {"--poles", "field.bin"});
    // Every thread count: the same bytes.
    const RunResult summary_run = run_rec2col(dir, {"--summary", "field.bin"});
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=3", "--threads=7"}) {
      SCOPED_TRACE(threads);
      const RunResult threaded = run_rec2col(dir, {"--summary", threads, "field.bin"});
      EXPECT_EQ(threaded.exit_code, 0);
      EXPECT_EQ(threaded.out, summary_run.out);
      const RunResult threaded_poles = run_rec2col(dir, {threads, "--poles", "field.bin"});
      EXPECT_EQ(threaded_poles.exit_code, 0);
      EXPECT_EQ(threaded_poles.out, poles.out);
    }
    const std::vector<PoleRow> rows = read_pole_rows(poles, "field_T");
    fieldphysics::BFieldColumnsView view;
    view.counts = {test.field.period, test.field.nper, test.field.npts};
    view.ampl = test.field.ampl;
    view.phserr = test.field.phserr;
    fieldphysics::PoleColumns whole;
    ASSERT_EQ(fieldphysics::bfield_poles(view, whole), fieldphysics::PolesStatus::kDone);
    ASSERT_EQ(rows.size(), whole.z_cm.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "pole " << j + 1);
      expect_same_bits({rows[j].z, rows[j].value, rows[j].phase_deg},
                       {whole.z_cm[j], whole.field[j], whole.phase_deg[j]});
      EXPECT_EQ(rows[j].interior, whole.interior[j]);
    }
  }
}

TEST(Rec2colBlocks, ATrajectoryOfMoreThanOneBlockIsItsFormulas) {
  TrajectoryFile trajectory = ideal_motion(0.85, 3.3, 3400, 20, 97.8);
  ASSERT_GT(trajectory.points.size(), 65536u);
  // A zero of betax on the first point of the second block, and a delay at a pole there.
  trajectory.points[65536].betax = 0.0;
  trajectory.points[65530].ct += 0.03 * static_cast<double>(wavelength_cm(trajectory));
  TempDir dir;
  write_file(dir.file("trajectory.bin"), record_file(trajectory));
  expect_figures(read_summary(run_rec2col(dir, {"--summary", "trajectory.bin"}), kTrajectoryNames),
                 trajectory);
  const std::vector<PoleRow> rows =
      read_pole_rows(run_rec2col(dir, {"--poles", "trajectory.bin"}), "x_cm");
  std::size_t at_boundary = 0;
  for (const PoleRow& row : rows)
    if (row.z == z_cm(65536, trajectory.period, trajectory.npts)) ++at_boundary;
  EXPECT_EQ(at_boundary, 1u);
}

// A trajectory's poles: the zeros of betax, linear between points, the phase
// 2 pi (ct - z) / lambda_1 linear too, and x on the parabola through the two
// points whose slope changes as betax does.
TEST(Rec2colPoles, TrajectoryRowsAreTheZerosOfBetax) {
  TrajectoryFile trajectory = ideal_motion(0.85, 3.3, 10, 20, 97.8);
  trajectory.points[55].ct += 0.03 * static_cast<double>(wavelength_cm(trajectory));
  TempDir dir;
  write_file(dir.file("trajectory.bin"), record_file(trajectory));
  const std::vector<PoleRow> rows =
      read_pole_rows(run_rec2col(dir, {"--poles", "trajectory.bin"}), "x_cm");
  const std::size_t n = trajectory.points.size();
  const Real lambda = wavelength_cm(trajectory), h = 3.3L / 20;
  std::vector<PoleAt> poles;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const TrajectoryPoint& a = trajectory.points[i];
    const TrajectoryPoint& b = trajectory.points[i + 1];
    const bool at_point = a.betax == 0;
    if (!at_point && !(static_cast<Real>(a.betax) * b.betax < 0)) continue;
    const Real share = at_point ? 0 : a.betax / (static_cast<Real>(a.betax) - b.betax);
    const Real z_a = z_cm(i, 3.3, 20), z_b = z_cm(i + 1, 3.3, 20), s = share * h;
    const Real phase_a = 2 * kPi * (a.ct - z_a) / lambda, phase_b = 2 * kPi * (b.ct - z_b) / lambda;
    poles.push_back({z_a + s,
                     a.x + share * (static_cast<Real>(b.x) - a.x) +
                         s * (s - h) * (static_cast<Real>(b.betax) - a.betax) / (2 * h),
                     phase_a + share * (phase_b - phase_a)});
  }
  const std::vector<Real> errors = phase_errors_deg(poles, 3.3, 10);
  ASSERT_EQ(rows.size(), poles.size());
  ASSERT_EQ(rows.size(), 20u);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "pole " << j + 1);
    EXPECT_NEAR(rows[j].z, static_cast<double>(poles[j].z), 1e-12);
    EXPECT_NEAR(rows[j].value, static_cast<double>(poles[j].field), 1e-12);
    EXPECT_NEAR(rows[j].phase_deg, static_cast<double>(errors[j]), 1e-6);
    EXPECT_EQ(rows[j].interior, is_interior(poles[j].z, 3.3, 10) ? 1 : 0);
  }
}

// --json: an array of objects, one a line, of the rows' names and numbers to
// the bit, null where a row says nan.
TEST(Rec2colPoles, JsonHoldsTheRowsValues) {
  struct Case {
    const char* what;
    std::string file;
    std::string value_name;
  };
  FieldFile flat = ideal_field(0.5, 3.3, 3, 4);
  for (std::size_t i = 0; i < flat.ampl.size(); ++i)
    flat.phserr[i] = 1.5707963267948966 - test_support::kTwoPi / 3.3 * z_cm(i, 3.3, 4);
  const Case cases[] = {
      {"a b-field file", record_file(pole_field(10, 20, {0.25, 0.75}, 0.01, 0.02)), "field_T"},
      {"a trajectory file", read_file(kExamples + "/undulator-trajectory.bin"), "x_cm"},
      {"one period: no line", record_file(ideal_field(0.85, 3.3, 1, 20)), "field_T"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.bin"), test.file);
    const std::vector<PoleRow> rows =
        read_pole_rows(run_rec2col(dir, {"--poles", "in.bin"}), test.value_name);
    const RunResult json = run_rec2col(dir, {"--json", "--poles", "in.bin"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(rows.size()) + 2);
    EXPECT_EQ(json.out.substr(0, 2), "[\n");
    const nlohmann::ordered_json array = nlohmann::ordered_json::parse(json.out, nullptr, false);
    ASSERT_FALSE(array.is_discarded()) << json.out;
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), rows.size());
    ASSERT_GT(rows.size(), 0u);
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const nlohmann::ordered_json& object = array[j];
      std::vector<std::string> names;
      for (const auto& [name, member] : object.items()) names.push_back(name);
      EXPECT_EQ(names, (std::vector<std::string>{"pole", "z_cm", test.value_name, "phase_deg",
                                                 "interior"}));
      EXPECT_EQ(object["pole"].get<std::int64_t>(), rows[j].number);
      EXPECT_EQ(object["interior"].get<int>(), rows[j].interior);
      const std::pair<const char*, double> reals[] = {{"z_cm", rows[j].z},
                                                      {test.value_name.c_str(), rows[j].value},
                                                      {"phase_deg", rows[j].phase_deg}};
      for (const auto& [name, value] : reals) {
        if (std::isnan(value)) {
          EXPECT_TRUE(object[name].is_null()) << name;
        } else {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(object[name].get<double>()),
                    std::bit_cast<std::uint64_t>(value))
              << name;
        }
      }
    }
  }
  // A constant field of 3 periods: I1 a line through its mean at the middle,
  // one pole, too few for the line.
  TempDir dir;
  write_file(dir.file("flat.bin"), record_file(flat));
  const RunResult one = run_rec2col(dir, {"--poles", "--json", "flat.bin"});
  EXPECT_EQ(one.out.substr(0, 2), "[\n");
  EXPECT_NE(one.out.find("\"phase_deg\": null, \"interior\": 1}\n]\n"), std::string::npos)
      << one.out;
}

// ---- trajectory files ----

TEST(Rec2colSummary, IdealMotionHasNoPhaseError) {
  TempDir dir;
  const TrajectoryFile trajectory = ideal_motion(0.85, 3.3, 10, 20, 97.8);
  write_file(dir.file("trajectory.bin"), record_file(trajectory));
  const Summary summary =
      read_summary(run_rec2col(dir, {"--summary", "trajectory.bin"}), kTrajectoryNames);
  EXPECT_LT(summary.number("phase_error_rms_deg"), 1e-3);
  expect_figures(summary, trajectory);
  // lambda_1 = period (1 + K^2 / 2) / (2 gamma^2), in nm.
  const double k = trajectory.undulator_k;
  EXPECT_NEAR(summary.number("wavelength_nm"), 3.3e7 * (1 + k * k / 2) / (2 * 97.8 * 97.8),
              1e-12 * summary.number("wavelength_nm"));
}

// A delay d added to ct at the point where one interior pole lies gives that
// pole alone a phase of D = 2 pi d / lambda_1; the least-squares line over
// the n interior poles z_j leaves D (1 - h) at it and -D times the rest of
// the hat column elsewhere: the rms is D sqrt((1 - h) / n), with
// h = 1 / n + (z_pole - mean z)^2 / sum (z_j - mean z)^2.
TEST(Rec2colSummary, ADelayAtOnePoleGivesItsRms) {
  const double period = 3.3, gamma = 97.8;
  const std::int32_t nper = 10, npts = 20;
  struct Case {
    int pole;           // m: the pole at z = period / 4 + m * period / 2
    double delay_wave;  // the delay in wavelengths
    bool exact_zero;    // betax set to exactly 0 at the delayed pole: on a point, counted once
  };
  const Case cases[] = {{2, 0.03, false}, {9, -0.05, false}, {17, 0.04, false}, {9, -0.05, true}};
  std::vector<Real> pole_z;  // the interior poles: period <= z <= L - period
  for (int m = 2; m <= 2 * nper - 3; ++m) pole_z.push_back(period / 4 + m * period / 2);
  const Real n = static_cast<Real>(pole_z.size());
  const Real mean_z = mean_of(pole_z);
  Real spread = 0;
  for (Real z : pole_z) spread += (z - mean_z) * (z - mean_z);
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "pole " << test.pole << ", " << test.delay_wave);
    TrajectoryFile trajectory = ideal_motion(0.85, period, nper, npts, gamma);
    const Real lambda = wavelength_cm(trajectory);
    const std::size_t at = npts / 4 + static_cast<std::size_t>(test.pole) * npts / 2;
    trajectory.points[at].ct += static_cast<double>(test.delay_wave * lambda);
    if (test.exact_zero) trajectory.points[at].betax = 0.0;
    const Real z = period / 4 + test.pole * period / 2;
    const Real hat = 1 / n + (z - mean_z) * (z - mean_z) / spread;
    const Real expected = std::fabs(test.delay_wave) * 360 * std::sqrt((1 - hat) / n);
    TempDir dir;
    write_file(dir.file("trajectory.bin"), record_file(trajectory));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "trajectory.bin"}), kTrajectoryNames);
    EXPECT_NEAR(summary.number("phase_error_rms_deg"), static_cast<double>(expected), 1e-6);
    expect_figures(summary, trajectory);
  }
}

TEST(Rec2colSummary, TheShippedTrajectoryExample) {
  TempDir dir;
  const std::string path = kExamples + "/undulator-trajectory.bin";
  expect_figures(read_summary(run_rec2col(dir, {"--summary", path}), kTrajectoryNames),
                 read_trajectory_record_file(path));
}

// ---- the two forms, the figures that cannot be computed ----

// Small files whose figures are NaN or infinite: every byte of both forms.
TEST(Rec2colSummary, LinesAndJsonOfFiguresThatCannotBeComputed) {
  struct Case {
    const char* what;
    FieldFile field;
    std::string lines;  // after the common lines
    std::string json;   // after the common members
  };
  const std::string common =
      "kind = b-field\npoints = 3\nperiod_cm = 3.3\nnper = 1\nnpts = 2\nlength_cm = 3.3\n"
      "bmin_T = -1.5\n";
  const std::string common_json =
      "{\"kind\": \"b-field\", \"points\": 3, \"period_cm\": 3.3, \"nper\": 1, \"npts\": 2, "
      "\"length_cm\": 3.3, \"bmin_T\": -1.5, ";
  const Case cases[] = {
      {"a NaN with its sign bit set",
       {3.3, 1, 2, -1.5, {0.5, -kNan, 0.25}, {0.0, 0.0, 0.0}},
       "peak_field_T = nan\nb0_T = nan\nk = nan\nfirst_integral_Tm = nan\n"
       "second_integral_Tm2 = nan\nphserr_rms_rad = 0\nphase_error_rms_deg = nan\n"
       "intensity_h1 = nan\nintensity_h3 = nan\nintensity_h5 = nan\n",
       "\"peak_field_T\": null, \"b0_T\": null, \"k\": null, \"first_integral_Tm\": null, "
       "\"second_integral_Tm2\": null, \"phserr_rms_rad\": 0, \"phase_error_rms_deg\": null, "
       "\"intensity_h1\": null, \"intensity_h3\": null, \"intensity_h5\": null}\n"},
      // An infinite ampl between the points is a field of both signs: its
      // integrals are no number.
      {"an infinite field",
       {3.3, 1, 2, -1.5, {0.5, kInfinity, 0.25}, {0.0, 0.0, 0.0}},
       "peak_field_T = inf\nb0_T = inf\nk = inf\nfirst_integral_Tm = nan\n"
       "second_integral_Tm2 = nan\nphserr_rms_rad = 0\nphase_error_rms_deg = nan\n"
       "intensity_h1 = nan\nintensity_h3 = nan\nintensity_h5 = nan\n",
       "\"peak_field_T\": null, \"b0_T\": null, \"k\": null, \"first_integral_Tm\": null, "
       "\"second_integral_Tm2\": null, \"phserr_rms_rad\": 0, \"phase_error_rms_deg\": null, "
       "\"intensity_h1\": null, \"intensity_h3\": null, \"intensity_h5\": null}\n"},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("field.bin"), record_file(test.field));
    const RunResult lines = run_rec2col(dir, {"--summary", "field.bin"});
    EXPECT_EQ(lines.out, common + test.lines);
    EXPECT_EQ(lines.exit_code, 0);
    const RunResult json = run_rec2col(dir, {"--json", "--summary", "field.bin"});
    EXPECT_EQ(json.out, common_json + test.json);
    EXPECT_EQ(json.exit_code, 0);
  }
}

// Finite values near the largest double: their mean and deviation are finite
// (computed here in long double, whose range holds their sums).
TEST(Rec2colSummary, HugeFiniteValuesGiveFiniteMeansAndDeviations) {
  // Huge values throughout, and values whose magnitude grows along the file from the smallest
  // normal numbers to the largest (the sums' scale turned as they come).
  const auto alternating = [](int i, double& ampl, double& phserr) {
    ampl = i % 2 == 0 ? 1e308 : 1.7976931348623157e308;
    phserr = i % 2 == 0 ? 1e300 : -1e300;
  };
  const auto growing = [](int i, double& ampl, double& phserr) {
    const int step = std::clamp(i, 4, 12) - 8;  // the interior from 2^-1000 to the largest
    ampl = step == 4 ? 1.7976931348623157e308 : std::ldexp(1.5, 250 * step);
    phserr = (i % 2 == 0 ? 1.0 : -1.0) * std::ldexp(1.25, 240 * step);
  };
  for (const auto& fill : {std::function<void(int, double&, double&)>(alternating),
                           std::function<void(int, double&, double&)>(growing)}) {
    TempDir dir;
    FieldFile field{3.3, 4, 4, 1e308, {}, {}};
    for (int i = 0; i <= 16; ++i) {
      double ampl = 0.0, phserr = 0.0;
      fill(i, ampl, phserr);
      field.ampl.push_back(ampl);
      field.phserr.push_back(phserr);
    }
    write_file(dir.file("field.bin"), record_file(field));
    const Summary summary =
        read_summary(run_rec2col(dir, {"--summary", "field.bin"}), kBFieldNames);
    // The interior: points 4 ... 12.
    Real ampl_sum = 0.0L;
    Real phserr_sum = 0.0L;
    for (int i = 4; i <= 12; ++i) {
      ampl_sum += field.ampl[static_cast<std::size_t>(i)];
      phserr_sum += field.phserr[static_cast<std::size_t>(i)];
    }
    const Real b0 = ampl_sum / 9;
    const Real phserr_mean = phserr_sum / 9;
    Real squares = 0.0L;
    for (int i = 4; i <= 12; ++i) {
      const Real deviation = field.phserr[static_cast<std::size_t>(i)] - phserr_mean;
      squares += deviation * deviation;
    }
    const Real phserr_rms = std::sqrt(squares / 9);
    EXPECT_NEAR(summary.number("b0_T"), static_cast<double>(b0), 1e-15 * static_cast<double>(b0));
    EXPECT_NEAR(summary.number("phserr_rms_rad"), static_cast<double>(phserr_rms),
                1e-15 * static_cast<double>(phserr_rms));
  }
}

// --json parses as one object whose members are the lines' figures in their
// order: the same numbers to the bit, null where a line says nan or inf.
TEST(Rec2colSummary, JsonHoldsTheLinesValues) {
  TempDir dir;
  FieldFile short_field = ideal_field(0.7, 3.3, 1, 2);
  write_file(dir.file("short.bin"), record_file(short_field));
  const std::string inputs[] = {kExamples + "/expected/undulator-field.bin",
                                kExamples + "/undulator-trajectory.bin", "short.bin"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const RunResult lines = run_rec2col(dir, {"--summary", input});
    const RunResult json = run_rec2col(dir, {"--summary", "--json", input});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
    EXPECT_EQ(json.out.back(), '\n');
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(json.out, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << json.out;
    ASSERT_TRUE(object.is_object());
    const bool bfield = input.find("field") != std::string::npos || input == "short.bin";
    const Summary summary = read_summary(lines, bfield ? kBFieldNames : kTrajectoryNames);
    ASSERT_EQ(object.size(), summary.lines.size());
    std::size_t index = 0;
    for (const auto& [name, member] : object.items()) {
      const auto& [line_name, text] = summary.lines[index++];
      SCOPED_TRACE(name);
      EXPECT_EQ(name, line_name);
      if (name == "kind") {
        EXPECT_EQ(member, text);
      } else if (name == "points" || name == "nper" || name == "npts") {
        EXPECT_TRUE(member.is_number_integer());
        EXPECT_EQ(std::to_string(member.get<std::int64_t>()), text);
      } else if (text == "nan" || text == "inf" || text == "-inf") {
        EXPECT_TRUE(member.is_null());
      } else {
        ASSERT_TRUE(member.is_number());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(member.get<double>()),
                  std::bit_cast<std::uint64_t>(summary.number(name)));
      }
    }
  }
  // Two poles in one period: the phase error is not computed.
  EXPECT_EQ(read_summary(run_rec2col(dir, {"--summary", "short.bin"}), kBFieldNames)
                .text("phase_error_rms_deg"),
            "nan");
}

// ---- failures, the output, the command line ----

TEST(Rec2colSummary, DamagedFilesFailAsTheConversionFails) {
  const std::string field = record_file(ideal_field(0.8, 3.3, 1, 2));
  const std::string header = test_support::bfield_header_record(3.3, 1, 2, -1.5);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {"cut short",
       field.substr(0, 50),
       {},
       "data record: cut short: 14 of its 48 bytes are in the file"},
      {"fewer points than promised",
       header + record(std::string(32, '\x01')),
       {},
       "data record: 32 bytes hold 2 points of 16 bytes, the header promises 3"},
      {"an empty file", "", {}, "the file is empty: it holds no record"},
      {"bytes after the last record",
       field + "abc",
       {},
       "after the data record: 3 bytes that belong to no record"},
      {"a b-field file read as a trajectory",
       field,
       {"-t", "trajectory"},
       "header record: 24 bytes, a b-field file's (24), not a trajectory file's (32)"},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.bin"), test.bytes);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"--summary"},
          std::vector<std::string>{"--summary", "--json"}, std::vector<std::string>{"--poles"},
          std::vector<std::string>{"--poles", "--json"}}) {
      std::vector<std::string> arguments = form;
      arguments.insert(arguments.end(), test.options.begin(), test.options.end());
      arguments.insert(arguments.end(), {"in.bin", "out.txt"});
      const RunResult result = run_rec2col(dir, arguments);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "rec2col: in.bin: " + test.err + "\n");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.bin"}));
    }
  }
}

TEST(Rec2colSummary, OutputIsWrittenWhole) {
  TempDir dir;
  write_file(dir.file("field.bin"), record_file(ideal_field(0.8, 3.3, 10, 20)));
  const std::vector<std::string> forms[] = {
      {"--summary"}, {"--summary", "--json"}, {"--poles"}, {"--poles", "--json"}};
  for (const std::vector<std::string>& options : forms) {
    SCOPED_TRACE(options.back());
    auto with = [&](std::vector<std::string> operands) {
      std::vector<std::string> arguments = options;
      arguments.insert(arguments.end(), operands.begin(), operands.end());
      return arguments;
    };
    const RunResult to_console = run_rec2col(dir, with({"field.bin"}));
    ASSERT_EQ(to_console.exit_code, 0);
    EXPECT_EQ(run_rec2col(dir, with({"field.bin", "-"})).out, to_console.out);
    // An older output is replaced whole, and nothing is left beside it.
    write_file(dir.file("out.txt"), std::string(5000, 'x'));
    const RunResult to_file = run_rec2col(dir, with({"field.bin", "out.txt"}));
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), to_console.out);
    // A file-size limit stops the writing: the older output stays as it was.
    write_file(dir.file("out.txt"), "an older text\n");
    RunOptions limited = in_folder(dir.path());
    limited.arguments = with({"field.bin", "out.txt"});
    limited.file_size_limit = 40;
    const RunResult stopped = test_support::run(REC2COL_PATH, limited);
    EXPECT_EQ(stopped.err, "rec2col: out.txt: File too large\n");
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.txt")), "an older text\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "field.bin", "out.txt"}));
  }
}

TEST(Rec2colSummary, OptionsThatDoNotGoWithIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--summary", "--header", "in.bin"}, "rec2col: --summary and --header: choose one"},
      {{"--header", "--summary", "--json", "in.bin"},
       "rec2col: --summary and --header: choose one"},
      {{"--summary", "--format=exact", "in.bin"},
       "rec2col: --summary writes figures, not columns: no --format"},
      {{"--format=columns", "--summary", "in.bin", "out.txt"},
       "rec2col: --summary writes figures, not columns: no --format"},
      {{"--json", "in.bin"}, "rec2col: --json needs --summary or --poles"},
      {{"--summary", "--json"}, "rec2col: INPUT is needed"},
      {{"--poles", "--header", "in.bin"}, "rec2col: --poles and --header: choose one"},
      {{"--summary", "--poles", "in.bin"}, "rec2col: --poles and --summary: choose one"},
      {{"--poles", "--json", "--summary", "in.bin", "out.txt"},
       "rec2col: --poles and --summary: choose one"},
      {{"--to=csv", "--poles", "in.bin"}, "rec2col: --poles and --to: choose one"},
      {{"--format=exact", "--poles", "in.bin"},
       "rec2col: --poles writes poles, not columns: no --format"},
      {{"--header", "--poles", "in.bin", "out.txt"},
       "rec2col: --header converts nothing: no OUTPUT"},
      {{"--threads=2", "in.bin"}, "rec2col: --threads needs --summary or --poles"},
      {{"--summary", "--threads=0", "in.bin"},
       "rec2col: option '--threads' needs a whole number > 0, not '0'"},
      {{"--poles", "--threads=1.5", "in.bin"},
       "rec2col: option '--threads' needs a whole number > 0, not '1.5'"},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    test_support::expect_usage_error(run_rec2col(dir, test.arguments), "rec2col", test.message);
  }
  const RunResult help = run_rec2col(dir, {"--help"});
  EXPECT_NE(help.out.find("\n      --summary "), std::string::npos);
  EXPECT_NE(help.out.find("\n      --json "), std::string::npos);
  EXPECT_NE(help.out.find("\n      --poles "), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", ".."}));
}

}  // namespace
