// `cmake --install` into a fresh prefix: both programs under bin/, both
// manual pages under share/man/man1/, and the installed programs convert the
// shipped example as the built ones do; the library's headers, archive, CMake
// package and pkg-config file, and fieldphysics's beside them, with which
// programs of their own (tests/consumer/) build and run, once through each.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

using test_support::find_on_path;
using test_support::seventeen_digits;

const std::string kSource = SOURCE_DIR;
// The tests are built in <build folder>/tests.
const std::string kBuildFolder = std::string(TEST_PROGRAM_DIR) + "/..";

RunResult run_with(const std::string& program, std::vector<std::string> arguments,
                   const std::string& input = "", const std::string& folder = "") {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.input = input;
  options.working_directory = folder;
  // A build of the consumer takes longer than a conversion.
  options.timeout_seconds = 300;
  return test_support::run(program, options);
}

// The words of a list of flags, split at blanks.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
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
      {"rec2col", "rec2col --su", "--summary\n"},
      {"rec2col", "rec2col --j", "--json\n"},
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

TEST_F(Installed, LibraryHeadersArchiveAndPackageFiles) {
  const std::string libdir = INSTALL_LIBDIR;
  for (const char* header :
       {"errors.h", "field_files.h", "records.h", "units.h", "whole_files.h"}) {
    SCOPED_TRACE(header);
    const std::string source = read_file(kSource + "/lib/fieldio/include/fieldio/" + header);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(read_file(installed(std::string("include/fieldio/") + header)), source);
  }
  // The library's own headers stay inside it.
  EXPECT_FALSE(file_exists(installed("include/fieldio/unit_table.h")));
  EXPECT_FALSE(file_exists(installed("include/unit_table.h")));
  for (const std::string& file :
       {libdir + "/libfieldio.a", libdir + "/cmake/fieldio/fieldioConfig.cmake",
        libdir + "/cmake/fieldio/fieldioConfigVersion.cmake", libdir + "/pkgconfig/fieldio.pc"}) {
    EXPECT_TRUE(file_exists(installed(file))) << file;
  }
  EXPECT_FALSE(file_exists(installed(libdir + "/libfieldio_fault_seam.a")));
  for (const char* header : {"grid.h", "measured_fit.h", "figures.h", "poles.h"}) {
    SCOPED_TRACE(header);
    const std::string source =
        read_file(kSource + "/lib/fieldphysics/include/fieldphysics/" + header);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(read_file(installed(std::string("include/fieldphysics/") + header)), source);
  }
  for (const std::string& file :
       {libdir + "/libfieldphysics.a", libdir + "/cmake/fieldphysics/fieldphysicsConfig.cmake",
        libdir + "/cmake/fieldphysics/fieldphysicsConfigVersion.cmake",
        libdir + "/pkgconfig/fieldphysics.pc"}) {
    EXPECT_TRUE(file_exists(installed(file))) << file;
  }
}

// A consumer built against the installed tree, run on the shipped b-field
// file: what it prints and the file it writes, worked out from the text file
// the b-field file was made of.
class InstalledLibrary : public Installed {
 protected:
  void expect_consumer_works(const std::string& consumer) {
    const std::vector<std::vector<double>> rows =
        test_support::number_rows(read_file(kSource + "/examples/undulator-field.txt"));
    ASSERT_EQ(rows.size(), 201u);
    std::vector<BFieldPoint> points, doubled;
    for (const std::vector<double>& row : rows) {
      points.push_back({row[1], row[2]});
      doubled.push_back({2 * row[1], row[2]});
    }
    const double bmin = test_support::smallest_ampl(points);
    const std::string written = work_.file("doubled.bin");
    const RunResult result =
        run_with(consumer, {kSource + "/examples/expected/undulator-field.bin", written});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "period " + seventeen_digits(3.3) + " nper 10 npts 20 bmin " +
                              seventeen_digits(bmin) + " points 201\nfirst " +
                              seventeen_digits(points[0].ampl) + " " +
                              seventeen_digits(points[0].phserr) + " last " +
                              seventeen_digits(points[200].ampl) + " " +
                              seventeen_digits(points[200].phserr) + "\nwritten bmin " +
                              seventeen_digits(2 * bmin) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(written), bfield_file(3.3, 10, 20, 2 * bmin, doubled));

