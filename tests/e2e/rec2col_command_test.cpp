// rec2col's command line: rec2col [OPTION]... INPUT [OUTPUT]. The kind told
// by the header record, every point converted, the columns equal to the
// dialogue's, exact values read back bit for bit, --header on good and
// damaged files, and an output written whole or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Runs the rec2col program inside a temporary folder and compares its output, error text, exit
// code and the files left behind with exact expectations. The helpers turn plain columns of
// doubles into record files, a test writes these into its folder, and the program is then started
// with names relative to it. Expected text comes from the program's own dialogue, from rows worked
// out by the support code, or from literals in the case tables. A good file must hold nper * npts
// + 1 points, so the counts in the header and the lengths of the columns have to be changed
// together.
RunResult run_rec2col(const TempDir& dir, std::vector<std::string> arguments) {
  return test_support::run_in_folder(REC2COL_PATH, dir.path(), std::move(arguments));
}

// The dialogue's text for the same file: type, input, output answered.
std::string dialogue_text(const TempDir& dir, const std::string& type, const std::string& input) {
  // No arguments are set here, so the program falls into its dialogue and takes the three answers
  // from standard input, one a line.
  RunOptions options = in_folder(dir.path());
  options.input = type + "\n" + input + "\ndialogue.txt\n";
  EXPECT_EQ(test_support::run(REC2COL_PATH, options).exit_code, 0);
  // The output name is fixed, so a second call in the same folder reuses it and the text has to be
  // taken before that. A test that checks the folder's names after calling this must count
  // dialogue.txt among them.
  return read_file(dir.file("dialogue.txt"));
}

// Files of period 3.3 made of columns: a b-field file's ampl and phserr, a
// trajectory file's values four a point.
std::string bfield_columns_file(std::int32_t nper, std::int32_t npts,
                                const std::vector<double>& ampl,
                                const std::vector<double>& phserr) {
  std::vector<BFieldPoint> points;
  // The length of ampl decides the number of points, so phserr must be at least as long. Neither
  // is checked against the header: a caller asking for 10 periods of 20 has to bring 201 values.
  for (std::size_t i = 0; i < ampl.size(); ++i) points.push_back({ampl[i], phserr[i]});
  return bfield_file(3.3, nper, npts, -1.5, points);
}

// The values run point by point, not column by column: the first four make up point 0, the next
// four point 1.
std::string trajectory_values_file(std::int32_t nper, std::int32_t npts,
                                   const std::vector<double>& values) {
  std::vector<TrajectoryPoint> points;
  // Testing i + 3 keeps the four reads inside the vector. With 8 values i takes 0 and 4, giving
  // two points; one or two values left over at the end would be dropped.
  for (std::size_t i = 0; i + 3 < values.size(); i += 4) {
    points.push_back({values[i], values[i + 1], values[i + 2], values[i + 3]});
  }
  return test_support::trajectory_file(3.3, nper, npts, 97.8, 2.6, points);
}

// The same count and scale give the same numbers in every run, so no seed is needed. The values
// keep within scale of zero and take both signs, and starting at i + 1 avoids a first value of
// exactly zero.
std::vector<double> values(std::size_t count, double scale) {
  std::vector<double> result;
  for (std::size_t i = 0; i < count; ++i)
    result.push_back(scale * std::sin(0.37 * static_cast<double>(i + 1)));
  return result;
}

TEST(Rec2colCommand, ColumnsEqualTheDialoguesForBothKinds) {
  TempDir dir;
  write_file(dir.file("field.bin"),
             bfield_columns_file(10, 20, values(201, 0.85), values(201, 0.01)));
  write_file(dir.file("trajectory.bin"), trajectory_values_file(10, 20, values(4 * 201, 1.0)));
  struct Case {
    const char* input;
    const char* dialogue_type;
  };
  for (const Case& test : {Case{"field.bin", "1"}, Case{"trajectory.bin", "2"}}) {
    SCOPED_TRACE(test.input);
    // Taken once per input, before the runs it is compared with; each of the four command forms
    // below must give this same text.
    const std::string expected = dialogue_text(dir, test.dialogue_type, test.input);
    // To a file, with the format named or not, and to standard output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{test.input, "out.txt"},
          std::vector<std::string>{"--format=columns", "-t", "auto", test.input, "out.txt"}}) {
      const RunResult result = run_rec2col(dir, arguments);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(read_file(dir.file("out.txt")), expected);
    }
    // Leaving OUTPUT out and naming it \"-\" mean the same: the text goes to standard output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{test.input}, std::vector<std::string>{test.input, "-"}}) {
      const RunResult result = run_rec2col(dir, arguments);
      EXPECT_EQ(result.out, expected);
      EXPECT_EQ(result.exit_code, 0);
    }
  }
}

