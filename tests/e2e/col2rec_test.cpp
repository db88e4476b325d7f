// col2rec run as a user runs it: answers piped in (so not echoed), files in a
// temporary folder; the whole console output, standard error, the way the run
// ended and every byte of the written file are compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using namespace test_support::col2rec_console;
using test_support::console_input_report;

// Console text of a run that answers each question once and converts. Tests that expect a repeated
// question or an early end build their own text from the single pieces.
const std::string kConverted = kAllQuestions + kWorking + kDone;

// Points whose decimal text is exact: B(z) in eighths, phi(z) in sixteenths.
// The smallest B(z), -1.375, first stands at point 17.
std::vector<BFieldPoint> sample_points(int count) {
  // B(z) cycles through -11..11 eighths and phi(z) through -4..4 sixteenths. At i = 16, 16 * 7 + 3
  // = 115 is a multiple of 23, which gives -11 / 8 = -1.375.
  std::vector<BFieldPoint> points;
  for (int i = 0; i < count; ++i)
    points.push_back({((i * 7 + 3) % 23 - 11) / 8.0, ((i * 5) % 9 - 4) / 16.0});
  return points;
}
// Holds for sample sets of 17 points or more; a shorter set does not reach the point with -1.375,
// so its smallest B(z) has to be worked out separately.
constexpr double kSampleBmin = -1.375;

// Writes the points of sample_points as text rows with z in front. Four decimals hold eighths and
// sixteenths without rounding, so the expected file can be built from the same doubles. The z step
// of 0.165 is 3.3 / 20, but z does not enter the expected file, and a test with another period may
// use these rows too.
std::string sample_rows(int count, const std::string& line_end = "\n") {
  std::string rows;
  std::vector<BFieldPoint> points = sample_points(count);
  for (int i = 0; i < count; ++i) {
    char row[80];
    std::snprintf(row, sizeof row, "%10.6f %8.4f %8.4f", i * 0.165,
                  points[static_cast<std::size_t>(i)].ampl,
                  points[static_cast<std::size_t>(i)].phserr);
    rows += row + line_end;
  }
  return rows;
}

// Only the two names get a line end here. The numbers bring their own, so a caller can repeat,
// reject or leave out answers.
std::string answers(const std::string& input, const std::string& output,
                    const std::string& numbers) {
  return input + "\n" + output + "\n" + numbers;
}

// Runs with the temporary folder as working folder, so tests can type bare file names and still
// find the files through dir.file().
RunResult run_col2rec(const std::string& input, const TempDir& dir, bool unprivileged = false) {
  RunOptions options = in_folder(dir.path());
  options.input = input;
  options.as_unprivileged_user = unprivileged;
  return test_support::run(COL2REC_PATH, options);
}

// Three points in the forms list input takes: blanks, commas, tabs.
const std::string kRow1 = "0.0 0.5 -0.25\n";
// The comma directly after a value and the blank after it count as one separator; the second value
// is -0.75, not a null value.
const std::string kRow2 = "1.0, -0.75, 0.1\n";
const std::string kRow3 = "2.0\t0.25\t3.0\n";
const std::string kThreeRows = kRow1 + kRow2 + kRow3;
// The first column, z, is dropped. The smallest B(z) is -0.75 for all three points and 0.5 when
// only the first is converted; the tests below choose their expected minimum by that.
const std::vector<BFieldPoint> kThreePoints = {{0.5, -0.25}, {-0.75, 0.1}, {0.25, 3.0}};

