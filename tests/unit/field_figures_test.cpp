// The physics library's figures, poles and grid on their own: files whose figures have closed
// forms worked out here (in long double) from the physics, apart from the library's sums, and
// the statuses of columns it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fieldphysics/figures.h"
#include "fieldphysics/grid.h"
#include "fieldphysics/poles.h"

namespace {

using fieldphysics::Figure;
using fieldphysics::FiguresStatus;
using fieldphysics::FigureType;
using Real = long double;
constexpr Real kPi = std::numbers::pi_v<Real>;
// The simulation code's 2 pi, eight digits, against which the files' phserr is a phase.
constexpr double kFileTwoPi = 6.2831853;

// The physics, from CODATA: K per tesla and cm is e / (2 pi m_e c) times 1 cm, and gamma times
// the angle of a field integral of 1 T m is e / (m_e c).
constexpr Real kElectronCharge = 1.602176634e-19L;                                       // C
constexpr Real kElectronMass = 9.1093837015e-31L;                                        // kg
constexpr Real kSpeedOfLight = 299792458.0L;                                             // m/s
constexpr Real kChargeOverMomentum = kElectronCharge / (kElectronMass * kSpeedOfLight);  // 1/(T m)

const Figure* find_figure(const std::vector<Figure>& figures, const std::string& name) {
  for (const Figure& figure : figures)
    if (name == figure.name) return &figure;
  return nullptr;
}

double real_of(const std::vector<Figure>& figures, const std::string& name) {
  const Figure* figure = find_figure(figures, name);
  EXPECT_NE(figure, nullptr) << name;
  if (figure == nullptr) return std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(figure->type, FigureType::kReal) << name;
  return figure->real;
}

std::int64_t count_of(const std::vector<Figure>& figures, const std::string& name) {
  const Figure* figure = find_figure(figures, name);
  EXPECT_NE(figure, nullptr) << name;
  if (figure == nullptr) return -1;
  EXPECT_EQ(figure->type, FigureType::kCount) << name;
  return figure->count;
}

std::vector<std::string> names_of(const std::vector<Figure>& figures) {
  std::vector<std::string> names;
  for (const Figure& figure : figures) names.emplace_back(figure.name);
  return names;
}

// A case's name as the test's: every case table has a `name`.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

void expect_relative(double value, Real expected, Real share, const char* what) {
  EXPECT_LE(std::fabs(static_cast<Real>(value) - expected), share * std::fabs(expected))
      << what << ": " << value << " against " << static_cast<double>(expected);
}

TEST(GridFormulas, ThePhaseConstantIsTheRecordFormatsAndZIsComputedPerPoint) {
  // The double nearest 6.2831853.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fieldphysics::kFieldPhaseConstant), 0x401921FB53C8D4F1u);
  EXPECT_NE(fieldphysics::kFieldPhaseConstant, 2.0 * std::numbers::pi);
  EXPECT_EQ(fieldphysics::grid_point_count(3, 4), 13);
  EXPECT_EQ(fieldphysics::grid_point_count(0, 4), 1);
  EXPECT_EQ(fieldphysics::grid_point_count(65536, 65536), 4294967297);  // past 32 bits
  // z = index * step, never a running sum of steps.
  const double step = fieldphysics::point_step(3.3, 33);
  EXPECT_EQ(step, 3.3 / 33.0);
  EXPECT_EQ(fieldphysics::point_z(30, step), 30.0 * (3.3 / 33.0));
  // The total column: a quarter of the format's period from z = 0 is a crest short of pi/2
  // by (2 pi - kFileTwoPi) / 4.
  const double k = fieldphysics::axis_wavenumber(2.0);
  const Real angle = static_cast<Real>(kFileTwoPi) / 2.0L * 0.5L + 0.25L;
  EXPECT_NEAR(fieldphysics::axis_field(k, 0.5, 0.8, 0.25),
              static_cast<double>(0.8L * std::sin(angle)), 1e-16);
}

// ---- b-field files ----

// A b-field file whose field on the axis is `field_tesla` at every point: phserr undoes the
// axis phase, so that sin(k z + phserr) is 1 to the last bit.
struct ConstantField {
  fieldphysics::GridCounts counts;
  double field_tesla;
  std::vector<double> ampl;
  std::vector<double> phserr;
};

ConstantField constant_field(double period, std::int32_t nper, std::int32_t npts, double b) {
  ConstantField file{{period, nper, npts}, b, {}, {}};
  const double k = static_cast<double>(static_cast<Real>(kFileTwoPi) / period);
  const auto count = static_cast<std::size_t>(nper) * static_cast<std::size_t>(npts) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double z = static_cast<double>(i) * (period / npts);
    file.ampl.push_back(b);
    file.phserr.push_back(std::numbers::pi / 2 - k * z);
  }
  return file;
}

std::vector<Figure> bfield_figures_of(const ConstantField& file) {
  fieldphysics::BFieldColumnsView view;
  view.counts = file.counts;
  view.bmin = 0.25;
  view.ampl = file.ampl;
  view.phserr = file.phserr;
  std::vector<Figure> figures;
  EXPECT_EQ(fieldphysics::bfield_figures(view, figures), FiguresStatus::kDone);
  return figures;
}

