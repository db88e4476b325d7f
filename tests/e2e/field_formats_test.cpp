// The field tools' formats: rec2col --to=csv|srw|sdds writes a record file's
// field (or a trajectory's columns) byte for byte as each format lays it
// out; col2rec --measured --from=... reads each back, the samples read the
// field that was written and the fitted record the field it came from; a
// file that does not follow its format fails with its line and what was
// expected, OUTPUT as it was.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "col2rec/format_readers.h"
#include "support/e2e.h"

namespace {

using test_support::bfield_points_of;
using test_support::expect_usage_error;
using test_support::kTwoPi;
using test_support::trajectory_file;

// Writes the shortest digits that read back as the same double, so expected text can be compared
// byte for byte and a field in tesla returns bit for bit. For example 0.5 gives "0.5", 4.0 gives
// "4" and -2e-5 gives "-2e-05".
std::string text_of(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 hold it and the result's
  // error code needs no check.
  char text[32];
  // std::to_chars writes no terminating zero; the string must end at the returned pointer, or it
  // would take in the unset rest of the buffer.
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The program runs with the test's own folder as its working folder. Arguments can therefore be
// bare file names, and the messages that quote them stay the same wherever the temporary folder
// lies.
RunResult run_program(const char* program, const TempDir& dir, std::vector<std::string> arguments) {
  RunOptions options = in_folder(dir.path());
  options.arguments = std::move(arguments);
  return test_support::run(program, options);
}

// A small b-field file: period 2 cm, one period of four points.
constexpr double kSmallPeriod = 2.0;
// Pairs of ampl (T) and phserr (rad). One period of four steps needs five points, both ends
// included. The phases differ from point to point, so a writer that dropped or misplaced phserr
// would change the total.
const std::vector<BFieldPoint> kSmallPoints = {
    {0.5, 0.0}, {0.75, 0.125}, {1.0, -0.25}, {0.625, 0.5}, {0.25, 1.0}};

// The step is 2 / 4 = 0.5 cm, so the points lie at 0, 0.5, 1, 1.5 and 2 cm. These values and their
// hundredths print short.
double small_z(std::size_t i) { return static_cast<double>(i) * (kSmallPeriod / 4); }
double small_total(std::size_t i) {
  // The text is compared to the last digit, so the order of the operations matters here: an equal
  // formula grouped otherwise could round differently and print another final digit.
  return kSmallPoints[i].ampl *
         std::sin(kTwoPi / kSmallPeriod * small_z(i) + kSmallPoints[i].phserr);
}

// The formats laid out from the points by the formulas, apart from rec2col.
std::string small_csv() {
  // The first row comes out as "0,0.5,0,0": z is 0, the amplitude 0.5 T, the phase 0, and the
  // total 0.5 * sin(0) = 0.
  std::string text = "z_cm,ampl_T,phserr_rad,total_T\n";
  for (std::size_t i = 0; i < 5; ++i) {
    text += text_of(small_z(i)) + "," + text_of(kSmallPoints[i].ampl) + "," +
            text_of(kSmallPoints[i].phserr) + "," + text_of(small_total(i)) + "\n";
  }
  return text;
}

// srw is in metres and centred. The 2 cm field runs from -0.01 m in steps of 0.5 cm = 0.005 m over
// 5 points, and the X and Y meshes hold one point each. The rows carry no z, so these head lines
// alone place them.
std::string small_srw() {
  std::string text =
      "#Bx [T], By [T], Bz [T] on 3D mesh: inmost loop vs X (horizontal transverse position), "
      "outmost loop vs Z (longitudinal position)\n"
      "#0 #initial X position [m]\n#0 #step of X [m]\n#1 #number of points vs X\n"
      "#0 #initial Y position [m]\n#0 #step of Y [m]\n#1 #number of points vs Y\n"
      "#-0.01 #initial Z position [m]\n#0.005 #step of Z [m]\n#5 #number of points vs Z\n";
  // The field goes in the middle column, By; Bx and Bz are written as a bare 0.
  for (std::size_t i = 0; i < 5; ++i) text += "0\t" + text_of(small_total(i)) + "\t0\n";
  return text;
}

// `name` is put between the quotes as it stands, so a caller whose file name holds quotes must
// pass it already escaped.
std::string small_sdds(const std::string& name) {
  std::string text =
      "SDDS1\n"
      "&description text=\"b-field file " +
      name +
      "\", contents=\"field on the axis By(z) = "
      "ampl * sin(twopi/period*z + phserr)\", &end\n"
      "&parameter name=period, units=m, type=double, &end\n"
      "&parameter name=nper, type=long, &end\n"
      "&parameter name=npts, type=long, &end\n"
      "&parameter name=bmin, units=T, type=double, &end\n"
      "&column name=z, units=m, type=double, &end\n"
      "&column name=By, units=T, type=double, &end\n"
      "&data mode=ascii, &end\n"
      "0.02\n1\n4\n0.25\n5\n";
  // The five lines before these rows are the page's values in the order of the definitions: period
  // 0.02 m, nper 1, npts 4, bmin 0.25 T, and then the row count 5. The columns are declared in
  // metres, hence z / 100.
  for (std::size_t i = 0; i < 5; ++i)
    text += text_of(small_z(i) / 100) + " " + text_of(small_total(i)) + "\n";
  return text;
}

// Runs rec2col to the console and then to a file for each case, and expects the same bytes both
// ways with nothing on standard error. Two further sdds runs cover the name in the description,
// the one part of the text that depends on how the input was given.
TEST(Rec2colTo, WritesEachFormatByteForByte) {
  TempDir dir;
  write_file(dir.file("small.bin"),
             test_support::bfield_file(kSmallPeriod, 1, 4, 0.25, kSmallPoints));
  // The numbers are ct, x, betax and betaz, as the expected csv row shows; z is not among them and
  // follows from the 4 cm period with one point in it, giving 0 and 4. The -2e-5 makes one value
  // print in exponent form.
  const std::vector<TrajectoryPoint> path = {{0, 0, 0.5, 1}, {1.5, -2e-5, 0.25, 0.875}};
  write_file(dir.file("path.bin"), trajectory_file(4.0, 1, 1, 97.5, 2.5, path));
  struct Case {
    const char* format;
    const char* input;
    std::string expected;
  };
  // path.bin appears with csv alone, since srw and sdds refuse a trajectory, which the next test
  // covers.
  const Case cases[] = {
      {"csv", "small.bin", small_csv()},
      {"srw", "small.bin", small_srw()},
      {"sdds", "small.bin", small_sdds("small.bin")},
      {"csv", "path.bin", "z_cm,ct_cm,x_cm,betax,betaz\n0,0,0,0.5,1\n4,1.5,-2e-05,0.25,0.875\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.format) + " " + test.input);
    const RunResult to_console =
        run_program(REC2COL_PATH, dir, {std::string("--to=") + test.format, test.input});
    EXPECT_EQ(to_console.out, test.expected);
    EXPECT_EQ(to_console.err, "");
    EXPECT_EQ(to_console.exit_code, 0);
    // A file OUTPUT is replaced as the columns' is.
    write_file(dir.file("out.txt"), "older text\n");
    // Here --to stands after the file names, where the console run had it first, so both positions
    // are exercised.
    const RunResult to_file =
        run_program(REC2COL_PATH, dir, {test.input, "out.txt", std::string("--to=") + test.format});
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), test.expected);
  }
  // The description names the file as messages do; quotes are escaped.
  write_file(dir.file("a \"q\".bin"), read_file(dir.file("small.bin")));
  const RunResult quoted = run_program(REC2COL_PATH, dir, {"--to=sdds", "a \"q\".bin"});
  // The expected text holds a backslash before each quote of the name, so the quoted description
  // string does not end early.
  EXPECT_EQ(quoted.out, small_sdds("a \\\"q\\\".bin"));
  EXPECT_EQ(quoted.exit_code, 0);
  // Standard input is named as messages name it.
  RunOptions piped = in_folder(dir.path());
  // A lone "-" makes rec2col read the record from standard input, which the options below fill
  // with the bytes of small.bin.
  piped.arguments = {"--to=sdds", "-"};
  piped.input = read_file(dir.file("small.bin"));
  const RunResult from_pipe = test_support::run(REC2COL_PATH, piped);
  EXPECT_EQ(from_pipe.out, small_sdds("standard input"));
  EXPECT_EQ(from_pipe.err, "");
  EXPECT_EQ(from_pipe.exit_code, 0);
}

// Covers two kinds of refusal: a format that cannot hold the input's data, and options that
// contradict --to. In both, an existing OUTPUT must keep its old bytes, so the refusal has to come
// before the file is replaced.
TEST(Rec2colTo, RefusesWhatItCannotWriteAndLeavesOutputAsItWas) {
  TempDir dir;
  write_file(dir.file("small.bin"),
             test_support::bfield_file(kSmallPeriod, 1, 4, 0.25, kSmallPoints));
  write_file(dir.file("path.bin"),
             trajectory_file(4.0, 1, 1, 97.5, 2.5, {{0, 0, 0, 1}, {4, 0, 0, 1}}));
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The first two cases need the input's kind to be known before the refusal; the others can be
  // told from the arguments. The --header case names no OUTPUT, and out.txt is still checked to be
  // as it was.
  const Case cases[] = {
      {{"--to=srw", "path.bin", "out.txt"},
       "rec2col: --to=srw writes a field, and path.bin is a trajectory file: --to=csv writes its "
       "columns"},
      {{"--to=sdds", "path.bin", "out.txt"},
       "rec2col: --to=sdds writes a field, and path.bin is a trajectory file: --to=csv writes its "
       "columns"},
      {{"--to=fieldmap", "small.bin", "out.txt"},
       "rec2col: option '--to' needs csv, srw or sdds, not 'fieldmap'"},
      {{"--to=csv", "--format=exact", "small.bin", "out.txt"},
       "rec2col: --to writes its own format: no --format"},
      {{"--to=csv", "--summary", "small.bin", "out.txt"},
       "rec2col: --summary and --to: choose one"},
      {{"--to=csv", "--header", "small.bin"}, "rec2col: --header converts nothing: no --to"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    // Written afresh for each case, so that a case which damaged the file cannot make the
    // following ones fail too.
    write_file(dir.file("out.txt"), "older text\n");
    expect_usage_error(run_program(REC2COL_PATH, dir, test.arguments), "rec2col", test.message);
    EXPECT_EQ(read_file(dir.file("out.txt")), "older text\n");
  }
}

// A field the fit takes exactly: an envelope linear in z, a constant phase.
constexpr double kPeriod = 3.3;
// These three constants must agree with -p 3.3 -n 10 -k 20 wherever the tests pass them as text; a
// change here alone would make the fitted grid differ from the points expected.
constexpr int kPeriods = 10;
constexpr int kPointsPerPeriod = 20;
// 10 periods of 20 steps are 200 steps and so 201 points, because the point at the far end counts
// too.
constexpr std::size_t kCount = kPeriods * kPointsPerPeriod + 1;
// z is in cm. The amplitude grows from 0.8 T at 0 to 0.8 + 0.004 * 33 = 0.932 T at the end, so a
// fit shifted along z gives values well outside the 1e-9 tolerance.
double ampl_at(double z) { return 0.8 + 0.004 * z; }
constexpr double kPhserr = 0.03;
// The step is 3.3 / 20 = 0.165 cm. Multiplying by the index, and not adding up steps, keeps
// rounding from growing along the 33 cm.
double point_z(std::size_t i) { return static_cast<double>(i) * (kPeriod / kPointsPerPeriod); }

std::vector<BFieldPoint> linear_points() {
  std::vector<BFieldPoint> points;
  for (std::size_t i = 0; i < kCount; ++i) points.push_back({ampl_at(point_z(i)), kPhserr});
  return points;
}

// The samples a format's reader takes from the text, line by line.
col2rec::FormatSamples samples_read(converter::FieldFormat format, const std::string& text,
                                    int component = converter::kAxisFieldComponent) {
  // Feeds the reader directly, without starting col2rec, so a test can see the samples before the
  // fit. `component` counts a row's field columns from 0: 2 picks Bz. The choice must be set
  // before the first line is read.
  col2rec::FormatReading reading;
  reading.choice.format = format;
  reading.choice.component = component;
  std::istringstream lines(text);
  std::string line, fault;
  // Raised before each call, so the first line is number 1, as in the messages users see.
  std::int64_t number = 0;
  while (std::getline(lines, line)) {
    // The function returns a value, so gtest's ASSERT macros, which return nothing, cannot be used
    // in it. A refused line is therefore recorded as a failure and reading goes on; callers check
    // the sample count themselves.
    EXPECT_TRUE(col2rec::read_format_line(reading, ++number, line, fault))
        << number << ": " << fault;
  }
  // Some faults show only when the text is over, such as fewer rows than the head promised, so
  // this call has to follow the last line.
  EXPECT_TRUE(col2rec::end_format(reading, fault)) << fault;
  return reading.samples;
}

// Checks a fitted record against the linear field the test began with: first the values, within
// 1e-9 because they come from a fit, then the bytes of the whole file.
void expect_fitted_back(const std::string& record) {
  const std::vector<BFieldPoint> points = bfield_points_of(record);
  // Must stop here on a wrong count, since the loop below indexes 201 points. ASSERT leaves this
  // function alone; the calling test goes on.
  ASSERT_EQ(points.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_NEAR(points[i].ampl, ampl_at(point_z(i)), 1e-9) << i;
    EXPECT_NEAR(points[i].phserr, kPhserr, 1e-9) << i;
  }
  // The expected file is rebuilt from the very points just read, so this line says nothing about
  // their values. It pins the rest: the period, the two counts, the layout and the absence of
  // extra bytes.
  EXPECT_EQ(record, test_support::bfield_file(kPeriod, kPeriods, kPointsPerPeriod, points));
}

// col2rec with the arguments converts without a word, and OUTPUT (the
// last argument) holds the field fitted back.
void expect_converted_back(const TempDir& dir, const std::vector<std::string>& arguments) {
  // The arguments must end with OUTPUT, because that name is read back from the folder below.
  // --report cannot be among them, since it writes to standard error, which is expected to be
  // empty.
  const RunResult result = run_program(COL2REC_PATH, dir, arguments);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // Stops before the output is read, because after a failed run the file could be absent or left
  // over from an earlier case.
  ASSERT_EQ(result.exit_code, 0);
  expect_fitted_back(read_file(dir.file(arguments.back())));
}

// Each format rec2col writes, read back by --from: the samples are the
// field at the points (z centred in srw), and the fit gives the field back.
TEST(FieldFormatsRoundTrip, EachWrittenFormatReadsBackTheSameField) {
  TempDir dir;
  write_file(dir.file("field.bin"),
             test_support::bfield_file(kPeriod, kPeriods, kPointsPerPeriod, linear_points()));
  // Half of the 33 cm length, 16.5 cm. srw puts its zero there, so its first point lies at -16.5
  // cm, which is the -0.165 m given as --z-start below.
  const double middle = point_z(kCount - 1) / 2;
  struct Case {
    const char* name;
    converter::FieldFormat format;
    double z_shift;       // cm: where the file's z puts the first point
    const char* z_start;  // --z-start, in the file's z unit
  };
  // z_shift is in cm for the comparison of samples, while z_start is handed to col2rec in the
  // file's own unit. The two must describe the same place: -16.5 cm and -0.165 m for srw, 0 for
  // the others.
  const Case cases[] = {
      {"csv", converter::FieldFormat::kCsv, 0.0, "0"},
      {"srw", converter::FieldFormat::kSrw, -middle, "-0.165"},
      {"sdds", converter::FieldFormat::kSdds, 0.0, "0"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string file = std::string("field.") + test.name;
    ASSERT_EQ(run_program(REC2COL_PATH, dir, {std::string("--to=") + test.name, "field.bin", file})
                  .exit_code,
              0);
    // csv's rows are read by the rows' reader, whose samples the fit below
    // and CsvIsReadAsExportsAre see.
    if (test.format != col2rec::kRowsFormat) {
      const col2rec::FormatSamples samples = samples_read(test.format, read_file(dir.file(file)));
      ASSERT_EQ(samples.z.size(), kCount);
      for (std::size_t i = 0; i < kCount; ++i) {
        const double z = point_z(i);
        // z is allowed more rounding than the field, as it passes through metres and, for srw, is
        // worked out from a start and a step. The field is written in tesla and needs no change of
        // unit.
        EXPECT_NEAR(samples.z[i], z + test.z_shift, 1e-13) << i;
        EXPECT_NEAR(samples.field[i], ampl_at(z) * std::sin(kTwoPi / kPeriod * z + kPhserr), 1e-15)
            << i;
      }
    }
    // The period stays 3.3 cm whatever unit the file's z has. With --z-start the grid begins at
    // the file's first point, so the fitted points can be compared index by index with the ones
    // written.
    expect_converted_back(
        dir, {"--measured", "-p", "3.3", "-n", "10", "-k", "20", std::string("--from=") + test.name,
              std::string("--z-start=") + test.z_start, file, "fitted.bin"});
  }
}

// The field of a bench's map on the axis, in mm, among rows off the axis;
// and a srw field whose Bz is the one chosen.
TEST(FieldFormatsRoundTrip, FieldmapAxisRowsAndTheChosenComponent) {
  TempDir dir;
  // The lines before the names cover what may stand there: key and value parted by a tab, and a
  // blank line.
  std::string map =
      "date:\t2026-05-04\nprobe:\tHall 3D\n\nX[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n"
      "------\t------\t------\t------\t------\t------\n";
  // Nine numbers follow the title, in fixed order: start, step and count for X, then Y, then Z.
  // The words after the second # are left out here, so the reader has to go by position. The Z
  // step is 0.165 cm = 0.00165 m.
  std::string srw = "#Bz on the axis\n#0 #\n#0 #\n#1 #\n#0 #\n#0 #\n#1 #\n#0 #\n#" +
                    text_of(kPeriod / kPointsPerPeriod / 100) + " #\n#" + std::to_string(kCount) +
                    " #\n";
  for (std::size_t i = 0; i < kCount; ++i) {
    const double z = point_z(i);
    const double b = ampl_at(z) * std::sin(kTwoPi / kPeriod * z + kPhserr);
    // Three rows share each z. Those at x = -1 and 1 carry 7 T, so taking one in would spoil the
    // sample, and the constant 0.5 in Bx shows up a wrong column. z is written in mm, hence z *
    // 10.
    for (const double x : {-1.0, 0.0, 1.0})
      map +=
          text_of(x) + "\t0\t" + text_of(z * 10) + "\t0.5\t" + text_of(x == 0 ? b : 7.0) + "\t0\n";
    // Bx and By hold 0.25 and -3, values that cannot pass for the field, so success means the
    // third column was read.
    srw += "0.25\t-3\t" + text_of(b) + "\n";
  }
  write_file(dir.file("bench.map"), map);
  write_file(dir.file("bz.srw"), srw);
  const col2rec::FormatSamples axis = samples_read(converter::FieldFormat::kFieldmap, map);
  ASSERT_EQ(axis.z.size(), kCount);
  const col2rec::FormatSamples bz = samples_read(converter::FieldFormat::kSrw, srw, 2);
  ASSERT_EQ(bz.z.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const double z = point_z(i);
    const double b = ampl_at(z) * std::sin(kTwoPi / kPeriod * z + kPhserr);
    EXPECT_NEAR(axis.z[i], z, 1e-13) << i;
    // Exact equality is right here: the file holds the shortest round-trip digits in tesla, and no
    // unit factor touches them. z went through mm or metres and is compared with a tolerance
    // instead.
    EXPECT_EQ(axis.field[i], b) << i;
    EXPECT_NEAR(bz.z[i], z, 1e-13) << i;
    EXPECT_EQ(bz.field[i], b) << i;
  }
  const std::vector<std::string> grid = {"--measured", "-p", "3.3", "-n",
                                         "10",         "-k", "20",  "--z-start=0"};
  std::vector<std::string> from_map = grid;
  from_map.insert(from_map.end(), {"--from=fieldmap", "bench.map", "map.bin"});
  std::vector<std::string> from_srw = grid;
  from_srw.insert(from_srw.end(), {"--from=srw", "--component=Bz", "bz.srw", "bz.bin"});
  // Both runs start the grid at 0, which is the same place in mm and in metres, so one set of grid
  // arguments serves both files.
  for (const auto& arguments : {from_map, from_srw}) expect_converted_back(dir, arguments);
}

const std::string kSrwHead =
    "#Bx [T], By [T], Bz [T] on 3D mesh\n#0 #x0\n#0 #dx\n#1 #nx\n#0 #y0\n#0 #dy\n#1 #ny\n"
    "#0 #z0\n#0.001 #dz\n#3 #nz\n";
const std::string kSddsHead =
    "SDDS1\n&column name=z, units=m, type=double, &end\n"
    "&column name=By, units=T, type=double, &end\n";

// The linear field's rows at the points, each made by `row` of z (cm) and
// B (tesla); `twice`: two readings at each z, B + 1/64 T and B - 1/64 T.
std::string linear_rows(const std::function<std::string(double, double)>& row, bool twice) {
  // 1/64 has an exact binary form, so the two readings of a pair lie evenly about B apart from
  // rounding, and their mean is B far within the fit's tolerance.
  constexpr double kReadingSpread = 1.0 / 64;
  std::string text;
  for (std::size_t i = 0; i < kCount; ++i) {
    const double z = point_z(i);
    const double b = ampl_at(z) * std::sin(kTwoPi / kPeriod * z + kPhserr);
    if (twice) {
      // The two readings stand in neighbouring rows with identical z text, so they are equal in z
      // after any change of unit.
      text += row(z, b + kReadingSpread) + row(z, b - kReadingSpread);
    } else {
      text += row(z, b);
    }
  }
  return text;
}

// Turns 16.5 into "16,5". A whole number has no point and stays as it is, so the export mixes both
// forms.
std::string with_decimal_comma(double value) {
  std::string text = text_of(value);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text[point] = ',';
  return text;
}

// The grid of the linear field as arguments. --z-start=0 needs no change for files in mm, cm or
// metres.
const std::vector<std::string> kLinearGrid = {"--measured", "-p", "3.3", "-n",
                                              "10",         "-k", "20",  "--z-start=0"};

// --from=csv reads as the measured mode's rows do, its first line (or the
// last line --skip passes over) naming the columns and their units: a
// spreadsheet's units in brackets and names of any case among other
// columns, a bench's quoted semicolon export with decimal commas below its
// notes, a header without units and the units given by options.
TEST(FieldFormatsRoundTrip, CsvIsReadAsExportsAre) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
  };
  // Each case converts z and B from cm and tesla into its header's units, for example b * 1000 for
  // mT and b * 1e4 for gauss, so a unit that is ignored or taken wrongly puts the fit off by
  // powers of ten. --skip=3 counts two lines of notes and the names line; --columns=2,1 gives z
  // first, although it is the second column.
  const Case cases[] = {
      {"units in brackets, names of any case, a blank line",
       "Z [mm], Temp (C), TOTAL (mT)\n\n" + linear_rows(
                                                [](double z, double b) {
                                                  return text_of(z * 10) + ", 21.5, " +
                                                         text_of(b * 1000) + "\n";
                                                },
                                                false),
       {}},
      {"notes, quoted names, semicolons and decimal commas",
       "# bench 7\nprobe: Hall\n\"z (mm)\";\"By (T)\"\n" +
           linear_rows(
               [](double z, double b) {
                 return "\"" + with_decimal_comma(z * 10) + "\";\"" + with_decimal_comma(b) +
                        "\"\n";
               },
               false),
       {"--decimal-comma", "--skip=3", "--columns=z,By"}},
      {"no units in the header, the options' units",
       "z,total\n" +
           linear_rows(
               [](double z, double b) { return text_of(z * 10) + "," + text_of(b * 1e4) + "\n"; },
               false),
       {"--z-unit=mm", "--b-unit=gauss"}},
      {"columns by number, the header's units",
       "B_mT,z_m\n" +
           linear_rows(
               [](double z, double b) { return text_of(b * 1000) + "," + text_of(z / 100) + "\n"; },
               false),
       {"--columns=2,1"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("export.csv"), test.text);
    // A fresh copy for each case, so the options of one do not reach the next.
    std::vector<std::string> arguments = kLinearGrid;
    arguments.push_back("--from=csv");
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    arguments.insert(arguments.end(), {"export.csv", "fitted.bin"});
    expect_converted_back(dir, arguments);
  }
}

// Readings repeated at one z are averaged into one sample whatever the
// format, as in the measured mode's rows; --report tells how many.
TEST(FieldFormatsRoundTrip, RepeatedReadingsAreAveragedInEveryFormat) {
  TempDir dir;
  struct Case {
    const char* format;
    std::string text;
  };
  // srw is absent because its rows have no z of their own: the positions come from the mesh in the
  // head.
  const Case cases[] = {
      {"csv",
       "z_cm,total_T\n" +
           linear_rows([](double z, double b) { return text_of(z) + "," + text_of(b) + "\n"; },
                       true)},
      {"sdds", kSddsHead + "&data mode=ascii, no_row_counts=1, &end\n" +
                   linear_rows([](double z,
                                  double b) { return text_of(z / 100) + " " + text_of(b) + "\n"; },
                               true)},
      {"fieldmap", "X[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n------\n" +
                       linear_rows(
                           [](double z, double b) {
                             return "0\t0\t" + text_of(z * 10) + "\t0\t" + text_of(b) + "\t0\n";
                           },
                           true)},
  };
  // With 201 points and two readings at each, the line reads "repeated readings at 201 z averaged:
  // 402 rows, 201 samples".
  const std::string repeated = "repeated readings at " + std::to_string(kCount) +
                               " z averaged: " + std::to_string(2 * kCount) + " rows, " +
                               std::to_string(kCount) + " samples\n";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.format);
    write_file(dir.file("twice.txt"), test.text);
    std::vector<std::string> arguments = kLinearGrid;
    arguments.insert(arguments.end(),
                     {std::string("--from=") + test.format, "twice.txt", "fitted.bin"});
    expect_converted_back(dir, arguments);
    // The conversion is run a second time with --report. The first run had to be silent, so the
    // two cannot be one.
    arguments.insert(arguments.begin(), "--report");
    const RunResult told = run_program(COL2REC_PATH, dir, arguments);
    EXPECT_EQ(told.exit_code, 0);
    // The header's units come first where the rows' reader took them.
    const std::string prefix = "col2rec: twice.txt: ";
    // The format is turned into a std::string first, because comparing two const char pointers
    // would compare addresses and not text.
    const std::string units = test.format == std::string("csv")
                                  ? prefix + "units from the header, line 1: z in cm, B(z) in T\n"
                                  : "";
    // Compares just the beginning of the report, so what the fit says after these lines can change
    // without breaking this test.
    EXPECT_EQ(told.err.substr(0, units.size() + prefix.size() + repeated.size()),
              units + prefix + repeated);
  }
}

