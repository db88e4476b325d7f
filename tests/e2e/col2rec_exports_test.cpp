// col2rec reads exports as benches, spreadsheets and measuring programs
// write them, in both modes of its command line: quoted fields, decimal
// commas, header lines before the rows, columns chosen by name, units from
// the header, repeated readings at one z, unit words in any case, and a
// record file given for text named as such.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using test_support::bfield_points_of;

// Runs the program with the test's folder as its working folder, so the cases give bare file names
// and messages can be compared as plain text such as "in.txt". The input text is what the program
// reads when its input operand is "-"; it stays empty for runs that read a file.
RunResult run_col2rec(const TempDir& dir, std::vector<std::string> arguments,
                      const std::string& input = "") {
  return test_support::run_in_folder(COL2REC_PATH, dir.path(), std::move(arguments), input);
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// with a decimal point whatever the locale. The comparisons of whole record files rest on this: no
// digits are lost between a value here and the value the program parses. The returned pointer
// marks the end, since no terminating zero is written, and 32 bytes are more than a double needs
// in this form.
std::string text_of(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Works on its own copy, so the caller's text is left as it was. The cases use it to turn decimal
// points into commas, or tabs into commas, in rows already built.
std::string replaced(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The normal mode's grid of the cases: one period of 1 cm, two points.
const std::vector<std::string> kThreeRows = {"-p", "1", "-n", "1", "-k", "2"};
// Amplitude and phase error of the rows z = 0, 0.5 and 1 cm. One period of 1 cm at 2 points a
// period gives 1 * 2 + 1 = 3 points, a step of 0.5 cm apart, so the row "0.5 2 0.25" is the second
// point, {2, 0.25}.
const std::vector<BFieldPoint> kThreePoints = {{1, 0.5}, {2, 0.25}, {3, 0}};

// The measured mode's grid: 2 periods of 1 cm, 4 points a period, from z = 0.
const std::vector<std::string> kMeasuredGrid = {"--measured", "-p", "1", "-n",
                                                "2",          "-k", "4", "--z-start=0"};
// The field in scan_samples has a period of 1 cm, the period given by "-p 1", so its phase
// advances by this much for each cm of z.
constexpr double kTwoPi = 6.283185307179586;

// A scan from -0.5 to 2.5 cm, 0.05 cm apart: z and B(z) in cm and tesla.
struct Sample {
  double z;
  double field;
};
// Builds 61 samples, 20 to a period, of a sine with a slowly growing amplitude and a phase offset
// of 0.1 rad. The measured grid spans 0 to 2 cm, so the scan reaches half a period beyond it at
// both ends; shortening the range takes that margin away.
std::vector<Sample> scan_samples() {
  std::vector<Sample> samples;
  for (int i = 0; i <= 60; ++i) {
    // Computed from the index and not by adding 0.05 repeatedly, so rounding does not build up
    // along the scan. Repeated calls give the same doubles, which lets separately built texts
    // describe the same field.
    const double z = -0.5 + 0.05 * i;
    samples.push_back({z, (0.75 + 0.01 * z) * std::sin(kTwoPi * z + 0.1)});
  }
  return samples;
}

// The scan's rows, each value as the shortest text of its double, separated by `separator`.
std::string scan_rows(const std::string& separator, const std::string& line_end = "\n") {
  std::string rows;
  for (const Sample& sample : scan_samples())
    rows += text_of(sample.z) + separator + text_of(sample.field) + line_end;
  return rows;
}

// Takes the first list by value and appends to that copy, so the shared grid constants stay
// unchanged from case to case. The grid's options come before the case's own.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// One input that must convert: a label for the failure trace, the complete input text, and the
// options that tell the program how to read it. The expected result is not part of the case, since
// a whole table shares one.
struct ConvertCase {
  const char* what;
  std::string text;
  std::vector<std::string> options;  // besides the grid's
};

// Each case converts with status 0 and nothing on the console, to the same
// record file as the reference file with these options, from a file (its
// plain rows read in one pass) and from a pipe (read field by field) alike.
void expect_same_record_files(const std::vector<ConvertCase>& cases,
                              const std::vector<std::string>& grid, const std::string& reference,
                              const std::vector<std::string>& reference_options) {
  TempDir dir;
  write_file(dir.file("reference.txt"), reference);
  // The expected bytes come from the program itself, run on a plainly written file, so these cases
  // prove that two ways of writing the same numbers are read alike. Whether the numbers are right
  // has to be shown elsewhere, as the normal mode's cases do with bfield_file.
  const RunResult first =
      run_col2rec(dir, with_operands(joined(grid, reference_options), "reference.txt", "ref.bin"));
  // A failed reference run leaves nothing worth comparing with, so the assertions end the helper
  // here. They return from this function alone: the calling test goes on with its next statement.
  ASSERT_EQ(first.err, "");
  ASSERT_EQ(first.exit_code, 0);
  const std::string expected = read_file(dir.file("ref.bin"));
  for (const ConvertCase& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.txt"), test.text);
    // Takes away the output of the case before. Without this, a run that wrote nothing could still
    // pass the comparison below with the earlier case's file, as the expected bytes are the same
    // for the whole table.
    std::remove(dir.file("out.bin").c_str());
    const RunResult result =
        run_col2rec(dir, with_operands(joined(grid, test.options), "in.txt", "out.bin"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), expected);
    const RunResult piped =
        run_col2rec(dir, with_operands(joined(grid, test.options), "-", "out.bin"), test.text);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), expected);
  }
}

// One input that must be refused. The message holds neither the program's name, nor the input's,
// nor the line end, because expect_failures adds them: the input is called "in.txt" in one run and
// "standard input" in the other.
struct FailCase {
  const char* what;
  std::string text;
  std::vector<std::string> options;  // besides the grid's
  std::string message;               // after "col2rec: INPUT: "
};

// Each case fails with status 1 and one line, from a file and from a pipe
// alike, and leaves the older output as it was.
void expect_failures(const std::vector<FailCase>& cases, const std::vector<std::string>& grid) {
  // A fresh folder for each case, because the listing at the end must hold exactly the names this
  // case put there.
  for (const FailCase& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), test.text);
    // The output exists before the run, with text no conversion would write. If the program opened
    // its output before it had checked the input, the comparison after both runs would show the
    // file cut short or replaced.
    write_file(dir.file("out.bin"), "an older file\n");
    const std::vector<std::string> options = joined(grid, test.options);
    const RunResult from_file = run_col2rec(dir, with_operands(options, "in.txt", "out.bin"));
    EXPECT_EQ(from_file.out, "");
    // Compares the complete text, so an extra warning or a second line fails the case just as a
    // wrong message does.
    EXPECT_EQ(from_file.err, "col2rec: in.txt: " + test.message + "\n");
    EXPECT_EQ(from_file.exit_code, 1);
    const RunResult from_pipe = run_col2rec(dir, with_operands(options, "-", "out.bin"), test.text);
    EXPECT_EQ(from_pipe.err, "col2rec: standard input: " + test.message + "\n");
    EXPECT_EQ(from_pipe.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
    // The exact set of names shows that neither run left a temporary or partial file beside the
    // output. The two dot entries belong to the set because names_in reports them.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt", "out.bin"}));
  }
}