// The header promises 6000 * 1 + 1 = 6001 points, which is past the dialogue's limit, so a
// conversion that shared that limit would come out 1001 rows short.
TEST(Rec2colCommand, EveryPointIsConverted) {
  TempDir dir;
  // 6001 points: the dialogue converts 5000 of them.
  write_file(dir.file("field.bin"),
             bfield_columns_file(6000, 1, values(6001, 1.0), values(6001, 0.5)));
  const RunResult result = run_rec2col(dir, {"field.bin", "out.txt"});
  EXPECT_EQ(result.exit_code, 0);
  const std::string text = read_file(dir.file("out.txt"));
  const std::string dialogue = dialogue_text(dir, "1", "field.bin");
  // Three comment lines come before the rows of a b-field file, and every line, the last included,
  // ends in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 6001);
  // The dialogue's shorter text must be the beginning of the full one: lifting the limit may add
  // rows but not change those before it.
  EXPECT_EQ(text.substr(0, dialogue.size()), dialogue);
}

// 2 * 64 Ki + 1 points: the conversion reads them in three blocks, the last
// of one point; each row's z is the point's own.
TEST(Rec2colCommand, ConversionInBlocksGivesEveryRow) {
  const std::int32_t nper = 8192, npts = 16;
  // The count has to agree with the header: 8192 * 16 = 131072 = 2 * 65536, and one point more.
  // The last block then holds a single point, the smallest a block can be.
  const std::size_t count = 2 * 65536 + 1;
  const std::vector<double> a = values(count, 0.85), b = values(count, 0.01);
  std::vector<BFieldPoint> bfield;
  std::vector<TrajectoryPoint> trajectory;
  for (std::size_t i = 0; i < count; ++i) {
    bfield.push_back({a[i], b[i]});
    // Built from the same two columns but with a different expression in each place, so that rows
    // with swapped columns would not match.
    trajectory.push_back({a[i], b[i], -b[i], 1.0 - b[i]});
  }
  TempDir dir;
  write_file(dir.file("field.bin"), bfield_file(3.3, nper, npts, -1.5, bfield));
  write_file(dir.file("trajectory.bin"),
             test_support::trajectory_file(3.3, nper, npts, 97.8, 2.6, trajectory));
  // The header line shows the period in single precision: the float nearest 3.3 is about
  // 3.29999995. The rows are worked out from 3.3 itself.
  const std::string header = " # period=  3.29999995  nper= 8192  npts= 16\n";
  const std::string bfield_start = test_support::kBFieldComments + header;
  const std::string trajectory_start = test_support::kTrajectoryComment + header;
  struct Case {
    const char* format;
    const char* input;
    std::string expected;
  };
  // Both kinds in both formats. Within a kind the comment and header lines are the same, and only
  // the way the rows are written differs.
  const Case cases[] = {
      {"columns", "field.bin", bfield_start + test_support::bfield_rows(3.3, npts, bfield)},
      {"exact", "field.bin", bfield_start + test_support::exact_bfield_rows(3.3, npts, bfield)},
      {"columns", "trajectory.bin",
       trajectory_start + test_support::trajectory_rows(3.3, npts, trajectory)},
      {"exact", "trajectory.bin",
       trajectory_start + test_support::exact_trajectory_rows(3.3, npts, trajectory)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.input) + " " + test.format);
    const RunResult result =
        run_rec2col(dir, {std::string("--format=") + test.format, test.input, "out.txt"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("out.txt")) == test.expected);  // too long to be shown
  }
}

