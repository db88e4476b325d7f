// The measured fit against the fields real undulators have, each built here: per-pole errors
// joined smoothly, tapered end poles, odd harmonics, probe noise, a background, gaps. The fitted
// file's figures (the continuous field between its points, the mean angle over the interior,
// the poles where the electron's angle changes sign) are worked out here from their
// definitions and compared with the same figures of the electron's motion through the scanned
// field itself.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fieldphysics/measured_fit.h"

namespace {

using fieldphysics::FieldFit;
using fieldphysics::FieldGrid;
using fieldphysics::FitFailure;

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 6.2831853;  // the record format's phase constant
constexpr double kPeriod = 3.3;       // cm
constexpr int kPeriods = 20;
constexpr int kPoints = 20;  // a period
constexpr double kLength = kPeriod * kPeriods;
constexpr double kPeak = 0.85;  // tesla
constexpr double kWavenumber = kTwoPi / kPeriod;

// Uniform numbers in [-1, 1) and normal ones (Box-Muller) from a fixed seed, the same with every
// standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-52 - 1.0; }
  double normal() {
    const double u1 = 0.5 * (uniform() + 1.0) + 0x1p-60;
    const double u2 = 0.5 * (uniform() + 1.0);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }

 private:
  std::mt19937_64 engine_;
};

// A device of kPeriods periods from z = 0: each pole (half period) its own amplitude factor and
// phase, joined by sin^2 blends between the poles' centres; beyond the first and last pole the
// field falls to 0 over half a pole (a field-free scan beyond), or, `endless`, goes on alike.
struct Device {
  std::vector<double> amplitude;  // per pole, with a pole of 0 (or 1) before and after
  std::vector<double> phase;
  double harmonic_share[3] = {0.0, 0.0, 0.0};  // of the 3rd, 5th, 7th
  bool harmonic_cosine = false;
  bool endless = false;

  double pole_center(std::size_t index) const {
    return (static_cast<double>(index) - 0.5) * 0.5 * kPeriod;  // index 0: the pole before
  }
  void envelope(double z, double& ampl, double& phserr) const {
    const double t = z / (0.5 * kPeriod) + 0.5;
    const double last = static_cast<double>(amplitude.size() - 1);
    const double below = std::clamp(std::floor(t), 0.0, last - 1.0);
    const double s = std::clamp(t - below, 0.0, 1.0);
    const double w = std::sin(0.5 * kPi * s) * std::sin(0.5 * kPi * s);
    const auto j = static_cast<std::size_t>(below);
    if (!endless && (t < 0.0 || t > last)) {
      ampl = 0.0;
      phserr = 0.0;
      return;
    }
    ampl = kPeak * (amplitude[j] * (1.0 - w) + amplitude[j + 1] * w);
    phserr = phase[j] * (1.0 - w) + phase[j + 1] * w;
  }
  double field(double z) const {
    double ampl = 0.0;
    double phserr = 0.0;
    envelope(z, ampl, phserr);
    const double theta = kWavenumber * z + phserr;
    double shape = std::sin(theta);
    for (int h = 0; h < 3; ++h) {
      const double order = 3.0 + 2.0 * h;
      shape +=
          harmonic_share[h] * (harmonic_cosine ? std::cos(order * theta) : std::sin(order * theta));
    }
    return ampl * shape;
  }
};

Device device(std::uint64_t seed, double amplitude_error, double phase_error, bool taper) {
  Device made;
  Random random(seed);
  const std::size_t poles = 2 * kPeriods;
  made.amplitude.assign(poles + 2, 1.0);
  made.phase.assign(poles + 2, 0.0);
  made.amplitude.front() = made.amplitude.back() = 0.0;
  for (std::size_t j = 1; j <= poles; ++j) {
    made.amplitude[j] = 1.0 + amplitude_error * random.normal();
    made.phase[j] = phase_error * random.normal();
  }
  made.phase.front() = made.phase[1];
  made.phase.back() = made.phase[poles];
  if (taper) {
    made.amplitude[1] *= 0.25;
    made.amplitude[2] *= 0.75;
    made.amplitude[poles] *= 0.25;
    made.amplitude[poles - 1] *= 0.75;
  }
  return made;
}

