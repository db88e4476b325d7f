// `cmake --install` into a fresh prefix: both programs under bin/, both
// manual pages under share/man/man1/, and the installed programs convert the
// shipped example as the built ones do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

using test_support::find_on_path;

const std::string kSource = SOURCE_DIR;
// The tests are built in <build folder>/tests.
const std::string kBuildFolder = std::string(TEST_PROGRAM_DIR) + "/..";

RunResult run_with(const std::string& program, std::vector<std::string> arguments,
                   const std::string& input = "", const std::string& folder = "") {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.input = input;
  options.working_directory = folder;
  return test_support::run(program, options);
}

class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new test_support::TempDir;
    std::string cmake = find_on_path("cmake");
    ASSERT_FALSE(cmake.empty()) << "cmake is not on PATH";
    // ctest runs each test as a process of its own, and every install writes
    // the build folder's install_manifest.txt: one install at a time.
    int lock = open((kBuildFolder + "/install_test.lock").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(lock, 0);
    flock(lock, LOCK_EX);
    RunResult result = run_with(cmake, {"--install", kBuildFolder, "--prefix", prefix_->path()});
    close(lock);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static std::string installed(const std::string& name) { return prefix_->file(name); }

  static test_support::TempDir* prefix_;
};

test_support::TempDir* Installed::prefix_ = nullptr;

TEST_F(Installed, ProgramsInBinAndPagesInMan1) {
  for (const char* program : {"bin/rec2col", "bin/col2rec"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(access(installed(program).c_str(), X_OK), 0);
  }
  for (const char* page : {"rec2col.1", "col2rec.1"}) {
    SCOPED_TRACE(page);
    std::string source = read_file(kSource + "/man/" + page);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(read_file(installed(std::string("share/man/man1/") + page)), source);
  }
}

// The bash completions land where bash-completion looks for them, and
// complete the options and their words.
TEST_F(Installed, BashCompletions) {
  const std::string bash = find_on_path("bash");
  ASSERT_FALSE(bash.empty());
  struct Case {
    const char* program;
    const char* words;    // the command line so far, the last word being completed
    const char* offered;  // what the completion offers, a line each
  };
  const Case cases[] = {
      {"rec2col", "rec2col --ty", "--type=\n"},
      {"rec2col", "rec2col --format=e", "exact\n"},
      {"rec2col", "rec2col -t tr", "trajectory\n"},
      {"col2rec", "col2rec --no", "--no-z-check\n"},
      {"col2rec", "col2rec --period", "--period=\n--periods=\n"},
      {"col2rec", "col2rec --meas", "--measured\n"},
      {"col2rec", "col2rec --b-unit=k", "kG\n"},
      {"col2rec", "col2rec --z-unit m", "mm\nm\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.words);
    const std::string file =
        installed(std::string("share/bash-completion/completions/") + test.program);
    EXPECT_EQ(read_file(file), read_file(kSource + "/completions/" + test.program));
    const std::string script = "source '" + file + "'; COMP_WORDS=(" + test.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _" + test.program +
                               " 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const RunResult result = run_with(bash, {"-c", script});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, test.offered);
  }
}

TEST_F(Installed, InstalledProgramsConvertTheShippedExample) {
  test_support::TempDir work;
  const std::string examples = kSource + "/examples";
  RunResult to_records =
      run_with(installed("bin/col2rec"), {},
               examples + "/undulator-field.txt\nfield.bin\n3.3\n10\n20\n", work.path());
  EXPECT_EQ(to_records.exit_code, 0) << to_records.err;
  EXPECT_EQ(read_file(work.file("field.bin")),
            read_file(examples + "/expected/undulator-field.bin"));

  RunResult to_columns =
      run_with(installed("bin/rec2col"), {}, "1\nfield.bin\nfield.txt\n", work.path());
  EXPECT_EQ(to_columns.exit_code, 0) << to_columns.err;
  EXPECT_EQ(read_file(work.file("field.txt")),
            read_file(examples + "/expected/undulator-field-columns.txt"));
}

TEST_F(Installed, ManualPagesFormatWithoutWarnings) {
  std::string groff = find_on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"rec2col.1", "col2rec.1"}) {
    SCOPED_TRACE(page);
    // -ww: every warning; -P-c -P-b -P-u -P-o: plain text, no emphasis codes.
    RunResult result = run_with(groff, {"-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", "-P-o",
                                        installed(std::string("share/man/man1/") + page)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // The formatted page names its program and has every section a reader looks for.
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMAND LINE", "FILES",
                                "DIAGNOSTICS", "EXIT STATUS", "EXAMPLES", "NOTES"}) {
      EXPECT_NE(result.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
    }
  }
}

}  // namespace
