// The fit of a measured field onto the b-field grid: synthetic scans whose ampl and phase are
// known from the formula they were made by, checked at every grid point, and the failures
// with the z ranges they give.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <Eigen/QR>

#include "fieldphysics/measured_fit.h"
#include "support/columns.h"
#include "support/process.h"

namespace {

using fieldphysics::FieldFit;
using fieldphysics::FieldGrid;
using fieldphysics::FitFailure;
using fieldphysics::MeasuredField;
using test_support::kTwoPi;

FitFailure fit_measured_field(const MeasuredField& field, const FieldGrid& grid, FieldFit& fit) {
  return fieldphysics::fit_measured_field(field.z, field.field, grid, fit);
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kPeriod = 3.3;

// Uniform numbers in [-1, 1) from a fixed seed, the same with every standard library.
class Jitter {
 public:
  explicit Jitter(std::uint64_t seed) : engine_(seed) {}
  double next() { return static_cast<double>(engine_() >> 11) * 0x1p-52 - 1.0; }

 private:
  std::mt19937_64 engine_;
};

// Samples from `from` to `to` (both ends exact), `per_period` to a period, each inner one moved
// at random by up to `jitter` of the spacing.
std::vector<double> scan_positions(double from, double to, int per_period, double jitter,
                                   std::uint64_t seed = 7) {
  const double spacing = kPeriod / per_period;
  const auto count = static_cast<std::int64_t>(std::llround((to - from) / spacing));
  Jitter random(seed);
  std::vector<double> z;
  for (std::int64_t i = 0; i <= count; ++i) {
    double position = from + static_cast<double>(i) * (to - from) / static_cast<double>(count);
    if (i > 0 && i < count) position += jitter * spacing * random.next();
    z.push_back(position);
  }
  return z;
}

MeasuredField sampled(const std::vector<double>& z, const std::function<double(double)>& b) {
  MeasuredField field;
  field.z = z;
  for (double position : z) field.field.push_back(b(position));
  return field;
}

FieldGrid grid_from(double z_start, std::int32_t nper, std::int32_t npts) {
  FieldGrid grid;
  grid.period = kPeriod;
  grid.nper = nper;
  grid.npts = npts;
  grid.z_start_given = true;
  grid.z_start = z_start;
  return grid;
}

double grid_z(const FieldFit& fit, const FieldGrid& grid, std::size_t index) {
  return fit.z_start + static_cast<double>(index) * grid.period / grid.npts;
}

// --- exact fields: the fit's own form ---------------------------------------------------------

struct ExactCase {
  const char* name;
  double z_start;
  std::int32_t nper;
  std::int32_t npts;
  double envelope_at_zero;  // tesla
  double envelope_slope;    // tesla per cm
  double phase;             // radians
  double offset;            // tesla
  double offset_slope;      // tesla per cm
  int per_period = 32;      // samples
};

class ExactFieldFit : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactFieldFit, AmplAndPhaseAtEveryGridPoint) {
  const ExactCase& c = GetParam();
  const double wavenumber = kTwoPi / kPeriod;
  const auto envelope = [&](double z) { return c.envelope_at_zero + c.envelope_slope * z; };
  const auto b = [&](double z) {
    return envelope(z) * std::sin(wavenumber * (z - c.z_start) + c.phase) + c.offset +
           c.offset_slope * z;
  };
  const double grid_end = c.z_start + c.nper * kPeriod;
  const MeasuredField field = sampled(
      scan_positions(c.z_start - 0.5 * kPeriod, grid_end + 0.5 * kPeriod, c.per_period, 1.0 / 3),
      b);
  const FieldGrid grid = grid_from(c.z_start, c.nper, c.npts);
  FieldFit fit;
  ASSERT_EQ(fit_measured_field(field, grid, fit), FitFailure::kNone);
  EXPECT_EQ(fit.z_start, c.z_start);
  const std::size_t points = static_cast<std::size_t>(c.nper * c.npts + 1);
  ASSERT_EQ(fit.ampl.size(), points);
  ASSERT_EQ(fit.phserr.size(), points);
  double worst_ampl = 0.0;
  double worst_phase = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    const double expected = envelope(grid_z(fit, grid, i));
    worst_ampl = std::max(worst_ampl, std::fabs(fit.ampl[i] - expected) / expected);
    worst_phase = std::max(worst_phase, std::fabs(fit.phserr[i] - c.phase));
  }
  EXPECT_LT(worst_ampl, 1e-9);
  EXPECT_LT(worst_phase, 1e-9);
  // The field is the fit's own form: nothing is left over but the background, which counts as
  // left over. The rms field is that of the samples within half a step of the grid.
  const double half_step = 0.5 * kPeriod / c.npts;
  double squares = 0.0;
  double background_squares = 0.0;
  int counted = 0;
  for (std::size_t i = 0; i < field.z.size(); ++i) {
    if (field.z[i] < c.z_start - half_step || field.z[i] > grid_end + half_step) continue;
    squares += field.field[i] * field.field[i];
    const double background = c.offset + c.offset_slope * field.z[i];
    background_squares += background * background;
    ++counted;
  }
  EXPECT_NEAR(fit.residual_rms, std::sqrt(background_squares / counted), 1e-11);
  EXPECT_NEAR(fit.field_rms, std::sqrt(squares / counted), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExactFieldFit,
    testing::Values(
        // A pure sinusoid with a constant amplitude, phase and offset.
        ExactCase{"PureSinusoid", 0.0, 6, 20, 0.85, 0.0, 0.3, 1e-3, 0.0},
        // Near -pi, with an odd number of points and a grid away from 0.
        ExactCase{"PhaseNearMinusPi", -4.25, 5, 7, 1.2, 0.0, -3.1, -0.05, 0.0},
        // An envelope and an offset changing linearly along the whole scan.
        ExactCase{"LinearEnvelope", 1.5, 8, 20, 0.6, 0.015, 1.1, 2e-3, -1e-4},
        ExactCase{"FallingEnvelopeOnePointPerPeriod", 0.0, 8, 1, 1.0, -0.02, -0.7, 0.0, 3e-4},
        // Twice as many nodes as samples (10 a period, 20 points a period): the windows kept
        // from the first pass would hold more than the samples' tables, so every pass solves
        // them afresh.
        ExactCase{"SparseSamplesManyNodes", 0.5, 8, 20, 0.7, 0.01, -0.5, 1e-3, 2e-4, 10}),
    [](const testing::TestParamInfo<ExactCase>& param_info) { return param_info.param.name; });

// --- window sizes ----------------------------------------------------------------------------

// A scan whose density steps from 10 samples a period through 20 and 28 to 72 and back to 10:
// windows of every size within one grid, and every point is fitted exactly all the same.
TEST(FieldFitWindowSize, WindowsOfEverySizeAreFittedAlike) {
  const double wavenumber = kTwoPi / kPeriod;
  const double phase = -0.4;
  const auto envelope = [](double z) { return 0.7 + 0.01 * z; };
  const auto b = [&](double z) {
    return envelope(z) * std::sin(wavenumber * z + phase) + 0.02 - 1e-3 * z;
  };
  const int dense = 72;
  struct Stretch {
    double to;  // in periods
    int per_period;
  };
  const Stretch stretches[] = {{3, 10}, {6, 20}, {9, 28}, {12, dense}, {15.5, 10}};
  std::vector<double> z = {-0.5 * kPeriod};
  std::uint64_t seed = 7;
  for (const Stretch& stretch : stretches) {
    const std::vector<double> more =
        scan_positions(z.back(), stretch.to * kPeriod, stretch.per_period, 1.0 / 3, seed++);
    z.insert(z.end(), more.begin() + 1, more.end());
  }
  const FieldGrid grid = grid_from(0.0, 15, 20);
  FieldFit fit;
  ASSERT_EQ(fit_measured_field(sampled(z, b), grid, fit), FitFailure::kNone);
  ASSERT_EQ(fit.ampl.size(), 301u);
  std::vector<std::size_t> window_samples;
  for (std::size_t i = 0; i < fit.ampl.size(); ++i) {
    const double centre = grid_z(fit, grid, i);
    window_samples.push_back(
        static_cast<std::size_t>(std::count_if(z.begin(), z.end(), [&](double at) {
          return at >= centre - 0.5 * kPeriod && at <= centre + 0.5 * kPeriod;
        })));
    EXPECT_NEAR(fit.ampl[i], envelope(centre), 1e-9 * envelope(centre)) << "point " << i;
    EXPECT_NEAR(fit.phserr[i], phase, 1e-9) << "point " << i;
  }
  // Windows of every size were met.
  const auto met = [&](std::size_t least, std::size_t most) {
    return std::any_of(window_samples.begin(), window_samples.end(),
                       [&](std::size_t held) { return held >= least && held <= most; });
  };
  EXPECT_TRUE(met(8, 20));
  EXPECT_TRUE(met(21, 30));
  EXPECT_TRUE(met(60, z.size()));
  // Nothing is left over but the background 0.02 - 1e-3 z, which counts as left over.
  double squares = 0.0;
  int counted = 0;
  for (double at : z) {
    if (at < -0.5 * kPeriod / 20 || at > 49.5 + 0.5 * kPeriod / 20) continue;
    squares += (0.02 - 1e-3 * at) * (0.02 - 1e-3 * at);
    ++counted;
  }
  EXPECT_NEAR(fit.residual_rms, std::sqrt(squares / counted), 1e-11);
}

// --- weights -----------------------------------------------------------------------------------

// A field whose envelope curves within a period, sampled 192 times a period evenly and with a
// spacing that swings by a factor of four twice a period: weighted by their shares of z, the
// uneven samples give nearly the fit of the even ones (within 5e-3 here, the windows' sums
// being quadratures of their integrals). Counting each sample alike would not (off by 2e-2).
TEST(FieldFitWeights, UnevenSamplesGiveTheFitOfEvenOnes) {
  const double wavenumber = kTwoPi / kPeriod;
  const auto b = [&](double z) {
    return (0.8 + 0.3 * std::cos(kPi * z / kPeriod)) * std::sin(wavenumber * z + 0.3) + 0.05;
  };
  std::vector<double> even;
  std::vector<double> uneven;
  const double swing = 0.6;
  for (int k = 0; k <= 8 * 192; ++k) {
    const double at = -1.5 * kPeriod + k * kPeriod / 192;
    even.push_back(at);
    uneven.push_back(at + swing * kPeriod / (4 * kPi) * std::sin(4 * kPi * at / kPeriod));
  }
  const FieldGrid grid = grid_from(0.0, 5, 8);
  FieldFit even_fit;
  FieldFit uneven_fit;
  ASSERT_EQ(fit_measured_field(sampled(even, b), grid, even_fit), FitFailure::kNone);
  ASSERT_EQ(fit_measured_field(sampled(uneven, b), grid, uneven_fit), FitFailure::kNone);
  for (std::size_t i = 0; i < even_fit.ampl.size(); ++i) {
    EXPECT_NEAR(uneven_fit.ampl[i], even_fit.ampl[i], 1e-2 * even_fit.ampl[i]) << "point " << i;
    EXPECT_NEAR(uneven_fit.phserr[i], even_fit.phserr[i], 1e-2) << "point " << i;
  }
}

// --- a realistic field ---------------------------------------------------------------------

// An undulator from `magnet_from` over `nper` periods: peak 0.85 T with a slow amplitude error
// of 0.2 %, tapered from a quarter over the end poles (the first and last half period and the
// fringe beyond), smooth random phase errors of about 0.02 rad changing over 20 periods and
// more around a mean phase `phase`, and an offset of 1 mT.
struct Undulator {
  double magnet_from = 0.0;
  std::int32_t nper = 24;
  double phase = 0.0;
  double wavelengths[3] = {20.0, 27.0, 41.0};  // of the phase errors, in periods
  double phase_shares[3] = {};
  double phase_offsets[3] = {};
  double amplitude_offset = 0.0;