TEST(Col2recRun, ExampleRunWritesTheTwoRecords) {
  const std::string text =
      "# b-field of a test magnet\n#   z(cm)    B(T)  phi(rad)\n" + sample_rows(201);
  // 10 periods of 20 points need 10 * 20 + 1 = 201 rows. The size is a header record of 24 bytes
  // and a data record of 201 * 16 = 3216 bytes, each with 8 bytes of framing: 32 + 3224 = 3256.
  const std::string expected = bfield_file(3.3, 10, 20, kSampleBmin, sample_points(201));
  ASSERT_EQ(expected.size(), 3256u);
  struct Case {
    const char* name;
    bool output_exists;
  };
  for (const Case& c : {Case{"new output file", false}, Case{"longer output file cut", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("field.txt"), text);
    // Longer than the 3256 bytes to be written, so a file that is overwritten but not cut would
    // keep a tail of x and fail the comparison.
    if (c.output_exists) write_file(dir.file("field.bin"), std::string(5000, 'x'));
    RunResult result = run_col2rec(answers("field.txt", "field.bin", "3.3\n10\n20\n"), dir);
    expect_normal_end(result, kConverted);
    EXPECT_EQ(read_file(dir.file("field.bin")), expected);
  }
}

// Pins where comment skipping stops and how rows are read after it. A mark in the first five
// columns makes a leading line a comment; at column 6, or after the first row, the line is taken
// as data and fails. A last line without line end is accepted as the third row but refused when it
// is also the first row.
TEST(Col2recRun, CommentSkipAndRows) {
  struct Case {
    const char* name;
    std::string text;
    const char* nper;
    const char* npts;
    std::vector<BFieldPoint> points;  // the points written when the run converts
    const char* wrong_count;          // the count field of the Wrong format lines, or none
  };
  // Drops only the final line end; the last row keeps all its values.
  std::string last_row_open = kThreeRows.substr(0, kThreeRows.size() - 1);
  // The count field is four characters wide and shows nper * npts + 1, the rows needed and not the
  // rows found: 1 * 2 + 1 gives "   3" even for the empty file.
  const Case cases[] = {
      {"mark at column 5", "    # four blanks first\n" + kThreeRows, "1", "2", kThreePoints,
       nullptr},
      {"mark at column 6", "     # five blanks first\n" + kThreeRows, "1", "2", {}, "   3"},
      {"no comment lines", kThreeRows, "1", "2", kThreePoints, nullptr},
      {"empty line before the rows", "# c\n\n" + kThreeRows, "1", "2", kThreePoints, nullptr},
      {"blank line before the rows", "#\n   \n" + kThreeRows, "1", "2", kThreePoints, nullptr},
      {"comment longer than 100 characters", "#" + std::string(150, 'x') + "\n" + kThreeRows, "1",
       "2", kThreePoints, nullptr},
      {"mark line among the rows", kRow1 + "# c\n" + kRow2 + kRow3, "1", "2", {}, "   3"},
      {"more rows than needed", kThreeRows + "3.0 9.0 9.0\nnot a row\n", "1", "2", kThreePoints,
       nullptr},
      {"last row without line end", "# c\n" + last_row_open, "1", "2", kThreePoints, nullptr},
      {"row continued on the next line", "0.0 0.5\n-0.25\n" + kRow2 + kRow3, "1", "2", kThreePoints,
       nullptr},
      {"fewer rows than needed", "# c\n" + kThreeRows, "2", "2", {}, "   5"},
      {"word in a row", "0.0 half -0.25\n" + kRow2 + kRow3, "1", "2", {}, "   3"},
      {"empty file", "", "1", "2", {}, "   3"},
      {"comment lines only", "# one\n  # two\n", "1", "2", {}, "   3"},
      {"one row with line end", "# c\n0.0 0.5 -0.25\n", "0", "2", {{0.5, -0.25}}, nullptr},
      {"first row is the last line, without line end", "# c\n0.0 0.5 -0.25", "0", "2", {}, "   1"},
      {"only line, without line end", "0.0 0.5 -0.25", "0", "2", {}, "   1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), c.text);
    RunResult result = run_col2rec(
        answers("in.txt", "out.bin", std::string("2.0\n") + c.nper + "\n" + c.npts + "\n"), dir);
    if (c.wrong_count == nullptr) {
      // A single point is the first row with B(z) 0.5; the other converting cases write all three
      // points, whose minimum is -0.75.
      double bmin = c.points.size() == 1 ? 0.5 : -0.75;
      expect_normal_end(result, kConverted);
      EXPECT_EQ(read_file(dir.file("out.bin")),
                bfield_file(2.0, std::stoi(c.nper), 2, bmin, c.points));
    } else {
      // The step shown is period / npts, here 2.0 / 2 = 1.000 in a field of six characters. The
      // output file exists but is empty, because it is opened at its question and written only
      // after all rows are read.
      expect_normal_end(result, kAllQuestions + kWorking + wrong_format(c.wrong_count, " 1.000"));
      EXPECT_EQ(read_file(dir.file("out.bin")), "");
    }
  }
}

// Feeds one or more bad answers and then good ones. The console text proves that earlier questions
// are not asked again, and the written file proves which value stood in the end.
TEST(Col2recRun, RetryAsksTheFailedQuestionOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string console;  // up to the last question
    double period;
    std::int32_t nper;
    std::int32_t npts;
  };
  // Good answers for period, nper and npts; they need 1 * 2 + 1 = 3 rows, exactly what in.txt
  // holds.
  const std::string numbers = "2\n1\n2\n";
  // Begins with the period question, so a case with a rejected period puts the failed question and
  // the retry text in front of it, and the question then appears again.
  const std::string after_names = kAskPeriod + kAskPeriods + kAskPoints;
  const std::string names_asked = kBanner + kAskInput + kAskOutput;
  // A null answer (a comma or slash) is no error: it leaves the value as it was, which is zero at
  // the start. In the last case "1e" is rejected without changing npts and the comma then keeps 0.
  // Integers refuse 10.0 and 2e0, while text after a complete period, as in "3.3 cm", is ignored.
  const Case cases[] = {
      {"missing input file", "missing.txt\nin.txt\nout.bin\n" + numbers,
       kBanner + kAskInput + kRetry + kAskInput + kAskOutput + after_names, 2.0, 1, 2},
      {"blank input name", "   \nin.txt\nout.bin\n" + numbers,
       kBanner + kAskInput + kRetry + kAskInput + kAskOutput + after_names, 2.0, 1, 2},
      {"folder as input", ".\nin.txt\nout.bin\n" + numbers,
       kBanner + kAskInput + kRetry + kAskInput + kAskOutput + after_names, 2.0, 1, 2},
      {"blank output name", "in.txt\n\nout.bin\n" + numbers,
       kBanner + kAskInput + kAskOutput + kRetry + kAskOutput + after_names, 2.0, 1, 2},
      {"output in a missing folder", "in.txt\nnowhere/out.bin\nout.bin\n" + numbers,
       kBanner + kAskInput + kAskOutput + kRetry + kAskOutput + after_names, 2.0, 1, 2},
      {"word for the period", answers("in.txt", "out.bin", "two\n" + numbers),
       names_asked + kAskPeriod + kRetry + after_names, 2.0, 1, 2},
      {"two words for the period", answers("in.txt", "out.bin", "two\ncm\n" + numbers),
       names_asked + kAskPeriod + kRetry + kAskPeriod + kRetry + after_names, 2.0, 1, 2},
      {"10.0 for the number of periods", answers("in.txt", "out.bin", "2\n10.0\n1\n2\n"),
       names_asked + kAskPeriod + kAskPeriods + kRetry + kAskPeriods + kAskPoints, 2.0, 1, 2},
      {"2e0 for the points per period", answers("in.txt", "out.bin", "2\n1\n2e0\n2\n"),
       names_asked + after_names + kRetry + kAskPoints, 2.0, 1, 2},
      {"3.3 cm accepted", answers("in.txt", "out.bin", "3.3 cm\n1\n2\n"), names_asked + after_names,
       3.3, 1, 2},
      {"empty answer lines passed over", answers("in.txt", "out.bin", "2\n\n\n1\n2\n"),
       names_asked + after_names, 2.0, 1, 2},
      {"null values keep the start values", answers("in.txt", "out.bin", "/\n,\n2\n"),
       names_asked + after_names, 0.0, 0, 2},
      {"failed and null answers keep the start value",
       answers("in.txt", "out.bin", "2\n1\n1e\n,\n"),
       names_asked + after_names + kRetry + kAskPoints, 2.0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), kThreeRows);
    RunResult result = run_col2rec(c.input, dir);
    // Takes the first nper * npts + 1 rows: three for 1 and 2, one when either value stayed 0. A
    // new case must not need more than three, or the iterator passes the end of kThreePoints.
    std::vector<BFieldPoint> points(kThreePoints.begin(),
                                    kThreePoints.begin() + (c.nper * c.npts + 1));
    expect_normal_end(result, c.console + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file("out.bin")),
              bfield_file(c.period, c.nper, c.npts, points.size() == 1 ? 0.5 : -0.75, points));
  }
}

