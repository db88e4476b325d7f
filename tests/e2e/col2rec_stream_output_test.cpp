// col2rec's command line writing its records to an OUTPUT that cannot move
// back: standard output on a pipe, a FIFO, the null device. The records
// stream there, with no temporary file, when INPUT is a file (read twice:
// the first pass checks every row and finds the smallest field); rows from a
// stream go through a temporary file and reach the output whole at the end.
// A run whose rows fail writes nothing there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

const std::string kRows = "# z B phi\n0 0.5 0\n1.65 0.25 0.1\n3.3 0.125 0\n";
const std::vector<std::string> kOptions = {"-p", "3.3", "-n", "1", "-k", "2"};

std::vector<std::string> arguments_for(const std::string& input, const std::string& output) {
  return with_operands(kOptions, input, output);
}

RunResult run_col2rec(const TempDir& dir, const std::string& input, const std::string& output,
                      const std::string& standard_input = "") {
  RunOptions options = in_folder(dir.path());
  options.arguments = arguments_for(input, output);
  options.input = standard_input;
  return test_support::run(COL2REC_PATH, options);
}

// The records of the rows, as col2rec writes them to a regular file.
std::string records_in_file(const TempDir& dir) {
  const RunResult result = run_col2rec(dir, "in.txt", "file.bin");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string records = read_file(dir.file("file.bin"));
  unlink(dir.file("file.bin").c_str());
  return records;
}

// Standard output on the test's pipe, the input a file or the test's pipe
// too (`col2rec ... in.txt - | gzip`, `... | col2rec ... - -`).
TEST(Col2recStreamOutput, StandardOutputOnAPipeGetsTheRecords) {
  TempDir dir;
  write_file(dir.file("in.txt"), kRows);
  const std::string records = records_in_file(dir);
  ASSERT_NE(records, "");
  struct Case {
    const char* input;
    std::string standard_input;
  };
  const Case cases[] = {{"in.txt", ""}, {"-", kRows}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.input);
    const RunResult result = run_col2rec(dir, test.input, "-", test.standard_input);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, records);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt"}));
  }
}

