// The command-line mode of the Windows programs under Wine: a conversion
// each way, a failure that leaves the older output, a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/wine.h"

namespace {

class WindowsCommand : public test_support::WindowsProgramTest {
 protected:
  // Runs one program from the fixture's temporary folder, so the plain file names in `arguments`
  // name the same files the tests reach through `dir_.file()`.
  RunResult run_exe(const std::string& program, std::vector<std::string> arguments) {
    RunOptions options = in_folder(dir_.path());
    options.arguments = std::move(arguments);
    return test_support::run_windows(bin_ + "/" + program, options);
  }
};

const std::string kExamples = std::string(SOURCE_DIR) + "/examples";

TEST_F(WindowsCommand, ConvertsBothWays) {
  write_file(dir_.file("in.txt"), read_file(kExamples + "/undulator-field.txt"));
  // Over 5000 bytes of older text: if the program wrote over the start without cutting the rest,
  // the tail would remain and the comparison of whole files below would fail.
  write_file(dir_.file("field.bin"),
             "an older, longer file than the one written: " + std::string(5000, 'x'));
  const RunResult to_records =
      run_exe("col2rec.exe", {"-p", "3.3", "-n", "10", "-k", "20", "in.txt", "field.bin"});
  EXPECT_EQ(to_records.err, "");
  EXPECT_EQ(to_records.exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("field.bin")),
            read_file(kExamples + "/expected/undulator-field.bin"));

  // Reads the `field.bin` the first run just wrote, so this half depends on the conversion above.
  const RunResult to_columns = run_exe("rec2col.exe", {"field.bin", "columns.txt"});
  EXPECT_EQ(to_columns.exit_code, 0);
  const std::string columns = read_file(kExamples + "/expected/undulator-field-columns.txt");
  // The stored example has LF line ends, while the Windows program writes its text with CR LF.
  EXPECT_EQ(read_file(dir_.file("columns.txt")), test_support::with_crlf(columns));
}

TEST_F(WindowsCommand, FailuresAndUsageErrors) {
  write_file(dir_.file("in.txt"), "0 1 2\r\n0.5 word 2\r\n");
  write_file(dir_.file("out.bin"), "older\n");
  const RunResult bad_row =
      run_exe("col2rec.exe", {"-p", "1", "-n", "1", "-k", "2", "in.txt", "out.bin"});
  EXPECT_EQ(bad_row.err, "col2rec: in.txt: line 2: 'word' is not a number\r\n");
  EXPECT_EQ(bad_row.exit_code, 1);
  EXPECT_EQ(read_file(dir_.file("out.bin")), "older\n");

  // No `in.bin` exists in this folder, yet the expected message is about the option value:
  // arguments are judged before the input is missed, with status 2 where the bad row gave 1.
  const RunResult usage = run_exe("rec2col.exe", {"--format=csv", "in.bin"});
  EXPECT_EQ(
      usage.err,
      "rec2col: option '--format' needs columns or exact, not 'csv'\r\nTry 'rec2col --help'.\r\n");
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
