// rec2col as a user runs it: answers on standard input, record files made
// here, and the console, the error stream, the exit and the text file compared
// byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using namespace test_support::rec2col_console;
using test_support::bfield_rows;
using test_support::console_input_report;
using test_support::kBFieldComments;
using test_support::kTrajectoryComment;
using test_support::kTwoPi;
using test_support::trajectory_rows;

const std::string kNormalDialogue =
    kBanner + kFileTypeQuestion + kInputQuestion + kOutputQuestion + kWorking + kDone;

// A trajectory file whose two header reals after the counts are -7 and 8.
std::string trajectory_file(double period, int nper, int npts,
                            const std::vector<TrajectoryPoint>& points) {
  return test_support::trajectory_file(period, nper, npts, -7.0, 8.0, points);
}

// The first `count` points: those a run converts.
template <typename Point>
std::vector<Point> first_points(const std::vector<Point>& points, int count) {
  return {points.begin(), points.begin() + count};
}

// Points of a b-field file whose columns are exact binary values.
std::vector<BFieldPoint> bfield_points(int count) {
  std::vector<BFieldPoint> points;
  for (int i = 1; i <= count; ++i) points.push_back({0.25 * i, 0.125 * ((i - 1) % 4) - 0.25});
  return points;
}

std::vector<TrajectoryPoint> trajectory_points(int count) {
  std::vector<TrajectoryPoint> points;
  for (int i = 1; i <= count; ++i) {
    points.push_back({1.0 * i, -0.5 * i, 1e-3 * i, 1.0 + i / 1024.0});
  }
  return points;
}

// The answers of a run: the file type, then the two file names.
std::string answers(const std::string& file_type, const std::string& input,
                    const std::string& output) {
  return file_type + "\n" + input + "\n" + output + "\n";
}

RunResult run_rec2col(const std::string& answers, RunOptions options = {}) {
  options.input = answers;
  return test_support::run(REC2COL_PATH, options);
}

// The report of a failed read of the input file: the name read before it
// ended normally, so no layout text is left to show.
std::string input_file_report(const std::string& first_line, const std::string& path) {
  return first_line + "\napparent state: unit 50 named " + path +
         "\nlately reading sequential unformatted external IO\n";
}

TEST(Rec2colConversion, BFieldFileOf201Points) {
  TempDir dir;
  const std::vector<BFieldPoint> points = bfield_points(201);
  test_support::write_file(dir.file("in.bin"), bfield_file(3.3, 10, 20, -1.2, points));

  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

  expect_normal_end(result, kNormalDialogue);
  const std::string text = read_file(dir.file("out.txt"));
  const std::string header = " # period=  3.29999995  nper= 10  npts= 20\n";
  EXPECT_EQ(text, kBFieldComments + header + bfield_rows(3.3, 20, points));
  // Rows worked out apart from the test's own arithmetic; the last total shows
  // the ORVU twopi (with 2 pi it would be about -4.8E-13).
  const std::string first = "     0.00000E+00    2.50000E-01   -2.50000E-01   -6.18510E-02\n";
  const std::string second = "     1.65000E-01    5.00000E-01   -1.25000E-01    9.40166E-02\n";
  const std::string last = "     3.30000E+01    5.02500E+01   -2.50000E-01   -1.24321E+01\n";
  EXPECT_EQ(text.substr(0, kBFieldComments.size() + header.size() + 2 * 62),
            kBFieldComments + header + first + second);
  EXPECT_EQ(text.substr(text.size() - 62), last);
  EXPECT_EQ(text.size(), kBFieldComments.size() + header.size() + 201 * 62);
}

// Phase errors that cancel (twopi / period) * z exactly: every total is zero
// only when z and the factor are computed in exactly this order; a z off by
// one unit in the last place would leave a total of about 1E-15.
TEST(Rec2colConversion, TotalsFollowTheOrderOfTheArithmetic) {
  TempDir dir;
  const double step = 3.3 / 20;
  const double factor = kTwoPi / 3.3;
  std::vector<BFieldPoint> points;
  std::string rows;
  for (int i = 0; i < 201; ++i) {
    const double z = static_cast<double>(i) * step;
    points.push_back({1.5, -(factor * z)});
    rows += " " + e15_5(z) + "    1.50000E+00" + e15_5(-(factor * z)) + "    0.00000E+00\n";
  }
  test_support::write_file(dir.file("in.bin"), bfield_file(3.3, 10, 20, 1.5, points));

  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

  expect_normal_end(result, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file("out.txt")),
            kBFieldComments + " # period=  3.29999995  nper= 10  npts= 20\n" + rows);
}