struct ConstantFieldCase {
  const char* name;
  double period;
  std::int32_t nper;
  std::int32_t npts;
  double field;
};

class BFieldFigures : public ::testing::TestWithParam<ConstantFieldCase> {};

// A constant field B over L: integrals B L and B L^2 / 2 (a trapezoid is exact for lines), its
// peak B, its undulator parameter e B period / (2 pi m_e c); phserr a line in z, whose standard
// deviation over n interior points spaced d apart is d sqrt((n^2 - 1) / 12); the angle a line
// through 0 at L / 2, one pole, too few for a phase error.
TEST_P(BFieldFigures, ConstantFieldHasItsClosedForms) {
  const ConstantFieldCase& c = GetParam();
  const ConstantField file = constant_field(c.period, c.nper, c.npts, c.field);
  const std::vector<Figure> figures = bfield_figures_of(file);
  EXPECT_EQ(names_of(figures),
            (std::vector<std::string>{
                "points", "period_cm", "nper", "npts", "length_cm", "bmin_T", "peak_field_T",
                "b0_T", "k", "first_integral_Tm", "second_integral_Tm2", "phserr_rms_rad",
                "phase_error_rms_deg", "intensity_h1", "intensity_h3", "intensity_h5"}));
  const Real length_m = static_cast<Real>(c.nper) * c.period / 100.0L;
  EXPECT_EQ(count_of(figures, "points"), std::int64_t{c.nper} * c.npts + 1);
  EXPECT_EQ(count_of(figures, "nper"), c.nper);
  EXPECT_EQ(count_of(figures, "npts"), c.npts);
  EXPECT_EQ(real_of(figures, "period_cm"), c.period);
  expect_relative(real_of(figures, "length_cm"), length_m * 100.0L, 1e-15L, "length_cm");
  EXPECT_EQ(real_of(figures, "bmin_T"), 0.25);  // the header's, not worked out
  EXPECT_EQ(real_of(figures, "peak_field_T"), std::fabs(c.field));
  EXPECT_EQ(real_of(figures, "b0_T"), c.field);
  const Real k = kChargeOverMomentum * c.field * (c.period / 100.0L) / (2.0L * kPi);
  expect_relative(real_of(figures, "k"), k, 1e-7L, "k");
  expect_relative(real_of(figures, "first_integral_Tm"), c.field * length_m, 1e-12L, "first");
  expect_relative(real_of(figures, "second_integral_Tm2"), c.field * length_m * length_m / 2.0L,
                  1e-12L, "second");
  // The interior: points npts ... (nper - 1) npts, or all of them when nper < 3.
  const Real points = c.nper < 3 ? static_cast<Real>(c.nper) * c.npts + 1
                                 : static_cast<Real>(c.nper - 2) * c.npts + 1;
  const Real spacing = static_cast<Real>(kFileTwoPi) / c.npts;  // of phserr, radians
  expect_relative(real_of(figures, "phserr_rms_rad"),
                  spacing * std::sqrt((points * points - 1.0L) / 12.0L), 1e-9L, "phserr_rms");
  EXPECT_TRUE(std::isnan(real_of(figures, "phase_error_rms_deg")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BFieldFigures,
                         ::testing::Values(ConstantFieldCase{"Short", 3.3, 2, 8, 0.5},
                                           ConstantFieldCase{"Long", 2.8, 40, 20, 1.25},
                                           ConstantFieldCase{"Negative", 5.0, 7, 33, -0.75}),
                         case_name<ConstantFieldCase>);

// A file of no points (nper * npts + 1 <= 0): its counts are told, every real that needs a
// point is NaN.
TEST(BFieldFiguresEdges, NoPointsGiveNaNFigures) {
  fieldphysics::BFieldColumnsView view;
  view.counts = {3.3, -1, 4};
  view.bmin = 1.0e30;
  std::vector<Figure> figures;
  ASSERT_EQ(fieldphysics::bfield_figures(view, figures), FiguresStatus::kDone);
  EXPECT_EQ(count_of(figures, "points"), -3);
  for (const char* name : {"peak_field_T", "b0_T", "k", "first_integral_Tm", "second_integral_Tm2",
                           "phserr_rms_rad", "phase_error_rms_deg"}) {
    EXPECT_TRUE(std::isnan(real_of(figures, name))) << name;
  }
}

TEST(BFieldFiguresEdges, UnequalColumnsAreRefusedAndTheFiguresKept) {
  const std::vector<double> ampl(9, 1.0);
  const std::vector<double> phserr(8, 0.0);
  fieldphysics::BFieldColumnsView view;
  view.counts = {3.3, 2, 4};
  view.ampl = ampl;
  view.phserr = phserr;
  std::vector<Figure> figures = {{.name = "kind", .type = FigureType::kWord, .word = "b-field"}};
  EXPECT_EQ(fieldphysics::bfield_figures(view, figures), FiguresStatus::kUnequalColumns);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_STREQ(figures[0].name, "kind");
  // Appended after what the caller put first.
  view.phserr = std::span<const double>(ampl).first(9);
  ASSERT_EQ(fieldphysics::bfield_figures(view, figures), FiguresStatus::kDone);
  ASSERT_GT(figures.size(), 1u);
  EXPECT_STREQ(figures[0].name, "kind");
  EXPECT_STREQ(figures[1].name, "points");
}

// ---- trajectory files ----

// A trajectory whose angle is 0 at every even point (a pole there, at the point itself) and
// whose optical phase at point i is slope z_i + error_i: the rms phase error is that of the
// errors at the interior poles about their own least-squares line, in degrees.
struct TrajectoryCase {
  const char* name;
  std::int32_t nper;
  std::int32_t npts;  // even
  double error;       // radians: + at one pole, - at the next, 0 between
  double gamma = 1000.0;
  double phase_slope = 0.02;  // radians per cm: the phase's growth along z
};

class TrajectoryFigures : public ::testing::TestWithParam<TrajectoryCase> {};

TEST_P(TrajectoryFigures, PolesAtPointsGiveTheirPhaseErrors) {
  const TrajectoryCase& c = GetParam();
  constexpr double kPeriod = 3.3;
  const double gamma = c.gamma;
  constexpr double kUndulatorK = 1.5;
  // The undulator's wavelength: lambda_u (1 + K^2 / 2) / (2 gamma^2).
  const Real wavelength_cm =
      kPeriod * (1.0L + kUndulatorK * kUndulatorK / 2.0L) / (2.0L * gamma * gamma);
  const auto count = static_cast<std::size_t>(c.nper) * static_cast<std::size_t>(c.npts) + 1;
  const double step = kPeriod / c.npts;
  std::vector<double> ct(count), x(count), betax(count);
  std::vector<Real> pole_z, pole_phase;
  // The interior's ends compared as the grid's doubles are, so that a pole at an end counts.
  const double interior_to = static_cast<double>(c.nper) * kPeriod - kPeriod;
  for (std::size_t i = 0; i < count; ++i) {
    const double grid_z = static_cast<double>(i) * step;
    const Real z = grid_z;
    const bool pole = i % 2 == 0;
    const Real error = pole ? ((i / 2) % 2 == 0 ? c.error : -c.error) : 0.0L;
    const Real phase = static_cast<Real>(c.phase_slope) * z + error;
    ct[i] = static_cast<double>(z + wavelength_cm * phase / (2.0L * kPi));
    x[i] = 1e-4 * std::sin(static_cast<double>(i)) - (i == count / 2 ? 3e-3 : 0.0);
    betax[i] = pole ? 0.0 : ((i / 2) % 2 == 0 ? 1e-3 : -1e-3);
    if (pole && grid_z >= kPeriod && grid_z <= interior_to) {
      pole_z.push_back(z);
      pole_phase.push_back(phase);
    }
  }
  // The least-squares line of the interior poles' phases, by the normal equations.
  const auto n = static_cast<Real>(pole_z.size());
  Real sz = 0, sp = 0, szz = 0, szp = 0;
  for (std::size_t j = 0; j < pole_z.size(); ++j) {
    sz += pole_z[j];
    sp += pole_phase[j];
    szz += pole_z[j] * pole_z[j];
    szp += pole_z[j] * pole_phase[j];
  }
  const Real slope = (n * szp - sz * sp) / (n * szz - sz * sz);
  const Real intercept = (sp - slope * sz) / n;
  Real squares = 0;
  for (std::size_t j = 0; j < pole_z.size(); ++j) {
    const Real left = pole_phase[j] - (intercept + slope * pole_z[j]);
    squares += left * left;
  }
  const Real rms_deg = std::sqrt(squares / n) * 180.0L / kPi;

  fieldphysics::TrajectoryColumnsView view;
  view.counts = {kPeriod, c.nper, c.npts};
  view.lorentz_factor = gamma;
  view.undulator_k = kUndulatorK;
  view.ct = ct;
  view.x = x;
  view.betax = betax;
  std::vector<Figure> figures;
  ASSERT_EQ(fieldphysics::trajectory_figures(view, figures), FiguresStatus::kDone);
  EXPECT_EQ(names_of(figures),
            (std::vector<std::string>{"points", "period_cm", "nper", "npts", "length_cm",
                                      "lorentz_factor", "undulator_k", "wavelength_nm", "x_exit_cm",
                                      "betax_exit", "x_max_cm", "phase_error_rms_deg",
                                      "intensity_h1", "intensity_h3", "intensity_h5"}));
  EXPECT_EQ(count_of(figures, "points"), static_cast<std::int64_t>(count));
  EXPECT_EQ(real_of(figures, "lorentz_factor"), gamma);
  EXPECT_EQ(real_of(figures, "undulator_k"), kUndulatorK);
  expect_relative(real_of(figures, "wavelength_nm"), wavelength_cm * 1e7L, 1e-14L, "wavelength");
  EXPECT_EQ(real_of(figures, "x_exit_cm"), x.back());
  EXPECT_EQ(real_of(figures, "betax_exit"), betax.back());
  EXPECT_EQ(real_of(figures, "x_max_cm"), std::fabs(x[count / 2]));
  // The phases pass through ct - z, which loses digits against z: 1e-4 of the error.
  expect_relative(real_of(figures, "phase_error_rms_deg"), rms_deg, 1e-4L, "phase error");
  EXPECT_GT(rms_deg, 0.5L * c.error * 180.0L / kPi);  // the errors are not lost in the line
}

INSTANTIATE_TEST_SUITE_P(Cases, TrajectoryFigures,
                         ::testing::Values(TrajectoryCase{"FewPeriods", 4, 4, 0.05},
                                           TrajectoryCase{"ManyPeriods", 30, 8, 0.01},
                                           TrajectoryCase{"LargeErrors", 12, 6, 0.4},
                                           // Poles of several of the sums' chunks, their phase
                                           // some 3e4 radians: the chunks' merge loses nothing.
                                           TrajectoryCase{"ThousandsOfPoles", 5000, 4, 0.02, 10.0,
                                                          1.9}),
                         case_name<TrajectoryCase>);

TEST(TrajectoryFiguresEdges, UnequalColumnsAreRefused) {
  const std::vector<double> five(5, 0.5);
  const std::vector<double> four(4, 0.5);
  fieldphysics::TrajectoryColumnsView view;
  view.counts = {3.3, 1, 4};
  view.ct = five;
  view.x = five;
  view.betax = four;
  std::vector<Figure> figures;
  EXPECT_EQ(fieldphysics::trajectory_figures(view, figures), FiguresStatus::kUnequalColumns);
  EXPECT_TRUE(figures.empty());
  view.betax = five;
  view.x = four;
  EXPECT_EQ(fieldphysics::trajectory_figures(view, figures), FiguresStatus::kUnequalColumns);
  EXPECT_TRUE(figures.empty());
}

// ---- poles ----

struct PoleCase {
  const char* name;
  std::vector<double> angle;
  std::vector<double> pole_z;  // z = 10 * index, phase = 2 * z
};

class FindPoles : public ::testing::TestWithParam<PoleCase> {};

TEST_P(FindPoles, ZeroesAndSignChangesInterpolated) {
  const PoleCase& c = GetParam();
  std::vector<double> z, phase;
  for (std::size_t i = 0; i < c.angle.size(); ++i) {
    z.push_back(10.0 * static_cast<double>(i));
    phase.push_back(20.0 * static_cast<double>(i));
  }
  std::vector<fieldphysics::Pole> poles = {{-1.0, -1.0}};  // replaced
  ASSERT_TRUE(fieldphysics::find_poles(z, c.angle, phase, poles));
  ASSERT_EQ(poles.size(), c.pole_z.size());
  for (std::size_t j = 0; j < poles.size(); ++j) {
    EXPECT_NEAR(poles[j].z, c.pole_z[j], 1e-12) << j;
    EXPECT_NEAR(poles[j].phase, 2.0 * c.pole_z[j], 1e-12) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPoles,
    ::testing::Values(PoleCase{"None", {1.0, 2.0, 0.5}, {}},
                      PoleCase{"Between", {1.0, -3.0}, {2.5}},
                      PoleCase{"AtPointsOnce", {1.0, 0.0, -1.0, 0.0}, {10.0, 30.0}},
                      PoleCase{"TinyValues", {1e-300, -1e-300, 3e-300}, {5.0, 12.5}},
                      PoleCase{"Empty", {}, {}}),
    case_name<PoleCase>);

// An ideal field A sin(w z), w = 6.2831853 / period, between its points as at them: I1 =
// (A / w) (1 - cos(w z)), whose mean over whole periods is A / w, so the poles are where
// cos(w z) = 0, z = (pi / 2 + m pi) / w, the field there +A and -A by turns, and no phase error.
TEST(BFieldPoles, AnIdealFieldsPolesAreItsClosedForms) {
  for (const std::int32_t npts : {3, 5, 20}) {
    SCOPED_TRACE(npts);
    constexpr double kPeriod = 3.3, kAmpl = 0.85;
    constexpr std::int32_t kPeriods = 6;
    const std::vector<double> ampl(static_cast<std::size_t>(kPeriods * npts) + 1, kAmpl);
    const std::vector<double> phserr(ampl.size(), 0.0);
    fieldphysics::BFieldColumnsView view;
    view.counts = {kPeriod, kPeriods, npts};
    view.ampl = ampl;
    view.phserr = phserr;
    fieldphysics::PoleColumns poles;
    poles.number = {7};  // replaced
    ASSERT_EQ(fieldphysics::bfield_poles(view, poles), fieldphysics::PolesStatus::kDone);
    ASSERT_EQ(poles.number.size(), std::size_t{2 * kPeriods});
    ASSERT_EQ(poles.z_cm.size(), poles.number.size());
    ASSERT_EQ(poles.field.size(), poles.number.size());
    ASSERT_EQ(poles.phase_deg.size(), poles.number.size());
    ASSERT_EQ(poles.interior.size(), poles.number.size());
    const Real w = static_cast<Real>(6.2831853) / kPeriod;  // 1/cm
    for (std::size_t j = 0; j < poles.number.size(); ++j) {
      SCOPED_TRACE(j);
      const Real z = (kPi / 2 + static_cast<Real>(j) * kPi) / w;
      EXPECT_EQ(poles.number[j], static_cast<std::int64_t>(j) + 1);
      EXPECT_NEAR(poles.z_cm[j], static_cast<double>(z), 1e-9);
      EXPECT_NEAR(poles.field[j], j % 2 == 0 ? kAmpl : -kAmpl, 1e-9);
      EXPECT_NEAR(poles.phase_deg[j], 0.0, 1e-5);
      EXPECT_EQ(poles.interior[j], z >= kPeriod && z <= (kPeriods - 1) * kPeriod ? 1 : 0);
    }
    EXPECT_LT(fieldphysics::rms_phase_error_deg(poles), 1e-5);
  }
}

TEST(BFieldPoles, UnequalColumnsAndTooFewPoles) {
  const std::vector<double> nine(9, 1.0), eight(8, 0.0);
  fieldphysics::BFieldColumnsView view;
  view.counts = {3.3, 2, 4};
  view.ampl = nine;
  view.phserr = eight;
  fieldphysics::PoleColumns poles;
  poles.z_cm = {1.0};
  EXPECT_EQ(fieldphysics::bfield_poles(view, poles), fieldphysics::PolesStatus::kUnequalColumns);
  EXPECT_TRUE(poles.z_cm.empty());
  const std::vector<double> five(5, 0.5), four(4, 0.5);
  fieldphysics::TrajectoryColumnsView trajectory;
  trajectory.counts = {3.3, 1, 4};
  trajectory.ct = five;
  trajectory.x = five;
  trajectory.betax = four;
  EXPECT_EQ(fieldphysics::trajectory_poles(trajectory, poles),
            fieldphysics::PolesStatus::kUnequalColumns);
  // Two poles, both interior (nper < 3): too few for the line, every phase NaN.
  const std::vector<double> betax = {1.0, -1.0, -1.0, 1.0, 1.0};
  trajectory.betax = betax;
  trajectory.lorentz_factor = 100.0;
  trajectory.undulator_k = 1.0;
  ASSERT_EQ(fieldphysics::trajectory_poles(trajectory, poles), fieldphysics::PolesStatus::kDone);
  ASSERT_EQ(poles.z_cm.size(), 2u);
  EXPECT_NEAR(poles.z_cm[0], 3.3 / 8, 1e-15);
  EXPECT_NEAR(poles.z_cm[1], 3.3 * 5 / 8, 1e-15);
  EXPECT_TRUE(std::isnan(poles.phase_deg[0]) && std::isnan(poles.phase_deg[1]));
  EXPECT_EQ(poles.interior, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_TRUE(std::isnan(fieldphysics::rms_phase_error_deg(poles)));
}

TEST(FindPolesEdges, UnequalSpansAreRefused) {
  const std::vector<double> three = {0.0, 1.0, -1.0};
  const std::vector<double> two = {0.0, 1.0};
  std::vector<fieldphysics::Pole> poles = {{1.0, 1.0}};
  EXPECT_FALSE(fieldphysics::find_poles(three, three, two, poles));
  EXPECT_TRUE(poles.empty());
  EXPECT_FALSE(fieldphysics::find_poles(two, three, three, poles));
}

TEST(PhaseError, InteriorAndTooFewPoles) {
  EXPECT_EQ(fieldphysics::interior_poles(3, 2.0).from, 2.0);
  EXPECT_EQ(fieldphysics::interior_poles(3, 2.0).to, 4.0);
  EXPECT_TRUE(std::isinf(fieldphysics::interior_poles(2, 2.0).to));
  // On a line: no error. One pole off it by e among four: the residuals about the
  // least-squares line, by the normal equations here.
  const std::vector<fieldphysics::Pole> on_line = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};
  EXPECT_NEAR(fieldphysics::rms_phase_error_deg(on_line, {}), 0.0, 1e-12);
  const double e = 0.1;
  const std::vector<fieldphysics::Pole> off_line = {{0, 1}, {1, 3 + e}, {2, 5}, {3, 7}};
  Real sz = 0, sp = 0, szz = 0, szp = 0;
  for (const auto& pole : off_line) {
    sz += pole.z;
    sp += pole.phase;
    szz += static_cast<Real>(pole.z) * pole.z;
    szp += static_cast<Real>(pole.z) * pole.phase;
  }
  const Real slope = (4 * szp - sz * sp) / (4 * szz - sz * sz);
  const Real intercept = (sp - slope * sz) / 4;
  Real squares = 0;
  for (const auto& pole : off_line) {
    const Real left = pole.phase - intercept - slope * pole.z;
    squares += left * left;
  }
  EXPECT_NEAR(fieldphysics::rms_phase_error_deg(off_line, {}),
              static_cast<double>(std::sqrt(squares / 4) * 180 / kPi), 1e-12);
  // Only the interior's poles count: two inside are too few.
  EXPECT_TRUE(std::isnan(fieldphysics::rms_phase_error_deg(off_line, {0.5, 2.5})));
}

// ---- A file read a block at a time ----

// The columns served a block at a time, of `block` points (a block `short_by` points short).
struct BlockedColumns {
  std::vector<double> first, second, third;
  std::int64_t block;
  std::int64_t short_by = 0;
};

std::span<const double> block_of(const std::vector<double>& values, std::int64_t first,
                                 std::int64_t count) {
  return std::span<const double>(values).subspan(static_cast<std::size_t>(first),
                                                 static_cast<std::size_t>(count));
}

fieldphysics::BFieldBlock bfield_block(void* context, std::int64_t first, std::int64_t count) {
  const auto& columns = *static_cast<const BlockedColumns*>(context);
  return {block_of(columns.first, first, count - columns.short_by),
          block_of(columns.second, first, count)};
}

fieldphysics::TrajectoryBlock trajectory_block(void* context, std::int64_t first,
                                               std::int64_t count) {
  const auto& columns = *static_cast<const BlockedColumns*>(context);
  return {block_of(columns.first, first, count), block_of(columns.second, first, count),
          block_of(columns.third, first, count - columns.short_by)};
}

// A field whose every half period has an amplitude and a phase of its own, tapered at the ends.
fieldphysics::BFieldColumnsView pole_error_field(std::int32_t nper, std::int32_t npts,
                                                 std::vector<double>& ampl,
                                                 std::vector<double>& phserr) {
  const std::size_t n = static_cast<std::size_t>(nper) * static_cast<std::size_t>(npts) + 1;
  ampl.resize(n);
  phserr.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pole = 2 * i / static_cast<std::size_t>(npts);
    const double taper =
        pole == 0 || 2 * i + 2 * static_cast<std::size_t>(npts) > 2 * n ? 0.3 : 1.0;
    ampl[i] = 0.85 * taper * (1.0 + 0.01 * std::sin(1.7 * static_cast<double>(pole)));
    phserr[i] = 0.02 * std::cos(2.3 * static_cast<double>(pole)) +
                0.001 * std::sin(0.5 * static_cast<double>(i));
  }
  fieldphysics::BFieldColumnsView view;
  view.counts = {3.3, nper, npts};
  view.bmin = 0.2;
  view.ampl = ampl;
  view.phserr = phserr;
  return view;
}

void expect_same_figures(const std::vector<Figure>& blocked, const std::vector<Figure>& whole) {
  ASSERT_EQ(names_of(blocked), names_of(whole));
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(whole[i].name);
    EXPECT_EQ(blocked[i].count, whole[i].count);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(blocked[i].real),
              std::bit_cast<std::uint64_t>(whole[i].real));
  }
}