// What the readers take beyond what rec2col writes: sdds's comments,
// quoted strings, fixed parameters and rows to the end; fieldmap's other
// units; a decreasing srw mesh. Each sample in cm and tesla. (csv's other
// forms: CsvIsReadAsExportsAre.)
TEST(FieldFormatsRead, EachReaderTakesItsFormatsOtherForms) {
  struct Case {
    const char* what;
    converter::FieldFormat format;
    std::string text;
    std::vector<double> z;      // cm
    std::vector<double> field;  // tesla
  };
  // In the sdds page, label takes the line "scan 1", while gap has a fixed value and takes none.
  // The quoted probe name is one value despite its spaces. z of -5 mm becomes -0.5 cm and 1500 G
  // becomes 0.15 T. In the fieldmap case the row at Y = 0.5 with 999 mT must be left out. The srw
  // mesh starts at 0.02 m with step -0.01 m, giving 2, 1 and 0 cm in file order.
  const Case cases[] = {
      {"sdds",
       converter::FieldFormat::kSdds,
       "SDDS1\n! made by hand\n\n&description text=\"a &end, b\", &end\n"
       "&parameter name=label, type=string, &end\n"
       "&parameter name=gap, units=mm, type=double, fixed_value=11, &end\n"
       "&column name=probe, type=string, &end\n"
       "&column name=z,  units=mm , type=double,&end\n"
       "&column name=By, units=G, type=double, &end\n"
       "&data mode=ascii, no_row_counts=1, &end\n"
       "\"scan 1\"\n\"probe \\\"A\\\" 2\" -5 1500\nB 5 -2.5e3\n\n",
       {-0.5, 0.5},
       {0.15, -0.25}},
      {"fieldmap",
       converter::FieldFormat::kFieldmap,
       "X[cm]\tY[cm]\tZ[cm]\tBx[mT]\tBy[mT]\tBz[mT]\n- - - - - -\n"
       "0\t0\t1\t5\t250\t0\n0\t0.5\t1\t5\t999\t0\n0\t0\t2\t5\t-125\t0\n",
       {1.0, 2.0},
       {0.25, -0.125}},
      {"srw",
       converter::FieldFormat::kSrw,
       "#title\n#0 #\n#0 #\n#1 #\n#0 #\n#0 #\n#1 #\n#0.02 #\n#-0.01 #\n#3 #\n"
       "0 0.5 0\n0 0.25 0\n0 -0.5 0\n",
       {2.0, 1.0, 0.0},
       {0.5, 0.25, -0.5}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const col2rec::FormatSamples samples = samples_read(test.format, test.text);
    // Ends the test on a wrong count, since the loop indexes both sample lists by the expected
    // length.
    ASSERT_EQ(samples.z.size(), test.z.size());
    for (std::size_t i = 0; i < test.z.size(); ++i) {
      EXPECT_NEAR(samples.z[i], test.z[i], 1e-15) << i;
      EXPECT_NEAR(samples.field[i], test.field[i], 1e-15) << i;
    }
  }
}

// Each bad file must end with exit code 1, one exact message on standard error and OUTPUT
// unchanged. The whole message is compared, so rewording one in the program means changing it here
// too.
TEST(Col2recFrom, AFileOffItsFormatNamesTheLineAndWhatWasExpected) {
  TempDir dir;
  struct Case {
    const char* format;
    std::string text;
    std::string message;  // after "col2rec: in.txt: "
  };
  const Case cases[] = {
      {"srw", "Bx By Bz\n",
       "line 1: expected the title line '#Bx [T], By [T], Bz [T] on 3D mesh: ...', not 'Bx By Bz'"},
      {"srw", "#t\n#0 #\n#0 #\n#3 #number of points vs X\n",
       "line 4: 3 points vs X: the field on the axis is read, a mesh of one point in X and in Y"},
      {"srw", "#t\n#0 #\n#0 #\n#1 #\n#0 #\n#0 #\n#2 #\n",
       "line 7: 2 points vs Y: the field on the axis is read, a mesh of one point in X and in Y"},
      {"srw", "#t\n#0 #\n#zero #\n", "line 3: expected '#<value> #step of X [m]', not '#zero #'"},
      {"srw", "#t\n#0 #\n#0 #\n#1.5 #\n",
       "line 4: expected '#<value> #number of points vs X' (a whole number > 0), not '#1.5 #'"},
      {"srw", kSrwHead + "0\t1\t0\n0\t1\n",
       "line 12: expected a row of three numbers Bx, By, Bz, not '0\\x091'"},
      {"srw", kSrwHead + "0\t1\t0\n0\t1\t0\n",
       "line 13: expected 3 rows of the mesh; the file ends after 2"},
      {"srw", kSrwHead + "0\t1\t0\n0\t1\t0\n0\t1\t0\n0\t1\t0\n",
       "line 14: expected the end of the file after the mesh's 3 points, not '0\\x091\\x090'"},
      {"srw", "#t\n#0 #\n", "line 3: expected '#<value> #step of X [m]'; the file ends"},
      {"sdds", "SDDS\n", "line 1: expected the version line 'SDDS1', not 'SDDS'"},
      {"sdds", "SDDS1\n&column name=z, units=m,\n",
       "line 2: expected a definition on one line, '&column name=..., &end', not '&column name=z, "
       "units=m,'"},
      {"sdds", kSddsHead + "&data mode=binary, &end\n",
       "line 4: expected '&data mode=ascii, &end' (the ASCII form; no_row_counts=1 may stand "
       "beside it), not '&data mode=binary, &end'"},
      {"sdds", "SDDS1\n&column name=z, units=m, type=double, &end\n&data mode=ascii, &end\n",
       "line 3: expected a column named 'By' among z (--columns=NAMES chooses z's and the "
       "field's)"},
      {"sdds",
       "SDDS1\n&column name=z, units=s, type=double, &end\n&column name=By, units=T, &end\n&data "
       "mode=ascii, &end\n",
       "line 4: expected the unit of column 'z' to be one of mm, cm, m, not 's'"},
      {"sdds", "SDDS1\n&array name=a, &end\n",
       "line 2: expected &description, &parameter, &column or &data, not '&array name=a, &end'"},
      {"sdds", kSddsHead + "&data mode=ascii, &end\n2\n0 1\n",
       "line 7: expected 2 rows; the file ends after 1"},
      {"sdds", kSddsHead + "&data mode=ascii, &end\ntwo\n",
       "line 5: expected the page's row count, not 'two'"},
      {"sdds", kSddsHead + "&data mode=ascii, &end\n1\n0 1 2\n",
       "line 6: expected 2 values (one for each column), not 3"},
      {"sdds", kSddsHead + "&data mode=ascii, &end\n1\n0 1\n1\n0.001 1\n",
       "line 7: expected the end of the file after the page's 1 rows (one page is read), not '1'"},
      {"fieldmap", "X\tY\tZ\n",
       "line 1: expected 'key:<TAB>value', a blank line or the names line "
       "X[mm]<TAB>Y[mm]<TAB>Z[mm]<TAB>Bx[T]<TAB>By[T]<TAB>Bz[T], not 'X\\x09Y\\x09Z'"},
      {"fieldmap", "X[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n0\t0\t0\t0\t0\t0\n",
       "line 2: expected a line of dashes under the names, not '0\\x090\\x090\\x090\\x090\\x090'"},
      {"fieldmap", "X[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n---\n1\t0\t0\t0\t0\t0\n",
       "line 4: expected rows at X = 0 and Y = 0 (the axis); the file ends after 1 rows off it"},
      {"fieldmap", "X[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n---\n0\t0\t0\t0\t0\n",
       "line 3: expected a row of six numbers X, Y, Z, Bx, By, Bz, not "
       "'0\\x090\\x090\\x090\\x090'"},
      // csv is read as the measured mode's rows, its first line passed over
      // naming the columns.
      {"csv", "z_cm,By_T\n", "line 1: no column is named 'total' in 'z_cm,By_T'"},
      {"csv", "z,total\n", "no rows: a scan holds z and B(z) in each row"},
      {"csv", "z_cm,total_T\n1,2\n3\n", "line 3: 1 values; --columns=z,total needs 2"},
      {"csv", "z_cm,total_T\n1,x\n", "line 2: 'x' is not a number"},
      {"csv", "", "--skip=1 passes over no line of column names for --columns"},
      {"csv", test_support::bfield_file(kSmallPeriod, 1, 4, 0.25, kSmallPoints),
       "a record file, not text: convert it with rec2col"},
      {"csv", "z (s),total_T\n",
       "line 1: column 1, 'z (s)', gives 's', not a unit of z (mm, cm, m); --z-unit=UNIT gives it"},
      {"csv", "z_mm;total_T\n1,5;2\n",
       "line 2: '1,5' has a decimal comma, which --decimal-comma reads"},
      // The scan's own checks name the file's line and its unit.
      {"sdds", kSddsHead + "&data mode=ascii, &end\n3\n0 1\n0.001 1\n0.0005 2\n",
       "line 8: z is 0.0005 m after 0.001 m: a scan's z must increase from row to row"},
      {"fieldmap", "X[mm]\tY[mm]\tZ[mm]\tBx[T]\tBy[T]\tBz[T]\n---\n0\t0\t1\t0\t1\t0\n",
       "the grid from z = -164 to 166 mm does not lie within the scan from z = 1 to 1 mm (-p, -n, "
       "-k, "
       "--z-start)"},
  };
  // csv with the rows' options: a unit the header gives otherwise, a name
  // the header does not hold.
  struct WithOptions {
    std::vector<std::string> options;
    Case file;
  };
  std::vector<WithOptions> all = {
      {{"--z-unit=cm"},
       {"csv", "z_mm,total_T\n", "line 1: column 1, 'z_mm', is in mm, but --z-unit says cm"}},
      {{"--skip=2", "--columns=z,Bx"},
       {"csv", "notes\nz_cm,By_T\n", "line 2: no column is named 'Bx' in 'z_cm,By_T'"}},
  };
  // The plain cases join the list with no options, so one loop runs both kinds.
  for (const Case& test : cases) all.push_back({{}, test});
  for (const auto& [options, test] : all) {
    SCOPED_TRACE(test.message);
    write_file(dir.file("in.txt"), test.text);
    // Bytes that no conversion would write, so that a file replaced or cut short is noticed.
    write_file(dir.file("out.bin"), "older bytes");
    // --z-start is left out on purpose: the range in the last fieldmap message depends on where
    // the grid goes without it.
    std::vector<std::string> arguments = {
        "--measured", "-p", "3.3", "-n", "10", "-k", "20", std::string("--from=") + test.format};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"in.txt", "out.bin"});
    const RunResult result = run_program(COL2REC_PATH, dir, arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "col2rec: in.txt: " + test.message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "older bytes");
  }
}