TEST(Rec2colConversion, TrajectoryFile) {
  TempDir dir;
  // The data record holds one point more than the header promises; it is passed over.
  const std::vector<TrajectoryPoint> points = trajectory_points(10);
  test_support::write_file(dir.file("traj.bin"), trajectory_file(2.8, 2, 4, points));

  RunResult result = run_rec2col(answers("2", dir.file("traj.bin"), dir.file("traj.txt")));

  expect_normal_end(result, kNormalDialogue);
  const std::string text = read_file(dir.file("traj.txt"));
  EXPECT_EQ(text, kTrajectoryComment + " # period=  2.79999995  nper= 2  npts= 4\n" +
                      trajectory_rows(2.8, 4, first_points(points, 9)));
  EXPECT_NE(text.find("\n     2.10000E+00     4.00000E+00    -2.00000E+00     4.00000E-03"
                      "     1.00391E+00\n"),
            std::string::npos);
}

// col2rec writes the b-field file; rec2col must give back the columns of its text.
TEST(Rec2colConversion, FileWrittenByCol2rec) {
  TempDir dir;
  const std::vector<std::string> ampl = {"1.23456E+00", "-2.50000E-01", "7.50000E+02",
                                         "1.00000E-03", "-9.87654E+00", "0.00000E+00"};
  const std::vector<std::string> phase = {"0.00000E+00", "1.25000E-01", "-3.14159E+00",
                                          "2.00000E+00", "5.00000E-01", "-1.00000E-05"};
  std::string columns = "# z  B(z)  phi(z)\n";
  for (std::size_t i = 0; i < ampl.size(); ++i) {
    columns += std::to_string(0.5 * static_cast<double>(i)) + "  " + ampl[i] + "  " + phase[i];
    columns += "\n";
  }
  test_support::write_file(dir.file("columns.txt"), columns);
  // Period 2.5, 1 period, 5 points per period: 6 rows.
  RunOptions col2rec_answers;
  col2rec_answers.input = dir.file("columns.txt") + "\n" + dir.file("field.bin") + "\n2.5\n1\n5\n";
  RunResult made = test_support::run(COL2REC_PATH, col2rec_answers);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_EQ(read_file(dir.file("field.bin")).size(), 32u + 8u + 6u * 16u) << made.out;

  RunResult result = run_rec2col(answers("1", dir.file("field.bin"), dir.file("back.txt")));

  expect_normal_end(result, kNormalDialogue);
  std::string rows;
  for (std::size_t i = 0; i < ampl.size(); ++i) {
    const double z = static_cast<double>(i) * (2.5 / 5);
    const double total = std::sin(kTwoPi / 2.5 * z + std::strtod(phase[i].c_str(), nullptr)) *
                         std::strtod(ampl[i].c_str(), nullptr);
    auto field = [](const std::string& text) { return std::string(15 - text.size(), ' ') + text; };
    rows += " " + e15_5(z) + field(ampl[i]) + field(phase[i]) + e15_5(total) + "\n";
  }
  EXPECT_EQ(read_file(dir.file("back.txt")),
            kBFieldComments + " # period=  2.5  nper= 1  npts= 5\n" + rows);
}

struct PointCountCase {
  const char* name;
  int nper, npts;
  double period;
  int points_in_file;
  std::string message;  // empty: no message
  int rows;
  std::string header_line;
};

TEST(Rec2colConversion, PointLimit) {
  const PointCountCase cases[] = {
      {"exactly the limit", 1, 4999, 4999.0, 5000, "", 5000,
       " # period=  4999.  nper= 1  npts= 4999\n"},
      {"one above the limit", 5000, 1, 2.5, 5001, too_many_points(" 5001"), 5000,
       " # period=  2.5  nper= 5000  npts= 1\n"},
      {"count too wide for its field", 100000, 1, 0.5, 5000, too_many_points("*****"), 5000,
       " # period=  0.5  nper= 100000  npts= 1\n"},
      {"count of 99999 still fits", 99998, 1, 0.5, 5000, too_many_points("99999"), 5000,
       " # period=  0.5  nper= 99998  npts= 1\n"},
  };
  for (const PointCountCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::vector<BFieldPoint> points = bfield_points(test.points_in_file);
    test_support::write_file(dir.file("in.bin"),
                             bfield_file(test.period, test.nper, test.npts, 0.25, points));

    RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

    expect_normal_end(result, kBanner + kFileTypeQuestion + kInputQuestion + test.message +
                                  kOutputQuestion + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file("out.txt")),
              kBFieldComments + test.header_line +
                  bfield_rows(test.period, test.npts, first_points(points, test.rows)));
  }
}

