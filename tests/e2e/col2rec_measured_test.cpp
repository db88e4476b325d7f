// col2rec --measured: a scan of z and B(z) becomes a b-field file whose ampl
// and phserr are fitted at the grid's points. The field the tests build
// comes back within the bounds stated here; the same scan in other units,
// in CSV, or read backwards gives the same values; and a scan that does not
// fit fails with one line and leaves the older output as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using test_support::bfield_points_of;
using test_support::kTwoPi;

constexpr double kPeriod = 3.3;
constexpr int kPeriods = 10;
constexpr int kPointsPerPeriod = 20;
constexpr double kLength = kPeriod * kPeriods;
constexpr double kPi = 3.14159265358979323846;

// A smooth field: the envelope and the phase error change over the whole length.
double ampl_at(double z) { return 0.8 + 0.05 * std::sin(kPi * z / kLength); }
double phserr_at(double z) { return 0.03 * std::cos(kPi * z / kLength); }
double field_at(double z) { return ampl_at(z) * std::sin(kTwoPi / kPeriod * z + phserr_at(z)); }

std::string text_of(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

const std::vector<std::string> kGrid = {"-p", "3.3", "-n", "10", "-k", "20"};

RunResult run_program(const char* program, const TempDir& dir, std::vector<std::string> arguments) {
  RunOptions options = in_folder(dir.path());
  options.arguments = std::move(arguments);
  return test_support::run(program, options);
}

// col2rec with the grid's options, then these, then INPUT and OUTPUT.
RunResult run_measured(const TempDir& dir, const std::vector<std::string>& options,
                       const std::string& input, const std::string& output) {
  std::vector<std::string> arguments = kGrid;
  arguments.push_back("--measured");
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(input);
  arguments.push_back(output);
  return run_program(COL2REC_PATH, dir, arguments);
}

struct FitError {
  double ampl = 0.0;    // relative
  double phserr = 0.0;  // radians
};

// The largest differences of the fitted points from the field's own ampl and
// phserr at z = i * period / npts, over the points [from, to).
FitError largest_error(const std::vector<BFieldPoint>& points, std::size_t from, std::size_t to) {
  FitError error;
  for (std::size_t i = from; i < to; ++i) {
    const double z = static_cast<double>(i) * (kPeriod / kPointsPerPeriod);
    error.ampl = std::max(error.ampl, std::fabs(points[i].ampl / ampl_at(z) - 1.0));
    error.phserr = std::max(error.phserr, std::fabs(points[i].phserr - phserr_at(z)));
  }
  return error;
}

// The b-field file of the field, made by col2rec's normal mode; its z and
// total by rec2col --format=exact; and those fitted back by --measured.
TEST(Col2recMeasured, RoundTripThroughTheTotalGivesAmplAndPhaseBack) {
  TempDir dir;
  std::string rows;
  const int count = kPeriods * kPointsPerPeriod + 1;
  for (int i = 0; i < count; ++i) {
    const double z = i * (kPeriod / kPointsPerPeriod);
    rows += text_of(z) + " " + text_of(ampl_at(z)) + " " + text_of(phserr_at(z)) + "\n";
  }
  write_file(dir.file("field.txt"), rows);
  std::vector<std::string> normal = kGrid;
  normal.insert(normal.end(), {"field.txt", "field.bin"});
  ASSERT_EQ(run_program(COL2REC_PATH, dir, normal).exit_code, 0);
  ASSERT_EQ(
      run_program(REC2COL_PATH, dir, {"--format=exact", "field.bin", "columns.txt"}).exit_code, 0);

  const RunResult result =
      run_measured(dir, {"--columns=1,4", "--z-start=0"}, "columns.txt", "fitted.bin");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.exit_code, 0);
  const std::vector<BFieldPoint> points = bfield_points_of(read_file(dir.file("fitted.bin")));
  ASSERT_EQ(points.size(), static_cast<std::size_t>(count));
  // More than a period from the ends, and at every point.
  const FitError inner = largest_error(points, kPointsPerPeriod + 1, count - kPointsPerPeriod - 1);
  EXPECT_LT(inner.ampl, 1e-3);
  EXPECT_LT(inner.phserr, 1e-3);
  const FitError all = largest_error(points, 0, count);
  EXPECT_LT(all.ampl, 1.5e-3);
  EXPECT_LT(all.phserr, 1.5e-3);
  // The header as the grid gives it, bmin the smallest fitted ampl.
  EXPECT_EQ(read_file(dir.file("fitted.bin")),
            bfield_file(kPeriod, kPeriods, kPointsPerPeriod, points));
}