// The values of a text's rows after its three comment lines.
std::vector<std::vector<double>> read_back(const std::string& text, int comment_lines) {
  std::istringstream lines(text);
  std::string line;
  // The number of lines to skip depends on the kind: the callers pass 3 for a b-field file and 2
  // for a trajectory file, whose comment is one line shorter.
  for (int i = 0; i < comment_lines; ++i) std::getline(lines, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(lines, line)) {
    std::vector<double> row;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      double value = 0;
      // from_chars rounds to the nearest double and also accepts nan, inf and a leading minus
      // sign. Reading the words as doubles straight from the stream would not serve for the
      // non-finite ones.
      EXPECT_EQ(std::from_chars(word.data(), word.data() + word.size(), value).ec, std::errc())
          << word;
      // Zero is finite too, so even a zero must be written with an exponent. Only nan and inf are
      // excused.
      if (std::isfinite(value)) {
        EXPECT_NE(word.find('e'), std::string::npos) << word << " has no exponent letter";
      }
      row.push_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself; the == of doubles does neither.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST(Rec2colCommand, ExactValuesReadBackBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Ten values that are easily lost on the way through text: the smallest subnormal, a negative
  // zero, the largest double, NaNs and infinities of both signs, and fractions with no finite
  // binary form. Ten points fit the header of 9 periods with one point each.
  const std::vector<double> ampl = {1e-300, 5e-324,   -0.0,     std::numeric_limits<double>::max(),
                                    nan,    -nan,     infinity, -infinity,
                                    0.1,    1.0 / 3.0};
  const std::vector<double> phserr = {0.0, 1.5, -2.25e-7, 1e300, -1e-300,
                                      0.5, 2.0, -0.0,     7e22,  1e-7};
  TempDir dir;
  write_file(dir.file("field.bin"), bfield_columns_file(9, 1, ampl, phserr));
  const RunResult result = run_rec2col(dir, {"--format=exact", "field.bin", "out.txt"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string text = read_file(dir.file("out.txt"));
  const std::string dialogue = dialogue_text(dir, "1", "field.bin");
  // The same comment and header lines as the columns.
  const std::size_t third_line =
      dialogue.find('\n', dialogue.find('\n', dialogue.find('\n') + 1) + 1);
  // Only the text up to and including the third newline is compared, because the rows below it are
  // in another format.
  EXPECT_EQ(text.substr(0, third_line + 1), dialogue.substr(0, third_line + 1));
  const std::vector<std::vector<double>> rows = read_back(text, 3);
  // This has to stop the test on a mismatch, since the loop uses the row number as an index into
  // ampl and phserr.
  ASSERT_EQ(rows.size(), ampl.size());
  const double step = 3.3 / 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), 4u);
    // z is the index times the step, not a running sum. As the comparison is by bits, a sum that
    // gathers rounding from row to row would not do here.
    const double z = static_cast<double>(i) * step;
    // The order of the operations matters for the same reason: the same formula grouped
    // differently may differ in its last bit. The total is NaN wherever ampl is, as in rows 4 and
    // 5.
    const double total = std::sin(test_support::kTwoPi / 3.3 * z + phserr[i]) * ampl[i];
    EXPECT_EQ(bits(rows[i][0]), bits(z));
    // A NaN stored in the file must keep even its sign, so it is compared by bits like any other
    // value; only the total is treated more loosely.
    EXPECT_EQ(bits(rows[i][1]), bits(ampl[i]));
    EXPECT_EQ(bits(rows[i][2]), bits(phserr[i]));
    if (std::isnan(total)) {
      EXPECT_TRUE(std::isnan(rows[i][3]));  // the sign of a NaN the arithmetic made is its own
    } else {
      EXPECT_EQ(bits(rows[i][3]), bits(total));
    }
  }
  // A trajectory file: five exact columns.
  write_file(dir.file("trajectory.bin"),
             trajectory_values_file(1, 1, {5e-324, -0.0, 1e308, -1e-300, nan, infinity, 2.5, 0.1}));
  // Without an OUTPUT the rows arrive in trajectory.out. Eight values make two points, as the
  // header's 1 * 1 + 1 asks, and each row gets its z in front: 0 and then 3.3.
  const RunResult trajectory = run_rec2col(dir, {"--format=exact", "trajectory.bin"});
  const std::vector<std::vector<double>> points = read_back(trajectory.out, 2);
  ASSERT_EQ(points.size(), 2u);
  const std::vector<double> expected[] = {{0.0, 5e-324, -0.0, 1e308, -1e-300},
                                          {3.3, nan, infinity, 2.5, 0.1}};
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(points[i].size(), 5u);
    for (std::size_t j = 0; j < 5; ++j)
      EXPECT_EQ(bits(points[i][j]), bits(expected[i][j])) << i << "," << j;
  }
}