TEST(Rec2colConversion, LastRowOfACappedFileIsPoint5000) {
  TempDir dir;
  const std::vector<TrajectoryPoint> points = trajectory_points(5001);
  test_support::write_file(dir.file("traj.bin"), trajectory_file(4.0, 1000, 5, points));

  RunResult result = run_rec2col(answers("2", dir.file("traj.bin"), dir.file("traj.txt")));

  expect_normal_end(result, kBanner + kFileTypeQuestion + kInputQuestion +
                                too_many_points(" 5001") + kOutputQuestion + kWorking + kDone);
  const std::string text = read_file(dir.file("traj.txt"));
  EXPECT_EQ(text, kTrajectoryComment + " # period=  4.  nper= 1000  npts= 5\n" +
                      trajectory_rows(4.0, 5, first_points(points, 5000)));
  // z of point 5000 is 4999 steps of 0.8.
  EXPECT_EQ(text.substr(text.size() - 81, 16), "     3.99920E+03");
}

// A product beyond 32 bits is counted, not wrapped: the message shows
// asterisks, and the data record, far too short, then ends the run.
TEST(Rec2colConversion, ProductBeyond32Bits) {
  TempDir dir;
  const std::string path = dir.file("huge.bin");
  test_support::write_file(path, bfield_file(3.3, 65536, 65536, 0.0, bfield_points(10)));

  RunResult result = run_rec2col(answers("1", path, dir.file("out.txt")));

  expect_abort(result, kBanner + kFileTypeQuestion + kInputQuestion + too_many_points("*****"),
               input_file_report("do_us: off end of record", path));
  EXPECT_FALSE(test_support::file_exists(dir.file("out.txt")));
}

TEST(Rec2colConversion, NoPointAtAll) {
  TempDir dir;
  // A b-field file with a count of 0 (empty data record) and a trajectory file
  // with a count of -5 (its data record holds a point that is passed over).
  test_support::write_file(dir.file("field.bin"), bfield_file(3.3, -1, 1, 1.0e30, {}));
  test_support::write_file(dir.file("traj.bin"), trajectory_file(3.3, 2, -3, trajectory_points(1)));

  RunResult field = run_rec2col(answers("1", dir.file("field.bin"), dir.file("field.txt")));
  RunResult traj = run_rec2col(answers("2", dir.file("traj.bin"), dir.file("traj.txt")));

  expect_normal_end(field, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file("field.txt")),
            kBFieldComments + " # period=  3.29999995  nper= -1  npts= 1\n");
  expect_normal_end(traj, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file("traj.txt")),
            kTrajectoryComment + " # period=  3.29999995  nper= 2  npts= -3\n\n");
}

// npts = 0: an infinite step, so z = 0 * step is not a number, and so is the total.
TEST(Rec2colConversion, ZeroPointsPerPeriod) {
  TempDir dir;
  test_support::write_file(dir.file("in.bin"), bfield_file(3.3, 10, 0, 1.5, {{1.5, 0.0}}));

  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

  expect_normal_end(result, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file("out.txt")),
            kBFieldComments + " # period=  3.29999995  nper= 10  npts= 0\n" +
                "             nan    1.50000E+00    0.00000E+00            nan\n");
}

TEST(Rec2colConversion, NegativePeriod) {
  TempDir dir;
  const std::vector<BFieldPoint> points = bfield_points(3);
  test_support::write_file(dir.file("in.bin"), bfield_file(-2.8, 1, 2, 0.25, points));

  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

  expect_normal_end(result, kNormalDialogue);
  const std::string text = read_file(dir.file("out.txt"));
  EXPECT_EQ(text, kBFieldComments + " # period= -2.79999995  nper= 1  npts= 2\n" +
                      bfield_rows(-2.8, 2, points));
  EXPECT_EQ(text.substr(text.size() - 62, 16), "    -2.80000E+00");
}