// An uneven scan of the field, 0.04 cm apart with a jitter, from -1 cm to 34 cm.
std::vector<double> scan_z() {
  std::vector<double> z;
  for (int i = 0; i <= 875; ++i) z.push_back(-1.0 + 0.04 * i + 0.01 * std::sin(1.7 * i));
  return z;
}

TEST(Col2recMeasured, UnitsCsvAndDirectionDoNotChangeTheValues) {
  TempDir dir;
  std::string cm_tesla = "# z (cm)  B (T)\n";
  std::string mm_gauss = "z_mm,B_gauss\r\n";
  std::string backwards;
  for (double z : scan_z()) {
    const double b = field_at(z);
    cm_tesla += text_of(z) + "\t" + text_of(b) + "\n";
    mm_gauss += text_of(z * 10) + "," + text_of(b * 1e4) + "\r\n";
    backwards = text_of(z) + " " + text_of(b) + "\n" + backwards;
  }
  write_file(dir.file("cm.txt"), cm_tesla);
  write_file(dir.file("mm.csv"), mm_gauss);
  write_file(dir.file("backwards.txt"), backwards);
  ASSERT_EQ(run_measured(dir, {"--z-start=0"}, "cm.txt", "cm.bin").exit_code, 0);
  const RunResult csv = run_measured(dir, {"--skip=1", "--z-unit=mm", "--b-unit=G", "--z-start=0"},
                                     "mm.csv", "mm.bin");
  EXPECT_EQ(csv.err, "");
  ASSERT_EQ(csv.exit_code, 0);
  ASSERT_EQ(run_measured(dir, {"--z-start=0"}, "backwards.txt", "backwards.bin").exit_code, 0);

  const std::vector<BFieldPoint> cm = bfield_points_of(read_file(dir.file("cm.bin")));
  const std::vector<BFieldPoint> mm = bfield_points_of(read_file(dir.file("mm.bin")));
  ASSERT_EQ(cm.size(), static_cast<std::size_t>(kPeriods * kPointsPerPeriod + 1));
  ASSERT_EQ(mm.size(), cm.size());
  for (std::size_t i = 0; i < cm.size(); ++i) {
    EXPECT_NEAR(mm[i].ampl, cm[i].ampl, 1e-12 * std::fabs(cm[i].ampl)) << i;
    EXPECT_NEAR(mm[i].phserr, cm[i].phserr, 1e-12) << i;
  }
  EXPECT_EQ(read_file(dir.file("backwards.bin")), read_file(dir.file("cm.bin")));
  // The scan reaches a period beyond the grid at both ends: every point is
  // fitted on a whole period of samples around it.
  const FitError error = largest_error(cm, 0, cm.size());
  EXPECT_LT(error.ampl, 1e-3);
  EXPECT_LT(error.phserr, 1e-3);
}

