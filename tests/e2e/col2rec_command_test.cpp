// col2rec's command line: col2rec [OPTION]... INPUT OUTPUT. Each option and
// its usage errors, the rows checked line by line, the record file equal to
// the dialogue's for the same answers, and an output written whole or not
// at all.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Runs the program inside the test's folder, so the plain names in the arguments mean the same
// files that dir.file() gives the test. The input argument goes to standard input; left out, it is
// empty, which suits the runs that name an input file or stop at their options.
RunResult run_col2rec(const TempDir& dir, std::vector<std::string> arguments,
                      const std::string& input = "") {
  return test_support::run_in_folder(COL2REC_PATH, dir.path(), std::move(arguments), input);
}

// Five rows for 2 periods of 2 points at 1 cm: z steps by 0.5.
const std::string kFiveRows =
    "# z B phi\n0 1 0.5\n0.5 -2 0.25\n\n1 3, 0\n  # passed over\n1.5\t4\t1\n2.0 0.5 2\n";
// The points kFiveRows must give, in row order: B and phi of each row, without z. The grid of
// kFiveRowOptions asks for 2 * 2 + 1 = 5 rows at a step of 1 / 2 = 0.5 cm, which the z values 0,
// 0.5, 1, 1.5 and 2 meet. A change to the rows, the points or the options must be made in the
// other two as well.
const std::vector<BFieldPoint> kFivePoints = {{1, 0.5}, {-2, 0.25}, {3, 0}, {4, 1}, {0.5, 2}};
const std::vector<std::string> kFiveRowOptions = {"-p", "1", "-n", "2", "-k", "2"};

// Puts the operands after the options, input first and output second, the order the command line
// expects. The options come by value, so a shared list such as kFiveRowOptions stays as it is.
std::vector<std::string> with_files(std::vector<std::string> options, const std::string& input,
                                    const std::string& output) {
  options.push_back(input);
  options.push_back(output);
  return options;
}

// Runs one conversion under several spellings of the command line and compares the output with the
// bytes built by bfield_file. After that it compares the command line with the question-and-answer
// mode, which is entered by running the program without arguments.
TEST(Col2recCommand, ConvertsAndWritesTheDialoguesBytes) {
  TempDir dir;
  write_file(dir.file("in.txt"), kFiveRows);
  // Long and short options, given in either order, with the operands between them.
  const std::vector<std::vector<std::string>> spellings = {
      with_files(kFiveRowOptions, "in.txt", "out.bin"),
      {"--period=1", "in.txt", "--periods", "2", "out.bin", "--points-per-period=2"},
      {"-p1", "-n2", "-k2", "in.txt", "out.bin"},
  };
  for (const std::vector<std::string>& arguments : spellings) {
    // The first argument is enough to tell the spellings apart in a failure: -p, --period=1 and
    // -p1.
    SCOPED_TRACE(arguments[0]);
    // Takes away the output of the spelling before, so that a run which writes nothing can't pass
    // on an older file with the right bytes. On the first pass there is nothing to remove, and the
    // result is not looked at.
    std::remove(dir.file("out.bin").c_str());
    const RunResult result = run_col2rec(dir, arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 2, 2, kFivePoints));
    // The full listing of the folder, with its own entries . and .., shows that a successful run
    // leaves no temporary file beside the output.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt", "out.bin"}));
  }
  // The dialogue, given the same answers, writes the same bytes (of rows
  // without a comment line among them, which it would not pass over).
  write_file(dir.file("in.txt"),
             "# z B phi\n0 1 0.5\n0.5 -2 0.25\n\n1 3, 0\n1.5\t4\t1\n2.0 0.5 2\n");
  // The input has just been rewritten without its comment line, so it is converted again, and the
  // two outputs compared below come from the same rows. This must succeed before going on: out.bin
  // still holds the last spelling's output, and a failed run would leave the comparison resting on
  // that.
  ASSERT_EQ(run_col2rec(dir, with_files(kFiveRowOptions, "in.txt", "out.bin")).exit_code, 0);
  RunOptions dialogue = in_folder(dir.path());
  // The answers in the order of the questions, one a line: input name, output name, period, number
  // of periods, points per period. The last three are the values of kFiveRowOptions.
  dialogue.input = "in.txt\ndialogue.bin\n1\n2\n2\n";
  ASSERT_EQ(test_support::run(COL2REC_PATH, dialogue).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("dialogue.bin")), read_file(dir.file("out.bin")));
}

TEST(Col2recCommand, StandardInputAndAnOutputOverAnOlderFile) {
  TempDir dir;
  // The older file is much longer than the new one. If the program wrote over its start without
  // cutting it off, the rest of the o's would remain and the comparison of the whole file would
  // fail.
  write_file(dir.file("out.bin"), std::string(10000, 'o'));
  const RunResult result = run_col2rec(dir, with_files(kFiveRowOptions, "-", "out.bin"), kFiveRows);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 2, 2, kFivePoints));
}

// One faulty command line and the message it must bring. The field what serves as the trace text
// that names the case when an expectation fails.
struct UsageCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string message;  // the line before the hint
};