// The rows a block walk gives, gathered.
void gather_row(void* context, const fieldphysics::PoleRow& row) {
  static_cast<std::vector<fieldphysics::PoleRow>*>(context)->push_back(row);
}

void expect_same_poles(const std::vector<fieldphysics::PoleRow>& blocked,
                       const fieldphysics::PoleColumns& whole) {
  ASSERT_EQ(blocked.size(), whole.z_cm.size());
  for (std::size_t j = 0; j < whole.z_cm.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "pole " << j + 1);
    const fieldphysics::PoleRow& row = blocked[j];
    EXPECT_EQ(row.number, whole.number[j]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row.z_cm), std::bit_cast<std::uint64_t>(whole.z_cm[j]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row.field),
              std::bit_cast<std::uint64_t>(whole.field[j]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row.phase_deg),
              std::bit_cast<std::uint64_t>(whole.phase_deg[j]));
    EXPECT_EQ(row.interior, whole.interior[j]);
  }
}

// Blocks of one point, of a few, of a period and its neighbours, and the whole file: the walks
// carry every sum across the blocks' ends, so the bits are those of the whole arrays.
class FiguresInBlocks : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(FiguresInBlocks, BFieldFiguresAndPolesAreTheWholeArrays) {
  for (const std::int32_t npts : {5, 20}) {
    SCOPED_TRACE(testing::Message() << npts << " points a period");
    std::vector<double> ampl, phserr;
    const fieldphysics::BFieldColumnsView view = pole_error_field(40, npts, ampl, phserr);
    BlockedColumns columns{ampl, phserr, {}, GetParam()};
    fieldphysics::BFieldBlockSource source;
    source.counts = view.counts;
    source.bmin = view.bmin;
    source.points = static_cast<std::int64_t>(ampl.size());
    source.block_points = GetParam();
    source.context = &columns;
    source.read = bfield_block;
    std::vector<Figure> blocked, whole;
    ASSERT_EQ(fieldphysics::bfield_figures(source, blocked), FiguresStatus::kDone);
    ASSERT_EQ(fieldphysics::bfield_figures(view, whole), FiguresStatus::kDone);
    expect_same_figures(blocked, whole);
    EXPECT_GT(real_of(whole, "phase_error_rms_deg"), 0.1);
    std::vector<fieldphysics::PoleRow> found;
    fieldphysics::PoleColumns poles;
    ASSERT_EQ(fieldphysics::bfield_pole_rows(source, {&found, gather_row}),
              fieldphysics::PolesStatus::kDone);
    ASSERT_EQ(fieldphysics::bfield_poles(view, poles), fieldphysics::PolesStatus::kDone);
    EXPECT_GT(poles.z_cm.size(), 70u);  // about one a half period
    expect_same_poles(found, poles);
  }
}