// --- The normal mode ----------------------------------------------------------

// Rows of the three points, as spreadsheets write them; each converts to the
// points' record file.
TEST(Col2recExports, NormalModeReadsExportsAsTheyCome) {
  const std::vector<BFieldPoint> points = kThreePoints;
  // The values differ in unit but mean the same three points: 5 mm, 0.005 m and 0.5 cm are one z,
  // and 20000 G, 20 kG, 2000 mT and 2 T one field. A header unit that was missed would therefore
  // change the record file and fail the case. In the case of the comment line, the "#" takes no
  // column of its own: z is still column 1 of the rows. A skipped line that contains numbers, such
  // as "1 (mm) 2 (G) 3", is no header, so its units are not applied.
  const std::vector<ConvertCase> cases = {
      {"quoted fields, CR LF, a quoted header",
       "\"z (cm)\",\"B (T)\",\"phi (rad)\"\r\n\"0\",\"1\",\"0.5\"\r\n\"0.5\",\"2\",\"0.25\"\r\n"
       "\"1\",\"3\",\"0\"\r\n",
       {"--skip=1"}},
      {"quoted fields with blanks, separators and doubled quotes in a column passed over",
       "\" 0 \";\"1\";\"0.5\";\"a; b\"\n0.5;2;0.25;\"say \"\"x\"\"\"\n\"1\" ; 3 ; \"0\" ; \"\"\n",
       {"--columns=1,2,3"}},
      {"decimal commas between semicolons", "0;1;0,5\n0,5;2;0,25\n1;3,0;0\n", {"--decimal-comma"}},
      {"decimal commas between tabs, quoted, a decimal point too",
       "0\t1\t\"0,5\"\n0,5\t2\t0.25\n1\t3\t0\n",
       {"--decimal-comma"}},
      {"commas alone separate, glued to the digits", "0,1,0.5\n0.5,2,0.25\n1,3,0\n", {}},
      {"columns by name, in any case and order, units ignored",
       "Temp (C);PHI [rad];z (cm);B (T)\n20;0.5;0;1\n21;0.25;0.5;2\n22;0;1;3\n",
       {"--skip=1", "--columns=Z,b,phi"}},
      {"columns by name and number",
       "x z B phi\n9 0 1 0.5\n9 0.5 2 0.25\n9 1 3 0\n",
       {"--skip=1", "--columns=z,3,PHI"}},
      {"names and units from a comment line passed over",
       "# z [mm]  B(z) [G]  phi(z) (rad)\n0 10000 0.5\n5 20000 0.25\n10 30000 0\n",
       {"--skip=1", "--columns=z,B(z),phi(z)"}},
      {"units from the header with numbered columns",
       "z_mm,B_gauss,phi_rad\n0,10000,0.5\n5,20000,0.25\n10,30000,0\n",
       {"--skip=1"}},
      {"a header unit that agrees with the options, in other words",
       "z (MM)\tB (Gauss)\tphi\n0\t10000\t0.5\n5\t20000\t0.25\n10\t30000\t0\n",
       {"--skip=1", "--z-unit=mm", "--b-unit=G"}},
      {"units glued to names, kilogauss, metres",
       "z(m) B(kilogauss) phi(z)\n0 10 0.5\n0.005 20 0.25\n0.01 30 0\n",
       {"--skip=1"}},
      {"a temperature's unit passed over, mT",
       "z [cm], T (C), B [mT], phi\n0, 20, 1000, 0.5\n0.5, 21, 2000, 0.25\n1, 22, 3000, 0\n",
       {"--skip=1", "--columns=z,B,phi"}},
      {"an unknown header unit beside an option, which tells it",
       "z [in] B phi\n0 1 0.5\n0.5 2 0.25\n1 3 0\n",
       {"--skip=1", "--z-unit=cm"}},
      {"a header line of numbers gives no units",
       "1 (mm) 2 (G) 3\n0 1 0.5\n0.5 2 0.25\n1 3 0\n",
       {"--skip=1"}},
      {"the last line passed over that is not blank is the header",
       "z [mm] B [G] phi\n\n   \n0 10000 0.5\n5 20000 0.25\n10 30000 0\n",
       {"--skip=3"}},
  };
  TempDir dir;
  for (const ConvertCase& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.txt"), test.text);
    std::remove(dir.file("out.bin").c_str());
    const RunResult result =
        run_col2rec(dir, with_operands(joined(kThreeRows, test.options), "in.txt", "out.bin"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // The expected file is built by bfield_file from the points, with period 1, 1 period and 2
    // points a period, and not by another run of the program. This ties the values read to known
    // numbers, where a comparison of two conversions would miss an error common to both.
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, points));
    const RunResult piped = run_col2rec(
        dir, with_operands(joined(kThreeRows, test.options), "-", "out.bin"), test.text);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, points));
  }
}