// The operands a and b name no existing files, yet the expected messages speak of the options. So
// the command line must be judged before the input is opened, or the missing file would be
// reported instead.
TEST(Col2recCommand, UsageErrorsNameTheOptionAndTheValue) {
  // A message gives the long name of an option even where the short one was typed: -p 2,8 is
  // reported as '--period'. The case of 134217727 periods passes the check for a 32-bit count; the
  // sum 134217727 * 1 + 1 = 134217728 is what gets refused, with a message of its own. A control
  // byte in a value must come out as the four characters \x1b, so that it can't act on the user's
  // terminal.
  const UsageCase cases[] = {
      {"a comma in the period",
       {"-p", "2,8", "-n", "1", "-k", "1", "a", "b"},
       "col2rec: option '--period' needs a finite number > 0, not '2,8'"},
      {"a negative period",
       {"--period=-3", "-n", "1", "-k", "1", "a", "b"},
       "col2rec: option '--period' needs a finite number > 0, not '-3'"},
      {"a period beyond the reals",
       {"-p", "1e400", "-n", "1", "-k", "1", "a", "b"},
       "col2rec: option '--period' needs a finite number > 0, not '1e400'"},
      {"a decimal point in a count",
       {"-p", "1", "-n", "10.0", "-k", "1", "a", "b"},
       "col2rec: option '--periods' needs a whole number > 0, not '10.0'"},
      {"a count of 0",
       {"-p", "1", "-n", "1", "-k", "0", "a", "b"},
       "col2rec: option '--points-per-period' needs a whole number > 0, not '0'"},
      {"a count beyond 32 bits",
       {"-p", "1", "-n", "3000000000", "-k", "1", "a", "b"},
       "col2rec: option '--periods' needs a whole number > 0, not '3000000000'"},
      {"a word for a count",
       {"-p", "1", "-n", "ten", "-k", "1", "a", "b"},
       "col2rec: option '--periods' needs a whole number > 0, not 'ten'"},
      {"points beyond one record",
       {"-p", "1", "-n", "134217727", "-k", "1", "a", "b"},
       "col2rec: periods * points-per-period + 1 = 134217728 points do not fit one record"},
      {"no period",
       {"-n", "1", "-k", "1", "a", "b"},
       "col2rec: the period is missing (-p, --period=CM)"},
      {"no periods",
       {"-p", "1", "-k", "1", "a", "b"},
       "col2rec: the number of periods is missing (-n, --periods=N)"},
      {"no points per period",
       {"-p", "1", "-n", "1", "a", "b"},
       "col2rec: the number of points per period is missing (-k, --points-per-period=N)"},
      {"one operand",
       {"-p", "1", "-n", "1", "-k", "1", "a"},
       "col2rec: INPUT and OUTPUT are needed, and nothing more"},
      {"three operands",
       {"-p", "1", "-n", "1", "-k", "1", "a", "b", "c"},
       "col2rec: INPUT and OUTPUT are needed, and nothing more"},
      {"an unknown option", {"--frobnicate", "a", "b"}, "col2rec: unknown option '--frobnicate'"},
      {"an unknown letter", {"-x", "a", "b"}, "col2rec: unknown option '-x'"},
      {"a value missing", {"a", "b", "--period"}, "col2rec: option '--period' needs a value"},
      {"a negative skip",
       {"-p", "1", "-n", "1", "-k", "1", "--skip=-1", "a", "b"},
       "col2rec: option '--skip' needs a whole number >= 0, not '-1'"},
      {"two columns for a row of three",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=1,2", "a", "b"},
       "col2rec: option '--columns' needs 3 different columns (z, B, phi), numbers or names, "
       "separated by commas, not '1,2'"},
      {"a column twice",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=1,2,1", "a", "b"},
       "col2rec: option '--columns' needs 3 different columns (z, B, phi), numbers or names, "
       "separated by commas, not '1,2,1'"},
      {"column 0",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=0,1,2", "a", "b"},
       "col2rec: option '--columns' needs 3 different columns (z, B, phi), numbers or names, "
       "separated by commas, not '0,1,2'"},
      {"three columns for a measured row",
       {"-p", "1", "-n", "1", "-k", "1", "--measured", "--columns=1,2,3", "a", "b"},
       "col2rec: option '--columns' needs 2 different columns (z, B), numbers or names, separated "
       "by a comma, not '1,2,3'"},
      {"an unknown z unit",
       {"-p", "1", "-n", "1", "-k", "1", "--z-unit=inch", "a", "b"},
       "col2rec: option '--z-unit' needs one of mm, cm, m, not 'inch'"},
      {"a field unit that is none",
       {"-p", "1", "-n", "1", "-k", "1", "--b-unit=Gs", "a", "b"},
       "col2rec: option '--b-unit' needs one of T, tesla, mT, G, gauss, kG, kilogauss, not 'Gs'"},
      {"names in --columns without a line passed over",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=z,2,phi", "a", "b"},
       "col2rec: names in --columns need --skip=N to pass over the line that holds them"},
      {"a tolerance of 0",
       {"-p", "1", "-n", "1", "-k", "1", "--z-tolerance=0", "a", "b"},
       "col2rec: option '--z-tolerance' needs a finite number > 0, not '0'"},
      {"a control byte in a value",
       {"-p", "1\x1b[2J", "-n", "1", "-k", "1", "a", "b"},
       "col2rec: option '--period' needs a finite number > 0, not '1\\x1b[2J'"},
      {"a tolerance in measured mode",
       {"-p", "1", "-n", "1", "-k", "1", "--measured", "--z-tolerance=0.1", "a", "b"},
       "col2rec: --z-tolerance has no use with --measured, whose z is not checked"},
      {"a z start without measured mode",
       {"-p", "1", "-n", "1", "-k", "1", "--z-start=0", "a", "b"},
       "col2rec: --z-start needs --measured"},
      {"a z start that is no number",
       {"-p", "1", "-n", "1", "-k", "1", "--measured", "--z-start=x", "a", "b"},
       "col2rec: option '--z-start' needs a finite number, not 'x'"},
      {"threads without measured mode",
       {"-p", "1", "-n", "1", "-k", "1", "--threads=2", "a", "b"},
       "col2rec: --threads needs --measured"},
      {"no threads",
       {"-p", "1", "-n", "1", "-k", "1", "--measured", "--threads=0", "a", "b"},
       "col2rec: option '--threads' needs a whole number > 0, not '0'"},
      {"threads that are no whole number",
       {"-p", "1", "-n", "1", "-k", "1", "--measured", "--threads=2.5", "a", "b"},
       "col2rec: option '--threads' needs a whole number > 0, not '2.5'"},
  };
  TempDir dir;
  for (const UsageCase& test : cases) {
    SCOPED_TRACE(test.what);
    const RunResult result = run_col2rec(dir, test.arguments);
    // The message is passed without the hint that follows it on standard error; the helper gets
    // the program's name as well.
    test_support::expect_usage_error(result, "col2rec", test.message);
  }
  // The cases share one folder, so a single look at the end covers them together: no refused
  // command line may have created b, c or a temporary file.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", ".."}));
}