Device endless_device() {
  Device made = device(1, 0.0, 0.0, false);
  made.endless = true;
  std::fill(made.amplitude.begin(), made.amplitude.end(), 1.0);
  return made;
}

// Samples from `from` to `to` (both ends exact), `per_period` to a period, each inner one moved
// at random by up to 0.3 of the spacing; those within a gap left out.
struct Gap {
  double from;
  double to;
};
std::vector<double> positions(double from, double to, int per_period, std::uint64_t seed,
                              const std::vector<Gap>& gaps = {}) {
  const auto count = static_cast<std::int64_t>(std::llround((to - from) / (kPeriod / per_period)));
  const double spacing = (to - from) / static_cast<double>(count);
  Random random(seed);
  std::vector<double> z;
  for (std::int64_t i = 0; i <= count; ++i) {
    double at = from + static_cast<double>(i) * spacing;
    if (i > 0 && i < count) at += 0.3 * spacing * random.uniform();
    const bool in_gap = std::any_of(gaps.begin(), gaps.end(),
                                    [&](const Gap& gap) { return at > gap.from && at < gap.to; });
    if (!in_gap) z.push_back(at);
  }
  return z;
}

struct Scan {
  std::vector<double> z;
  std::vector<double> field;
};

Scan scan_of(const std::function<double(double)>& field, const std::vector<double>& z,
             double noise = 0.0, std::uint64_t seed = 5) {
  Scan scan;
  scan.z = z;
  Random random(seed);
  for (double at : z) scan.field.push_back(field(at) + noise * random.normal());
  return scan;
}

FieldGrid grid_at_zero(std::int32_t nper = kPeriods, std::int32_t npts = kPoints) {
  FieldGrid grid;
  grid.period = kPeriod;
  grid.nper = nper;
  grid.npts = npts;
  grid.z_start_given = true;
  grid.z_start = 0.0;
  return grid;
}

// --- the figures, from their definitions ------------------------------------------------------

struct Figures {
  double phase_error_deg = 0.0;
  double first_integral = 0.0;   // T m
  double second_integral = 0.0;  // T m^2
};

// The electron's motion through a field given on a dense even grid over [0, kLength] (cm):
// cumulative trapezoids (the grid is fine enough that their error is far below the bounds),
// the beam's direction the mean angle over [period, L - period], the poles the sign changes of
// the angle, refined linearly, the least-squares line of the phase over them taken off.
Figures figures_of(const std::vector<double>& z, const std::vector<double>& b, double b0) {
  const std::size_t n = z.size();
  std::vector<double> first(n, 0.0);
  std::vector<double> second(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const double dz = (z[i] - z[i - 1]) / 100.0;
    first[i] = first[i - 1] + 0.5 * (b[i] + b[i - 1]) * dz;
    second[i] = second[i - 1] + 0.5 * (first[i] + first[i - 1]) * dz;
  }
  double mean = 0.0;
  double span = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    if (z[i - 1] < kPeriod - 1e-9 || z[i] > kLength - kPeriod + 1e-9) continue;
    const double dz = z[i] - z[i - 1];
    mean += 0.5 * (first[i] + first[i - 1]) * dz;
    span += dz;
  }
  mean /= span;
  const double k = 0.93372904 * b0 * kPeriod;
  const double scale = 2.0 * kPi / (kPeriod / 100.0 * (1.0 + 0.5 * k * k));
  std::vector<double> angle(n);
  std::vector<double> phase(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) angle[i] = 586.679 * (first[i] - mean);
  for (std::size_t i = 1; i < n; ++i) {
    const double dz = (z[i] - z[i - 1]) / 100.0;
    phase[i] =
        phase[i - 1] + scale * 0.5 * (2.0 + angle[i] * angle[i] + angle[i - 1] * angle[i - 1]) * dz;
  }
  std::vector<double> pole_z;
  std::vector<double> pole_phase;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if ((angle[i] < 0.0) == (angle[i + 1] < 0.0)) continue;
    const double t = angle[i] / (angle[i] - angle[i + 1]);
    const double at = z[i] + t * (z[i + 1] - z[i]);
    if (at < kPeriod || at > kLength - kPeriod) continue;
    pole_z.push_back(at);
    pole_phase.push_back(phase[i] + t * (phase[i + 1] - phase[i]));
  }
  double mz = 0.0;
  double mp = 0.0;
  for (std::size_t i = 0; i < pole_z.size(); ++i) {
    mz += pole_z[i];
    mp += pole_phase[i];
  }
  mz /= static_cast<double>(pole_z.size());
  mp /= static_cast<double>(pole_z.size());
  double szz = 0.0;
  double szp = 0.0;
  for (std::size_t i = 0; i < pole_z.size(); ++i) {
    szz += (pole_z[i] - mz) * (pole_z[i] - mz);
    szp += (pole_z[i] - mz) * (pole_phase[i] - mp);
  }
  double squares = 0.0;
  for (std::size_t i = 0; i < pole_z.size(); ++i) {
    const double rest = pole_phase[i] - mp - szp / szz * (pole_z[i] - mz);
    squares += rest * rest;
  }
  Figures figures;
  figures.phase_error_deg = std::sqrt(squares / static_cast<double>(pole_z.size())) * 180.0 / kPi;
  figures.first_integral = first.back();
  figures.second_integral = second.back();
  return figures;
}