// A conversion that fails on its rows must not touch the output: an existing file keeps every byte
// and a new one stays empty. The cases also pin how both numbers of the message are printed.
TEST(Col2recRun, WrongFormatMessageLeavesTheOutputFile) {
  struct Case {
    const char* name;
    std::string text;
    std::string numbers;
    const char* count_field;
    const char* step_field;
    bool output_exists;
  };
  // A record as long as a header record, followed by loose bytes, so both a header written too
  // early and a cut of the file would show.
  const std::string old_output = record(std::string(24, '\x11')) + "old tail";
  // Numbers too wide for their field become asterisks. 9998 * 1 + 1 = 9999 still fits four
  // characters, 10000 would not; 100.000 and -10.000 need seven characters where the step has six.
  const Case cases[] = {
      {"short file, new output", kThreeRows, "3.3\n10\n20\n", " 201", " 0.165", false},
      {"short file, existing output", kThreeRows, "3.3\n10\n20\n", " 201", " 0.165", true},
      {"empty file, count from the answers", "", "3.3\n10\n20\n", " 201", " 0.165", true},
      {"count of four digits", kThreeRows, "1\n9998\n1\n", "9999", " 1.000", false},
      {"count of 10000 or more, step of 100 cm", kThreeRows, "10000\n100\n100\n", "****", "******",
       true},
      {"step of -10 cm", kThreeRows, "-10\n4\n1\n", "   5", "******", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), c.text);
    if (c.output_exists) write_file(dir.file("out.bin"), old_output);
    RunResult result = run_col2rec(answers("in.txt", "out.bin", c.numbers), dir);
    expect_normal_end(result, kAllQuestions + kWorking + wrong_format(c.count_field, c.step_field));
    EXPECT_EQ(read_file(dir.file("out.bin")), c.output_exists ? old_output : "");
  }
}