// --threads: the same bytes whatever the count, with the grid's origin given over a scan with
// a gap (a fifth of a period without samples) and with the grid placed on the field's phase.
TEST(Col2recMeasured, EveryThreadCountWritesTheSameBytes) {
  TempDir dir;
  std::string gapped;
  for (double z : scan_z()) {
    if (z < 12.0 || z > 12.0 + 0.2 * kPeriod)
      gapped += text_of(z) + " " + text_of(field_at(z)) + "\n";
  }
  write_file(dir.file("gapped.txt"), gapped);
  struct Fit {
    const char* name;
    std::vector<std::string> options;
  };
  const Fit fits[] = {{"z start given", {"--z-start=0"}}, {"grid placed", {}}};
  for (const Fit& fit : fits) {
    SCOPED_TRACE(fit.name);
    std::vector<std::string> alone_options = fit.options;
    alone_options.push_back("--threads=1");
    const RunResult alone = run_measured(dir, alone_options, "gapped.txt", "alone.bin");
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    const std::string expected = read_file(dir.file("alone.bin"));
    ASSERT_EQ(bfield_points_of(expected).size(),
              static_cast<std::size_t>(kPeriods * kPointsPerPeriod + 1));
    for (const char* threads : {"--threads=2", "--threads=3", "--threads=4", "--threads=7"}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> options = fit.options;
      options.push_back(threads);
      options.push_back("--report");
      const RunResult split = run_measured(dir, options, "gapped.txt", "split.bin");
      EXPECT_EQ(split.exit_code, 0);
      EXPECT_EQ(read_file(dir.file("split.bin")), expected);
    }
    // The default: the cores the process may run on.
    const RunResult cores = run_measured(dir, fit.options, "gapped.txt", "cores.bin");
    EXPECT_EQ(cores.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("cores.bin")), expected);
  }
}

// --report: the grid, its points and the fit's residual on standard error.
TEST(Col2recMeasured, ReportTellsTheGridAndTheResidual) {
  TempDir dir;
  std::string scan;
  for (double z : scan_z()) scan += text_of(z * 10) + " " + text_of(field_at(z)) + "\n";
  write_file(dir.file("scan.txt"), scan);
  const RunResult result =
      run_measured(dir, {"--z-unit=mm", "--z-start=0", "--report"}, "scan.txt", "out.bin");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exit_code, 0);
  const std::string head =
      "col2rec: scan.txt: 201 points from z = 0 to 330 mm; rms residual of "
      "the fit ";
  ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  double residual = -1.0;
  double share = -1.0;
  double field_rms = -1.0;
  ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(), "%lf T, %lf of the rms field %lf T\n",
                        &residual, &share, &field_rms),
            3)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  // A field without harmonics: their shares of the fundamental are near 0.
  const std::string harmonics = result.err.substr(result.err.find("; 3rd harmonic "));
  double third = -1.0;
  double fifth = -1.0;
  ASSERT_EQ(std::sscanf(harmonics.c_str(), "; 3rd harmonic %lf, 5th %lf of the fundamental\n",
                        &third, &fifth),
            2)
      << result.err;
  EXPECT_LT(std::fabs(third), 1e-3);
  EXPECT_LT(std::fabs(fifth), 1e-3);
  // The samples' rms field, about ampl / sqrt(2); the model leaves little behind.
  double sum = 0.0;
  for (double z : scan_z()) sum += field_at(z) * field_at(z);
  const double expected_rms = std::sqrt(sum / static_cast<double>(scan_z().size()));
  EXPECT_NEAR(field_rms, expected_rms, 0.01 * expected_rms);
  EXPECT_LT(residual, 1e-4);
  EXPECT_NEAR(share, residual / field_rms, 0.01 * share + 1e-12);
  EXPECT_FALSE(bfield_points_of(read_file(dir.file("out.bin"))).empty());
}