constexpr int kDensePerPeriod = 2000;

std::vector<double> dense_z() {
  std::vector<double> z;
  for (int i = 0; i <= kPeriods * kDensePerPeriod; ++i)
    z.push_back(i * kLength / (kPeriods * kDensePerPeriod));
  return z;
}

Figures field_figures(const Device& made) {
  const std::vector<double> z = dense_z();
  std::vector<double> b;
  for (double at : z) b.push_back(made.field(at));
  double b0 = 0.0;
  int interior = 0;
  for (int i = kPoints; i <= (kPeriods - 1) * kPoints; ++i) {
    double ampl = 0.0;
    double phserr = 0.0;
    made.envelope(i * kPeriod / kPoints, ampl, phserr);
    b0 += ampl;
    ++interior;
  }
  return figures_of(z, b, b0 / interior);
}

// The file's field: ampl and phserr linear between its points, B = ampl sin(k z + phserr).
Figures file_figures(const FieldFit& fit) {
  const std::vector<double> z = dense_z();
  std::vector<double> b;
  const double step = kPeriod / kPoints;
  for (double at : z) {
    const double position = at / step;
    const std::size_t below = std::min(static_cast<std::size_t>(position), fit.ampl.size() - 2);
    const double t = position - static_cast<double>(below);
    const double ampl = fit.ampl[below] * (1.0 - t) + fit.ampl[below + 1] * t;
    const double phserr = fit.phserr[below] * (1.0 - t) + fit.phserr[below + 1] * t;
    b.push_back(ampl * std::sin(kWavenumber * at + phserr));
  }
  double b0 = 0.0;
  int interior = 0;
  for (int i = kPoints; i <= (kPeriods - 1) * kPoints; ++i) {
    b0 += fit.ampl[static_cast<std::size_t>(i)];
    ++interior;
  }
  return figures_of(z, b, b0 / interior);
}

// --- single poles kept ---------------------------------------------------------------------

struct PoleCase {
  const char* name;
  std::uint64_t seed;
  double amplitude_error;
  double phase_error;
  bool taper;
  bool harmonics;
  double offset;  // tesla
  double slope;   // tesla per cm
};