TEST(Col2recCommand, HelpAndVersion) {
  TempDir dir;
  for (const char* option : {"-h", "--help"}) {
    const RunResult result = run_col2rec(dir, {option});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Searching backwards from position 0 can match at position 0 alone, so this asks whether the
    // help begins with the usage line, without scanning the rest of the text.
    EXPECT_EQ(result.out.rfind("Usage: col2rec [OPTION]... INPUT OUTPUT\n", 0), 0u);
    EXPECT_NE(result.out.find("Without arguments, col2rec asks its questions"), std::string::npos);
    EXPECT_NE(result.out.find("--no-z-check"), std::string::npos);
  }
  for (const char* option : {"-V", "--version"}) {
    const RunResult result = run_col2rec(dir, {option});
    EXPECT_EQ(result.exit_code, 0);
    // The whole output is compared, so the version line must stand alone. The text starts as a
    // std::string because two string literals can't be joined with +.
    EXPECT_EQ(result.out, std::string("col2rec ") + FIELDIO_VERSION + "\n");
  }
}

// Each option of exports, units and the measured mode is told where a user
// looks for it: --help, the manual page, the bash completion.
TEST(Col2recCommand, HelpManualAndCompletionListTheOptions) {
  TempDir dir;
  const std::string help = run_col2rec(dir, {"--help"}).out;
  // The page and the completion are read from the source tree, not from an installed copy, so the
  // test checks the texts that belong to this build's sources. A new option has to be added to the
  // list below by hand to be covered.
  const std::string manual = read_file(std::string(SOURCE_DIR) + "/man/col2rec.1");
  const std::string completion = read_file(std::string(SOURCE_DIR) + "/completions/col2rec");
  // The trailing = marks an option that takes a value, and it is part of what is searched for in
  // the help and the completion. The loop variable is a std::string, made from each literal, so
  // that it can be joined and cut below.
  for (const std::string option :
       {"--skip=", "--columns=", "--z-unit=", "--b-unit=", "--decimal-comma",
        "--z-tolerance=", "--measured", "--z-start=", "--threads=", "--report"}) {
    SCOPED_TRACE(option);
    // The blanks in front keep a name from matching in the middle of a longer word. Nothing is
    // asked about what follows it, so a longer option with the same beginning would match too.
    EXPECT_NE(help.find("  " + option), std::string::npos);
    EXPECT_NE(completion.find(" " + option), std::string::npos);
    // On the page, in an option's heading (a line of .B, .BI or .BR), each
    // minus sign written \-.
    std::string in_roff;
    // The heading is searched without the = and what follows it. For --measured, find gives npos
    // and substr then takes the whole name. As an example, --z-unit= becomes \-\-z\-unit.
    for (char c : option.substr(0, option.find('='))) {
      in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    bool in_a_heading = false;
    std::size_t at = 0;
    while ((at = manual.find("\n.B", at)) != std::string::npos) {
      // Steps from the line end to the dot after it. Without this step the next search would find
      // the same line end again and the loop would never finish; it also makes the line cut out
      // below start at its macro. On a last line without a line end, the length passed to substr
      // is too large and is cut to what is there.
      ++at;
      const std::string line = manual.substr(at, manual.find('\n', at) - at);
      if (line.find(" " + in_roff) != std::string::npos) in_a_heading = true;
    }
    EXPECT_TRUE(in_a_heading);
  }
}

// One input that must be refused. The message leaves out the prefix with the program and file
// name, which the loop adds, and the older output is the same for the whole table.
struct RowFailure {
  const char* what;
  std::string rows;
  std::vector<std::string> options;
  std::string message;  // after "col2rec: in.txt: "
};

// Every failure of the rows names the file, the line and what was found; the
// older output stays byte for byte and no part of a new one is left.
TEST(Col2recCommand, RowsThatDoNotFitFailWithTheirLine) {
  const RowFailure cases[] = {
      {"a word",
       "0 1 2\n0.25 one 2\n",
       {"-p", "1", "-n", "1", "-k", "4"},
       "line 2: 'one' is not a number"},
      {"two numbers",
       "# z B\n0 1\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: 2 values; a row holds 3: z, B(z), phi(z)"},
      {"four numbers",
       "0 1 2 3\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: more than 3 values; a row holds 3: z, B(z), phi(z) (--columns=LIST chooses them "
       "among more)"},
      {"a value left empty",
       "0,,2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: an empty value before a comma"},
      {"a repeat count",
       "0 2*1\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: '2*1' is not a number"},
      {"too few rows",
       "0 1 2\n0.5 1 2\n",
       {"-p", "1", "-n", "2", "-k", "2"},
       "2 rows, where periods * points-per-period + 1 gives 5"},
      {"too many rows",
       "0 1 2\n1 1 2\n# end\n2 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 4: a row beyond the 2 that periods * points-per-period + 1 gives"},
      {"an empty file",
       "",
       {"-p", "1", "-n", "1", "-k", "1"},
       "0 rows, where periods * points-per-period + 1 gives 2"},
      // The dialogue would read its values on across the lines.
      {"two columns",
       "0 1\n0.5 2\n1 3\n1.5 4\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: 2 values; a row holds 3: z, B(z), phi(z)"},
      {"z off its step",
       "0 1 2\n0.25 1 2\n0.6 1 2\n",
       {"-p", "1", "-n", "2", "-k", "1"},
       "line 2: z is 0.25 cm, not 1 cm = z(1) + 1 * period / points-per-period within 0.01 of a "
       "step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)"},
      // The z the step puts at row 4 is 0.30000000000000004: shown rounded.
      {"z off its step, in short numbers",
       "0 1 2\n0.1 1 2\n0.2 1 2\n0.5 1 2\n",
       {"-p", "3", "-n", "1", "-k", "30"},
       "line 4: z is 0.5 cm, not 0.3 cm = z(1) + 3 * period / points-per-period within 0.01 of a "
       "step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)"},
      // Numbers far from the step's scale in their shortest forms, not in hundreds of digits.
      {"z far off its step",
       "0 1 2\n1e300 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: z is 1e+300 cm, not 1 cm = z(1) + 1 * period / points-per-period within 0.01 of a "
       "step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)"},
      {"a step of 1e300 cm",
       "0 1 2\n1 1 2\n",
       {"-p", "1e300", "-n", "1", "-k", "1"},
       "line 2: z is 1 cm, not 1e+300 cm = z(1) + 1 * period / points-per-period within 0.01 of a "
       "step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)"},
      {"z off its step, in mm with a tolerance",
       "0 1 2\n4 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1", "--z-unit=mm", "--z-tolerance=0.5"},
       "line 2: z is 4 mm, not 10 mm = z(1) + 1 * period / points-per-period within 0.5 of a step: "
       "is the period or the number of points per period wrong? (--z-tolerance=F widens the "
       "check, --no-z-check turns it off)"},
      {"a NUL byte in a word",
       std::string("0 1 2\n0.25 o\0ne 2\n", 19),
       {"-p", "1", "-n", "1", "-k", "4"},
       "line 2: 'o\\x00ne' is not a number"},
      {"a long word",
       "0 1 2\n" + std::string(100000, 'w') + "\t\x01 2\n",
       {"-p", "1", "-n", "1", "-k", "4"},
       "line 2: '" + std::string(40, 'w') + "'... (100000 bytes) is not a number"},
      {"bytes that are not printable, cut at 40 characters",
       "0 \x7f\xc2\xb5" + std::string(40, '\\') + " 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: '\\x7f\\xc2\\xb5\\x5c\\x5c\\x5c\\x5c\\x5c\\x5c\\x5c'... (43 bytes) is not a "
       "number"},
      {"a 20 MB word",
       std::string(20 << 20, '7') + "x 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1 is longer than 1 MiB"},
      {"a line one byte longer than 1 MiB",
       "0 1 2\n1 1 2" + std::string((1 << 20) - 4, ' ') + "\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2 is longer than 1 MiB"},
      {"a value beyond the doubles",
       "0 1 2\n1 1e999 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: '1e999' is out of range"},
      {"a negative one",
       "0 1 2\n1 1 -2e400\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: '-2e400' is out of range"},
      {"a z beyond the doubles in cm",
       "0 1 2\n1e307 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1", "--z-unit=m"},
       "line 2: '1e307' is out of range"},
      {"a header line",
       "z_cm,B_T,phi_rad\n0,1,2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: 'z_cm' is not a number; --skip=1 passes over a header line"},
      {"a header line after a comment",
       "# scan 7\nz B phi\n0 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: 'z' is not a number; --skip=2 passes over the lines up to this one"},
      {"a word in a later row",
       "0 1 2\nz B phi\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 2: 'z' is not a number"},
      {"a units line after the skipped header",
       "z B phi\ncm T rad\n0 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1", "--skip=1"},
       "line 2: 'cm' is not a number; --skip=2 passes over the lines up to this one"},
      {"two semicolons",
       "0;;2\n",
       {"-p", "1", "-n", "1", "-k", "1"},
       "line 1: an empty value before a semicolon"},
      {"a column beyond the row",
       "0 1 2\n1 1 2\n",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=1,2,4"},
       "line 1: 3 values; --columns=1,2,4 needs 4"},
      {"an empty chosen column",
       "0,x,,2\n",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=1,3,4"},
       "line 1: an empty value before a comma"},
      {"a word in a chosen column",
       "0 1 2 two\n",
       {"-p", "1", "-n", "1", "-k", "1", "--columns=1,2,4"},
       "line 1: 'two' is not a number"},
  };
  // A quoted word is cut at 40 characters of the escaped text, not of the input. In the case with
  // unprintable bytes, 3 bytes and 7 backslashes take four characters each, (3 + 7) * 4 = 40,
  // while the count in brackets is that of the input, 3 + 40 = 43 bytes. The longest accepted line
  // is probed from above: 5 characters and 2^20 - 4 blanks make 2^20 + 1.
  for (const RowFailure& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), test.rows);
    // Planted before the run so that the checks below can tell an untouched output from one that
    // was emptied, removed or partly written.
    write_file(dir.file("out.bin"), "an older file\n");
    const RunResult result = run_col2rec(dir, with_files(test.options, "in.txt", "out.bin"));
    EXPECT_EQ(result.out, "");
    // Compared as a whole, so a second message or a warning next to the expected one also fails
    // the case.
    EXPECT_EQ(result.err, "col2rec: in.txt: " + test.message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "an older file\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt", "out.bin"}));
  }
}