struct RetryCase {
  const char* name;
  std::string file_type_answers;  // everything up to the input file name
  std::string input_names;        // relative to the folder, each with its line end
  std::string output_names;
  std::string console;
};

TEST(Rec2colDialogue, Retries) {
  const std::string kAfterFileType = kInputQuestion + kOutputQuestion + kWorking + kDone;
  const RetryCase cases[] = {
      {"file type 3", "3\n1\n", "in.bin\n", "out.txt\n",
       kBanner + kFileTypeQuestion + kRetry + kFileTypeQuestion + kAfterFileType},
      {"file type 0, then 3", "0\n3\n1\n", "in.bin\n", "out.txt\n",
       kBanner + kFileTypeQuestion + kRetry + kFileTypeQuestion + kRetry + kFileTypeQuestion +
           kAfterFileType},
      {"empty answer is passed over", "\n\n1\n", "in.bin\n", "out.txt\n",
       kBanner + kFileTypeQuestion + kAfterFileType},
      {"a slash assigns nothing", "/\n1\n", "in.bin\n", "out.txt\n",
       kBanner + kFileTypeQuestion + kRetry + kFileTypeQuestion + kAfterFileType},
      {"1 2 takes the 1", "1 2\n", "in.bin\n", "out.txt\n", kNormalDialogue},
      {"missing input file, blank name", "1\n", "missing.bin\n   \nin.bin\n", "out.txt\n",
       kBanner + kFileTypeQuestion + kInputQuestion + kRetry + kInputQuestion + kRetry +
           kInputQuestion + kOutputQuestion + kWorking + kDone},
      {"output in a missing folder, blank name", "1\n", "in.bin\n", "no/such/out.txt\n\nout.txt\n",
       kBanner + kFileTypeQuestion + kInputQuestion + kOutputQuestion + kRetry + kOutputQuestion +
           kRetry + kOutputQuestion + kWorking + kDone},
  };
  const std::vector<BFieldPoint> points = bfield_points(3);
  const std::string expected_text =
      kBFieldComments + " # period=  1.5  nper= 1  npts= 2\n" + bfield_rows(1.5, 2, points);
  for (const RetryCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, points));

    RunResult result = run_rec2col(test.file_type_answers + test.input_names + test.output_names,
                                   in_folder(dir.path()));

    expect_normal_end(result, test.console);
    EXPECT_EQ(read_file(dir.file("out.txt")), expected_text);
  }
}

struct FatalCase {
  const char* name;
  std::string answers_before_name;  // the input file's path follows, then answers_after_name
  bool give_input_name;
  std::string answers_after_name;
  std::string input_file;  // bytes of in.bin
  std::string console;
  std::string report;  // "<in>" stands for the input file's path
};

TEST(Rec2colDialogue, FatalReports) {
  const std::string header = test_support::bfield_header_record(3.3, 10, 20, -1.2);
  const std::string bfield = bfield_file(3.3, 10, 20, -1.2, bfield_points(201));
  const std::string upto_input = kBanner + kFileTypeQuestion + kInputQuestion;
  const FatalCase cases[] = {
      {"file type 1.0", "1.0\n", false, "", bfield, kBanner + kFileTypeQuestion,
       console_input_report("invalid integer: read unexpected character", "list io")},
      {"file type a word", "one\n", false, "", bfield, kBanner + kFileTypeQuestion,
       console_input_report("invalid number: incomprehensible list input", "list io")},
      {"console ends at the file type", "", false, "", bfield, kBanner + kFileTypeQuestion,
       console_input_report("list in: end of file", "list io")},
      {"console ends at the input name", "1\n", false, "", bfield, upto_input,
       console_input_report("fmt: end of file", "(a)")},
      {"console ended by the file type answer", "1", false, "", bfield, upto_input,
       console_input_report("read start: end of file", "(a)")},
      {"console ends at the output name", "1\n", true, "", bfield, upto_input + kOutputQuestion,
       console_input_report("fmt: end of file", "(a)")},
      {"empty input file", "1\n", true, "out.txt\n", "", upto_input,
       input_file_report("start: end of file", "<in>")},
      {"header record only", "1\n", true, "out.txt\n", header, upto_input,
       input_file_report("start: end of file", "<in>")},
      {"b-field file read as trajectory file", "2\n", true, "out.txt\n", bfield, upto_input,
       input_file_report("do_us: off end of record", "<in>")},
      {"data record shorter than promised", "1\n", true, "out.txt\n",
       bfield_file(3.3, 10, 20, -1.2, bfield_points(200)), upto_input,
       input_file_report("do_us: off end of record", "<in>")},
      {"file ends inside the data record", "1\n", true, "out.txt\n",
       header + le_int32(3216) + std::string(100, '\0'), upto_input,
       input_file_report("do_us: end of file", "<in>")},
  };
  for (const FatalCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::string path = dir.file("in.bin");
    test_support::write_file(path, test.input_file);
    std::string input = test.answers_before_name;
    if (test.give_input_name) input += path + "\n";
    input += test.answers_after_name;

    RunResult result = run_rec2col(input, in_folder(dir.path()));

    std::string report = test.report;
    if (std::size_t at = report.find("<in>"); at != std::string::npos) report.replace(at, 4, path);
    expect_abort(result, test.console, report);
    EXPECT_FALSE(test_support::file_exists(dir.file("out.txt")));
  }
}