TEST(Col2recRun, PointCountsAndSmallestField) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t nper;
    std::int32_t npts;
    double bmin;
    std::vector<BFieldPoint> points;
  };
  const Case cases[] = {
      {"nper -1, npts 1: no row, empty data record", "0.0 0.5 -0.25\n", -1, 1, 1.0e30, {}},
      {"npts 0: one row", kThreeRows, 7, 0, 0.5, {{0.5, -0.25}}},
      {"all B(z) above 1.0e30",
       "0 2e30 1\n0 1.0e31 2\n0 1.0000001e30 3\n",
       1,
       2,
       1.0e30,
       {{2e30, 1}, {1.0e31, 2}, {1.0000001e30, 3}}},
      {"B(z) of exactly 1.0e30 and above",
       "0 1e30 1\n0 3e30 2\n0 1e30 3\n",
       1,
       2,
       1.0e30,
       {{1e30, 1}, {3e30, 2}, {1e30, 3}}},
      {"values a row leaves unassigned are zero",
       "0,,0.5\n0 1.5 /\n0 -1 2\n",
       1,
       2,
       -1.0,
       {{0.0, 0.5}, {1.5, 0.0}, {-1.0, 2.0}}},
      {"smallest B(z) last",
       "0 4 0\n0 2 0\n0 -2.5e-3 0\n",
       1,
       2,
       -2.5e-3,
       {{4, 0}, {2, 0}, {-2.5e-3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), c.text);
    RunResult result =
        run_col2rec(answers("in.txt", "out.bin",
                            "2\n" + std::to_string(c.nper) + "\n" + std::to_string(c.npts) + "\n"),
                    dir);
    expect_normal_end(result, kConverted);
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(2.0, c.nper, c.npts, c.bmin, c.points));
  }
}