// One text that must be read without changes to it, with the options it needs. The points are what
// the file must hold after columns are chosen and units converted, so B is in tesla here whatever
// the rows use.
struct ExportCase {
  const char* what;
  std::string rows;
  std::vector<std::string> options;  // besides -p 1 -n 1 -k 2
  std::vector<BFieldPoint> points;
};

// Text as spreadsheets and measuring programs export it, read as it is.
TEST(Col2recCommand, ExportsAsTheyAre) {
  // The same three points for most layouts: if the separators, line ends, units or column order
  // were misread, the output would differ from them.
  const std::vector<BFieldPoint> three = {{1, 0.5}, {2, 0.25}, {3, 0}};
  // The list in --columns goes z, B, phi: with 5,4,2 the row "t0 0.5 x 1 0" gives z = 0, B = 1 and
  // phi = 0.5. Expected gauss values are divisions by 1e4, since 1e-4 has no exact double and
  // multiplying by it can end on a neighbouring one, which the comparison of bytes would show. The
  // byte-order mark is a literal of its own because the 0 after it would otherwise be read as part
  // of the last hex escape.
  const ExportCase cases[] = {
      {"lines ended by CR alone", "0 1 0.5\r0.5 2 0.25\r\r1 3 0\r", {}, three},
      {"a byte-order mark, CR LF",
       "\xEF\xBB\xBF"
       "0 1 0.5\r\n0.5 2 0.25\r\n1 3 0\r\n",
       {},
       three},
      {"semicolons", "0;1;0.5\n0.5 ; 2;0.25;\n1;3;0\n", {}, three},
      {"a header and a units line skipped",
       "z,B,phi\n# not a comment here: skipped\n0,1,0.5\n0.5,2,0.25\n1,3,0\n",
       {"--skip=2"},
       three},
      {"no lines skipped", "0 1 0.5\n0.5 2 0.25\n1 3 0\n", {"--skip=0"}, three},
      {"chosen columns in any order, the others passed over",
       "t0 0.5 x 1 0 ,, 9\nt1 0.25 x 2 0.5 ,, 9\nt2 0 x 3 1\n",
       {"--columns=5,4,2"},
       three},
      {"z in mm, B in gauss",
       "0 10000 0.5\n5 20000 0.25\n10 30000 0\n",
       {"--z-unit=mm", "--b-unit=G"},
       three},
      {"z in m, B in kG",
       "0 10 0.5\n0.005 20 0.25\n0.01 30 0\n",
       {"--z-unit=m", "--b-unit=kG"},
       three},
      {"B in mT", "0 1000 0.5\n0.5 2000 0.25\n1 3000 0\n", {"--b-unit=mT"}, three},
      {"B in T given", "0 1 0.5\n0.5 2 0.25\n1 3 0\n", {"--b-unit=T", "--z-unit=cm"}, three},
      {"gauss that are no exact tesla",
       "0 1 0\n0.5 3 0\n1 0.7 0\n",
       {"--b-unit=G"},
       {{1.0 / 1e4, 0}, {3.0 / 1e4, 0}, {0.7 / 1e4, 0}}},
      {"z off by 20 % of a step, tolerated",
       "0 1 0.5\n0.6 2 0.25\n0.9 3 0\n",
       {"--z-tolerance=0.2"},
       three},
      {"a line of 1 MiB",
       "0 1 0.5\n0.5 2 0.25\n1 3 0" + std::string((1 << 20) - 7, ' ') + "\n",
       {},
       three},
  };
  for (const ExportCase& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), test.rows);
    // One period of two points at 1 cm: three rows with a step of 0.5 cm. The tolerated case is
    // measured against this step: z = 0.6 is 0.1 cm off, which is 0.2 of it.
    std::vector<std::string> arguments = {"-p", "1", "-n", "1", "-k", "2"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const RunResult result = run_col2rec(dir, with_files(arguments, "in.txt", "out.bin"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, test.points));
  }
  // Standard input is read a byte at a time: CR alone ends its lines too.
  TempDir dir;
  // The last row has no line end at all, so the end of the input has to close it. If a lone CR did
  // not end a line here, the text would be one row of too many values.
  const RunResult piped = run_col2rec(dir, {"-p", "1", "-n", "1", "-k", "2", "-", "out.bin"},
                                      "0 1 0.5\r0.5 2 0.25\r1 3 0");
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(read_file(dir.file("out.bin")), bfield_file(1, 1, 2, three));
}