TEST(Col2recExports, NormalModeRefusesWhatItCannotRead) {
  // Two good rows that complete the three-point grid, so the first line, or the header put before
  // them, is what the program has to object to.
  const std::string ends = "0.5 2 0.25\n1 3 0\n";
  const std::vector<FailCase> cases = {
      // Once read as z 0, B 0, phi 1, ...: a record of other numbers, status 0.
      {"decimal commas between semicolons, columns chosen",
       "0,00;1,5;0,1\n0,50;2,5;0,2\n1,00;3,5;0,3\n",
       {"--columns=1,2,3", "--no-z-check"},
       "line 1: '0,00' has a decimal comma, which --decimal-comma reads"},
      {"decimal commas between semicolons",
       "0;1,5;0\n" + ends,
       {},
       "line 1: '1,5' has a decimal comma, which --decimal-comma reads"},
      {"a decimal comma between blanks, a semicolon after the last value",
       "0 1 0,5 ;\n" + ends,
       {},
       "line 1: '0,5' has a decimal comma, which --decimal-comma reads"},
      {"a decimal comma in quotes",
       "\"0\",\"1,5\",\"0\"\n" + ends,
       {},
       "line 1: '1,5' has a decimal comma, which --decimal-comma reads"},
      {"a decimal comma among blanks in the columns read",
       "0 1 0.5,7 x\n" + ends,
       {"--columns=1,2,3"},
       "line 1: '0.5,7' has a decimal comma, which --decimal-comma reads"},
      {"a comma beyond the columns read",
       "0 1 0.5 x;7,5\n0.5 2 0.25 x\n1 3 0,5\n",
       {"--columns=1,2,3"},
       "line 3: '0,5' has a decimal comma, which --decimal-comma reads"},
      {"two decimal commas in a number with --decimal-comma",
       "0;1,5,0;0\n" + ends,
       {"--decimal-comma"},
       "line 1: '1,5,0' is not a number"},
      {"a comma between values with --decimal-comma",
       "0,1,0.5\n" + ends,
       {"--decimal-comma"},
       "line 1: '0,1,0.5' is not a number; --skip=1 passes over a header line"},
      {"more values than a row holds",
       "0 1 0.5 7\n" + ends,
       {},
       "line 1: more than 3 values; a row holds 3: z, B(z), phi(z) (--columns=LIST chooses them "
       "among more)"},
      {"a quote not closed is part of its field",
       "0 \"1 0.5\n" + ends,
       {},
       "line 1: '\"1' is not a number"},
      {"text after a closing quote",
       "0 \"1\"x 0.5\n" + ends,
       {},
       "line 1: '\"1\"x' is not a number"},
      {"an empty quoted field", "0,\"\",0.5\n" + ends, {}, "line 1: '' is not a number"},
      {"a name not in the header",
       "z (mm),Bx (T),phi\n" + ends,
       {"--skip=1", "--columns=z,By,phi"},
       "line 1: no column is named 'By' in 'z (mm),Bx (T),phi'"},
      {"a name twice in the header",
       "z B B phi\n" + ends,
       {"--skip=1", "--columns=z,b,phi"},
       "line 1: columns 2 and 3 are both named 'b'"},
      {"a column by name and by number",
       "z B phi\n" + ends,
       {"--skip=1", "--columns=z,1,phi"},
       "line 1: --columns chooses column 1 twice"},
      {"names without a header line",
       "\n\n" + ends,
       {"--skip=2", "--columns=z,B,phi"},
       "--skip=2 passes over no line of column names for --columns"},
      {"names in a header line of numbers",
       "z 1 phi\n" + ends,
       {"--skip=1", "--columns=z,B,phi"},
       "line 1: no column is named 'z' in 'z 1 phi'"},
      {"a header unit that an option contradicts",
       "z (cm)  B (T)  phi\n" + ends,
       {"--skip=1", "--z-unit=mm"},
       "line 1: column 1, 'z (cm)', is in cm, but --z-unit says mm"},
      {"a header's field unit that an option contradicts",
       "z;B [gauss];phi\n" + ends,
       {"--skip=1", "--b-unit=T"},
       "line 1: column 2, 'B [gauss]', is in G, but --b-unit says T"},
      {"an unknown unit of z",
       "z [inch] B phi\n" + ends,
       {"--skip=1"},
       "line 1: column 1, 'z [inch]', gives 'inch', not a unit of z (mm, cm, m); --z-unit=UNIT "
       "gives it"},
      {"a length unit for the field",
       "z B_mm phi\n" + ends,
       {"--skip=1"},
       "line 1: column 2, 'B_mm', gives 'mm', not a unit of B(z) (T, tesla, mT, G, gauss, kG, "
       "kilogauss); --b-unit=UNIT gives it"},
      {"a phase in degrees",
       "z B phi (deg)\n" + ends,
       {"--skip=1"},
       "line 1: column 3, 'phi (deg)', gives 'deg', not a unit of phi(z) (rad, radian, radians)"},
  };
  expect_failures(cases, kThreeRows);
}