// Combinations refused as usage errors. No in.txt is written in this folder, yet the message
// expected is about the options, so they have to be judged before the input's absence is reported.
TEST(Col2recFrom, OptionsThatDoNotGoWithTheFormatAreRefused) {
  TempDir dir;
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Each format rejects what its file already settles: units and head lines for the formats that
  // carry them, --columns for srw with its three set components, --component for those that pick
  // columns by name. --columns=z fails under both csv and sdds but with different words, as csv
  // also takes column numbers.
  const Case cases[] = {
      {{"--from=srw"}, "col2rec: --from needs --measured"},
      {{"--measured", "--from=srw", "--z-unit=mm"},
       "col2rec: --from=srw takes the units from the file: no --z-unit, --b-unit"},
      {{"--measured", "--from=sdds", "--skip=1"},
       "col2rec: --from=sdds reads the format's own head: no --skip"},
      {{"--measured", "--from=srw", "--columns=z,By"},
       "col2rec: --from=srw holds Bx, By and Bz: --component, not --columns"},
      {{"--measured", "--from=csv", "--component=Bx"},
       "col2rec: --from=csv picks its columns by name: --columns=NAMES, not --component"},
      {{"--measured", "--from=sdds", "--component=Bx"},
       "col2rec: --from=sdds picks its columns by name: --columns=NAMES, not --component"},
      {{"--measured", "--from=fieldmap", "--decimal-comma"},
       "col2rec: --from=fieldmap reads its format's numbers: no --decimal-comma"},
      {{"--measured", "--from=csv", "--skip=0"},
       "col2rec: names in --columns need --skip=N to pass over the line that holds them"},
      {{"--measured", "--from=csv", "--columns=z"},
       "col2rec: option '--columns' needs 2 different columns (z, B), numbers or names, "
       "separated by a comma, not 'z'"},
      {{"--from=csv"}, "col2rec: --from needs --measured"},
      {{"--measured", "--from=fieldmap", "--component=By2"},
       "col2rec: option '--component' needs one of Bx, By, Bz, not 'By2'"},
      {{"--measured", "--from=sdds", "--columns=z"},
       "col2rec: option '--columns' needs the names of z and the field separated by a comma, not "
       "'z'"},
      {{"--measured", "--component=Bx"},
       "col2rec: --component needs --from=srw or --from=fieldmap"},
      {{"--measured", "--from=xls"},
       "col2rec: option '--from' needs csv, srw, sdds or fieldmap, not 'xls'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    // The grid is complete and correct, so nothing but the case's options can be refused.
    // --measured is left to the cases, because two of them test --from without it.
    std::vector<std::string> arguments = {"-p", "3.3", "-n", "10", "-k", "20"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    arguments.insert(arguments.end(), {"in.txt", "out.bin"});
    expect_usage_error(run_program(COL2REC_PATH, dir, arguments), "col2rec", test.message);
  }
}

}  // namespace