// Rows of a file are read in one pass where they stand in its buffer, rows
// from a pipe field by field: both give the same record file, or the same
// message for the same line, on lines at the edges of the one-pass form.
TEST(Col2recCommand, RowsReadAlikeFromAFileAndAPipe) {
  struct Case {
    const char* what;
    std::string rows;
    std::vector<std::string> options;  // -p, -n, -k and more
    std::string message;               // after "col2rec: INPUT: "; empty: converted
    std::vector<BFieldPoint> points;   // when converted
  };
  const std::vector<std::string> three_rows = {"-p", "1", "-n", "1", "-k", "2"};
  // Puts the base options in front and the extra ones behind them. The order matters: the loop
  // below reads period, periods and points per period back from positions 1, 3 and 5.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), three_rows.begin(), three_rows.end());
    return more;
  };
  const std::vector<BFieldPoint> three = {{1, 0.5}, {2, 0.25}, {3, 0}};
  // A file beyond the stream's 64 KiB buffer, one row across its end and
  // rows after it: "z 1.5 -0.25" at z = i * 0.5 cm, all in one period.
  std::string before_boundary;
  // Counts the rows written so far, which is also the index of the next one, whose z is row * 0.5.
  // The file built here has neither blank nor comment lines, so rows and lines keep in step.
  int row = 0;
  for (; before_boundary.size() < 65536 - 20; ++row)
    before_boundary += "  " + std::to_string(row * 0.5) + "   1.5 -0.25\n";
  // Lines are counted from 1 and rows from 0, hence the 1 added. It must be taken before row moves
  // on.
  const int boundary_line = row + 1;
  // The blanks after z make this row longer than its neighbours. The part is kept by itself
  // because two cases share it: one ends the row with valid values, the other with a word in the
  // same place.
  const std::string boundary_z = std::to_string(row * 0.5) + std::string(30, ' ');
  std::string big_file = before_boundary + boundary_z + "  1.5 -0.25\n";
  // Starts with a step past the row just added and appends 100 more. When the loop ends, row is
  // the number of rows in the file, and the field and the options below are built from that.
  for (++row; row < boundary_line + 100; ++row)
    big_file += std::to_string(row * 0.5) + " 1.5 -0.25\n";
  const std::vector<BFieldPoint> big_field(static_cast<std::size_t>(row), {1.5, -0.25});
  // A grid that fits the file: with row rows the last z is (row - 1) * 0.5, and that length
  // divided by row - 1 points gives the step of 0.5 cm again.
  const std::vector<std::string> big_grid = {"-p", std::to_string((row - 1) * 0.5), "-n", "1",
                                             "-k", std::to_string(row - 1)};
  // The two measured cases differ by one blank. In "2 2 #x" the # is the fifth character, so the
  // line is a comment and two samples remain, too few for a fit. In "2 2  #x" it is the sixth, so
  // the line is a row with z = 2, and the z = 1 after it goes backwards. In the exponent forms
  // 20d-1 is 2 and +2.5-1 is 0.25, an exponent without its letter.
  const Case cases[] = {
      {"LF", "0 1 0.5\n0.5 2 0.25\n1 3 0\n", three_rows, "", three},
      {"CR LF", "0 1 0.5\r\n0.5 2 0.25  \r\n1 3 0\r\n", three_rows, "", three},
      {"CR alone", "0 1 0.5\r0.5 2 0.25\r1 3 0\r", three_rows, "", three},
      {"a semicolon right after a number", "0;1;0.5\n0.5; 2 ;0.25;\n1 3 0\n", three_rows, "",
       three},
      {"an empty field before a comma",
       "0 1 0.5\n0.5,,2,0.25\n",
       three_rows,
       "line 2: an empty value before a comma",
       {}},
      {"an empty field first",
       "0 1 0.5\n ;0.5 2 0.25\n",
       three_rows,
       "line 2: an empty value before a semicolon",
       {}},
      {"a line of blanks, a comment line", "0 1 0.5\n   \t \n  # 1 2 3\n0.5 2 0.25\n1 3 0\n",
       three_rows, "", three},
      {"--columns with text after", "0 1 0.5 extra\n0.5 2 0.25 ,, x\n1 3 0 #\n",
       with({"--columns=1,2,3"}), "", three},
      {"a word glued to a value",
       "0 1 0.5\n0.5 2 0.25x\n",
       three_rows,
       "line 2: '0.25x' is not a number",
       {}},
      {"four values",
       "0 1 0.5\n0.5 2 0.25 4\n",
       three_rows,
       "line 2: more than 3 values; a row holds 3: z, B(z), phi(z) (--columns=LIST chooses them "
       "among more)",
       {}},
      {"two values",
       "0 1 0.5\n0.5 2\n",
       three_rows,
       "line 2: 2 values; a row holds 3: z, B(z), phi(z)",
       {}},
      {"a number of 23 digits", "0 1 0.5\n0.5 2.0000000000000000000001 0.25\n1 3 0\n", three_rows,
       "", three},
      {"1e999", "0 1 0.5\n0.5 1e999 0.25\n", three_rows, "line 2: '1e999' is out of range", {}},
      {"exponent forms", "0 1 0.5\n0.5 20d-1 +2.5-1\n1. 3e0 0\n", three_rows, "", three},
      {"a byte-order mark on line 1",
       "\xEF\xBB\xBF"
       "0 1 0.5\n0.5 2 0.25\n1 3 0\n",
       three_rows, "", three},
      {"--skip", "z B phi\n9 9 9\n0 1 0.5\n0.5 2 0.25\n1 3 0\n", with({"--skip=2"}), "", three},
      {"a row beyond the count",
       "0 1 0.5\n0.5 2 0.25\n1 3 0\n\n1.5 4 0\n",
       three_rows,
       "line 5: a row beyond the 3 that periods * points-per-period + 1 gives",
       {}},
      {"z off its step",
       "0 1 0.5\n0.75 2 0.25\n",
       three_rows,
       "line 2: z is 0.75 cm, not 0.5 cm = z(1) + 1 * period / points-per-period within 0.01 of "
       "a step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)",
       {}},
      {"z in m, B in G", "0 10000 0.5\n0.005 20000 0.25\n0.01 30000 0\n",
       with({"--z-unit=m", "--b-unit=G"}), "", three},
      // A # in the first five columns makes a comment line, after the values too.
      {"--measured --columns, a # after the values in the first five columns",
       "0 1\n2 2 #x\n1 3\n",
       with({"--measured", "--columns=1,2"}),
       "too few samples to fit the period from z = 0 to 1 cm",
       {}},
      {"--measured --columns, a # after the first five columns",
       "0 1\n2 2  #x\n1 3\n",
       with({"--measured", "--columns=1,2"}),
       "line 3: z is 1 cm after 2 cm: a scan's z must increase from row to row",
       {}},
      {"a row across the buffer's end", big_file, big_grid, "", big_field},
      {"a word in the row across the buffer's end",
       before_boundary + boundary_z + "  1.5 x\n",
       big_grid,
       "line " + std::to_string(boundary_line) + ": 'x' is not a number",
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), test.rows);
    // Two output names, so both results are still there when they are compared at the end of the
    // pass.
    const RunResult from_file = run_col2rec(dir, with_files(test.options, "in.txt", "file.bin"));
    const RunResult from_pipe =
        run_col2rec(dir, with_files(test.options, "-", "pipe.bin"), test.rows);
    if (test.message.empty()) {
      EXPECT_EQ(from_file.err, "");
      EXPECT_EQ(from_file.exit_code, 0);
      // The grid is taken from the case's own options, so they must begin with -p, -n and -k in
      // this order, each with its value as a separate argument.
      EXPECT_EQ(read_file(dir.file("file.bin")),
                bfield_file(std::stod(test.options[1]), std::stoi(test.options[3]),
                            std::stoi(test.options[5]), test.points));
    } else {
      EXPECT_EQ(from_file.err, "col2rec: in.txt: " + test.message + "\n");
      EXPECT_EQ(from_file.exit_code, 1);
    }
    // The message must be the same but for the name of the source, which is "standard input" for
    // the pipe.
    EXPECT_EQ(from_pipe.err,
              test.message.empty() ? "" : "col2rec: standard input: " + test.message + "\n");
    EXPECT_EQ(from_pipe.exit_code, from_file.exit_code);
    if (test.message.empty()) {
      // The output from the file has already been compared with the expected bytes, so equality
      // with it settles the pipe's output as well.
      EXPECT_EQ(read_file(dir.file("pipe.bin")), read_file(dir.file("file.bin")));
    }
  }
}