// 300 * 20 + 1 = 6001 points. The expected size is the framed header of 32 bytes, 8 bytes of
// framing for the data record and 16 bytes per point, 96056 in all.
TEST(Col2recRun, MoreThan5000PointsAreAllWritten) {
  TempDir dir;
  write_file(dir.file("in.txt"), "# 300 periods\n" + sample_rows(6001));
  RunResult result = run_col2rec(answers("in.txt", "out.bin", "2.8\n300\n20\n"), dir);
  expect_normal_end(result, kConverted);
  std::string written = read_file(dir.file("out.bin"));
  EXPECT_EQ(written.size(), 32u + 8u + 6001u * 16u);
  EXPECT_EQ(written, bfield_file(2.8, 300, 20, kSampleBmin, sample_points(6001)));
}

TEST(Col2recRun, WindowsLineEndsGiveTheSameFile) {
  // Puts the line end under test in each place where it could matter: after comments, on an empty
  // line, inside a row split over two lines and after every data row. A carriage return taken as
  // data would break at least one of them.
  auto text = [](const std::string& end) {
    return "# written on Windows" + end + "#   z  B  phi" + end + end + "0.0 0.5" + end + "-0.25" +
           end + sample_rows(20, end);
  };
  // The split row comes first and the 20 sample rows follow, which makes the 1 * 20 + 1 = 21
  // points asked for. Twenty sample points are enough to include the minimum at point 17.
  std::vector<BFieldPoint> points = {{0.5, -0.25}};
  for (const BFieldPoint& point : sample_points(20)) points.push_back(point);
  const std::string expected = bfield_file(3.3, 1, 20, kSampleBmin, points);
  std::string written[2];
  const std::string line_ends[2] = {"\n", "\r\n"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "LF" : "CR LF");
    TempDir dir;
    write_file(dir.file("in.txt"), text(line_ends[i]));
    RunResult result = run_col2rec(answers("in.txt", "out.bin", "3.3\n1\n20\n"), dir);
    expect_normal_end(result, kConverted);
    written[i] = read_file(dir.file("out.bin"));
    EXPECT_EQ(written[i], expected);
  }
  EXPECT_EQ(written[1], written[0]);
}

// The report depends on how the input ends. After a complete line, the next numeric question finds
// nothing and reports "list in". After a number without line end, that answer is still judged, the
// next question is printed, and its read fails with "read start". Hence the extra question in the
// last three cases.
TEST(Col2recRun, EndOfConsoleInputIsTheFatalReport) {
  struct Case {
    const char* name;
    std::string input;
    std::string console;
    std::string report;
  };
  const std::string names_asked = kBanner + kAskInput + kAskOutput;
  const std::string list_in = console_input_report("list in: end of file", "list io");
  const std::string read_start = console_input_report("read start: end of file", "list io");
  const Case cases[] = {
      {"no input at all", "", kBanner + kAskInput, console_input_report("fmt: end of file", "(a)")},
      {"at the period", "in.txt\nout.bin\n", names_asked + kAskPeriod, list_in},
      {"after empty lines at the number of periods", "in.txt\nout.bin\n3.3\n\n\n",
       names_asked + kAskPeriod + kAskPeriods, list_in},
      {"at the points per period", "in.txt\nout.bin\n3.3\n10\n",
       names_asked + kAskPeriod + kAskPeriods + kAskPoints, list_in},
      {"period without line end", "in.txt\nout.bin\n3.3", names_asked + kAskPeriod + kAskPeriods,
       read_start},
      {"rejected period without line end", "in.txt\nout.bin\nabc",
       names_asked + kAskPeriod + kRetry + kAskPeriod, read_start},
      {"text after the last answer without line end", "in.txt\nout.bin\n3.3\n10\n20 x",
       names_asked + kAskPeriod + kAskPeriods + kAskPoints + kRetry + kAskPoints, read_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), kThreeRows);
    RunResult result = run_col2rec(c.input, dir);
    expect_abort(result, c.console, c.report);
    // With no input at all the run ends at the first question, before an output name is known, so
    // there is no file to look at.
    if (!c.input.empty()) {
      EXPECT_EQ(read_file(dir.file("out.bin")), "");  // created, never written
    }
  }
}

