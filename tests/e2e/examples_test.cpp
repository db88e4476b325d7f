// The shipped example as scripts/demo converts it: the same answers, the same
// file names, and every byte of the files compared with examples/expected/,
// which tools/make_examples.py works out from the file layouts on its own.
// The README's dialogues are checked against what the programs show.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

using test_support::find_on_path;
using test_support::found_on_path;

const std::string kSource = SOURCE_DIR;
const std::string kExamples = kSource + "/examples";

// The first python3 on PATH that runs (a version manager's shim may not
// outside the shell that set it up), or "".
std::string working_python() {
  for (const std::string& python : found_on_path("python3")) {
    RunOptions options;
    options.arguments = {"-c", "import math, struct"};
    if (test_support::run(python, options).exit_code == 0) return python;
  }
  return "";
}

std::string answer_lines(const std::vector<std::string>& answers) {
  std::string text;
  for (const std::string& answer : answers) text += answer + "\n";
  return text;
}

// What a terminal shows when the answers are typed: each prompt ("? ", no
// line end) is followed by the echoed answer and its line end. The bell is
// left out, as on a page.
std::string as_typed(std::string console, const std::vector<std::string>& answers) {
  std::string shown;
  for (const std::string& answer : answers) {
    std::size_t prompt_end = console.find("? ");
    if (prompt_end == std::string::npos) break;
    shown += console.substr(0, prompt_end + 2) + answer + "\n";
    console.erase(0, prompt_end + 2);
  }
  shown += console;
  std::erase(shown, '\a');
  return shown;
}

struct Conversion {
  const char* program;
  std::vector<std::string> answers;
  const char* output;    // written by the run, relative to the work folder
  const char* expected;  // under examples/expected/
  const char* console;   // standard output with the answers piped in
};

const char kCol2recConsole[] =
    "\n col2rec - convert text b-field files to ORVU format.\n"
    "\n Input file name ?  Output file name ?  Magnet period (cm) ?  Number of periods ? "
    " Number of points per period ? \n Working...\n Done.\a\n";
const char kRec2colConsole[] =
    "\n rec2col - convert an unformatted ORVU file to text format.\n\n"
    " Please choose file type.  Enter :\n     [1] for b-field file;\n"
    "     [2] for trajectory file;\n Then ? \n Input file name ?  Output filename ? \n"
    " Working...\n Done.\a\n";

// The demo's three conversions, in its order: the second reads the first's file.
const std::vector<Conversion> kDemo = {
    {COL2REC_PATH,
     {"examples/undulator-field.txt", "out/demo/undulator-field.bin", "3.3", "10", "20"},
     "out/demo/undulator-field.bin",
     "undulator-field.bin",
     kCol2recConsole},
    {REC2COL_PATH,
     {"1", "out/demo/undulator-field.bin", "out/demo/undulator-field-columns.txt"},
     "out/demo/undulator-field-columns.txt",
     "undulator-field-columns.txt",
     kRec2colConsole},
    {REC2COL_PATH,
     {"2", "examples/undulator-trajectory.bin", "out/demo/undulator-trajectory-columns.txt"},
     "out/demo/undulator-trajectory-columns.txt",
     "undulator-trajectory-columns.txt",
     kRec2colConsole},
};

// A work folder laid out like the source tree's top: examples/ with the two
// inputs and an empty out/demo/.
class ShippedExample : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work_.file("examples"));
    std::filesystem::create_directories(work_.file("out/demo"));
    for (const char* name : {"undulator-field.txt", "undulator-trajectory.bin"}) {
      std::filesystem::copy_file(kExamples + "/" + name,
                                 work_.file(std::string("examples/") + name));
    }
  }

  RunResult converse(const Conversion& conversion) {
    RunOptions options;
    options.input = answer_lines(conversion.answers);
    options.working_directory = work_.path();
    return test_support::run(conversion.program, options);
  }

  test_support::TempDir work_;
};

TEST_F(ShippedExample, DemoConversionsGiveTheExpectedFiles) {
  for (const Conversion& conversion : kDemo) {
    SCOPED_TRACE(conversion.output);
    RunResult result = converse(conversion);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, conversion.console);
    EXPECT_EQ(read_file(work_.file(conversion.output)),
              read_file(kExamples + "/expected/" + conversion.expected));
  }
}

TEST_F(ShippedExample, ReadmeShowsTheDialoguesAsTyped) {
  const std::string readme = read_file(kSource + "/README.md");
  for (const Conversion& conversion : {kDemo[0], kDemo[1]}) {
    SCOPED_TRACE(conversion.output);
    RunResult result = converse(conversion);
    ASSERT_EQ(result.exit_code, 0);
    std::string typed = as_typed(result.out, conversion.answers);
    // The page starts at the banner: the empty line before it is not shown.
    ASSERT_EQ(typed.front(), '\n');
    EXPECT_NE(readme.find(typed.substr(1)), std::string::npos) << "not in README.md:\n" << typed;
  }
}