// A scan with a 3rd harmonic of 3 % and a 5th of 1 % of the fundamental: --report gives their
// shares.
TEST(Col2recMeasured, ReportGivesTheHarmonicsAsSharesOfTheFundamental) {
  TempDir dir;
  std::string scan;
  for (double z : scan_z()) {
    const double theta = kTwoPi / kPeriod * z;
    const double b =
        0.85 * (std::sin(theta) + 0.03 * std::sin(3 * theta) - 0.01 * std::cos(5 * theta));
    scan += text_of(z) + " " + text_of(b) + "\n";
  }
  write_file(dir.file("scan.txt"), scan);
  const RunResult result = run_measured(dir, {"--z-start=0", "--report"}, "scan.txt", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::size_t at = result.err.find("; 3rd harmonic ");
  ASSERT_NE(at, std::string::npos) << result.err;
  double third = -1.0;
  double fifth = -1.0;
  ASSERT_EQ(std::sscanf(result.err.c_str() + at, "; 3rd harmonic %lf, 5th %lf of the fundamental\n",
                        &third, &fifth),
            2)
      << result.err;
  EXPECT_NEAR(third, 0.03, 5e-4);
  EXPECT_NEAR(fifth, 0.01, 5e-4);
  // The file holds the fundamental alone: ampl 0.85 T, phserr 0.
  for (const BFieldPoint& point : bfield_points_of(read_file(dir.file("out.bin")))) {
    EXPECT_NEAR(point.ampl, 0.85, 0.85 * 5e-3);
    EXPECT_NEAR(point.phserr, 0.0, 5e-3);
  }
}

// A period given in mm where -p takes cm, or a column that is no field: the fit leaves more
// than half the rms field, and is refused with the residual and what to check; OUTPUT is kept.
TEST(Col2recMeasured, AFitThatLeavesMoreThanHalfTheFieldIsRefused) {
  struct Refused {
    const char* what;
    std::vector<std::string> arguments;
    double field_rms;  // of the samples within half a step of the grid
  };
  std::string scan;
  double squares = 0.0;
  int count = 0;
  for (int i = 0; i <= 20 * 330; ++i) {
    const double z = i * 0.05;  // cm, to 330 cm: room for a grid of 33 cm periods
    const double b = 0.85 * std::sin(kTwoPi / kPeriod * z);
    scan += text_of(z) + " " + text_of(b) + " 21.5\n";
    if (z <= 330.0 + 0.5 * 33.0 / 20) {
      squares += b * b;
      ++count;
    }
  }
  const Refused cases[] = {
      {"a period in mm",
       {"-p", "33", "-n", "10", "-k", "20", "--measured", "--z-start=0", "--columns=1,2"},
       std::sqrt(squares / count)},
      {"the temperature's column",
       {"-p", "3.3", "-n", "10", "-k", "20", "--measured", "--z-start=0", "--columns=1,3"},
       21.5},
  };
  for (const Refused& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("scan.txt"), scan);
    write_file(dir.file("out.bin"), "an older file\n");
    std::vector<std::string> arguments = test.arguments;
    arguments.insert(arguments.end(), {"scan.txt", "out.bin"});
    const RunResult result = run_program(COL2REC_PATH, dir, arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string head = "col2rec: scan.txt: the fit leaves an rms residual of ";
    ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    double residual = -1.0;
    double field_rms = -1.0;
    ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(),
                          "%lf T, more than half the rms field %lf T", &residual, &field_rms),
              2)
        << result.err;
    EXPECT_NEAR(field_rms, test.field_rms, 2e-3 * test.field_rms);
    EXPECT_GT(residual, 0.5 * field_rms);
    const std::string tail =
        " T: check the period (-p takes cm: a period in mm is 10 times too long) and the "
        "columns of z and B (--columns)\n";
    EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "scan.txt", "out.bin"}));
  }
}