// A run that fails before its records are complete writes nothing to the pipe.
TEST(Col2recStreamOutput, FailedRunWritesNothingToThePipe) {
  TempDir dir;
  write_file(dir.file("in.txt"), "0 0.5 0\n1.65 0.25 0.1\n");
  const RunResult result = run_col2rec(dir, "in.txt", "-");
  EXPECT_EQ(result.err, "col2rec: in.txt: 2 rows, where periods * points-per-period + 1 gives 3\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
}

// Rows that fail anywhere, from a file (whose records would stream) or from
// standard input: the pipe and the FIFO get nothing.
TEST(Col2recStreamOutput, RowsThatFailLeaveThePipeAndTheFifoEmpty) {
  struct Case {
    const char* what;
    std::string rows;
    std::string message;  // after "col2rec: INPUT: "
  };
  const Case cases[] = {
      {"a word in the last row", "0 0.5 0\n1.65 0.25 0.1\n3.3 x 0\n",
       "line 3: 'x' is not a number"},
      {"a z off its step", "0 0.5 0\n1.65 0.25 0.1\n3.9 0.125 0\n",
       "line 3: z is 3.9 cm, not 3.3 cm = z(1) + 2 * period / points-per-period within 0.01 of a "
       "step: is the period or the number of points per period wrong? (--z-tolerance=F widens "
       "the check, --no-z-check turns it off)"},
      {"a row beyond the count", kRows + "4.95 0 0\n",
       "line 5: a row beyond the 3 that periods * points-per-period + 1 gives"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file("in.txt"), test.rows);
    for (const bool from_pipe : {false, true}) {
      SCOPED_TRACE(from_pipe ? "rows from standard input" : "rows from a file");
      const RunResult result =
          run_col2rec(dir, from_pipe ? "-" : "in.txt", "-", from_pipe ? test.rows : "");
      EXPECT_EQ(result.err, std::string("col2rec: ") + (from_pipe ? "standard input" : "in.txt") +
                                ": " + test.message + "\n");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
    }
    // A FIFO's reader, there before the run, meets its end with nothing read.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult result = run_col2rec(dir, "in.txt", "fifo");
    EXPECT_EQ(result.err, "col2rec: in.txt: " + test.message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    char byte = 0;
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);
  }
}

// The records stream: a run from a file opens INPUT (once, read twice) and
// standard output, and no temporary file; rows from standard input still
// open one, the copy the records go through. The seam's build fails the
// run's last open (the run fails) or the one after it (never reached: the
// run ends as the normal one).
TEST(Col2recStreamOutput, RecordsStreamWithoutATemporaryFile) {
  TempDir dir;
  write_file(dir.file("in.txt"), kRows);
  const std::string records = records_in_file(dir);
  struct Case {
    const char* what;
    const char* input;
    std::string standard_input;
    int opens;
  };
  const Case cases[] = {
      {"rows from a file: INPUT and standard output", "in.txt", "", 2},
      {"rows from standard input: standard output and the copy", "-", kRows, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string mark = dir.file("reached");
    for (int nth = test.opens; nth <= test.opens + 1; ++nth) {
      SCOPED_TRACE("open " + std::to_string(nth) + " fails");
      unlink(mark.c_str());
      RunOptions options = in_folder(dir.path());
      options.input = test.standard_input;
      options.arguments = {"FIELDIO_FAIL_CALL=open", "FIELDIO_FAIL_AT=" + std::to_string(nth),
                           "FIELDIO_FAIL_ERRNO=" + std::to_string(EMFILE),
                           "FIELDIO_FAIL_MARK=" + mark, COL2REC_FAULT_SEAM_PATH};
      for (const std::string& word : arguments_for(test.input, "-"))
        options.arguments.push_back(word);
      const RunResult result = test_support::run("/usr/bin/env", options);
      const bool reached = nth == test.opens;
      EXPECT_EQ(file_exists(mark), reached);
      EXPECT_EQ(result.exit_code, reached ? 1 : 0) << result.err;
      EXPECT_EQ(result.out, reached ? "" : records);
      unlink(mark.c_str());
    }
  }
}

// A header's units are taken in both passes over a file alike: the records
// streamed are the file's, and --report tells them once, before the records.
TEST(Col2recStreamOutput, HeaderUnitsAndTheReportOfAFileReadTwice) {
  TempDir dir;
  write_file(dir.file("in.txt"), "z[mm] B[mT] phi\n0 500 0\n16.5 250 0.1\n33 125 0\n");
  RunOptions options = in_folder(dir.path());
  options.arguments =
      with_operands({"--skip=1", "--report", "-p", "3.3", "-n", "1", "-k", "2"}, "in.txt", "-");
  const RunResult result = test_support::run(COL2REC_PATH, options);
  EXPECT_EQ(result.err, "col2rec: in.txt: units from the header, line 1: z in mm, B(z) in mT\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, bfield_file(3.3, 1, 2, 0.125, {{0.5, 0.0}, {0.25, 0.1}, {0.125, 0.0}}));
}

// A FIFO read by the test: the records come whole, then its end.
TEST(Col2recStreamOutput, FifoGetsTheRecords) {
  TempDir dir;
  write_file(dir.file("in.txt"), kRows);
  const std::string records = records_in_file(dir);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  RunOptions options = in_folder(dir.path());
  options.arguments = arguments_for("in.txt", "fifo");
  RunningProgram program(COL2REC_PATH, options);
  const int reader = open(dir.file("fifo").c_str(), O_RDONLY);  // waits for the writer's open
  ASSERT_GE(reader, 0);
  std::string received;
  char bytes[4096];
  for (ssize_t got; (got = read(reader, bytes, sizeof bytes)) > 0;) {
    received.append(bytes, static_cast<std::size_t>(got));
  }
  close(reader);
  const RunResult result = program.finish();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(received, records);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt", "fifo"}));
}

// The null device takes the records and stays the device.
TEST(Col2recStreamOutput, NullDeviceTakesTheRecords) {
  TempDir dir;
  write_file(dir.file("in.txt"), kRows);
  const RunResult result = run_col2rec(dir, "in.txt", "/dev/null");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "in.txt"}));
}

}  // namespace