// A file without line ends is refused at its first MiB, in little memory.
TEST(Col2recCommand, EndlessLineIsRefusedEarly) {
  TempDir dir;
  RunOptions options = in_folder(dir.path());
  // The device gives zero bytes without end, hence no line end and no end of file: the program has
  // to stop by its own limit on the length of a line.
  options.arguments = {"-p", "1", "-n", "1", "-k", "1", "/dev/zero", "out.bin"};
  // AddressSanitizer reserves a huge range of addresses for its own records, so a program built
  // with it could not run under this limit. In such a build the time limit and the expected
  // message still guard against endless reading.
  if (!test_support::built_with_address_sanitizer()) options.address_space_limit = 64LL << 20;
  options.timeout_seconds = 20;
  const RunResult result = test_support::run(COL2REC_PATH, options);
  EXPECT_EQ(result.err, "col2rec: /dev/zero: line 1 is longer than 1 MiB\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", ".."}));
}

// A file of 32 points per period answered as 16: the z check finds the
// second row, which the step of 16 points puts twice as far.
TEST(Col2recCommand, ZCheckFindsWrongAnswersAndCanBeTurnedOff) {
  TempDir dir;
  std::string rows;
  // Gives 33 rows from 0 to 4 cm. Both 1 * 32 + 1 and 2 * 16 + 1 are 33, so the number of rows
  // can't betray the wrong answer, and the z values are what is left to check. The wrong step is 4
  // / 16 = 0.25 cm, while the rows go by 4 / 32 = 0.125 cm.
  for (int i = 0; i <= 32; ++i) rows += std::to_string(i * 0.125) + " 1 0\n";
  write_file(dir.file("in.txt"), rows);
  const RunResult wrong = run_col2rec(dir, {"-p", "4", "-n", "2", "-k", "16", "in.txt", "out.bin"});
  EXPECT_EQ(wrong.err,
            "col2rec: in.txt: line 2: z is 0.125 cm, not 0.25 cm = z(1) + 1 * period / "
            "points-per-period within 0.01 of a step: is the period or the number of points per "
            "period wrong? (--z-tolerance=F widens the check, --no-z-check turns it off)\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_FALSE(test_support::file_exists(dir.file("out.bin")));

  const RunResult right = run_col2rec(dir, {"-p", "4", "-n", "1", "-k", "32", "in.txt", "out.bin"});
  EXPECT_EQ(right.err, "");
  EXPECT_EQ(right.exit_code, 0);
  const RunResult unchecked = run_col2rec(
      dir, {"-p", "4", "-n", "2", "-k", "16", "--no-z-check", "in.txt", "unchecked.bin"});
  EXPECT_EQ(unchecked.err, "");
  EXPECT_EQ(unchecked.exit_code, 0);
  // The same rows converted with two different grids: the start of the files, where the counts of
  // periods and points differ, is left out, and from byte 32 on they must agree. Turning the check
  // off therefore changes nothing in the points themselves.
  EXPECT_EQ(read_file(dir.file("unchecked.bin")).substr(32),
            read_file(dir.file("out.bin")).substr(32));
}

TEST(Col2recCommand, FilesThatCannotBeUsed) {
  TempDir dir;
  write_file(dir.file("in.txt"), kFiveRows);
  struct Case {
    const char* what;
    std::string input;
    std::string output;
    std::string message;
  };
  // The second case guards the user's data: with input and output the same file, a conversion
  // would replace the text it was made from. The other two give the system's own message after the
  // name of the file that caused it.
  const Case cases[] = {
      {"a missing input", "missing.txt", "out.bin",
       "col2rec: missing.txt: No such file or directory"},
      {"the output is the input", "in.txt", "in.txt",
       "col2rec: in.txt: is the input file itself; choose another output"},
      {"the output in a missing folder", "in.txt", "no/out.bin",
       "col2rec: no/out.bin: No such file or directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const RunResult result = run_col2rec(dir, with_files(kFiveRowOptions, test.input, test.output));
    EXPECT_EQ(result.err, test.message + "\n");
    EXPECT_EQ(result.exit_code, 1);
  }
  // Looked at after the three cases, which share the folder: the input still has its bytes, and
  // neither out.bin nor a temporary file was left behind.
  EXPECT_EQ(read_file(dir.file("in.txt")), kFiveRows);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt"}));
}

// The output cannot be written whole under a file-size limit: exit status 1,
// the older output as it was, no part left.
TEST(Col2recCommand, WriteFailureLeavesTheOlderOutput) {
  TempDir dir;
  std::string rows;
  // 1001 rows with z = 0, 1, 2 and so on fit 1000 periods of 1 cm with one point each, so the
  // input itself is good and the failure can come from writing alone.
  for (int i = 0; i < 1001; ++i) rows += std::to_string(i) + " 1 2\n";
  write_file(dir.file("in.txt"), rows);
  write_file(dir.file("out.bin"), "older\n");
  RunOptions options = in_folder(dir.path());
  options.arguments = {"-p", "1", "-n", "1000", "-k", "1", "in.txt", "out.bin"};
  // Far below what the output needs: 1001 points of two values are 2002 values, and even at 4
  // bytes each they would take 8008 bytes.
  options.file_size_limit = 4096;
  const RunResult result = test_support::run(COL2REC_PATH, options);
  // This is the system's text for EFBIG. By default a process that writes past its file-size limit
  // is ended by the signal SIGXFSZ, so the message and the exit status 1 also show that the
  // program lived on to report the failure and clean up.
  EXPECT_EQ(result.err, "col2rec: out.bin: File too large\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("out.bin")), "older\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt", "out.bin"}));
}

}  // namespace
