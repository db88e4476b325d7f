// Standard output on a terminal is written in large blocks once a long
// output is under way, yet the dialogue's lines are on the screen when they
// must be: each prompt before its answer is read, and the line before the
// work before the work starts, however much the dialogue wrote before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

using namespace test_support::col2rec_console;

// The text as a terminal sends it back: each line end as CR LF.
std::string as_terminal_shows(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// What the terminal shows until `wanted` stands at its end, or the time is up.
std::string terminal_text_until(test_support::PseudoTerminal& terminal, const std::string& wanted,
                                double seconds) {
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    shown += terminal.written();
    if (shown.size() >= wanted.size() &&
        shown.compare(shown.size() - wanted.size(), wanted.size(), wanted) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return shown;
}

// col2rec's dialogue on a terminal whose output the test stops (as Ctrl-S
// does) once it shows the last prompt, before the last answer: the line
// before the work must be written at once, and its write then waits, so that
// the output file stays as its question left it (empty) until the terminal
// goes on. A run that kept the line in its buffer would do the work first.
// After many wrong answers (more console text than a terminal's first
// output) the line must come at once as well.
TEST(TerminalOutput, DialogueShowsTheLineBeforeTheWork) {
  const std::string rows = "0 0.5 0\n1.65 0.25 0.1\n3.3 0.125 0\n";
  struct Case {
    const char* what;
    int wrong_answers;
  };
  for (const Case& test : {Case{"straight answers", 0}, Case{"700 wrong periods first", 700}}) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), rows);
    test_support::PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name().empty());
    const int screen = open(terminal.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0);
    RunOptions options = in_folder(dir.path());
    options.output_path = terminal.name();
    options.timeout_seconds = 30;
    RunningProgram program(COL2REC_PATH, options);
    std::string numbers;
    std::string asked = kBanner + kAskInput + kAskOutput + kAskPeriod;
    for (int i = 0; i < test.wrong_answers; ++i) {
      numbers += "x\n";
      asked += kRetry + kAskPeriod;
    }
    program.write_input("in.txt\nout.bin\n" + numbers + "3.3\n1\n");
    const std::string questions = as_terminal_shows(asked + kAskPeriods + kAskPoints);
    EXPECT_EQ(terminal_text_until(terminal, questions, 20), questions);
    ASSERT_EQ(tcflow(screen, TCOOFF), 0);
    program.write_input("2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(read_file(dir.file("out.bin")), "") << "the work was done before its line was shown";
    ASSERT_EQ(tcflow(screen, TCOON), 0);
    const std::string rest = as_terminal_shows(kWorking + kDone);
    EXPECT_EQ(terminal_text_until(terminal, rest, 20), rest);
    const RunResult result = finish_at_its_end(program);
    close(screen);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")),
              bfield_file(3.3, 1, 2, 0.125, {{0.5, 0.0}, {0.25, 0.1}, {0.125, 0.0}}));
  }
}

// rec2col's columns of a file far larger than a terminal's first output and
// than a block show on the terminal exactly as they stand in a file.
TEST(TerminalOutput, LongColumnsShowWhole) {
  TempDir dir;
  constexpr int kPoints = 20001;  // about 1.2 MB of columns
  std::vector<BFieldPoint> points;
  for (int i = 0; i < kPoints; ++i) points.push_back({(i % 17) / 8.0, (i % 5) / 16.0});
  write_file(dir.file("g.bin"), bfield_file(3.3, 1000, 20, 0.0, points));
  RunOptions to_file = in_folder(dir.path());
  to_file.arguments = {"g.bin", "columns.txt"};
  const RunResult written = test_support::run(REC2COL_PATH, to_file);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const std::string columns = read_file(dir.file("columns.txt"));
  ASSERT_GT(columns.size(), 1000000u);

  test_support::PseudoTerminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  RunOptions options = in_folder(dir.path());
  options.arguments = {"g.bin"};
  options.output_path = terminal.name();
  RunningProgram program(REC2COL_PATH, options);
  const std::string expected = as_terminal_shows(columns);
  const std::string shown = terminal_text_until(terminal, expected, 60);
  const RunResult result = program.finish();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
}

}  // namespace