// The device on a background offset + slope z, scanned with 32 jittered samples a period from
// `from` to `to`, fitted and summarised: its figures within the bounds of those of the
// electron's motion through the device's field itself.
void expect_figures_of_the_field(const Device& made, double offset, double slope, double from,
                                 double to, std::uint64_t seed) {
  const Scan scan = scan_of([&](double z) { return made.field(z) + offset + slope * z; },
                            positions(from, to, 32, seed));
  FieldFit fit;
  ASSERT_EQ(fieldphysics::fit_measured_field(scan.z, scan.field, grid_at_zero(), fit),
            FitFailure::kNone);
  const Figures field = field_figures(made);
  const Figures file = file_figures(fit);
  EXPECT_NEAR(file.phase_error_deg, field.phase_error_deg, 0.1 * field.phase_error_deg + 0.15);
  EXPECT_NEAR(file.first_integral, field.first_integral,
              0.1 * std::fabs(field.first_integral) + 5e-6);
  const double ideal_second = kPeak * (kLength / 100.0) / (2.0 * kPi / (kPeriod / 100.0));
  EXPECT_NEAR(file.second_integral, field.second_integral, 0.03 * ideal_second);
}

class FittedFileFigures : public testing::TestWithParam<PoleCase> {};

// Scanned from 1.5 periods before the device to 1.5 after, 32 jittered samples a period.
TEST_P(FittedFileFigures, FollowTheElectronThroughTheScannedField) {
  const PoleCase& c = GetParam();
  Device made = device(c.seed, c.amplitude_error, c.phase_error, c.taper);
  if (c.harmonics) {
    made.harmonic_share[0] = 0.03;
    made.harmonic_share[1] = 0.01;
  }
  expect_figures_of_the_field(made, c.offset, c.slope, -1.5 * kPeriod, kLength + 1.5 * kPeriod,
                              c.seed + 100);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FittedFileFigures,
    testing::Values(PoleCase{"PoleErrors", 1, 0.01, 0.02, false, false, 0.0, 0.0},
                    PoleCase{"PoleErrorsOtherSeed", 2, 0.01, 0.02, false, false, 0.0, 0.0},
                    PoleCase{"PoleErrorsTaperedEnds", 3, 0.01, 0.02, true, false, 0.0, 0.0},
                    PoleCase{"ErrorFreeTaperedEnds", 4, 0.0, 0.0, true, false, 0.0, 0.0},
                    PoleCase{"HarmonicsTaperedEnds", 5, 0.0, 0.0, true, true, 0.0, 0.0},
                    PoleCase{"PoleErrorsAndHarmonics", 6, 0.01, 0.02, true, true, 0.0, 0.0},
                    // A probe offset and a background changing over the scan, taken out
                    // without a pole's own error.
                    PoleCase{"PoleErrorsOnABackground", 1, 0.01, 0.02, true, false, 2e-3, 1e-4}),
    [](const testing::TestParamInfo<PoleCase>& param_info) { return param_info.param.name; });

// The scan's field-free margin shorter than a period: no window of one period is free of the
// device's field, and the background comes from the few samples beyond its ends (the device's
// field ends a quarter period before z = 0 and after z = L).
struct MarginCase {
  const char* name;
  std::uint64_t seed;
  double margin;  // periods of scan beyond the device's field at each end
  bool taper;
  double offset;  // tesla
  double slope;   // tesla per cm
};

class ShortFieldFreeMargins : public testing::TestWithParam<MarginCase> {};

TEST_P(ShortFieldFreeMargins, FiguresFollowTheElectronThroughTheScannedField) {
  const MarginCase& c = GetParam();
  const Device made = device(c.seed, 0.01, 0.02, c.taper);
  const double beyond = (0.25 + c.margin) * kPeriod;
  expect_figures_of_the_field(made, c.offset, c.slope, -beyond, kLength + beyond, c.seed + 200);
}