TEST(Rec2colCommand, TypeAutoAndNamed) {
  TempDir dir;
  write_file(dir.file("field.bin"), bfield_columns_file(1, 2, values(3, 1.0), values(3, 0.5)));
  write_file(dir.file("trajectory.bin"), trajectory_values_file(1, 2, values(12, 1.0)));
  // A header of 28 bytes lies between the two known lengths. Both records are well formed in
  // themselves, so the header's length is the one thing that can be refused here.
  write_file(dir.file("neither.bin"),
             record(std::string(28, '\0')) + record(std::string(48, '\0')));
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string err;
  };
  // The kind follows from the header record's length alone, 24 or 32 bytes. A named type does not
  // override this; it has to agree with it, and with --header the same refusal is worded as
  // damage.
  const Case cases[] = {
      {{"field.bin"}, 0, ""},
      {{"trajectory.bin"}, 0, ""},
      {{"-t", "bfield", "field.bin"}, 0, ""},
      {{"--type=trajectory", "trajectory.bin"}, 0, ""},
      // A kind named against the header's length is refused, --header included.
      {{"-t", "bfield", "trajectory.bin"},
       1,
       "rec2col: trajectory.bin: header record: 32 bytes, a trajectory file's (32), not a "
       "b-field file's (24)\n"},
      {{"--header", "--type=bfield", "trajectory.bin"},
       1,
       "rec2col: trajectory.bin: damaged: header record: 32 bytes, a trajectory file's (32), not "
       "a b-field file's (24)\n"},
      {{"-t", "trajectory", "field.bin"},
       1,
       "rec2col: field.bin: header record: 24 bytes, a b-field file's (24), not a trajectory "
       "file's (32)\n"},
      {{"neither.bin"},
       1,
       "rec2col: neither.bin: header record: 28 bytes, neither a b-field file's (24) nor a "
       "trajectory file's (32)\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.back());
    const RunResult result = run_rec2col(dir, test.arguments);
    EXPECT_EQ(result.exit_code, test.exit_code);
    EXPECT_EQ(result.err, test.err);
    if (test.exit_code == 0) {
      EXPECT_NE(result.out, "");
    }
  }
  // No case names an OUTPUT, so neither the good runs nor the refused ones may add a file to the
  // three inputs.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{".", "..", "field.bin", "trajectory.bin", "neither.bin"}));
}

struct HeaderCase {
  const char* what;
  std::string bytes;
  // Without the first line, \"file: in.bin\", which the loop puts in front.
  std::string out;  // what --header tells
  // Without the program and file name in front and the newline at the end, which the loop adds. A
  // text given here must begin with \"damaged: \", because the loop cuts off that many characters
  // to get the conversion's message.
  std::string err;  // empty for a whole file
};