TEST_P(FiguresInBlocks, TrajectoryFiguresAndPolesAreTheWholeArrays) {
  const std::int32_t nper = 30, npts = 16;
  const std::size_t n = static_cast<std::size_t>(nper * npts) + 1;
  std::vector<double> ct(n), x(n), betax(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double z = 3.3 * static_cast<double>(i) / npts;
    betax[i] = 1e-3 * std::cos(2.0 * static_cast<double>(kPi) * z / 3.3 + 0.3);
    x[i] = 1e-3 * std::sin(2.0 * static_cast<double>(kPi) * z / 3.3 + 0.3);
    ct[i] = z + 1e-4 * z + 1e-9 * std::sin(0.9 * static_cast<double>(i));
  }
  betax[64] = 0.0;  // a zero on a point: on a block's first or last point for some sizes
  betax[63] = 0.0;
  BlockedColumns columns{ct, x, betax, GetParam()};
  fieldphysics::TrajectoryColumnsView view;
  view.counts = {3.3, nper, npts};
  view.lorentz_factor = 97.8;
  view.undulator_k = 2.6;
  view.ct = ct;
  view.x = x;
  view.betax = betax;
  fieldphysics::TrajectoryBlockSource source;
  source.counts = view.counts;
  source.lorentz_factor = view.lorentz_factor;
  source.undulator_k = view.undulator_k;
  source.points = static_cast<std::int64_t>(n);
  source.block_points = GetParam();
  source.context = &columns;
  source.read = trajectory_block;
  std::vector<Figure> blocked, whole;
  ASSERT_EQ(fieldphysics::trajectory_figures(source, blocked), FiguresStatus::kDone);
  ASSERT_EQ(fieldphysics::trajectory_figures(view, whole), FiguresStatus::kDone);
  expect_same_figures(blocked, whole);
  EXPECT_EQ(real_of(whole, "x_exit_cm"), x.back());
  std::vector<fieldphysics::PoleRow> found;
  fieldphysics::PoleColumns poles;
  ASSERT_EQ(fieldphysics::trajectory_pole_rows(source, {&found, gather_row}),
            fieldphysics::PolesStatus::kDone);
  ASSERT_EQ(fieldphysics::trajectory_poles(view, poles), fieldphysics::PolesStatus::kDone);
  expect_same_poles(found, poles);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FiguresInBlocks,
                         ::testing::Values(1, 2, 3, 19, 20, 21, 64, 65, 1000, 1 << 20));