INSTANTIATE_TEST_SUITE_P(
    Margins, ShortFieldFreeMargins,
    testing::Values(MarginCase{"TenthOfAPeriod", 1, 0.1, false, 0.0, 0.0},
                    MarginCase{"ThreeTenths", 1, 0.3, false, 0.0, 0.0},
                    MarginCase{"SixTenths", 1, 0.6, false, 0.0, 0.0},
                    MarginCase{"TenthOtherSeed", 2, 0.1, false, 0.0, 0.0},
                    MarginCase{"ThreeTenthsOtherSeed", 2, 0.3, false, 0.0, 0.0},
                    MarginCase{"SixTenthsOtherSeed", 2, 0.6, false, 0.0, 0.0},
                    MarginCase{"ThreeTenthsTaperedEnds", 3, 0.3, true, 0.0, 0.0},
                    // An offset and a slope that the free samples at both ends show.
                    MarginCase{"ThreeTenthsOnABackground", 1, 0.3, false, 2e-3, 1e-4},
                    MarginCase{"TenthOnAnOffset", 2, 0.1, true, -3e-3, 0.0}),
    [](const testing::TestParamInfo<MarginCase>& param_info) { return param_info.param.name; });

// --- harmonics left out ------------------------------------------------------------------------

struct HarmonicCase {
  int per_period;
  bool cosine;
};

class HarmonicsLeftOut : public testing::TestWithParam<HarmonicCase> {};

// The 3rd, 5th and 7th harmonics, 4 % in all, on a field of constant amplitude and phase.
TEST_P(HarmonicsLeftOut, AmplAndPhaseOfTheFundamental) {
  const HarmonicCase& c = GetParam();
  Device made = endless_device();
  made.harmonic_share[0] = 0.02;
  made.harmonic_share[1] = 0.015;
  made.harmonic_share[2] = 0.005;
  made.harmonic_cosine = c.cosine;
  const Scan scan = scan_of([&](double z) { return made.field(z); },
                            positions(-kPeriod, kLength + kPeriod, c.per_period, 17));
  FieldFit fit;
  ASSERT_EQ(fieldphysics::fit_measured_field(scan.z, scan.field, grid_at_zero(), fit),
            FitFailure::kNone);
  for (std::size_t i = 0; i < fit.ampl.size(); ++i) {
    EXPECT_NEAR(fit.ampl[i], kPeak, 5e-3 * kPeak) << "point " << i;
    EXPECT_NEAR(fit.phserr[i], 0.0, 5e-3) << "point " << i;
  }
  // The shares come out as the field has them.
  EXPECT_NEAR(fit.harmonic_share[0], 0.02, 1e-3);
  EXPECT_NEAR(fit.harmonic_share[1], 0.015, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Samplings, HarmonicsLeftOut,
                         testing::Values(HarmonicCase{16, false}, HarmonicCase{16, true},
                                         HarmonicCase{32, false}, HarmonicCase{32, true},
                                         HarmonicCase{200, false}, HarmonicCase{200, true}));

// --- noise averaged ----------------------------------------------------------------------------

class NoiseAveraged : public testing::TestWithParam<int> {};

// Gaussian noise of 1 mT on a field of constant amplitude: over 20 scans, the rms scatter of
// ampl about its mean at each point, over all points, is at most 2 sigma sqrt(2 / n), and
// that of phserr at most that over ampl.
TEST_P(NoiseAveraged, ScatterWithinTwiceTheOnePeriodLeastSquares) {
  const int per_period = GetParam();
  const double sigma = 1e-3;
  const Device made = endless_device();
  constexpr int kScans = 20;
  const std::size_t points = kPeriods * kPoints + 1;
  std::vector<double> sum_ampl(points, 0.0), sum_ampl2(points, 0.0);
  std::vector<double> sum_phase(points, 0.0), sum_phase2(points, 0.0);
  for (int s = 0; s < kScans; ++s) {
    const Scan scan = scan_of(
        [&](double z) { return made.field(z); },
        positions(-kPeriod, kLength + kPeriod, per_period, 40 + static_cast<std::uint64_t>(s)),
        sigma, 90 + static_cast<std::uint64_t>(s));
    FieldFit fit;
    ASSERT_EQ(fieldphysics::fit_measured_field(scan.z, scan.field, grid_at_zero(), fit),
              FitFailure::kNone);
    for (std::size_t i = 0; i < points; ++i) {
      sum_ampl[i] += fit.ampl[i];
      sum_ampl2[i] += fit.ampl[i] * fit.ampl[i];
      sum_phase[i] += fit.phserr[i];
      sum_phase2[i] += fit.phserr[i] * fit.phserr[i];
    }
  }
  double ampl_squares = 0.0;
  double phase_squares = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    ampl_squares += sum_ampl2[i] / kScans - (sum_ampl[i] / kScans) * (sum_ampl[i] / kScans);
    phase_squares += sum_phase2[i] / kScans - (sum_phase[i] / kScans) * (sum_phase[i] / kScans);
  }
  const double bound = 2.0 * sigma * std::sqrt(2.0 / per_period);
  EXPECT_LT(std::sqrt(ampl_squares / points), bound);
  EXPECT_LT(std::sqrt(phase_squares / points), bound / kPeak);
}