// A script's answers joined with line ends between them: the last name ends
// the console input without its own line end, and is taken whole.
TEST(Rec2colDialogue, LastNameWithoutLineEndIsTakenWhole) {
  const std::vector<BFieldPoint> points = bfield_points(3);
  const std::string text =
      kBFieldComments + " # period=  1.5  nper= 1  npts= 2\n" + bfield_rows(1.5, 2, points);
  for (const std::string& name : {std::string("out.txt"), std::string(96, 'n') + ".txt"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, points));

    RunResult result = run_rec2col("1\nin.bin\n" + name, in_folder(dir.path()));

    expect_normal_end(result, kNormalDialogue);
    EXPECT_EQ(read_file(dir.file(name)), text);
  }
  // The input's name taken so, the output question meets the ended input.
  TempDir dir;
  test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, points));
  RunResult result = run_rec2col("1\nin.bin", in_folder(dir.path()));
  expect_abort(result, kBanner + kFileTypeQuestion + kInputQuestion + kOutputQuestion,
               console_input_report("read start: end of file", "(a)"));
}

// The open of a file that may only be read succeeds; the first write to it,
// a list write, cannot switch to writing. Run unprivileged so the mode binds.
TEST(Rec2colOutputFile, ReadOnlyExistingFile) {
  TempDir dir;
  test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, bfield_points(3)));
  const std::string out = dir.file("locked.txt");
  test_support::write_read_only_file(out, "old contents\n");

  RunOptions unprivileged;
  unprivileged.as_unprivileged_user = true;
  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), out), unprivileged);

  expect_abort(result, kBanner + kFileTypeQuestion + kInputQuestion + kOutputQuestion + kWorking,
               "list output start: can't write file\napparent state: unit 60 named " + out +
                   "\nlast format: list io\nlately writing sequential formatted external IO\n");
  EXPECT_EQ(read_file(out), "old contents\n");
}

TEST(Rec2colOutputFile, LongerExistingFileIsCutAfterTheLastRow) {
  TempDir dir;
  const std::vector<BFieldPoint> points = bfield_points(3);
  test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, points));
  test_support::write_file(dir.file("out.txt"), std::string(100000, 'x'));

  RunResult result = run_rec2col(answers("1", dir.file("in.bin"), dir.file("out.txt")));

  expect_normal_end(result, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file("out.txt")),
            kBFieldComments + " # period=  1.5  nper= 1  npts= 2\n" + bfield_rows(1.5, 2, points));
}

// Names are not cut at 80 characters.
TEST(Rec2colOutputFile, NameOf120Characters) {
  TempDir dir;
  const std::vector<BFieldPoint> points = bfield_points(3);
  test_support::write_file(dir.file("in.bin"), bfield_file(1.5, 1, 2, 0.25, points));
  const std::string name = std::string(116, 'n') + ".txt";
  ASSERT_EQ(name.size(), 120u);

  RunResult result = run_rec2col(answers("1", "in.bin", name + "   "), in_folder(dir.path()));

  expect_normal_end(result, kNormalDialogue);
  EXPECT_EQ(read_file(dir.file(name)),
            kBFieldComments + " # period=  1.5  nper= 1  npts= 2\n" + bfield_rows(1.5, 2, points));
  EXPECT_FALSE(test_support::file_exists(dir.file(name.substr(0, 80))));
}

}  // namespace