TEST(Col2recRun, FileNamesAreNotCut) {
  TempDir dir;
  // Fills the name so that folder, slash and letters make exactly 120 characters. This needs a
  // folder path shorter than 119 characters; a path of 120 or more would make the unsigned length
  // wrap around.
  std::string input = dir.path() + "/" + std::string(120 - dir.path().size() - 1, 'i');
  std::string output = dir.path() + "/" + std::string(120 - dir.path().size() - 1, 'o');
  ASSERT_EQ(input.size(), 120u);
  ASSERT_EQ(output.size(), 120u);
  write_file(input, kThreeRows);
  struct Case {
    const char* name;
    std::string typed_input;
    std::string typed_output;
  };
  const Case cases[] = {
      {"names of 120 characters", input, output},
      {"trailing blanks removed", input + "     ", output + "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases write the same file in the same folder. Without the removal, the second could
    // pass on what the first left behind.
    std::remove(output.c_str());
    RunResult result = run_col2rec(answers(c.typed_input, c.typed_output, "2\n1\n2\n"), dir);
    expect_normal_end(result, kConverted);
    EXPECT_EQ(read_file(output), bfield_file(2.0, 1, 2, -0.75, kThreePoints));
  }
}

// The output question accepts the read-only file without a retry; the failure comes at the first
// write, after the rows have been read. That is why the console already shows all questions and
// the working line.
TEST(Col2recRun, ReadOnlyOutputFileEndsWithTheFatalReport) {
  TempDir dir;
  write_file(dir.file("in.txt"), kThreeRows);
  const std::string old_output = "an older file that must stay";
  test_support::write_read_only_file(dir.file("out.bin"), old_output);
  // Runs without privileges because the superuser may write to a read-only file, and the expected
  // failure would not happen. The full path is typed as the output name because the report repeats
  // the name.
  RunResult result = run_col2rec(answers("in.txt", dir.file("out.bin"), "2\n1\n2\n"), dir,
                                 /*unprivileged=*/true);
  expect_abort(result, kAllQuestions + kWorking,
               "write start: can't write file\napparent state: unit 60 named " +
                   dir.file("out.bin") +
                   "\nlast format: list io\nlately writing sequential unformatted external IO\n");
  EXPECT_EQ(read_file(dir.file("out.bin")), old_output);
}

// The data record's length, 16 * (nper * npts + 1), must fit a signed 32-bit integer. With nper 1,
// 134217727 gives 134217728 * 16 = 2147483648, one too many, and the points question is asked
// again. In 32 bits the product 2 * -2147483648 would wrap to 0 and look like one point. Counts of
// zero or less are accepted and write an empty data record.
TEST(Col2recRun, PointCountMustFitADataRecord) {
  struct Case {
    const char* name;
    std::string numbers;  // period, nper, then every npts answer
    std::string console;  // from the points-per-period question on
    std::int32_t nper;
    std::int32_t npts;  // the answer that stands; its points are written
  };
  const std::string retry = kAskPoints + kRetry + kAskPoints;
  const Case cases[] = {
      {"16 bytes per point beyond 32 bits", "2\n1\n134217727\n2\n", retry, 1, 2},
      {"product beyond 32 bits", "2\n100000\n100000\n0\n", retry, 100000, 0},
      {"negative product beyond 32 bits", "2\n2\n-2147483648\n0\n", retry, 2, 0},
      {"count one past the largest integer", "2\n-1\n-2147483648\n1\n", retry, -1, 1},
      {"a null answer keeps the count too large", "2\n1\n1000000000\n,\n2\n",
       kAskPoints + kRetry + kAskPoints + kRetry + kAskPoints, 1, 2},
      {"large negative count: empty data record", "2\n-1\n2147483647\n", kAskPoints, -1,
       2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), kThreeRows);
    RunResult result = run_col2rec(answers("in.txt", "out.bin", c.numbers), dir);
    // Worked out in 64 bits and held at zero below, since -1 * 2147483647 + 1 is a large negative
    // number that must not move the iterator.
    std::int64_t count = static_cast<std::int64_t>(c.nper) * c.npts + 1;
    std::vector<BFieldPoint> points(kThreePoints.begin(),
                                    kThreePoints.begin() + (count > 0 ? count : 0));
    // No points leave the start value 1.0e30, one point gives 0.5, and all three give -0.75.
    double bmin = count <= 0 ? 1.0e30 : count == 1 ? 0.5 : -0.75;
    expect_normal_end(result, kBanner + kAskInput + kAskOutput + kAskPeriod + kAskPeriods +
                                  c.console + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(2.0, c.nper, c.npts, bmin, points));
  }
}

