// col2rec's command line writing its records to an OUTPUT that cannot move
// back: standard output on a pipe, a FIFO, the null device. The records go
// through a temporary file and reach the output whole at the end; a run
// that fails writes nothing there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