// rec2col's CSV names its columns with their units: read back by those
// names, it gives the record file it came from, byte for byte.
TEST(Col2recExports, Rec2colsCsvReadsBackByName) {
  TempDir dir;
  std::vector<BFieldPoint> points;
  // 2 periods of 20 points need 41 points. Dividing by 3 and taking sines gives values with no
  // short decimal form, so the byte comparison at the end holds only if the CSV carries enough
  // digits to restore each double exactly.
  for (int i = 0; i <= 40; ++i) points.push_back({0.8 + 1e-3 * i / 3.0, 0.01 * std::sin(i)});
  const std::string field = bfield_file(3.3, 2, 20, points);
  write_file(dir.file("field.bin"), field);
  RunOptions options = in_folder(dir.path());
  options.arguments = {"--to=csv", "field.bin", "field.csv"};
  ASSERT_EQ(test_support::run(REC2COL_PATH, options).exit_code, 0);
  // The grid is given again because the rows hold columns of numbers and the program takes period
  // and point counts from its options. The names differ in case on purpose: Z and AMPL must still
  // find their columns.
  const RunResult result =
      run_col2rec(dir, {"-p", "3.3", "-n", "2", "-k", "20", "--skip=1", "--columns=Z,AMPL,phserr",
                        "--report", "field.csv", "back.bin"});
  // With --report, the units line shows that cm and tesla were taken from the CSV's own header, as
  // no unit option was given.
  EXPECT_EQ(result.err, "col2rec: field.csv: units from the header, line 1: z in cm, B(z) in T\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("back.bin")), field);
}

// --- The measured mode --------------------------------------------------------

TEST(Col2recExports, MeasuredModeReadsExportsAsTheyCome) {
  std::string mm_gauss;  // the same numbers in mm and gauss, as a bench writes them
  for (const Sample& sample : scan_samples())
    mm_gauss += text_of(sample.z * 10) + "\t" + text_of(sample.field * 1e4) + "\n";
  // A lambda called on the spot, so the text can be built in a loop and still be const. The header
  // is quoted as well as the values, and lines end in CR LF.
  const std::string quoted = [] {
    std::string rows = "\"z (cm)\",\"By (T)\"\r\n";
    for (const Sample& sample : scan_samples())
      rows += "\"" + text_of(sample.z) + "\",\"" + text_of(sample.field) + "\"\r\n";
    return rows;
  }();
  const std::vector<ConvertCase> cases = {
      {"quoted fields, CR LF", quoted, {"--skip=1"}},
      {"decimal commas between semicolons",
       replaced(scan_rows(";"), '.', ','),
       {"--decimal-comma"}},
      {"decimal commas and a header, columns by name",
       "Zeit;Z [cm];By [T]\n" +
           [] {
             std::string rows;
             for (const Sample& sample : scan_samples())
               rows += "12:00;" +
                       replaced(text_of(sample.z) + ";" + text_of(sample.field), '.', ',') + "\n";
             return rows;
           }(),
       {"--decimal-comma", "--skip=1", "--columns=z,by"}},
      {"columns by name from an 8-line export",
       "Bench: probe 3\nDate: 2027-01-04\nGap [mm]: 12.5\nOperator: A. N.\nTemperature (C): 21\n"
       "Points: 61\n\nz [cm]\tBx [T]\tBy [T]\n" +
           [] {
             std::string rows;
             for (const Sample& sample : scan_samples())
               rows += text_of(sample.z) + "\t0\t" + text_of(sample.field) + "\n";
             return rows;
           }(),
       {"--skip=8", "--columns=z,By"}},
  };
  expect_same_record_files(cases, kMeasuredGrid, scan_rows(" "), {});
  // mm and gauss from the header give what the options give.
  const std::vector<ConvertCase> in_units = {
      {"z_mm, B_gauss", "z_mm,B_gauss\n" + replaced(mm_gauss, '\t', ','), {"--skip=1"}},
      {"z [mm], By (G) by name", "z [mm]\tBy (G)\n" + mm_gauss, {"--skip=1", "--columns=z,By"}},
      {"unit words in any case", mm_gauss, {"--z-unit=MM", "--b-unit=GAUSS"}},
  };
  // The reference is the mm and gauss text itself, read with unit options, and not the scan in cm.
  // Scaling by 10 and 1e4 and back can change the last bits, so only inputs that go through the
  // same arithmetic can be compared byte for byte.
  expect_same_record_files(in_units, kMeasuredGrid, mm_gauss, {"--z-unit=mm", "--b-unit=G"});
}

// The record files of the same field in other units: equal to the last bits
// that the units' factors leave (mm to cm is a division by 10).
TEST(Col2recExports, UnitWordsInAnyCase) {
  const std::vector<Sample> samples = scan_samples();
  struct Case {
    const char* what;
    double z_factor;      // the file's z is z in cm times this
    double field_factor;  // the file's field is B in tesla times this
    std::vector<std::string> options;
  };
  // The factors show what each word must mean whatever its case: "MT" is millitesla, so 0.75 T is
  // written as 750, and "M" is metre, so 2.5 cm is written as 0.025. A word taken for another unit
  // would be off by a power of ten, far beyond the tolerance below.
  const Case cases[] = {
      {"t, CM", 1, 1, {"--b-unit=t", "--z-unit=CM"}},
      {"tesla", 1, 1, {"--b-unit=Tesla"}},
      {"MT, mm", 10, 1e3, {"--b-unit=MT", "--z-unit=mm"}},
      {"g, M", 0.01, 1e4, {"--b-unit=g", "--z-unit=M"}},
      {"gauss", 1, 1e4, {"--b-unit=gauss"}},
      {"KG", 1, 10, {"--b-unit=KG"}},
      {"KiloGauss", 1, 10, {"--b-unit=KiloGauss"}},
  };
  TempDir dir;
  std::string reference;
  for (const Sample& sample : samples)
    reference += text_of(sample.z) + " " + text_of(sample.field) + "\n";
  write_file(dir.file("cm.txt"), reference);
  ASSERT_EQ(run_col2rec(dir, with_operands(kMeasuredGrid, "cm.txt", "cm.bin")).exit_code, 0);
  const std::vector<BFieldPoint> expected = bfield_points_of(read_file(dir.file("cm.bin")));
  // 2 periods of 4 points give 2 * 4 + 1 = 9 points. Checking this first keeps the comparisons
  // from passing on an empty reference.
  ASSERT_EQ(expected.size(), 9u);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::string rows;
    for (const Sample& sample : samples) {
      rows += text_of(sample.z * test.z_factor) + " " + text_of(sample.field * test.field_factor) +
              "\n";
    }
    write_file(dir.file("in.txt"), rows);
    const RunResult result =
        run_col2rec(dir, with_operands(joined(kMeasuredGrid, test.options), "in.txt", "out.bin"));
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.exit_code, 0);
    const std::vector<BFieldPoint> points = bfield_points_of(read_file(dir.file("out.bin")));
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].ampl, expected[i].ampl, 1e-12) << i;
      EXPECT_NEAR(points[i].phserr, expected[i].phserr, 1e-12) << i;
    }
  }
  // A word of no unit is refused, naming every word there is.
  const RunResult result =
      run_col2rec(dir, with_operands(joined(kMeasuredGrid, {"--b-unit=Gs"}), "cm.txt", "o.bin"));
  // "Gs" is a likely spelling of gauss, but words are matched whole, apart from case. The input
  // file is the good reference scan, so the option is the one thing wrong.
  test_support::expect_usage_error(result, "col2rec",
                                   "col2rec: option '--b-unit' needs one of T, tesla, mT, G, "
                                   "gauss, kG, kilogauss, not 'Gs'");
}