// A field near the largest double is fitted on the field scaled first: the record holds
// finite values, ampl the field's own.
TEST(Col2recMeasured, AFieldNearTheLargestDoubleGivesAFiniteRecord) {
  TempDir dir;
  std::string scan;
  const double peak = 1.7e308;
  for (double z : scan_z())
    scan += text_of(z) + " " + text_of(peak * std::sin(kTwoPi / kPeriod * z + 0.2)) + "\n";
  write_file(dir.file("scan.txt"), scan);
  const RunResult result = run_measured(dir, {"--z-start=0"}, "scan.txt", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<BFieldPoint> points = bfield_points_of(read_file(dir.file("out.bin")));
  ASSERT_EQ(points.size(), static_cast<std::size_t>(kPeriods * kPointsPerPeriod + 1));
  for (const BFieldPoint& point : points) {
    ASSERT_TRUE(std::isfinite(point.ampl) && std::isfinite(point.phserr));
    EXPECT_NEAR(point.ampl / peak, 1.0, 1e-9);
    EXPECT_NEAR(point.phserr, 0.2, 1e-9);
  }
}

// A field scaled far up: the fit is linear in B, so that the points are the
// field's own ampl times the scale and its own phserr, and the report's figures
// are finite; a fitted ampl beyond the doubles fails with its line.
TEST(Col2recMeasured, HugeFiniteFieldsGiveFiniteRecords) {
  for (const double scale : {1e-300, 1e160, 1e300, 1.5e308}) {
    SCOPED_TRACE(scale);
    TempDir dir;
    std::string scan;
    for (double z : scan_z()) scan += text_of(z) + " " + text_of(field_at(z) * scale) + "\n";
    write_file(dir.file("scan.txt"), scan);
    const RunResult result = run_measured(dir, {"--z-start=0", "--report"}, "scan.txt", "out.bin");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<BFieldPoint> points = bfield_points_of(read_file(dir.file("out.bin")));
    ASSERT_EQ(points.size(), 201u);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double z = static_cast<double>(i) * (kPeriod / kPointsPerPeriod);
      EXPECT_NEAR(points[i].ampl / scale, ampl_at(z), 1e-3) << i;
      EXPECT_NEAR(points[i].phserr, phserr_at(z), 1e-3) << i;
    }
    const std::string head =
        "col2rec: scan.txt: 201 points from z = 0 to 33 cm; rms residual of the fit ";
    ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    double residual = -1.0, share = -1.0, field_rms = -1.0;
    ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(), "%lf T, %lf of the rms field %lf T\n",
                          &residual, &share, &field_rms),
              3)
        << result.err;
    EXPECT_TRUE(std::isfinite(residual) && std::isfinite(share)) << result.err;
    EXPECT_LT(share, 1e-3) << result.err;
    // About ampl / sqrt(2) of the scaled field.
    EXPECT_NEAR(field_rms / scale, 0.83 / std::sqrt(2.0), 0.05) << result.err;
  }
}

// Every sample at the largest double: the field cannot be summed as it stands.
TEST(Col2recMeasured, ASaturatedScanGivesAFiniteRecordOrFails) {
  for (const char* field : {"1.7976931348623157e308", "1e308", "-1e308"}) {
    SCOPED_TRACE(field);
    TempDir dir;
    std::string scan;
    for (int i = 0; i <= 660; ++i) scan += text_of(0.05 * i) + " " + field + "\n";
    write_file(dir.file("scan.txt"), scan);
    write_file(dir.file("out.bin"), "an older file\n");
    const RunResult result = run_measured(dir, {"--report"}, "scan.txt", "out.bin");
    // A constant field is all background, which the fit counts as left over: it is refused,
    // with finite figures, and OUTPUT is kept.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.err.rfind("col2rec: scan.txt: the fit leaves an rms residual of ", 0), 0u)
        << result.err;
    EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
    EXPECT_EQ(result.err.find("nan"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("inf"), std::string::npos) << result.err;
  }
  // Eight samples a period, none at a crest: their fit's ampl, 1.9e308, is no double.
  TempDir dir;
  std::string scan;
  for (int i = 0; i <= 88; ++i) {
    const double z = kPeriod / 8 * i;
    scan +=
        text_of(z) + " " + text_of(1.9 * std::sin(kTwoPi / kPeriod * z + kPi / 8) * 1e308) + "\n";
  }
  write_file(dir.file("scan.txt"), scan);
  write_file(dir.file("out.bin"), "an older file\n");
  const RunResult result = run_measured(dir, {"--z-start=0"}, "scan.txt", "out.bin");
  EXPECT_EQ(result.err,
            "col2rec: scan.txt: the fitted amplitude of the field is beyond the largest number a "
            "record holds\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
}

// One sample of 1e160 T among those of about 1 T: the rms field is that
// sample's share, sqrt(1e320 / n), and the residual finite; the fit, which
// leaves most of that one sample, is refused with both.
TEST(Col2recMeasured, ReportOfAScanWithOneHugeSampleIsFinite) {
  TempDir dir;
  std::string scan;
  const int count = 661;
  for (int i = 0; i < count; ++i) {
    const double z = 0.05 * i;
    scan += text_of(z) + " " + text_of(i == 300 ? 1e160 : field_at(z)) + "\n";
  }
  write_file(dir.file("scan.txt"), scan);
  const RunResult result = run_measured(dir, {"--z-start=0", "--report"}, "scan.txt", "out.bin");
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const std::string head = "col2rec: scan.txt: the fit leaves an rms residual of ";
  ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  double residual = -1.0, field_rms = -1.0;
  ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(),
                        "%lf T, more than half the rms field %lf T", &residual, &field_rms),
            2)
      << result.err;
  const double expected_rms = 1e160 / std::sqrt(static_cast<double>(count));
  EXPECT_NEAR(field_rms, expected_rms, 0.01 * expected_rms) << result.err;
  EXPECT_TRUE(std::isfinite(residual) && residual > 0.5 * field_rms && residual <= 1e160)
      << result.err;
}