  Undulator(double from, std::int32_t periods, double mean_phase, std::uint64_t seed)
      : magnet_from(from), nper(periods), phase(mean_phase) {
    Jitter random(seed);
    for (int i = 0; i < 3; ++i) {
      phase_shares[i] = 0.012 * (1.0 + 0.3 * random.next());
      phase_offsets[i] = kPi * random.next();
    }
    amplitude_offset = kPi * random.next();
  }
  double magnet_to() const { return magnet_from + nper * kPeriod; }
  // 0 to 1 over a period centred on each end of the magnet.
  double ramp(double z) const {
    const double from_end = std::min(z - magnet_from, magnet_to() - z) / kPeriod + 0.5;
    const double t = std::clamp(from_end, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
  }
  double ampl(double z) const {
    const double error = 0.002 * std::sin(2 * kPi * z / (25 * kPeriod) + amplitude_offset);
    return 0.85 * (0.25 + 0.75 * ramp(z)) * (1.0 + error);
  }
  double phserr(double z) const {
    double error = 0.0;
    for (int i = 0; i < 3; ++i) {
      error += phase_shares[i] * std::sin(2 * kPi * (z - magnet_from) / (wavelengths[i] * kPeriod) +
                                          phase_offsets[i]);
    }
    return phase + error;
  }
  double field(double z) const {
    return ampl(z) * std::sin(kTwoPi / kPeriod * (z - magnet_from) + phserr(z)) + 1e-3;
  }
};

struct RealisticCase {
  const char* name;
  bool z_start_given;
  double mean_phase;
};

class RealisticFieldFit : public testing::TestWithParam<RealisticCase> {};

// The grid of 20 points a period over the magnet, its scan from half a period before to half a
// period after, 32 samples a period with jittered z. Where the grid is placed, the phase it
// gives is the field's phase moved with the origin: phserr(z) + k (z_start - magnet_from).
TEST_P(RealisticFieldFit, AmplAndPhaseBeyondTheEndPeriods) {
  const RealisticCase& c = GetParam();
  const Undulator undulator(2.0, 24, c.mean_phase, 11);
  const MeasuredField field =
      sampled(scan_positions(undulator.magnet_from - 0.5 * kPeriod,
                             undulator.magnet_to() + 0.5 * kPeriod, 32, 1.0 / 3),
              [&](double z) { return undulator.field(z); });
  FieldGrid grid = grid_from(undulator.magnet_from, undulator.nper, 20);
  grid.z_start_given = c.z_start_given;
  FieldFit fit;
  ASSERT_EQ(fit_measured_field(field, grid, fit), FitFailure::kNone);
  const std::size_t points = fit.ampl.size();
  ASSERT_EQ(points, static_cast<std::size_t>(undulator.nper * 20 + 1));
  EXPECT_GE(fit.z_start, field.z.front());
  EXPECT_LE(grid_z(fit, grid, points - 1), field.z.back());
  const double phase_moved = kTwoPi / kPeriod * (fit.z_start - undulator.magnet_from);
  double worst_ampl = 0.0;
  double worst_phase = 0.0;
  double phase_sum = 0.0;
  int interior = 0;
  for (std::size_t i = 21; i + 21 < points; ++i) {
    phase_sum += fit.phserr[i];
    ++interior;
  }
  for (std::size_t i = 21; i + 21 < points; ++i) {
    const double z = grid_z(fit, grid, i);
    // A placed grid is off the magnet by up to half a period: its points within a period of
    // the magnet's ends see the taper in their windows.
    if (z < undulator.magnet_from + kPeriod || z > undulator.magnet_to() - kPeriod) continue;
    worst_ampl = std::max(worst_ampl, std::fabs(fit.ampl[i] / undulator.ampl(z) - 1.0));
    const double expected = undulator.phserr(z) + phase_moved;
    worst_phase =
        std::max(worst_phase, std::fabs(std::remainder(fit.phserr[i] - expected, 2 * kPi)));
  }
  EXPECT_LT(worst_ampl, 1e-3);
  EXPECT_LT(worst_phase, 1e-3);
  if (!c.z_start_given) {
    EXPECT_LT(std::fabs(phase_sum / interior), 1e-3);
  }
  // What is left over is mostly the linear envelope against the taper's curvature.
  EXPECT_LT(fit.residual_rms, 1e-2 * fit.field_rms);
  // A sinusoid of 0.85 T, a little less at the tapered ends.
  EXPECT_NEAR(fit.field_rms, 0.85 / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Fields, RealisticFieldFit,
                         testing::Values(RealisticCase{"ZStartGiven", true, 0.4},
                                         RealisticCase{"PlacedBackward", false, 1.0},
                                         RealisticCase{"PlacedForward", false, -2.5}),
                         [](const testing::TestParamInfo<RealisticCase>& param_info) {
                           return param_info.param.name;
                         });

// A field whose period is 2 % longer than the grid's: its phase falls by 3.8 rad along the
// grid, through -pi, and stays continuous; whole turns are taken off so that its mean over the
// interior lies in (-pi, pi].
TEST(FieldFitPhase, UnwrappedAlongTheGrid) {
  const double wavenumber = kTwoPi / kPeriod;
  const double drift = -0.02 * wavenumber;  // radians per cm
  for (double start_phase : {-1.0, -2.0}) {
    const MeasuredField field =
        sampled(scan_positions(-0.5 * kPeriod, 30.5 * kPeriod, 32, 1.0 / 3),
                [&](double z) { return 0.85 * std::sin((wavenumber + drift) * z + start_phase); });
    const FieldGrid grid = grid_from(0.0, 30, 20);
    FieldFit fit;
    ASSERT_EQ(fit_measured_field(field, grid, fit), FitFailure::kNone);
    double mean = 0.0;
    for (std::size_t i = 21; i + 21 < fit.phserr.size(); ++i) {
      mean += start_phase + drift * grid_z(fit, grid, i);
    }
    mean /= static_cast<double>(fit.phserr.size() - 42);
    const double turns = mean - std::remainder(mean, 2 * kPi);
    double worst = 0.0;
    for (std::size_t i = 0; i < fit.phserr.size(); ++i) {
      const double expected = start_phase + drift * grid_z(fit, grid, i) - turns;
      worst = std::max(worst, std::fabs(fit.phserr[i] - expected));
    }
    EXPECT_LT(worst, 1e-3) << "starting at " << start_phase;
  }
}

// --- failures ----------------------------------------------------------------------------------

TEST(FieldFitFailures, GridLongerThanTheScanGivesBothRanges) {
  const MeasuredField field = sampled(scan_positions(0.0, 30.0, 32, 0.0),
                                      [](double z) { return std::sin(kTwoPi / kPeriod * z); });
  struct Case {
    bool z_start_given;
    double grid_from;
  };
  // Placed by default, the grid is centred on the scan.
  for (const Case& c : {Case{true, 0.0}, Case{false, -1.5}}) {
    FieldGrid grid = grid_from(0.0, 10, 20);
    grid.z_start_given = c.z_start_given;
    FieldFit fit;
    EXPECT_EQ(fit_measured_field(field, grid, fit), FitFailure::kGridOutsideScan);
    EXPECT_NEAR(fit.range_from, c.grid_from, 1e-12);
    EXPECT_NEAR(fit.range_to, c.grid_from + 33.0, 1e-12);
    EXPECT_EQ(fit.scan_from, 0.0);
    EXPECT_EQ(fit.scan_to, 30.0);
  }
}

TEST(FieldFitFailures, GridEndWithinAMillionthOfAStepOfTheScanEnd) {
  struct Case {
    double scan_to;
    bool holds_grid;
  };
  const double step = kPeriod / 20;
  for (const Case& c : {Case{32.99999999999999, true}, Case{33.0 - 0.5e-6 * step, true},
                        Case{33.0 - 3e-6 * step, false}}) {
    std::vector<double> z = scan_positions(0.0, 33.0, 32, 0.0);
    z.back() = c.scan_to;
    const MeasuredField field =
        sampled(z, [](double at) { return std::sin(kTwoPi / kPeriod * at); });
    for (bool z_start_given : {true, false}) {
      FieldGrid grid = grid_from(0.0, 10, 20);
      grid.z_start_given = z_start_given;
      FieldFit fit;
      EXPECT_EQ(fit_measured_field(field, grid, fit) == FitFailure::kNone, c.holds_grid)
          << "scan to " << c.scan_to << (z_start_given ? ", z_start given" : ", grid placed");
    }
  }
}

TEST(FieldFitFailures, TooFewSamplesInAPeriodGivesTheWindow) {
  // 32 samples a period, but only 5 in [10, 15].
  std::vector<double> z;
  for (double at : scan_positions(0.0, 33.0, 32, 0.3)) {
    if (at < 10.0 || at > 15.0) z.push_back(at);
  }
  for (int i = 0; i < 8; ++i) z.push_back(10.0 + 5.0 * (i + 0.5) / 8);
  std::sort(z.begin(), z.end());
  const MeasuredField field = sampled(z, [](double at) { return std::sin(kTwoPi / kPeriod * at); });
  const FieldGrid grid = grid_from(0.0, 10, 20);
  // The first grid point whose period around it holds fewer than 8 samples.
  double window_from = 0.0;
  for (int i = 0; i <= 200; ++i) {
    const double centre = i * kPeriod / 20;
    const auto held = std::count_if(z.begin(), z.end(), [&](double at) {
      return at >= centre - 0.5 * kPeriod && at <= centre + 0.5 * kPeriod;
    });
    if (held < 8) {
      window_from = centre - 0.5 * kPeriod;
      break;
    }
  }
  ASSERT_GT(window_from, 5.0);
  FieldFit fit;
  EXPECT_EQ(fit_measured_field(field, grid, fit), FitFailure::kTooFewSamples);
  EXPECT_NEAR(fit.range_from, window_from, 1e-12);
  EXPECT_NEAR(fit.range_to, window_from + kPeriod, 1e-12);
}

TEST(FieldFitFailures, SamplesBunchedAtFewPlacesAreASingularFit) {
  // A probe that stood at three places and logged ten readings at each while creeping by
  // 10 nm: 30 samples, but a period's window sees only two places.
  std::vector<double> z;
  for (double place : {0.0, kPeriod, 2 * kPeriod}) {
    for (int i = 0; i < 10; ++i) z.push_back(place + 1e-6 * i);
  }
  const MeasuredField field =
      sampled(z, [](double at) { return std::sin(kTwoPi / kPeriod * at) + 0.1; });
  const FieldGrid grid = grid_from(0.0, 2, 4);
  FieldFit fit;
  EXPECT_EQ(fit_measured_field(field, grid, fit), FitFailure::kSingularFit);
  // The first point's window, moved inward to start at the scan.
  EXPECT_EQ(fit.range_from, 0.0);
  EXPECT_NEAR(fit.range_to, kPeriod, 1e-12);
}

// --- threads -------------------------------------------------------------------------------------

// The fit's node solves split over threads: every count gives the bits of the fit on one
// thread, the failures too (the first failing window of all, whichever thread met it).
bool same_bits(double first, double second) {
  return std::memcmp(&first, &second, sizeof first) == 0;
}

struct ThreadsCase {
  const char* name;
  MeasuredField field;
  FieldGrid grid;
  FitFailure failure;
};

std::vector<ThreadsCase> threads_cases() {
  const auto undulator = [](double at) {
    return (0.8 + 0.01 * at) * std::sin(kTwoPi / kPeriod * at + 0.02 * at * at / kPeriod) +
           0.05 * std::sin(3.0 * kTwoPi / kPeriod * at) + 0.002 + 1e-4 * at;
  };
  std::vector<ThreadsCase> cases;
  // Samples missing over a fifth of a period at 30 cm: the windows there hold fewer.
  std::vector<double> gapped;
  for (double at : scan_positions(0.0, 70.0, 32, 0.3)) {
    if (at < 30.0 || at > 30.0 + 0.2 * kPeriod) gapped.push_back(at);
  }
  cases.push_back({"gap", sampled(gapped, undulator), grid_from(3.3, 18, 20), FitFailure::kNone});
  FieldGrid placed = grid_from(0.0, 17, 20);
  placed.z_start_given = false;
  cases.push_back({"grid_placed", sampled(scan_positions(0.0, 66.0, 40, 0.4, 11), undulator),
                   placed, FitFailure::kNone});
  cases.push_back({"few_nodes", sampled(scan_positions(0.0, 4.0, 16, 0.2), undulator),
                   grid_from(0.2, 1, 4), FitFailure::kNone});
  // A stretch of 5 samples in [40, 47]: the first of its windows fails the fit.
  std::vector<double> thin;
  for (double at : scan_positions(0.0, 70.0, 32, 0.3)) {
    if (at < 40.0 || at > 47.0) thin.push_back(at);
  }
  for (int i = 0; i < 5; ++i) thin.push_back(40.0 + 7.0 * (i + 0.5) / 5);
  std::sort(thin.begin(), thin.end());
  cases.push_back({"too_few_samples", sampled(thin, undulator), grid_from(3.3, 18, 20),
                   FitFailure::kTooFewSamples});
  return cases;
}

TEST(FieldFitThreads, EveryThreadCountGivesTheSameBits) {
  for (const ThreadsCase& c : threads_cases()) {
    SCOPED_TRACE(c.name);
    FieldGrid grid = c.grid;
    grid.threads = 1;
    FieldFit alone;
    ASSERT_EQ(fit_measured_field(c.field, grid, alone), c.failure);
    if (c.failure == FitFailure::kNone) {
      ASSERT_EQ(alone.ampl.size(), alone.phserr.size());
    }
    for (const std::int32_t threads : {2, 3, 4, 7, 0, 300}) {
      SCOPED_TRACE(threads);
      grid.threads = threads;
      FieldFit split;
      ASSERT_EQ(fit_measured_field(c.field, grid, split), c.failure);
      EXPECT_TRUE(same_bits(split.range_from, alone.range_from));
      EXPECT_TRUE(same_bits(split.range_to, alone.range_to));
      EXPECT_TRUE(same_bits(split.z_start, alone.z_start));
      EXPECT_TRUE(same_bits(split.residual_rms, alone.residual_rms));
      for (std::size_t h = 0; h < alone.harmonic_share.size(); ++h)
        EXPECT_TRUE(same_bits(split.harmonic_share[h], alone.harmonic_share[h])) << h;
      ASSERT_EQ(split.ampl.size(), alone.ampl.size());
      ASSERT_EQ(split.phserr.size(), alone.phserr.size());
      std::size_t differing = 0;
      for (std::size_t i = 0; i < alone.ampl.size(); ++i) {
        differing += same_bits(split.ampl[i], alone.ampl[i]) ? 0u : 1u;
        differing += same_bits(split.phserr[i], alone.phserr[i]) ? 0u : 1u;
      }
      EXPECT_EQ(differing, 0u);
    }
  }
}

// --- memory for the windows' maps ----------------------------------------------------------

// The fit keeps each window's map from its first pass for the others where memory allows it (an
// array new that may refuse). Refused, here by this program's own such new, every pass solves its
// windows afresh: the fit succeeds all the same, to the same values but for rounding.
std::atomic<bool> refuse_nothrow_arrays{false};
std::atomic<int> refused_arrays{0};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  if (refuse_nothrow_arrays.load()) {
    refused_arrays.fetch_add(1);
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

TEST(FieldFitMemory, WindowMapsRefusedEveryPassSolvesAfresh) {
  for (const ThreadsCase& c : threads_cases()) {
    if (c.failure != FitFailure::kNone) continue;
    SCOPED_TRACE(c.name);
    FieldFit kept;
    ASSERT_EQ(fit_measured_field(c.field, c.grid, kept), FitFailure::kNone);
    refused_arrays.store(0);
    refuse_nothrow_arrays.store(true);
    FieldFit afresh;
    const FitFailure failure = fit_measured_field(c.field, c.grid, afresh);
    refuse_nothrow_arrays.store(false);
    ASSERT_EQ(failure, FitFailure::kNone);
    EXPECT_GT(refused_arrays.load(), 0);
    EXPECT_EQ(afresh.z_start, kept.z_start);
    ASSERT_EQ(afresh.ampl.size(), kept.ampl.size());
    ASSERT_EQ(afresh.phserr.size(), kept.phserr.size());
    for (std::size_t i = 0; i < kept.ampl.size(); ++i) {
      EXPECT_NEAR(afresh.ampl[i], kept.ampl[i], 1e-12 * kept.ampl[i]) << "point " << i;
      EXPECT_NEAR(afresh.phserr[i], kept.phserr[i], 1e-12) << "point " << i;
    }
    EXPECT_NEAR(afresh.residual_rms, kept.residual_rms, 1e-12 * kept.field_rms);
    EXPECT_EQ(afresh.field_rms, kept.field_rms);
  }
}

// The library's own failures: z and B of different sizes, and a grid of more points than
// memory can index (nper * npts + 1 near 4.6e18 over a scan as long as it), are statuses, not
// an exception out of the library; nothing of a fit is left.
TEST(FieldFitFailures, UnequalSamplesAndAGridBeyondMemoryAreStatuses) {
  const std::vector<double> z = {0.0, 1.0, 2.0};
  const std::vector<double> b = {0.0, 1.0};
  FieldGrid grid;
  grid.period = 1.0;
  grid.nper = 1;
  grid.npts = 1;
  grid.z_start_given = true;
  FieldFit fit;
  fit.ampl = {1.0};
  EXPECT_EQ(fieldphysics::fit_measured_field(z, b, grid, fit), FitFailure::kUnequalSamples);
  EXPECT_EQ(fit.failure, FitFailure::kUnequalSamples);
  EXPECT_TRUE(fit.ampl.empty());

  if (test_support::built_with_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a size beyond its own limit";
  }
  const std::vector<double> long_z = {0.0, 1.0e9, 2.0e9, 3.0e9};
  const std::vector<double> long_b = {0.0, 1.0, 0.0, -1.0};
  grid.nper = 2147483647;
  grid.npts = 2147483647;  // a step of 1 / npts cm: the grid is 2.1e9 cm long
  EXPECT_EQ(fieldphysics::fit_measured_field(long_z, long_b, grid, fit), FitFailure::kOutOfMemory);
  EXPECT_EQ(fit.failure, FitFailure::kOutOfMemory);
  EXPECT_TRUE(fit.ampl.empty());
  EXPECT_TRUE(fit.phserr.empty());
}

}  // namespace