TEST(Col2recRun, LargestPointCountIsAccepted) {
  // 134217727 points fill a data record of 2147483632 bytes; the arrays grow
  // with the rows read, so the three rows of the file end the run at once.
  TempDir dir;
  write_file(dir.file("in.txt"), kThreeRows);
  RunResult result = run_col2rec(answers("in.txt", "out.bin", "2\n1\n134217726\n"), dir);
  // The count 134217727 does not fit four characters, and the step 2 / 134217726 rounds to 0.000.
  expect_normal_end(result, kAllQuestions + kWorking + wrong_format("****", " 0.000"));
  EXPECT_EQ(read_file(dir.file("out.bin")), "");
}

}  // namespace

// Rows whose points outgrow the memory the run may have: the growth of the
// point arrays fails, which is the fatal report like every other failure,
// with the units closed (so " Working..." reaches the console).
TEST(Col2recRun, MemoryThatRunsOutIsTheFatalReport) {
  if (test_support::built_with_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's allocator ignores the limit";
  }
  TempDir dir;
  std::string rows;
  // Exactly the 1000000 * 1 + 1 rows the answers ask for, so the run cannot end early with the
  // wrong format message.
  for (int i = 0; i < 1000001; ++i) rows += "0 0 0\n";
  write_file(dir.file("in.txt"), rows);
  RunOptions options = in_folder(dir.path());
  options.input = answers("in.txt", "out.bin", "1\n1000000\n1\n");
  // The limit has to leave room for the program to start and ask its questions, yet be too small
  // for 1000001 points of 16 bytes; a change to the row count needs a new look at it.
  options.address_space_limit = 24LL << 20;  // the points need 16 MiB more than a run starts with
  RunResult result = test_support::run(COL2REC_PATH, options);
  // The report names unit 50, the input, because the arrays grow while rows are being read.
  // Nothing has been written by then, so the output file is still empty.
  expect_abort(result, kAllQuestions + kWorking,
               "malloc failure: out of free space\napparent state: unit 50 named in.txt\n"
               "last format: list io\nlately reading sequential formatted external IO\n");
  EXPECT_EQ(read_file(dir.file("out.bin")), "");
}