// The report comes before the output is put in place: when it cannot be
// written, the run fails with the older output as it was and no part left.
TEST(Col2recMeasured, AReportThatCannotBeWrittenLeavesTheOutput) {
  TempDir dir;
  std::string scan;
  for (double z : scan_z()) scan += text_of(z) + " " + text_of(field_at(z)) + "\n";
  write_file(dir.file("scan.txt"), scan);
  write_file(dir.file("out.bin"), "an older file\n");
  std::vector<std::string> shell = {"-c", "exec 2>/dev/full; exec \"$0\" \"$@\"", COL2REC_PATH};
  shell.insert(shell.end(), kGrid.begin(), kGrid.end());
  for (const char* word : {"--measured", "--report", "scan.txt", "out.bin"}) shell.push_back(word);
  const RunResult result = run_program("/bin/sh", dir, shell);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "scan.txt", "out.bin"}));
}

struct ScanFailure {
  const char* what;
  std::string rows;
  std::vector<std::string> options;  // after --measured and the grid's
  std::string message;               // after "col2rec: scan.txt: "
};

std::string scan_rows(double from, double to, double step) {
  std::string rows;
  for (int i = 0; from + i * step <= to + 1e-9; ++i) {
    const double z = from + i * step;
    rows += text_of(z) + " " + text_of(field_at(z)) + "\n";
  }
  return rows;
}