// The walks split their segments over threads: every count gives the bits of one thread, over a
// file of more points than the walks hold at a time, in blocks of any size; the hold around the
// threads comes in pairs, only where threads run.
int held_now = 0, holds = 0;
// The block reads and the rows: on the calling thread, never while other threads run.
bool read_while_held = false, read_elsewhere = false;
std::thread::id calling_thread;
void count_hold(bool held) {
  held_now += held ? 1 : -1;
  if (held) ++holds;
}
void watched_row(void* context, const fieldphysics::PoleRow& row) {
  read_while_held = read_while_held || held_now != 0;
  read_elsewhere = read_elsewhere || std::this_thread::get_id() != calling_thread;
  gather_row(context, row);
}
fieldphysics::BFieldBlock watched_block(void* context, std::int64_t first, std::int64_t count) {
  read_while_held = read_while_held || held_now != 0;
  read_elsewhere = read_elsewhere || std::this_thread::get_id() != calling_thread;
  return bfield_block(context, first, count);
}

TEST(FiguresOnThreads, EveryThreadCountGivesTheBitsOfOne) {
  std::vector<double> ampl, phserr;
  const fieldphysics::BFieldColumnsView view = pole_error_field(7000, 20, ampl, phserr);
  ASSERT_GT(ampl.size(), 131072u + 1);
  std::vector<Figure> whole;
  fieldphysics::PoleColumns poles;
  ASSERT_EQ(fieldphysics::bfield_figures(view, whole), FiguresStatus::kDone);
  ASSERT_EQ(fieldphysics::bfield_poles(view, poles), fieldphysics::PolesStatus::kDone);
  for (const std::int64_t block : {std::int64_t{65536}, std::int64_t{1000}}) {
    for (const std::int32_t threads : {1, 2, 3, 7, 300}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
      BlockedColumns columns{ampl, phserr, {}, block};
      fieldphysics::BFieldBlockSource source;
      source.counts = view.counts;
      source.bmin = view.bmin;
      source.points = static_cast<std::int64_t>(ampl.size());
      source.block_points = block;
      source.context = &columns;
      source.read = watched_block;
      source.threads = threads;
      source.hold_for_threads = count_hold;
      holds = 0;
      calling_thread = std::this_thread::get_id();
      std::vector<Figure> blocked;
      ASSERT_EQ(fieldphysics::bfield_figures(source, blocked), FiguresStatus::kDone);
      expect_same_figures(blocked, whole);
      std::vector<fieldphysics::PoleRow> found;
      ASSERT_EQ(fieldphysics::bfield_pole_rows(source, {&found, watched_row}),
                fieldphysics::PolesStatus::kDone);
      expect_same_poles(found, poles);
      EXPECT_EQ(held_now, 0);
      EXPECT_EQ(holds > 0, threads > 1);
      EXPECT_FALSE(read_while_held);
      EXPECT_FALSE(read_elsewhere);
    }
  }
}

