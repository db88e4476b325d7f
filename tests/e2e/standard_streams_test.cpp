// A program started with a standard descriptor closed: the null device
// takes its place before anything is opened, so no file the run opens gets
// descriptor 0, 1 or 2 and the console's text never lands in a user's file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

const std::string kRows = "0 1 2\n1 3 4\n";
const std::string kRowsAsRecords = bfield_file(1.0, 1, 1, 1.0, {{1.0, 2.0}, {3.0, 4.0}});
const std::string kHeaderOnly = test_support::bfield_header_record(1.0, 1, 1, 1.0);

struct Case {
  const char* what;
  const char* program;
  int closed;  // the descriptor closed at start
  std::string answers;
  std::string input_name;  // the file the run reads, written before it
  std::string input_bytes;
  std::string output_name;  // the file it writes; empty: none may appear
  std::string output_bytes;
  int exit_code;    // -1: ended by SIGABRT
  std::string err;  // what reaches standard error, when it is open
};

TEST(StandardStreams, ClosedDescriptorsTakeNoFile) {
  const std::string abort_report =
      "start: end of file\napparent state: unit 50 named in.bin\nlately reading sequential "
      "unformatted external IO\n";
  const std::string converted_text =
      test_support::kBFieldComments + " # period=  1.  nper= 1  npts= 1\n";
  const Case cases[] = {
      {"col2rec, standard output", COL2REC_PATH, 1, "in.txt\nout.bin\n1\n1\n1\n", "in.txt", kRows,
       "out.bin", kRowsAsRecords, 0, ""},
      {"col2rec, standard error", COL2REC_PATH, 2, "in.txt\nout.bin\n1\n1\n1\n", "in.txt", kRows,
       "out.bin", kRowsAsRecords, 0, ""},
      {"col2rec, standard input", COL2REC_PATH, 0, "", "in.txt", kRows, "", "", -1,
       "fmt: end of file\napparent state: unit 5 (unnamed)\nlast format: (a)\n"
       "lately reading sequential formatted external IO\n"},
      {"rec2col, standard output", REC2COL_PATH, 1, "1\nin.bin\nout.txt\n", "in.bin",
       kRowsAsRecords, "out.txt", "", 0, ""},
      {"rec2col, standard error", REC2COL_PATH, 2, "1\nin.bin\nout.txt\n", "in.bin", kHeaderOnly,
       "", "", -1, ""},
      {"rec2col, standard input", REC2COL_PATH, 0, "", "in.bin", kRowsAsRecords, "", "", -1,
       "list in: end of file\napparent state: unit 5 (unnamed)\nlast format: list io\n"
       "lately reading sequential formatted external IO\n"},
      {"rec2col, standard output, a report", REC2COL_PATH, 1, "1\nin.bin\nout.txt\n", "in.bin",
       kHeaderOnly, "", "", -1, abort_report},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    write_file(dir.file(test.input_name), test.input_bytes);
    RunOptions options = in_folder(dir.path());
    options.input = test.answers;
    options.closed_descriptors = {test.closed};
    const RunResult result = test_support::run(test.program, options);
    EXPECT_EQ(read_file(dir.file(test.input_name)), test.input_bytes);
    if (test.exit_code < 0) {
      EXPECT_EQ(result.signal, SIGABRT);
    } else {
      EXPECT_EQ(result.exit_code, test.exit_code);
    }
    EXPECT_EQ(result.err, test.err);
    if (test.closed != 1) {
      EXPECT_NE(result.out, "");
    }
    if (test.output_name.empty()) {
      EXPECT_FALSE(test_support::file_exists(dir.file("out.txt")));
      EXPECT_FALSE(test_support::file_exists(dir.file("out.bin")));
    } else if (!test.output_bytes.empty()) {
      EXPECT_EQ(read_file(dir.file(test.output_name)), test.output_bytes);
    } else {
      EXPECT_EQ(read_file(dir.file(test.output_name)).substr(0, converted_text.size()),
                converted_text);
    }
  }
}

// An interrupt with standard error closed: its message goes to the null
// device, not into the text file col2rec has open.
TEST(StandardStreams, InterruptWithStandardErrorClosed) {
  TempDir dir;
  write_file(dir.file("in.txt"), kRows);
  RunOptions options = in_folder(dir.path());
  options.closed_descriptors = {2};
  RunningProgram program(COL2REC_PATH, options);
  program.write_input("in.txt\nout.bin\n");
  ASSERT_TRUE(program.wait_for_output(test_support::col2rec_console::kAskPeriod));
  program.send_signal(SIGINT);
  const RunResult result = finish_at_its_end(program);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("in.txt")), kRows);
  EXPECT_EQ(read_file(dir.file("out.bin")), "");
}

}  // namespace