TEST(Col2recMeasured, ScansThatDoNotFitFailWithOneLine) {
  const ScanFailure cases[] = {
      {"a grid longer than the scan",
       scan_rows(0, 30, 0.05),
       {"--z-start=0"},
       "the grid from z = 0 to 33 cm does not lie within the scan from z = 0 to 30 cm (-p, -n, "
       "-k, --z-start)"},
      // A z far from the scan is shown in its shortest form, not in 300 digits.
      {"a grid far beyond the scan",
       scan_rows(0, 34, 0.05),
       {"--z-start=1e300"},
       "the grid from z = 1e+300 to 1e+300 cm does not lie within the scan from z = 0 to 34 cm "
       "(-p, -n, -k, --z-start)"},
      {"a grid beyond the scan in mm",
       scan_rows(0, 340, 0.5),
       {"--z-start=20", "--z-unit=mm"},
       "the grid from z = 20 to 350 mm does not lie within the scan from z = 0 to 340 mm (-p, "
       "-n, -k, --z-start)"},
      // 0.5 cm apart: 6 or 7 samples in a period. The first point's period
      // lies at the start of the scan.
      {"too few samples in a period",
       scan_rows(0, 34, 0.5),
       {"--z-start=0"},
       "too few samples to fit the period from z = 0 to 3.3 cm"},
      // Eight samples, but at two places only: six unknowns cannot be told apart.
      {"samples that do not determine the fit",
       "0 0.1\n1e-9 0.1\n2e-9 0.1\n3e-9 0.1\n3.299999997 0.2\n3.299999998 0.2\n"
       "3.299999999 0.2\n3.3 0.2\n",
       {"-n", "1", "-k", "1", "--z-start=0"},
       "the samples from z = 0 to 3.3 cm do not determine the field's amplitude and phase"},
      // Readings after each other at one z are averaged; one that comes back is not.
      {"a z that comes back",
       "0 1\n0.5 1\n0.5 2\n1 1\n0.5 2\n",
       {},
       "line 5: z is 0.5 cm after 1 cm: a scan's z "
       "must increase from row to row"},
      {"a z that steps back",
       "0 1\n# a note\n0.5 1\n0.25 2\n",
       {},
       "line 4: z is 0.25 cm after "
       "0.5 cm: a scan's z must increase from row to row"},
      {"a decreasing scan that turns",
       "3 1\n2 1\n2.5 2\n",
       {},
       "line 3: z is 2.5 cm after 2 cm: "
       "a scan's z must decrease from row to row"},
      {"a decimal comma",
       "0 1\n0.5 1,5\n",
       {},
       "line 2: '1,5' has a decimal comma, which --decimal-comma reads"},
      {"a word", "0 1\n0.5 one\n", {}, "line 2: 'one' is not a number"},
      {"a header line",
       "z_mm,B_gauss\n0,1\n",
       {},
       "line 1: 'z_mm' is not a number; --skip=1 "
       "passes over a header line"},
      {"a field beyond the doubles", "0 1\n0.5 1e999\n", {}, "line 2: '1e999' is out of range"},
      {"no rows", "# nothing measured\n", {}, "no rows: a scan holds z and B(z) in each row"},
  };
  for (const ScanFailure& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("scan.txt"), test.rows);
    write_file(dir.file("out.bin"), "an older file\n");
    const RunResult result = run_measured(dir, test.options, "scan.txt", "out.bin");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "col2rec: scan.txt: " + test.message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "scan.txt", "out.bin"}));
  }
}

}  // namespace

namespace {

// The fit's points are all in memory: its records stream to an output that
// cannot move back, the same bytes as a file gets; the run opens INPUT and
// standard output, and no temporary file (the seam's build fails the open
// after those, which the run never reaches). A report that cannot be
// written, told before the records, leaves the pipe empty.
TEST(Col2recMeasured, RecordsStreamToAPipe) {
  TempDir dir;
  write_file(dir.file("scan.txt"), scan_rows(0, 34, 0.05));
  ASSERT_EQ(run_measured(dir, {"--z-start=0"}, "scan.txt", "file.bin").exit_code, 0);
  const std::string records = read_file(dir.file("file.bin"));
  ASSERT_FALSE(records.empty());
  const RunResult piped = run_measured(dir, {"--z-start=0"}, "scan.txt", "-");
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, records);

  std::vector<std::string> command = {"FIELDIO_FAIL_CALL=open", "FIELDIO_FAIL_AT=3",
                                      "FIELDIO_FAIL_MARK=" + dir.file("reached"),
                                      COL2REC_FAULT_SEAM_PATH};
  command.insert(command.end(), kGrid.begin(), kGrid.end());
  for (const char* word : {"--measured", "--z-start=0", "scan.txt", "-"}) command.push_back(word);
  const RunResult seam = run_program("/usr/bin/env", dir, command);
  EXPECT_EQ(seam.err, "");
  EXPECT_EQ(seam.exit_code, 0);
  EXPECT_EQ(seam.out, records);
  EXPECT_FALSE(file_exists(dir.file("reached")));

  std::vector<std::string> shell = {"-c", "exec 2>/dev/full; exec \"$0\" \"$@\"", COL2REC_PATH};
  shell.insert(shell.end(), kGrid.begin(), kGrid.end());
  for (const char* word : {"--measured", "--z-start=0", "--report", "scan.txt", "-"})
    shell.push_back(word);
  const RunResult unreported = run_program("/bin/sh", dir, shell);
  EXPECT_EQ(unreported.exit_code, 1);
  EXPECT_EQ(unreported.out, "");
}

}  // namespace