    const std::string missing = work_.file("missing.bin");
    const RunResult refused = run_with(consumer, {missing, written});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, missing + ": No such file or directory\n");
  }

  // The figures of the shipped b-field file, a `name value` line each (their names and order
  // are checked by the library's own tests): its counts, its bmin,
  // b0 the mean ampl of the points a period or more from either end, and the peak of
  // ampl sin(6.2831853 / period z + phserr), worked out here from the text file's rows.
  void expect_physics_consumer_works(const std::string& consumer) {
    const std::vector<std::vector<double>> rows =
        test_support::number_rows(read_file(kSource + "/examples/undulator-field.txt"));
    ASSERT_EQ(rows.size(), 201u);
    std::vector<BFieldPoint> points;
    long double interior_sum = 0.0L;
    long double peak = 0.0L;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      points.push_back({rows[i][1], rows[i][2]});
      if (i >= 20 && i <= 180) interior_sum += rows[i][1];
      const long double z = static_cast<long double>(i) * (3.3 / 20);
      const long double wavenumber = static_cast<long double>(test_support::kTwoPi) / 3.3L;
      peak = std::max(peak, std::fabs(rows[i][1] * std::sin(wavenumber * z + rows[i][2])));
    }
    const RunResult result =
        run_with(consumer, {kSource + "/examples/expected/undulator-field.bin"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, std::string> figures;
    std::istringstream lines(result.out);
    for (std::string name, value; lines >> name >> value;) figures[name] = value;
    EXPECT_EQ(figures["points"], "201");
    EXPECT_EQ(figures["nper"], "10");
    EXPECT_EQ(figures["npts"], "20");
    EXPECT_EQ(figures["period_cm"], seventeen_digits(3.3));
    EXPECT_EQ(figures["bmin_T"], seventeen_digits(test_support::smallest_ampl(points)));
    const long double b0 = interior_sum / 161.0L;
    EXPECT_NEAR(std::strtod(figures["b0_T"].c_str(), nullptr), static_cast<double>(b0),
                1e-14 * static_cast<double>(b0));
    EXPECT_NEAR(std::strtod(figures["peak_field_T"].c_str(), nullptr), static_cast<double>(peak),
                1e-13 * static_cast<double>(peak));
  }

  // The compiler and flags of this build, so that a sanitized build's
  // library links into the consumer.
  static std::vector<std::string> compiler_settings() {
    return {std::string("-DCMAKE_CXX_COMPILER=") + CONSUMER_CXX_COMPILER,
            std::string("-DCMAKE_CXX_FLAGS=") + CONSUMER_CXX_FLAGS,
            std::string("-DCMAKE_EXE_LINKER_FLAGS=") + CONSUMER_LINKER_FLAGS,
            std::string("-G") + CONSUMER_GENERATOR,
            std::string("-DCMAKE_MAKE_PROGRAM=") + CONSUMER_MAKE_PROGRAM};
  }

  TempDir work_;
};

TEST_F(InstalledLibrary, ConsumerBuiltWithTheCMakePackage) {
  const std::string cmake = find_on_path("cmake");
  const std::string build = work_.file("build");
  std::vector<std::string> configure = {"-S", kSource + "/tests/consumer", "-B", build,
                                        "-DCMAKE_PREFIX_PATH=" + prefix_->path()};
  for (const std::string& setting : compiler_settings()) configure.push_back(setting);
  const RunResult configured = run_with(cmake, configure);
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  const RunResult built = run_with(cmake, {"--build", build});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  expect_consumer_works(build + "/field_consumer");
  expect_physics_consumer_works(build + "/physics_consumer");
}

TEST_F(InstalledLibrary, ConsumerBuiltWithPkgConfig) {
  const std::string pkg_config = find_on_path("pkg-config");
  if (pkg_config.empty())
    GTEST_SKIP() << "pkg-config is not installed (scripts/setup test installs it)";
  // pkg-config finds the installed file through PKG_CONFIG_PATH, set by env.
  const std::string search =
      "PKG_CONFIG_PATH=" + installed(std::string(INSTALL_LIBDIR) + "/pkgconfig");
  const std::string env = find_on_path("env");
  const RunResult version = run_with(env, {search, pkg_config, "--modversion", "fieldio"});
  EXPECT_EQ(version.out, std::string(FIELDIO_VERSION) + "\n") << version.err;
  const RunResult flags = run_with(env, {search, pkg_config, "--cflags", "--libs", "fieldio"});
  ASSERT_EQ(flags.exit_code, 0) << flags.err;
  const std::string consumer = work_.file("field_consumer");
  std::vector<std::string> compile = words_of(CONSUMER_CXX_FLAGS);
  compile.insert(compile.end(),
                 {"-std=c++20", kSource + "/tests/consumer/field_consumer.cpp", "-o", consumer});
  for (const std::string& word : words_of(flags.out)) compile.push_back(word);
  for (const std::string& word : words_of(CONSUMER_LINKER_FLAGS)) compile.push_back(word);
  const RunResult built = run_with(CONSUMER_CXX_COMPILER, compile);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  expect_consumer_works(consumer);

  const RunResult physics_version =
      run_with(env, {search, pkg_config, "--modversion", "fieldphysics"});
  EXPECT_EQ(physics_version.out, std::string(FIELDIO_VERSION) + "\n") << physics_version.err;
  const RunResult both_flags =
      run_with(env, {search, pkg_config, "--cflags", "--libs", "fieldphysics", "fieldio"});
  ASSERT_EQ(both_flags.exit_code, 0) << both_flags.err;
  const std::string physics_consumer = work_.file("physics_consumer");
  std::vector<std::string> physics_compile = words_of(CONSUMER_CXX_FLAGS);
  physics_compile.insert(
      physics_compile.end(),
      {"-std=c++20", kSource + "/tests/consumer/physics_consumer.cpp", "-o", physics_consumer});
  for (const std::string& word : words_of(both_flags.out)) physics_compile.push_back(word);
  for (const std::string& word : words_of(CONSUMER_LINKER_FLAGS)) physics_compile.push_back(word);
  const RunResult physics_built = run_with(CONSUMER_CXX_COMPILER, physics_compile);
  ASSERT_EQ(physics_built.exit_code, 0) << physics_built.out << physics_built.err;
  expect_physics_consumer_works(physics_consumer);
}

}  // namespace