// Two or three readings at one z become one sample, their mean: the record
// file is the one of the scan of the means.
TEST(Col2recExports, RepeatedReadingsAreAveraged) {
  std::string repeated;
  std::string means;
  std::string means_backwards;  // the readings summed in the other order
  int repeated_z = 0;
  int rows = 0;
  const std::vector<Sample> samples = scan_samples();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string z = text_of(samples[i].z);
    const double field = samples[i].field;
    // One, two and three readings in turn. Over 61 samples that is 21 single, 20 double and 20
    // triple readings, so 40 values of z are repeated and the file has 21 + 40 + 60 = 121 rows,
    // the numbers the report must give.
    const int readings = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 3;
    const double first = field + 1e-3;
    // The offsets differ, so a pair averages to the field minus 0.0005, which is neither of its
    // readings; keeping just the first or the last of a pair would give another record file.
    const double second = field - 2e-3;
    const double third = field + 4e-3;
    double mean = first;
    // Floating-point sums depend on their order: first + second + third and third + second + first
    // can differ in the last bit, and the record files are compared byte for byte. Each reading
    // direction therefore needs its own expected means. For a pair both orders give the same sum.
    double mean_backwards = first;
    repeated += z + " " + text_of(first) + "\n";
    if (readings == 2) {
      repeated += z + " " + text_of(second) + "\n";
      mean = (first + second) / 2;
      mean_backwards = (second + first) / 2;
    }
    if (readings == 3) {
      repeated += z + " " + text_of(second) + "\n" + z + " " + text_of(third) + "\n";
      mean = (first + second + third) / 3;
      mean_backwards = (third + second + first) / 3;
    }
    rows += readings;
    if (readings > 1) ++repeated_z;
    means += z + " " + text_of(mean) + "\n";
    means_backwards += z + " " + text_of(mean_backwards) + "\n";
  }
  // The same read backwards: the readings of a z stay together.
  std::string backwards;
  // Copies the lines from last to first. The end index is one past a line's newline, so the search
  // starts at end - 2 to step over that newline and find the one before. For "a\nbc\n" it starts
  // with end 5, finds the newline at 1 and copies "bc\n"; then the search finds nothing, npos + 1
  // wraps to 0, and "a\n" is copied. No line is shorter than 2 characters, so end - 2 cannot wrap.
  for (std::size_t end = repeated.size(); end > 0;) {
    const std::size_t start = repeated.rfind('\n', end - 2) + 1;
    backwards += repeated.substr(start, end - start);
    end = start;
  }
  expect_same_record_files({{"forwards", repeated, {}}}, kMeasuredGrid, means, {});
  // The rows now run from high z to low z, while the file of the means still rises, so this also
  // shows that the direction of a scan does not change its record file.
  expect_same_record_files({{"backwards", backwards, {}}}, kMeasuredGrid, means_backwards, {});

  TempDir dir;
  write_file(dir.file("scan.txt"), repeated);
  const RunResult result =
      run_col2rec(dir, with_operands(joined(kMeasuredGrid, {"--report"}), "scan.txt", "out.bin"));
  EXPECT_EQ(result.exit_code, 0);
  const std::string first_line = "col2rec: scan.txt: repeated readings at " +
                                 std::to_string(repeated_z) +
                                 " z averaged: " + std::to_string(rows) + " rows, " +
                                 std::to_string(samples.size()) + " samples\n";
  EXPECT_EQ(result.err.substr(0, first_line.size()), first_line);
  // Finding this text exactly at the end of the first line proves that the two lines follow each
  // other with nothing between. The text stops before the residual, whose value is not fixed here.
  EXPECT_EQ(result.err.find("col2rec: scan.txt: 9 points from z = 0 to 2 cm; rms residual of "),
            first_line.size());

  // The normal mode's z check still refuses a z read twice.
  write_file(dir.file("rows.txt"), "0 1 0.5\n0 1 0.5\n0.5 2 0.25\n1 3 0\n");
  // Averaging belongs to the measured mode. Here the second row must lie at 0 + 1 * 1 / 2 = 0.5
  // cm, within 0.01 of the 0.5 cm step, so the repeated z = 0 is an error of the grid.
  const RunResult normal = run_col2rec(dir, with_operands(kThreeRows, "rows.txt", "out.bin"));
  EXPECT_EQ(normal.err,
            "col2rec: rows.txt: line 2: z is 0 cm, not 0.5 cm = z(1) + 1 * period / "
            "points-per-period within 0.01 of a step: is the period or the number of points per "
            "period wrong? (--z-tolerance=F widens the check, --no-z-check turns it off)\n");
  EXPECT_EQ(normal.exit_code, 1);
}

