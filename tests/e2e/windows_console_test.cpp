// The Windows console build (col2rec.exe, rec2col.exe from FIELDIO_WINDOWS_BIN)
// run under Wine as a user runs it: answers piped in, files in a temporary
// folder. The expected bytes are those of the POSIX programs except where
// Windows must differ: CR LF line ends in text files and on the console, exit
// status 3 for an abnormal end. Record files are the same on both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/wine.h"

namespace {

using namespace test_support::col2rec_console;
using test_support::bfield_rows;
using test_support::with_crlf;

const std::string kRec2colQuestions = test_support::rec2col_console::kBanner +
                                      test_support::rec2col_console::kFileTypeQuestion +
                                      test_support::rec2col_console::kInputQuestion;
const std::string kAskOutputFile = test_support::rec2col_console::kOutputQuestion;

// Values with six significant digits, written as such in the text file, so
// that a text written by rec2col (six digits) reads back to the same reals.
std::vector<BFieldPoint> example_points(int count) {
  std::vector<BFieldPoint> points;
  for (int i = 0; i < count; ++i) {
    char b[32], phi[32];
    std::snprintf(b, sizeof b, "%.5E", 1.2 * std::cos(0.3 * i) - 0.004 * i);
    std::snprintf(phi, sizeof phi, "%.5E", 0.05 * std::sin(0.7 * i));
    points.push_back({std::strtod(b, nullptr), std::strtod(phi, nullptr)});
  }
  return points;
}

// A text b-field file: two comment lines, then rows z, B(z), phi(z).
std::string bfield_text(const std::vector<BFieldPoint>& points, const std::string& line_end) {
  std::string text = "# z(cm)   B(z) [tesla]   phi(z) [radians]" + line_end + "#" + line_end;
  for (std::size_t i = 0; i < points.size(); ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "%8.3f %13.5E %13.5E", static_cast<double>(i) * 0.165,
                  points[i].ampl, points[i].phserr);
    text += row + line_end;
  }
  return text;
}

// rec2col's text for a b-field file, with "\n" line ends.
std::string rec2col_text(double period, int nper, int npts,
                         const std::vector<BFieldPoint>& points) {
  char header[96];
  std::snprintf(header, sizeof header, " # period=  %.9g  nper= %d  npts= %d\n",
                static_cast<double>(static_cast<float>(period)), nper, npts);
  return test_support::kBFieldComments + header + bfield_rows(period, npts, points);
}

// "" when the byte strings are equal, else where they part.
std::string byte_difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "first difference at byte " + std::to_string(at) + " (sizes " +
         std::to_string(actual.size()) + " and " + std::to_string(expected.size()) + ")";
}

// "" when the texts are equal, else the first line where they part.
std::string first_difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  int line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += expected[i] == '\n';
  return "line " + std::to_string(line) + ": got \"" + actual.substr(line_start, 70) +
         "\", expected \"" + expected.substr(line_start, 70) + "\" (sizes " +
         std::to_string(actual.size()) + " and " + std::to_string(expected.size()) + ")";
}

class WindowsConsole : public test_support::WindowsProgramTest {
 protected:
  RunResult run_exe(const std::string& program, const std::string& answers) {
    RunOptions options;
    options.input = answers;
    options.working_directory = dir_.path();
    return test_support::run_windows(bin_ + "/" + program, options);
  }
};

constexpr int kExamplePoints = 201;  // 10 periods of 20 points, and the closing point
const std::string kExampleAnswers = "in.txt\r\nout.rec\r\n3.3\r\n10\r\n20\r\n";

// A text file from Windows (CR LF) and one from a POSIX machine (LF) give
// the same record file: 201 rows, 3256 bytes, written over a longer file.
TEST_F(WindowsConsole, Col2recConvertsTheExampleFile) {
  const std::vector<BFieldPoint> points = example_points(kExamplePoints);
  const std::string expected = bfield_file(3.3, 10, 20, points);
  ASSERT_EQ(expected.size(), 3256u);
  for (const char* line_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(line_end[0] == '\r' ? "CR LF rows" : "LF rows");
    write_file(dir_.file("in.txt"), bfield_text(points, line_end));
    write_file(dir_.file("out.rec"), std::string(5000, 'x'));
    RunResult result = run_exe("col2rec.exe", kExampleAnswers);
    EXPECT_EQ(result.out, with_crlf(kAllQuestions + kWorking + kDone));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(byte_difference(read_file(dir_.file("out.rec")), expected), "");
  }
}

