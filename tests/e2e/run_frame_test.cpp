// The run frame and the unit table seen from outside: a small program on
// fieldio, driven by its arguments, run as a user would run it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

// Runs the unit_probe program with a list of colon-separated commands and checks what it leaves
// behind: standard output, standard error, exit status or ending signal, and the bytes of its
// files. Most tests go through probe, which runs the program to its end. The signal tests start it
// in the background instead, wait for its "ready" line, and only then send a signal. Files live in
// a temporary folder made afresh for each test or table row.
const std::string kProbe = std::string(TEST_PROGRAM_DIR) + "/unit_probe";

// The commands replace options.arguments, so a caller sets only the other options, such as a size
// limit or an output path.
RunResult probe(const std::vector<std::string>& commands, RunOptions options = {}) {
  options.arguments = commands;
  return test_support::run(kProbe, options);
}

TEST(RunFrame, NormalEndWritesNothingAndExitsZero) {
  test_support::TempDir dir;
  RunResult result = probe({"open:60:unknown::" + dir.file("out"), "write:60:abc"});
  EXPECT_EQ(result.out, "open 0\nwrite 0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test_support::read_file(dir.file("out")), "abc");
}

// One row of the report table: the commands to run and the whole standard error they must give.
struct ReportCase {
  const char* what;
  std::vector<std::string> commands;  // "DIR" stands for the temporary folder
  std::string expected_err;
};

TEST(RunFrame, FatalReportLinesAndAbnormalEnd) {
  // The first line of a report depends on the number: 110 and -1 have texts of their own, 2 and
  // 122 give the system's strerror text, and 133 and -2 are called illegal. With unit 50 open, the
  // state line names the unit and its file, and the last line says external instead of internal.
  const std::vector<ReportCase> cases = {
      {"no unit yet",
       {"fatal:110:do_us"},
       "do_us: off end of record\napparent state: internal I/O\n"
       "lately writing direct unformatted internal IO\n"},
      {"named unit",
       {"open:50:old::DIR/in", "fatal:-1:start"},
       "start: end of file\napparent state: unit 50 named DIR/in\n"
       "lately writing direct unformatted external IO\n"},
      {"system error number",
       {"fatal:2:open"},
       std::string("open: ") + std::strerror(2) +
           "\napparent state: internal I/O\nlately writing direct unformatted internal IO\n"},
      {"system error number above 99",
       {"fatal-errno:122:open"},
       std::string("open: ") + std::strerror(122) +
           "\napparent state: internal I/O\nlately writing direct unformatted internal IO\n"},
      {"illegal error number",
       {"fatal:133:rewind"},
       "rewind: illegal error number 133\napparent state: internal I/O\n"
       "lately writing direct unformatted internal IO\n"},
      {"negative illegal number",
       {"fatal:-2:rewind"},
       "rewind: illegal error number -2\napparent state: internal I/O\n"
       "lately writing direct unformatted internal IO\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    test_support::write_file(dir.file("in"), "data");
    std::vector<std::string> commands;
    // Taken by value, because the placeholder is replaced in the copy while the table stays const.
    for (std::string command : c.commands) {
      std::size_t at = command.find("DIR");
      if (at != std::string::npos) command.replace(at, 3, dir.path());
      commands.push_back(command);
    }
    std::string expected = c.expected_err;
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;)
      expected.replace(at, 3, dir.path());
    RunResult result = probe(commands);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.signal, SIGABRT);
  }
}

TEST(RunFrame, ConsoleUnitsWorkInOneDirectionOnly) {
  RunResult result = probe({"read:6", "read:0", "write:5:x", "write:6:text"});
  // A refused direction comes back as a status, 126 for reading and 127 for writing, and the run
  // goes on to exit 0. The text for unit 6 follows its own status line on the same standard
  // output.
  EXPECT_EQ(result.out, "read 126\nread 126\nwrite 127\nwrite 0\ntext");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunFrame, ReportClosesAndCutsWrittenFiles) {
  test_support::TempDir dir;
  // The old file is longer than the new text: without the cut, 400 of the 1000 x would remain
  // after the 600 y.
  test_support::write_file(dir.file("out"), std::string(1000, 'x'));
  RunResult result = probe({"open:60:unknown::" + dir.file("out"),
                            "write:60:" + std::string(600, 'y'), "fatal:127:write start"});
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(test_support::read_file(dir.file("out")), std::string(600, 'y'));
  EXPECT_EQ(result.err, "write start: can't write file\napparent state: unit 60 named " +
                            dir.file("out") + "\nlately writing direct unformatted external IO\n");
}