TEST(Col2recExports, MeasuredModeRefusesWhatItCannotRead) {
  // z in whole mm: once read as z -5, -4, ... and an all-zero field, status 0.
  std::string whole_mm;
  for (int mm = -5; mm <= 25; ++mm) {
    // The scan has a sample each 0.5 mm, so whole millimetres are every second one: -5 mm is index
    // 0, 0 mm is index 10 and 25 mm is index 60, the last.
    const Sample sample = scan_samples()[static_cast<std::size_t>(2 * mm + 10)];
    whole_mm += std::to_string(mm) + ",00;" + replaced(text_of(sample.field), '.', ',') + "\n";
  }
  const std::vector<FailCase> cases = {
      {"decimal commas between semicolons, columns chosen",
       whole_mm,
       {"--columns=1,2", "--z-unit=mm"},
       "line 1: '-5,00' has a decimal comma, which --decimal-comma reads"},
      {"decimal commas between semicolons",
       "z;B\n-10,00;-0,80325\n",
       {"--skip=1"},
       "line 2: '-10,00' has a decimal comma, which --decimal-comma reads"},
      {"decimal commas between tabs, columns by name",
       "z\tB\n-10,00\t-0,80325\n",
       {"--skip=1", "--columns=z,B"},
       "line 2: '-10,00' has a decimal comma, which --decimal-comma reads"},
      {"more values than a scan's row",
       "0 1 2\n",
       {},
       "line 1: more than 2 values; a row holds 2: z, B(z) (--columns=LIST chooses them among "
       "more)"},
      {"a field unit of the header that an option contradicts",
       "z (mm)  By (T)\n0 1\n",
       {"--skip=1", "--b-unit=G", "--z-unit=mm"},
       "line 1: column 2, 'By (T)', is in T, but --b-unit says G"},
      {"an unknown field unit of the header",
       "z (mm)  By (Oe)\n0 1\n",
       {"--skip=1"},
       "line 1: column 2, 'By (Oe)', gives 'Oe', not a unit of B(z) (T, tesla, mT, G, gauss, kG, "
       "kilogauss); --b-unit=UNIT gives it"},
  };
  expect_failures(cases, kMeasuredGrid);
}