TEST(Rec2colCommand, HeaderTellsWhatTheFileHolds) {
  const std::string field = bfield_columns_file(1, 2, {0.5, -0.25, 1.0}, {0.0, 0.125, 0.25});
  // The record with its length markers, 4 + 24 + 4 = 32 bytes, so a data record can be appended
  // directly to make a file.
  const std::string header = test_support::bfield_header_record(3.3, 1, 2, -1.5);
  const std::string data = record(std::string(48, '\x01'));
  // The bmin line is left out of this shared text because only the whole file's report has it; the
  // damaged ones go from npts straight to points.
  const std::string told_counts = "kind: b-field\nperiod: 3.3 cm\nnper: 1\nnpts: 2\n";
  // The numbers follow from the 4-byte little-endian markers around each record. Thirty bytes of
  // the data record are its leading marker and 26 of the 48 data bytes. In the text file the first
  // four characters, \"# z \", are the bytes 23 20 7a 20, which read as a marker give 0x207a2023 =
  // 544874531. The two bytes of the cut marker need an explicit length, as the literal would
  // otherwise end at its zero byte.
  const HeaderCase cases[] = {
      {"a b-field file", field,
       told_counts + "bmin: -1.5 tesla\npoints: 3\nheader record: 24 bytes, complete\ndata record: "
                     "48 bytes, complete\n",
       ""},
      {"a trajectory file", trajectory_values_file(1, 2, values(12, 1.0)),
       "kind: trajectory\nperiod: 3.3 cm\nnper: 1\nnpts: 2\nlorentz factor: 97.8 (read, not used)\n"
       "undulator K: 2.6 (read, not used)\npoints: 3\nheader record: 32 bytes, complete\n"
       "data record: 96 bytes, complete\n",
       ""},
      {"an empty file", "", "kind: unknown\ndamage: the file is empty: it holds no record\n",
       "damaged: the file is empty: it holds no record"},
      {"cut inside the first marker", std::string("\x18\0", 2),
       "kind: unknown\nheader record: damaged (see below)\n"
       "damage: header record: cut short inside its leading length marker (2 bytes of 4)\n",
       "damaged: header record: cut short inside its leading length marker (2 bytes of 4)"},
      {"a negative marker", le_int32(-5) + std::string(12, '\0'),
       "kind: unknown\nheader record: damaged (see below)\ndamage: header record: its length "
       "marker holds -5, a "
       "negative length\n",
       "damaged: header record: its length marker holds -5, a negative length"},
      {"no data record", header,
       told_counts + "points: 3\nheader record: 24 bytes, complete\n"
                     "damage: data record: missing; the file ends after the header record\n",
       "damaged: data record: missing; the file ends after the header record"},
      {"a data record cut short", header + data.substr(0, 30),
       told_counts +
           "points: 3\nheader record: 24 bytes, complete\ndata record: damaged (see below)\n"
           "damage: data record: cut short: 26 of its 48 bytes are in the file\n",
       "damaged: data record: cut short: 26 of its 48 bytes are in the file"},
      {"markers that differ", header + le_int32(48) + std::string(48, '\x01') + le_int32(49),
       told_counts +
           "points: 3\nheader record: 24 bytes, complete\ndata record: damaged (see below)\n"
           "damage: data record: its length markers differ: 48 before the data, 49 after it (no "
           "record file, or a damaged one)\n",
       "damaged: data record: its length markers differ: 48 before the data, 49 after it (no "
       "record file, or a "
       "damaged one)"},
      {"bytes after the last record", field + "abc",
       told_counts +
           "points: 3\nheader record: 24 bytes, complete\ndata record: 48 bytes, complete\n"
           "damage: after the data record: 3 bytes that belong to no record\n",
       "damaged: after the data record: 3 bytes that belong to no record"},
      {"fewer points than promised", header + record(std::string(32, '\x01')),
       told_counts +
           "points: 3\nheader record: 24 bytes, complete\ndata record: 32 bytes, complete\n"
           "damage: data record: 32 bytes hold 2 points of 16 bytes, the header promises 3\n",
       "damaged: data record: 32 bytes hold 2 points of 16 bytes, the header promises 3"},
      {"a text file", "# z B phi\n0.0 0.5 0.25\n",
       "kind: unknown\nheader record: damaged (see below)\ndamage: header record: its length "
       "marker holds "
       "544874531, more than the file's 23 bytes: not a record file, or one cut short\n",
       "damaged: header record: its length marker holds 544874531, more than the file's 23 bytes: "
       "not a record "
       "file, or one cut short"},
  };
  // One folder for all: no case may leave an output in it.
  TempDir dir;
  for (const HeaderCase& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.bin"), test.bytes);
    const RunResult result = run_rec2col(dir, {"--header", "in.bin"});
    // The report goes to standard output even for a damaged file, telling as much as could be
    // read; the damage is then repeated on standard error and the exit code is 1.
    EXPECT_EQ(result.out, "file: in.bin\n" + test.out);
    EXPECT_EQ(result.err, test.err.empty() ? "" : "rec2col: in.bin: " + test.err + "\n");
    EXPECT_EQ(result.exit_code, test.err.empty() ? 0 : 1);
    // A damaged file converts to nothing: the same words, no output.
    if (!test.err.empty()) {
      const RunResult convert = run_rec2col(dir, {"in.bin", "out.txt"});
      EXPECT_EQ(convert.err,
                "rec2col: in.bin: " + test.err.substr(std::string("damaged: ").size()) + "\n");
      EXPECT_EQ(convert.exit_code, 1);
      // The damage must be found before an output appears under its name. This holds even for
      // bytes after the last record, where all the points could be read.
      EXPECT_FALSE(test_support::file_exists(dir.file("out.txt")));
    }
  }
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(Rec2colCommand, UsageErrorsHelpAndVersion) {
  const UsageCase cases[] = {
      {{"--type=fieldmap", "in.bin"},
       "rec2col: option '--type' needs auto, bfield or trajectory, not 'fieldmap'"},
      {{"--format=csv", "in.bin"}, "rec2col: option '--format' needs columns or exact, not 'csv'"},
      {{"--header", "in.bin", "out.txt"}, "rec2col: --header converts nothing: no OUTPUT"},
      {{"-t"}, "rec2col: option '-t' needs a value"},
      {{"--format=exact"}, "rec2col: INPUT is needed"},
      {{"a", "b", "c"}, "rec2col: INPUT and OUTPUT are all it takes"},
      {{"--verbose", "a"}, "rec2col: unknown option '--verbose'"},
  };
  TempDir dir;
  // in.bin is never created here, so getting the usage message and not a complaint about a missing
  // file shows that the command line is judged before any input is opened.
  for (const UsageCase& test : cases) {
    SCOPED_TRACE(test.message);
    const RunResult result = run_rec2col(dir, test.arguments);
    test_support::expect_usage_error(result, "rec2col", test.message);
  }
  const RunResult help = run_rec2col(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // help begins with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: rec2col [OPTION]... INPUT [OUTPUT]\n", 0), 0u);
  EXPECT_NE(help.out.find("Without arguments, rec2col asks its questions"), std::string::npos);
  const RunResult version = run_rec2col(dir, {"-V"});
  EXPECT_EQ(version.out, std::string("rec2col ") + FIELDIO_VERSION + "\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", ".."}));
}