// A file of more poles than the line's walk holds for the rows (2^17): they are found again by a
// second walk, each row the midpoint zero of betax with the phase off the interior's least-squares
// line, worked out here in long double.
TEST(PoleRowsOfManyPoles, MorePolesThanAreHeldAreWalkedAgain) {
  const std::int32_t nper = 35000, npts = 4;
  const std::size_t n = static_cast<std::size_t>(nper * npts) + 1;
  const double period = 3.3, gamma = 10.0, undulator_k = 1.0;
  const Real wavelength_cm = period * (1.0L + 0.5L) / (2.0L * gamma * gamma);
  std::vector<double> ct(n), x(n, 0.0), betax(n);
  std::vector<Real> phase(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double z = static_cast<double>(i) * (period / npts);
    betax[i] = i % 2 == 0 ? 1e-3 : -1e-3;
    ct[i] = z + 1e-4 * z + 1e-7 * std::sin(0.37 * static_cast<double>(i));
    phase[i] = 2.0L * kPi * (static_cast<Real>(ct[i]) - static_cast<Real>(z)) / wavelength_cm;
  }
  // The poles: one midway in every interval.
  const Real step = static_cast<Real>(period / npts);
  std::vector<Real> pole_z, pole_phase;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    pole_z.push_back((static_cast<Real>(i) + 0.5L) * step);
    pole_phase.push_back(0.5L * (phase[i] + phase[i + 1]));
  }
  ASSERT_GT(pole_z.size(), std::size_t{1} << 17);
  const Real from = period, to = static_cast<Real>(nper) * period - period;
  Real count = 0, z_sum = 0, phase_sum = 0;
  for (std::size_t j = 0; j < pole_z.size(); ++j) {
    if (pole_z[j] < from || pole_z[j] > to) continue;
    ++count;
    z_sum += pole_z[j];
    phase_sum += pole_phase[j];
  }
  const Real z_mean = z_sum / count, phase_mean = phase_sum / count;
  Real zz = 0, zphase = 0;
  for (std::size_t j = 0; j < pole_z.size(); ++j) {
    if (pole_z[j] < from || pole_z[j] > to) continue;
    zz += (pole_z[j] - z_mean) * (pole_z[j] - z_mean);
    zphase += (pole_z[j] - z_mean) * (pole_phase[j] - phase_mean);
  }
  const Real slope = zphase / zz;

  fieldphysics::TrajectoryColumnsView view;
  view.counts = {period, nper, npts};
  view.lorentz_factor = gamma;
  view.undulator_k = undulator_k;
  view.ct = ct;
  view.x = x;
  view.betax = betax;
  fieldphysics::PoleColumns rows;
  ASSERT_EQ(fieldphysics::trajectory_poles(view, rows), fieldphysics::PolesStatus::kDone);
  ASSERT_EQ(rows.z_cm.size(), pole_z.size());
  Real largest_off = 0;
  for (std::size_t j = 0; j < pole_z.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "pole " << j + 1);
    ASSERT_EQ(rows.number[j], static_cast<std::int64_t>(j) + 1);
    ASSERT_NEAR(rows.z_cm[j], static_cast<double>(pole_z[j]), 1e-15 * 23100.0);
    const Real off = ((pole_phase[j] - phase_mean) - slope * (pole_z[j] - z_mean)) * 180.0L / kPi;
    largest_off = std::max(largest_off, std::fabs(off));
    // The phase passes through ct - z, which loses digits against z: some 1e-9 radians.
    ASSERT_NEAR(rows.phase_deg[j], static_cast<double>(off), 2e-7);
    ASSERT_EQ(rows.interior[j], pole_z[j] >= from && pole_z[j] <= to ? 1 : 0);
  }
  EXPECT_GT(largest_off, 1e-3L);  // the errors are not lost in the line
}