// --report tells the units that the header gave, in either mode.
TEST(Col2recExports, ReportTellsTheUnitsFromTheHeader) {
  TempDir dir;
  write_file(dir.file("rows.txt"), "z [mm]; B [kG]; phi [rad]\n0;10;0.5\n5;20;0.25\n10;30;0\n");
  const RunResult normal = run_col2rec(
      dir, with_operands(joined(kThreeRows, {"--skip=1", "--report"}), "rows.txt", "out.bin"));
  EXPECT_EQ(normal.out, "");
  // The whole error output is compared: in the normal mode the report consists of this one line.
  // The record file is checked too, as 10 kG has to arrive as 1 T and 5 mm as 0.5 cm.
  EXPECT_EQ(normal.err, "col2rec: rows.txt: units from the header, line 1: z in mm, B(z) in kG\n");
  EXPECT_EQ(normal.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, kThreePoints));
  // Only the units the header gave, not those of an option.
  const RunResult given =
      run_col2rec(dir, with_operands(joined(kThreeRows, {"--skip=1", "--report", "--z-unit=MM"}),
                                     "rows.txt", "out.bin"));
  EXPECT_EQ(given.err, "col2rec: rows.txt: units from the header, line 1: B(z) in kG\n");
  EXPECT_EQ(given.exit_code, 0);
  // Nothing when the header gives none.
  write_file(dir.file("plain.txt"), "0 1 0.5\n0.5 2 0.25\n1 3 0\n");
  const RunResult plain =
      run_col2rec(dir, with_operands(joined(kThreeRows, {"--report"}), "plain.txt", "out.bin"));
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.exit_code, 0);

  // Neither heading is called z or B. Without --columns the units go by position, so column 1
  // gives the unit of z and column 2 that of the field.
  std::string scan = "Position (mm),Field (G)\n";
  for (const Sample& sample : scan_samples())
    scan += text_of(sample.z * 10) + "," + text_of(sample.field * 1e4) + "\n";
  write_file(dir.file("scan.csv"), scan);
  const RunResult measured = run_col2rec(
      dir, with_operands(joined(kMeasuredGrid, {"--skip=1", "--report"}), "scan.csv", "out.bin"));
  EXPECT_EQ(measured.exit_code, 0);
  const std::string units =
      "col2rec: scan.csv: units from the header, line 1: z in mm, B(z) in G\n";
  EXPECT_EQ(measured.err.substr(0, units.size()), units);
  // The grid's 2 periods of 1 cm end at 2 cm, which the report gives as 20 mm: it speaks in the
  // file's unit, even when that unit came from the header.
  EXPECT_EQ(measured.err.find("col2rec: scan.csv: 9 points from z = 0 to 20 mm; rms residual"),
            units.size());
}