TEST(Rec2colCommand, FailedRunsLeaveTheOlderOutput) {
  TempDir dir;
  write_file(dir.file("field.bin"), bfield_columns_file(1, 2, values(3, 1.0), values(3, 0.5)));
  // Fifty bytes are the whole header record (32), the data record's leading marker (4) and 14 of
  // its 48 data bytes, the figures in the expected message.
  write_file(dir.file("cut.bin"), read_file(dir.file("field.bin")).substr(0, 50));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {"the output is the input",
       {"field.bin", "field.bin"},
       "rec2col: field.bin: is the input file itself; choose another output\n"},
      {"a missing input",
       {"missing.bin", "out.txt"},
       "rec2col: missing.bin: No such file or directory\n"},
      {"a damaged input",
       {"cut.bin", "out.txt"},
       "rec2col: cut.bin: data record: cut short: 14 of its 48 bytes are in the file\n"},
      {"a folder as input", {".", "out.txt"}, "rec2col: .: Is a directory\n"},
  };
  const std::string older = "an older text\n";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Written anew for each case, so that an output spoilt by one case cannot make the next one
    // fail.
    write_file(dir.file("out.txt"), older);
    // Matters most where the input is also named as the output: opening it for writing would
    // already have emptied it.
    const std::string input_before = read_file(dir.file("field.bin"));
    const RunResult result = run_rec2col(dir, test.arguments);
    EXPECT_EQ(result.err, test.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.txt")), older);
    EXPECT_EQ(read_file(dir.file("field.bin")), input_before);
    // The exact set of names also shows that no partly written file is left beside the output.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{".", "..", "field.bin", "cut.bin", "out.txt"}));
  }
  // A file-size limit stops the writing: the older output stays as it was.
  RunOptions limited = in_folder(dir.path());
  limited.arguments = {"field.bin", "out.txt"};
  // One hundred bytes are fewer than the converted text needs, so the input is read without
  // trouble and the failure comes while writing. The program must report it and exit with 1. The
  // older text is still in out.txt from the last pass of the loop.
  limited.file_size_limit = 100;
  const RunResult result = test_support::run(REC2COL_PATH, limited);
  EXPECT_EQ(result.err, "rec2col: out.txt: File too large\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("out.txt")), older);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{".", "..", "field.bin", "cut.bin", "out.txt"}));
}

// Ctrl-C during a long conversion: the process ends by SIGINT itself (so
// that a shell loop stops), the new file's part is removed, the older
// output is intact.
TEST(Rec2colCommand, InterruptDuringALongConversion) {
  TempDir dir;
  // With one point a period, 999999 periods give 1000000 points of four doubles, 32 MB of data.
  // The size gives the signal time to arrive while the output is still being written.
  const std::int32_t points = 1000000;
  write_file(
      dir.file("trajectory.bin"),
      trajectory_values_file(points - 1, 1, values(4 * static_cast<std::size_t>(points), 1.0)));
  // The same text is handed to the check below, so the two must be changed together.
  write_file(dir.file("out.txt"), "an older text\n");
  RunOptions options = in_folder(dir.path());
  options.arguments = {"trajectory.bin", "out.txt"};
  // The program runs alongside the test from here on, so its input and the older output have to be
  // in place before this line.
  test_support::RunningProgram program(REC2COL_PATH, options);
  // The part of the new file appears beside the output once the reading is done.
  test_support::expect_signal_removes_the_part(program, SIGINT, dir.path(), "out.txt",
                                               "an older text\n",
                                               {".", "..", "trajectory.bin", "out.txt"});
}

}  // namespace