INSTANTIATE_TEST_SUITE_P(Samplings, NoiseAveraged, testing::Values(10, 16, 32));

// --- its own simple forms ----------------------------------------------------------------------

struct SimpleCase {
  const char* name;
  int per_period;
  bool gaps;
  double ampl_at_zero;
  double ampl_slope;     // per cm
  double phase_at_zero;  // radians
  double phase_slope;    // radians per cm
  double offset;
  double offset_slope;
  double interior_bound;  // at points at least a period inside the scan
  double end_bound;
};

class SimpleForms : public testing::TestWithParam<SimpleCase> {};

// Scanned from a period before the grid to a period after; the gaps, of 0.4 period, at 20 and
// 40 cm.
TEST_P(SimpleForms, FittedAtEveryGridPoint) {
  const SimpleCase& c = GetParam();
  const auto ampl = [&](double z) { return c.ampl_at_zero + c.ampl_slope * z; };
  const auto phase = [&](double z) { return c.phase_at_zero + c.phase_slope * z; };
  std::vector<Gap> gaps;
  if (c.gaps) gaps = {{20.0, 20.0 + 0.4 * kPeriod}, {40.0, 40.0 + 0.4 * kPeriod}};
  const Scan scan = scan_of(
      [&](double z) {
        return ampl(z) * std::sin(kWavenumber * z + phase(z)) + c.offset + c.offset_slope * z;
      },
      positions(-kPeriod, kLength + kPeriod, c.per_period, 23, gaps));
  FieldFit fit;
  ASSERT_EQ(fieldphysics::fit_measured_field(scan.z, scan.field, grid_at_zero(), fit),
            FitFailure::kNone);
  for (std::size_t i = 0; i < fit.ampl.size(); ++i) {
    const double z = static_cast<double>(i) * kPeriod / kPoints;
    const bool inside = z >= scan.z.front() + kPeriod && z <= scan.z.back() - kPeriod;
    const double bound = inside ? c.interior_bound : c.end_bound;
    EXPECT_NEAR(fit.ampl[i] / ampl(z), 1.0, bound) << "point " << i;
    EXPECT_NEAR(fit.phserr[i], phase(z), bound) << "point " << i;
  }
}

constexpr double kSlowPhase = 2.0 * kPi / (100.0 * kPeriod);  // 2 pi over 100 periods