// rec2col writes the text with CR LF line ends, and an older, longer file
// of that name is cut right after the last row.
TEST_F(WindowsConsole, Rec2colConvertsTheExampleFileBack) {
  const std::vector<BFieldPoint> points = example_points(kExamplePoints);
  write_file(dir_.file("in.rec"), bfield_file(3.3, 10, 20, points));
  write_file(dir_.file("out.txt"), std::string(20000, 'x'));
  RunResult result = run_exe("rec2col.exe", "1\r\nin.rec\r\nout.txt\r\n");
  EXPECT_EQ(result.out, with_crlf(kRec2colQuestions + kAskOutputFile + kWorking + kDone));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  const std::string text = read_file(dir_.file("out.txt"));
  EXPECT_EQ(first_difference(text, with_crlf(rec2col_text(3.3, 10, 20, points))), "");
}

// A row that list input rejects: the Wrong format message, exit status 0,
// and the existing output file is left as it was.
TEST_F(WindowsConsole, Col2recWrongFormatLeavesTheOutputFile) {
  std::string text = bfield_text(example_points(kExamplePoints), "\r\n");
  text.insert(text.find("\r\n", text.find("  0.825")) + 2, "  0.990  abc  0.0\r\n");
  write_file(dir_.file("in.txt"), text);
  write_file(dir_.file("out.rec"), "older contents");
  RunResult result = run_exe("col2rec.exe", kExampleAnswers);
  EXPECT_EQ(result.out, with_crlf(kAllQuestions + kWorking + wrong_format(" 201", " 0.165")));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("out.rec")), "older contents");
}

// Unusable answers, each asked again: a folder and a missing file as input,
// a word as period, a decimal point in the number of periods.
TEST_F(WindowsConsole, Col2recAsksAgainAfterUnusableAnswers) {
  const std::vector<BFieldPoint> points = example_points(kExamplePoints);
  write_file(dir_.file("in.txt"), bfield_text(points, "\r\n"));
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0777), 0);
  RunResult result =
      run_exe("col2rec.exe",
              "folder\r\nmissing.txt\r\nin.txt\r\nout.rec\r\nabc\r\n3.3\r\n10.0\r\n10\r\n20\r\n");
  EXPECT_EQ(result.out, with_crlf(kBanner + kAskInput + kRetry + kAskInput + kRetry + kAskInput +
                                  kAskOutput + kAskPeriod + kRetry + kAskPeriod + kAskPeriods +
                                  kRetry + kAskPeriods + kAskPoints + kWorking + kDone));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(byte_difference(read_file(dir_.file("out.rec")), bfield_file(3.3, 10, 20, points)), "");
}

// 100 periods of 60 points: the message, then the first 5000 points only.
TEST_F(WindowsConsole, Rec2colCapsTooManyPoints) {
  const std::vector<BFieldPoint> points = example_points(6001);
  write_file(dir_.file("in.rec"), bfield_file(3.3, 100, 60, points));
  RunResult result = run_exe("rec2col.exe", "1\r\nin.rec\r\nout.txt\r\n");
  EXPECT_EQ(result.out,
            with_crlf(kRec2colQuestions + test_support::rec2col_console::too_many_points(" 6001") +
                      kAskOutputFile + kWorking + kDone));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<BFieldPoint> used(points.begin(), points.begin() + 5000);
  EXPECT_EQ(first_difference(read_file(dir_.file("out.txt")),
                             with_crlf(rec2col_text(3.3, 100, 60, used))),
            "");
}