// --- Lines before the first row -----------------------------------------------

TEST(Col2recExports, HeaderLinesAreCountedOnce) {
  const std::string rows = "0 1 0.5\n0.5 2 0.25\n1 3 0\n";
  const std::string block =
      "Bench: probe 3\nDate: 2027-01-04\nGap [mm]: 12.5\n# a note\nOperator: A. N.\n\n"
      "Points: 3\nz B phi\n";
  // The suggested --skip counts from the top of the file: after --skip=4 the message still says 8
  // and not the 4 lines that remain. When the rows begin on the very next line, or no row follows
  // at all, the hint is the plain --skip=1. "0 1 x" gets no hint, because a line that begins with
  // numbers is a damaged row and not a header.
  const std::vector<FailCase> cases = {
      {"an 8-line block",
       block + rows,
       {},
       "line 1: 'Bench:' is not a number; --skip=8 passes over the lines before the first row "
       "of numbers, line 9"},
      {"the same block, partly passed over",
       block + rows,
       {"--skip=4"},
       "line 5: 'Operator:' is not a number; --skip=8 passes over the lines before the first row "
       "of numbers, line 9"},
      {"a header line, then comment lines",
       "z B phi\n# cm T rad\n\n" + rows,
       {},
       "line 1: 'z' is not a number; --skip=3 passes over the lines before the first row of "
       "numbers, line 4"},
      {"a quoted header",
       "\"z (cm)\",\"B (T)\",\"phi (rad)\"\r\n\"0\",\"1\",\"0.5\"\r\n",
       {},
       "line 1: 'z (cm)' is not a number; --skip=1 passes over a header line"},
      {"no row of numbers after the header",
       "z B phi\ncm T rad\n",
       {},
       "line 1: 'z' is not a number; --skip=1 passes over a header line"},
      {"a word in the first row", "0 1 x\n" + rows, {}, "line 1: 'x' is not a number"},
  };
  expect_failures(cases, kThreeRows);
  // With the --skip named, the rows are read.
  TempDir dir;
  // Follows the advice of the first message above, to show that the suggested count leads to a
  // working command.
  write_file(dir.file("in.txt"), block + rows);
  const RunResult result =
      run_col2rec(dir, with_operands(joined(kThreeRows, {"--skip=8"}), "in.txt", "out.bin"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, kThreePoints));
}

// A record file, or any binary file, given for text: named as such, whatever
// lines are passed over, from a file or a pipe.
TEST(Col2recExports, RecordFileGivenForTextIsNamedAsSuch) {
  // 10 periods of 20 points give 201 points, so this is a complete record file and not just the
  // beginning of one.
  const std::string field_file = bfield_file(3.3, 10, 20, std::vector<BFieldPoint>(201, {0.5, 0}));
  const std::string trajectory_file =
      test_support::trajectory_file(3.3, 10, 20, 50.0, 1.0, std::vector<TrajectoryPoint>(201));
  // The message names no line and is the same for each option set below. The check must therefore
  // come before the search for column names, which would otherwise complain about a name missing
  // from the header.
  const std::string message = "a record file, not text: convert it with rec2col";
  // The byte strings are built with an explicit length, 12 and 16, because they contain zero
  // bytes; without it the string would end at the first of them.
  const std::vector<FailCase> normal = {
      {"a b-field file", field_file, {}, message},
      {"a b-field file, a line passed over", field_file, {"--skip=1"}, message},
      {"a b-field file, columns chosen by name",
       field_file,
       {"--skip=1", "--columns=z,B,phi"},
       message},
      {"a trajectory file", trajectory_file, {}, message},
      {"compressed bytes",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x02", 12),
       {},
       message},
      {"a picture's start", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16), {}, message},
  };
  expect_failures(normal, kThreeRows);
  // The same refusal in the measured mode, which reads rows of two values, so that both modes are
  // shown to make the check.
  const std::vector<FailCase> measured = {
      {"a b-field file", field_file, {}, message},
      {"a b-field file, columns chosen", field_file, {"--columns=1,2", "--skip=2"}, message},
      {"a b-field file, columns chosen by name",
       field_file,
       {"--skip=1", "--columns=z,By"},
       message},
  };
  expect_failures(measured, kMeasuredGrid);
}

}  // namespace