// Output that a file or the console cannot take never ends in exit status 0.
TEST(RunFrame, WriteFailuresEndWithTheReport) {
  test_support::TempDir dir;
  {
    // Linux's /dev/full refuses written data with ENOSPC. The report starts with "close", so the
    // failure shows when the unit is closed.
    RunResult result = probe({"open:60:unknown::/dev/full", "write:60:hello"});
    EXPECT_EQ(result.err, std::string("close: ") + std::strerror(ENOSPC) +
                              "\napparent state: unit 60 named /dev/full\n"
                              "lately writing direct unformatted external IO\n");
    EXPECT_EQ(result.signal, SIGABRT);
  }
  {
    RunOptions options;
    // 5000 bytes go past this limit. The run must end by SIGABRT with the EFBIG text, so a death
    // by SIGXFSZ, the usual default at a size limit, fails the test.
    options.file_size_limit = 1000;
    RunResult result = probe(
        {"open:60:unknown::" + dir.file("big"), "write:60:" + std::string(5000, 'a')}, options);
    // Only the first line is compared; the state lines after it are left open here.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              std::string("close: ") + std::strerror(EFBIG));
    EXPECT_EQ(result.signal, SIGABRT);
  }
  {
    RunOptions options;
    options.output_path = "/dev/full";
    RunResult result = probe({"write:6:hello"}, options);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              std::string("close: ") + std::strerror(ENOSPC));
    EXPECT_NE(result.exit_code, 0);
  }
}

struct SignalCase {
  int signal_number;
  const char* message;
  int exit_code;  // -1: ended by the abort signal
};

TEST(RunFrame, SignalsPrintTheirLineCloseFilesAndEnd) {
  // SIGFPE must also end as SIGABRT, after its own message.
  const SignalCase cases[] = {
      {SIGINT, "Interrupt\n", 1},
      {SIGTERM, "Killed\n", 1},
      {SIGFPE, "Floating Exception\n", -1},
      {SIGABRT, "IOT Trap\n", -1},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.message);
    test_support::TempDir dir;
    test_support::write_file(dir.file("out"), std::string(1000, 'x'));
    RunOptions options;
    options.arguments = {"open:60:unknown::" + dir.file("out"), "write:60:" + std::string(600, 'y'),
                         "spin"};
    test_support::RunningProgram program(kProbe, options);
    // spin is the last command, so by "ready" the file has been opened and written. An earlier
    // signal could find no file to close.
    ASSERT_TRUE(program.wait_for_output("ready\n"));
    program.send_signal(c.signal_number);
    RunResult result = program.finish();
    EXPECT_EQ(result.err, c.message);
    if (c.exit_code >= 0) {
      EXPECT_EQ(result.exit_code, c.exit_code);
    } else {
      EXPECT_EQ(result.signal, SIGABRT);
    }
    EXPECT_EQ(test_support::read_file(dir.file("out")), std::string(600, 'y'));
  }
}

TEST(RunFrame, InterruptIgnoredAtStartStaysIgnored) {
  RunOptions options;
  options.arguments = {"spin"};
  options.ignore_interrupt = true;
  test_support::RunningProgram program(kProbe, options);
  ASSERT_TRUE(program.wait_for_output("ready\n"));
  program.send_signal(SIGINT);
  // Gives the interrupt time to act, if it were going to, before SIGTERM follows. "Killed" alone
  // on standard error then shows that SIGINT did nothing.
  usleep(200000);
  program.send_signal(SIGTERM);
  RunResult result = program.finish();
  EXPECT_EQ(result.err, "Killed\n");
  EXPECT_EQ(result.exit_code, 1);
}

// Root ignores file modes: the program runs as an unprivileged user so that
// a read-only file really is one.
TEST(RunFrame, ReadOnlyFileOpensForReadingAndRefusesWrites) {
  test_support::TempDir dir;
  test_support::write_read_only_file(dir.file("ro"), "keep");
  RunOptions options;
  options.as_unprivileged_user = true;
  // The same file is opened as unit 60 and then as unit 50, with no close command between. The
  // refused write gives status 127 without a report, so the later commands still run.
  RunResult result = probe({"open:60:unknown::" + dir.file("ro"), "read:60", "write:60:x",
                            "open:50:old::" + dir.file("ro"), "read:50"},
                           options);
  EXPECT_EQ(result.out, "open 0\nread 0\nwrite 127\nopen 0\nread 0\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test_support::read_file(dir.file("ro")), "keep");
}

}  // namespace