// Fatal I/O reports: the report on standard error with CR LF line ends, the
// Windows runtime's abnormal exit status 3. NUL is a character device, so it
// cannot take records.
TEST_F(WindowsConsole, FatalReportsEndWithStatus3) {
  struct Case {
    const char* what;
    const char* program;
    std::string answers;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"empty record file", "rec2col.exe", "1\r\nempty.rec\r\nout.txt\r\n", kRec2colQuestions,
       "start: end of file\n"
       "apparent state: unit 50 named empty.rec\n"
       "lately reading sequential unformatted external IO\n"},
      {"device as record file", "col2rec.exe", "in.txt\r\nNUL\r\n3.3\r\n10\r\n20\r\n",
       kAllQuestions + kWorking,
       "sue: unformatted io not allowed\n"
       "apparent state: unit 60 named NUL\n"
       "last format: list io\n"
       "lately reading sequential unformatted external IO\n"},
  };
  write_file(dir_.file("empty.rec"), "");
  write_file(dir_.file("in.txt"), bfield_text(example_points(kExamplePoints), "\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result = run_exe(c.program, c.answers);
    EXPECT_EQ(result.out, with_crlf(c.out));
    EXPECT_EQ(result.err, with_crlf(c.err));
    EXPECT_EQ(result.exit_code, 3);
  }
  EXPECT_FALSE(test_support::file_exists(dir_.file("out.txt")));
}

// A console Ctrl+C at a prompt arrives on a thread of its own: "Interrupt",
// the files closed, exit status 1.
TEST_F(WindowsConsole, InterruptAtAPromptEndsWithStatus1) {
  write_file(dir_.file("in.txt"), bfield_text(example_points(kExamplePoints), "\r\n"));
  RunOptions options;
  options.input = "in.txt\r\nout.rec\r\n";
  options.working_directory = dir_.path();
  auto program = test_support::start_windows(bin_ + "/col2rec.exe", options);
  ASSERT_TRUE(program->wait_for_output(with_crlf(kAskOutput) + kAskPeriod, 60));
  program->send_signal(SIGINT);
  RunResult result = finish_at_its_end(*program, 60);
  EXPECT_EQ(result.out, with_crlf(kBanner + kAskInput + kAskOutput + kAskPeriod));
  EXPECT_EQ(result.err, with_crlf("Interrupt\n"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir_.file("out.rec")), "");
}

// The record file is the same on both builds, and each build reads what the
// other wrote: Windows col2rec -> POSIX rec2col, POSIX col2rec -> Windows
// rec2col; the texts written then convert back to the same record bytes.
TEST_F(WindowsConsole, RecordFilesCrossBetweenBuilds) {
  const std::vector<BFieldPoint> points = example_points(kExamplePoints);
  write_file(dir_.file("win.txt"), bfield_text(points, "\r\n"));
  write_file(dir_.file("posix.txt"), bfield_text(points, "\n"));
  RunOptions posix;
  posix.working_directory = dir_.path();

  RunResult made = run_exe("col2rec.exe", "win.txt\r\nwin.rec\r\n3.3\r\n10\r\n20\r\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  posix.input = "posix.txt\nposix.rec\n3.3\n10\n20\n";
  made = test_support::run(COL2REC_PATH, posix);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string records = read_file(dir_.file("posix.rec"));
  EXPECT_EQ(byte_difference(read_file(dir_.file("win.rec")), records), "");

  posix.input = "1\nwin.rec\nfrom-win.txt\n";
  made = test_support::run(REC2COL_PATH, posix);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  made = run_exe("rec2col.exe", "1\r\nposix.rec\r\nfrom-posix.txt\r\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string posix_text = read_file(dir_.file("from-win.txt"));
  EXPECT_EQ(first_difference(read_file(dir_.file("from-posix.txt")), with_crlf(posix_text)), "");

  made = run_exe("col2rec.exe", "from-win.txt\r\nback-win.rec\r\n3.3\r\n10\r\n20\r\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(byte_difference(read_file(dir_.file("back-win.rec")), records), "");
  posix.input = "from-posix.txt\nback-posix.rec\n3.3\n10\n20\n";
  made = test_support::run(COL2REC_PATH, posix);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(byte_difference(read_file(dir_.file("back-posix.rec")), records), "");
}

}  // namespace