INSTANTIATE_TEST_SUITE_P(
    Fields, SimpleForms,
    testing::Values(
        SimpleCase{"Constant", 16, false, 0.85, 0.0, 0.3, 0.0, 0.0, 0.0, 1e-6, 1e-4},
        SimpleCase{"LinearAmplitude", 32, false, 0.5, 0.01, -0.2, 0.0, 0.0, 0.0, 1e-6, 1e-4},
        SimpleCase{"ConstantBackground", 16, false, 0.85, 0.0, 1.0, 0.0, 0.01, 0.0, 1e-6, 1e-4},
        SimpleCase{"LinearBackgroundAndAmplitude", 32, false, 0.5, 0.01, 1.0, 0.0, -0.02, 2e-4,
                   1e-6, 1e-4},
        SimpleCase{"GapsLinearAmplitudeAndBackground", 32, true, 0.5, 0.01, 2.0, 0.0, -0.02, 2e-4,
                   1e-6, 1e-4},
        SimpleCase{"GapsSixteenAPeriod", 16, true, 0.85, -0.005, -1.0, 0.0, 0.003, 0.0, 1e-6, 1e-4},
        SimpleCase{"TenAPeriod", 10, false, 0.85, 0.005, 0.5, 0.0, 0.01, -1e-4, 1e-6, 1e-4},
        // Scanned from a crest to a crest, 200 samples a period: the samples near the crests
        // are no field-free margin.
        SimpleCase{"CrestsAtTheScanEnds", 200, false, 0.85, 0.0, 0.5 * kPi, 0.0, 0.01, 0.0, 1e-6,
                   1e-4},
        SimpleCase{"SlowlyChangingPhase", 32, false, 0.85, 0.0, 0.0, kSlowPhase, 0.0, 0.0, 2e-3,
                   2e-3},
        SimpleCase{"SlowlyChangingPhaseWithGaps", 16, true, 0.85, 0.0, 0.0, kSlowPhase, 0.0, 0.0,
                   2e-3, 2e-3}),
    [](const testing::TestParamInfo<SimpleCase>& param_info) { return param_info.param.name; });

// --- refusals ------------------------------------------------------------------------------

// A period taken ten times too long (given in mm where cm is meant): the fit leaves most of the
// field, and is refused with the residual and the rms field.
TEST(FitRefusals, PeriodTenTimesTooLongLeavesMoreThanHalfTheField) {
  const Device made = endless_device();
  const Scan scan =
      scan_of([&](double z) { return made.field(z); }, positions(0.0, 10 * kLength, 32, 3));
  FieldGrid grid = grid_at_zero();
  grid.period = 10 * kPeriod;
  FieldFit fit;
  EXPECT_EQ(fieldphysics::fit_measured_field(scan.z, scan.field, grid, fit),
            FitFailure::kResidualTooLarge);
  EXPECT_GT(fit.residual_rms, 0.5 * fit.field_rms);
  EXPECT_NEAR(fit.field_rms, kPeak / std::sqrt(2.0), 0.01);
}

// The wrong column taken for the field: here the probe's temperature, nearly constant.
TEST(FitRefusals, AColumnThatIsNoFieldLeavesItAll) {
  const std::vector<double> z = positions(0.0, kLength, 32, 4);
  Random random(8);
  std::vector<double> temperature;
  for (std::size_t i = 0; i < z.size(); ++i) temperature.push_back(0.3 * random.uniform());
  FieldFit fit;
  EXPECT_EQ(fieldphysics::fit_measured_field(z, temperature, grid_at_zero(), fit),
            FitFailure::kResidualTooLarge);
}

// A field near the largest double: fitted on the field scaled to its largest magnitude, its
// values finite (or, where they would not be, refused).
TEST(FitRefusals, FieldNearTheLargestDoubleIsFittedFinitely) {
  for (double peak : {1e300, 0.9 * std::numeric_limits<double>::max()}) {
    const Scan scan = scan_of([&](double z) { return peak * std::sin(kWavenumber * z + 0.4); },
                              positions(-kPeriod, kLength + kPeriod, 32, 9));
    FieldFit fit;
    const FitFailure failure =
        fieldphysics::fit_measured_field(scan.z, scan.field, grid_at_zero(), fit);
    ASSERT_EQ(failure, FitFailure::kNone) << peak;
    for (std::size_t i = 0; i < fit.ampl.size(); ++i) {
      ASSERT_TRUE(std::isfinite(fit.ampl[i]) && std::isfinite(fit.phserr[i])) << peak;
      EXPECT_NEAR(fit.ampl[i] / peak, 1.0, 1e-9);
      EXPECT_NEAR(fit.phserr[i], 0.4, 1e-9);
    }
    EXPECT_TRUE(std::isfinite(fit.residual_rms) && std::isfinite(fit.field_rms));
  }
}

}  // namespace