TEST_F(ShippedExample, PlotScriptDrawsThePngFromTheDemoOutput) {
  std::string gnuplot = find_on_path("gnuplot");
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed";
  ASSERT_EQ(converse(kDemo[0]).exit_code, 0);
  ASSERT_EQ(converse(kDemo[1]).exit_code, 0);

  struct PlotCase {
    std::vector<std::string> arguments;
    const char* picture;
  };
  const std::string script = kExamples + "/plot-field.gp";
  const std::vector<PlotCase> cases = {
      {{script}, "out/demo/undulator-field.png"},  // the names it takes by default
      {{"-e", "infile='out/demo/undulator-field-columns.txt'; outfile='field.png'", script},
       "field.png"},
  };
  for (const PlotCase& plot : cases) {
    SCOPED_TRACE(plot.picture);
    RunOptions options;
    options.arguments = plot.arguments;
    options.working_directory = work_.path();
    RunResult result = test_support::run(gnuplot, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string png = read_file(work_.file(plot.picture));
    EXPECT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// The README's measured conversion of the shipped scan: its --report line
// is the one the README shows, and examples/plot-scan.gp draws the scan
// beside the field rebuilt from the fit, examples/plot-poles.gp the same over
// the fitted file's poles from rec2col --poles, as scripts/demo runs them.
TEST_F(ShippedExample, MeasuredScanConvertsAndPlotsAsTheReadmeShows) {
  std::filesystem::copy_file(kExamples + "/undulator-scan.csv",
                             work_.file("examples/undulator-scan.csv"));
  RunOptions options;
  options.working_directory = work_.path();
  options.arguments = {"--measured",
                       "--skip=1",
                       "--z-unit=mm",
                       "--b-unit=G",
                       "-p",
                       "3.3",
                       "-n",
                       "10",
                       "-k",
                       "20",
                       "--report",
                       "examples/undulator-scan.csv",
                       "out/demo/undulator-scan.bin"};
  const RunResult measured = test_support::run(COL2REC_PATH, options);
  ASSERT_EQ(measured.exit_code, 0) << measured.err;
  EXPECT_EQ(measured.out, "");
  const std::string readme = read_file(kSource + "/README.md");
  EXPECT_NE(readme.find("    " + measured.err), std::string::npos)
      << "not in README.md: " << measured.err;

  std::string gnuplot = find_on_path("gnuplot");
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed";
  options.arguments = {"--format=exact", "out/demo/undulator-scan.bin",
                       "out/demo/undulator-scan-columns.txt"};
  ASSERT_EQ(test_support::run(REC2COL_PATH, options).exit_code, 0);
  const std::string start = measured.err.substr(measured.err.find(" from z = ") + 10);
  options.arguments = {"-e", "zstart=" + start.substr(0, start.find(' ')),
                       kExamples + "/plot-scan.gp"};
  const RunResult plot = test_support::run(gnuplot, options);
  EXPECT_EQ(plot.exit_code, 0) << plot.err;
  EXPECT_EQ(plot.err, "");
  const std::string png = read_file(work_.file("out/demo/undulator-scan.png"));
  EXPECT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The fitted file's poles under the scan, as the README's picture.
  options.arguments = {"--poles", "out/demo/undulator-scan.bin",
                       "out/demo/undulator-scan-poles.txt"};
  ASSERT_EQ(test_support::run(REC2COL_PATH, options).exit_code, 0);
  options.arguments = {"-e", "zstart=" + start.substr(0, start.find(' ')),
                       kExamples + "/plot-poles.gp"};
  const RunResult poles_plot = test_support::run(gnuplot, options);
  EXPECT_EQ(poles_plot.exit_code, 0) << poles_plot.err;
  EXPECT_EQ(poles_plot.err, "");
  const std::string poles_png = read_file(work_.file("out/demo/undulator-poles.png"));
  EXPECT_GT(poles_png.size(), 1000u);
  EXPECT_EQ(poles_png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(ExampleGenerator, RemakesTheCommittedFiles) {
  std::string python = working_python();
  if (python.empty()) GTEST_SKIP() << "no python3 that runs";
  test_support::TempDir made;
  RunOptions options;
  options.arguments = {kSource + "/tools/make_examples.py", made.path()};
  RunResult result = test_support::run(python, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name :
       {"undulator-field.txt", "undulator-trajectory.bin", "expected/undulator-field.bin",
        "expected/undulator-field-columns.txt", "expected/undulator-trajectory-columns.txt"}) {
    SCOPED_TRACE(name);
    std::string committed = read_file(kExamples + "/" + name);
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(read_file(made.file(name)), committed);
  }
}

}  // namespace