// A block that comes short is the columns' failure, not a wrong figure.
TEST(FiguresInBlocksEdges, AShortBlockIsUnequalColumns) {
  std::vector<double> ampl, phserr;
  const fieldphysics::BFieldColumnsView view = pole_error_field(10, 20, ampl, phserr);
  BlockedColumns columns{ampl, phserr, {}, 64, 1};
  fieldphysics::BFieldBlockSource source;
  source.counts = view.counts;
  source.points = static_cast<std::int64_t>(ampl.size());
  source.block_points = 64;
  source.context = &columns;
  source.read = bfield_block;
  std::vector<Figure> figures = {{.name = "kind", .type = FigureType::kWord, .word = "b-field"}};
  EXPECT_EQ(fieldphysics::bfield_figures(source, figures), FiguresStatus::kUnequalColumns);
  EXPECT_EQ(figures.size(), 1u);
  std::vector<fieldphysics::PoleRow> found;
  EXPECT_EQ(fieldphysics::bfield_pole_rows(source, {&found, gather_row}),
            fieldphysics::PolesStatus::kUnequalColumns);
  EXPECT_TRUE(found.empty());
  fieldphysics::TrajectoryBlockSource trajectory;
  trajectory.counts = view.counts;
  trajectory.points = source.points;
  trajectory.block_points = 64;
  trajectory.context = &columns;
  trajectory.read = trajectory_block;
  columns.third = ampl;
  EXPECT_EQ(fieldphysics::trajectory_pole_rows(trajectory, {&found, gather_row}),
            fieldphysics::PolesStatus::kUnequalColumns);
}

}  // namespace
