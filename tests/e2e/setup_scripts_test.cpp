// The set-up scripts as a new user meets them, with programs missing from
// PATH: scripts/setup as an ordinary user names what is missing, prints the
// apt-get line for it and stops only for what is needed; Wine is found off
// PATH (scripts/find-wine) and the Windows build does not ask for it;
// scripts/configure configures for make when Ninja is not there; with any
// test package hidden from CMake the tree configures without the tests (a
// note naming the package) and builds the programs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

using test_support::find_on_path;

const std::string kSource = SOURCE_DIR;

bool is_program(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A folder for PATH that holds a link to each program on this PATH but the
// named ones, which are then missing.
class PathWithout {
 public:
  explicit PathWithout(const std::set<std::string>& missing) {
    std::istringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
      for (const std::string& name : names_in(folder.empty() ? "." : folder)) {
        const std::string link = dir_.file(name);
        const std::string target = folder + "/" + name;
        if (missing.count(name) != 0 || file_exists(link) || !is_program(target)) continue;
        EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
      }
    }
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The scripts that run apart from the source tree, copied where any user
// reaches them (the clone may be a folder of mode 700).
class ScriptCopies {
 public:
  ScriptCopies() {
    for (const char* script : {"setup", "find-wine"}) {
      write_file(dir_.file(script), read_file(kSource + "/scripts/" + script));
    }
  }
  // Runs a copy as an ordinary user (the tests' own, or nobody when they run
  // as root, so that scripts/setup never installs anything) on this PATH.
  RunResult run(const std::string& script, const std::vector<std::string>& arguments,
                const std::string& path) const {
    RunOptions options;
    options.arguments = {"PATH=" + path, find_on_path("bash"), dir_.file(script)};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.as_unprivileged_user = true;
    return test_support::run(find_on_path("env"), options);
  }

 private:
  TempDir dir_;
};

const std::string kFullPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

// The packages of the apt-get line that scripts/setup printed; none without one.
std::set<std::string> install_line_packages(const std::string& err) {
  const std::string line_start = "\n  apt-get install ";
  const std::size_t at = err.find(line_start);
  std::set<std::string> packages;
  if (at == std::string::npos) return packages;
  const std::size_t start = at + line_start.size();
  const std::size_t end = err.find('\n', start);
  std::istringstream words(err.substr(start, end == std::string::npos ? end : end - start));
  for (std::string word; words >> word;) packages.insert(word);
  return packages;
}

TEST(SetupScript, AnOrdinaryUserIsStoppedOnlyByNeededPackages) {
  const ScriptCopies scripts;
  const RunResult here = scripts.run("setup", {"build", "test"}, kFullPath);
  if (here.exit_code != 0) GTEST_SKIP() << "this machine lacks a needed package:\n" << here.err;
  // What this machine lacks already, all of it optional.
  const std::set<std::string> lacking = install_line_packages(here.err);
  struct Case {
    std::set<std::string> missing_programs;
    int exit_code;
    std::set<std::string> missing_packages;  // besides those lacking here
    std::vector<std::string> lines;          // among what setup prints
  };
  const Case cases[] = {
      {{"ninja", "gnuplot"},
       0,
       {"ninja-build", "gnuplot-nox"},
       {"  ninja-build (make builds instead)\n", "  gnuplot-nox (the plot test is skipped)\n"}},
      {{"ninja", "cmake"},
       1,
       {"ninja-build", "cmake"},
       {"setup: missing packages that are needed: cmake\n",
        "  ninja-build (make builds instead)\n"}},
      {{"ninja", "make", "g++"},
       1,
       {"ninja-build", "make", "g++"},
       {"setup: missing packages that are needed: g++ make\n"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(*test.missing_packages.begin());
    const PathWithout path(test.missing_programs);
    const RunResult result = scripts.run("setup", {"build", "test"}, path.path());
    EXPECT_EQ(result.exit_code, test.exit_code) << result.err;
    EXPECT_EQ(result.out, "");
    std::set<std::string> expected = lacking;
    expected.insert(test.missing_packages.begin(), test.missing_packages.end());
    EXPECT_EQ(install_line_packages(result.err), expected) << result.err;
    for (const std::string& line : test.lines) {
      EXPECT_NE(result.err.find(line), std::string::npos) << line << "in:\n" << result.err;
    }
    if (test.exit_code == 0) {
      EXPECT_EQ(result.err.find("needed"), std::string::npos);
    }
  }
}

TEST(SetupScript, WineIsFoundOffPathAndTheWindowsBuildDoesNotAskForIt) {
  const ScriptCopies scripts;
  const PathWithout without_wine({"wine", "wine64", "wineserver", "wineserver64"});
  // The cross compiler alone: no word of Wine.
  if (scripts.run("setup", {"windows"}, kFullPath).exit_code == 0) {
    const RunResult windows = scripts.run("setup", {"windows"}, without_wine.path());
    EXPECT_EQ(windows.exit_code, 0) << windows.err;
    EXPECT_EQ(windows.err, "");
  }
  if (scripts.run("find-wine", {"loader"}, kFullPath).exit_code != 0) {
    GTEST_SKIP() << "Wine is not installed";
  }
  for (const char* part : {"loader", "server"}) {
    SCOPED_TRACE(part);
    const RunResult found = scripts.run("find-wine", {part}, without_wine.path());
    ASSERT_EQ(found.exit_code, 0) << found.err;
    ASSERT_FALSE(found.out.empty());
    const std::string program = found.out.substr(0, found.out.size() - 1);
    EXPECT_EQ(found.out.back(), '\n');
    EXPECT_TRUE(is_program(program)) << program;
    EXPECT_EQ(program.rfind(without_wine.path(), 0), std::string::npos) << program;
    EXPECT_NE(program.find("/wine"), std::string::npos) << program;
  }
  const RunResult wine = scripts.run("setup", {"wine"}, without_wine.path());
  EXPECT_EQ(wine.exit_code, 0) << wine.err;
  EXPECT_EQ(wine.err, "");
}

TEST(ConfigureScript, WithoutNinjaTheBuildIsMadeByMake) {
  if (find_on_path("make").empty()) GTEST_SKIP() << "make is not installed";
  const PathWithout without_ninja({"ninja"});
  TempDir work;
  const std::string build = work.file("build");
  RunOptions options;
  // The generator CMake takes by default, whatever the environment asks for.
  options.arguments = {"-u",
                       "CMAKE_GENERATOR",
                       "PATH=" + without_ninja.path(),
                       find_on_path("bash"),
                       kSource + "/scripts/configure",
                       build,
                       "-DFIELDIO_TESTS=OFF",
                       "-DFIELDIO_BENCH=OFF"};
  options.timeout_seconds = 300;
  const std::string env = find_on_path("env");
  const RunResult configured = test_support::run(env, options);
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  EXPECT_NE(
      read_file(build + "/CMakeCache.txt").find("\nCMAKE_GENERATOR:INTERNAL=Unix Makefiles\n"),
      std::string::npos);
  options.arguments = {"PATH=" + without_ninja.path(),
                       find_on_path("cmake"),
                       "--build",
                       build,
                       "--target",
                       "fieldio",
                       "-j",
                       "4"};
  const RunResult built = test_support::run(env, options);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  EXPECT_TRUE(file_exists(build + "/lib/fieldio/libfieldio.a"));
}

// Each package of the tests and the benchmarks hidden from CMake as if it were
// not installed: AUTO leaves out what needs it with a note that names it, and
// the programs build; ON makes the package an error.
struct HiddenPackage {
  const char* name;     // CMake's, for CMAKE_DISABLE_FIND_PACKAGE_<name>
  const char* setting;  // FIELDIO_TESTS or FIELDIO_BENCH
  const char* note;     // on standard error
};

class TestPackages : public testing::TestWithParam<HiddenPackage> {};

TEST_P(TestPackages, HiddenPackageLeavesOutWhatNeedsItAndTheProgramsBuild) {
  const HiddenPackage& hidden = GetParam();
  const std::string cmake = find_on_path("cmake");
  ASSERT_FALSE(cmake.empty());
  TempDir work;
  const std::string build = work.file("build");
  const std::string hide = std::string("-DCMAKE_DISABLE_FIND_PACKAGE_") + hidden.name + "=TRUE";
  RunOptions options;
  options.timeout_seconds = 300;
  options.arguments = {"-S", kSource, "-B", build, hide};
  const RunResult configured = test_support::run(cmake, options);
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  EXPECT_NE(configured.err.find(hidden.note), std::string::npos) << configured.err;
  // What needs the package is not configured at all.
  const std::string left_out = std::string(hidden.setting) == "FIELDIO_TESTS"
                                   ? "/tests/cmake_install.cmake"
                                   : "/bench/cmake_install.cmake";
  EXPECT_FALSE(file_exists(build + left_out));
  EXPECT_TRUE(file_exists(build + "/apps/rec2col/cmake_install.cmake"));

  options.arguments = {"--build", build, "--target", "rec2col", "col2rec", "-j", "4"};
  const RunResult built = test_support::run(cmake, options);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  RunOptions version;
  version.arguments = {"--version"};
  for (const char* program : {"/apps/rec2col/rec2col", "/apps/col2rec/col2rec"}) {
    EXPECT_EQ(test_support::run(build + program, version).exit_code, 0) << program;
  }

  // ON: the same package is an error, named.
  options.arguments = {
      "-S", kSource, "-B", work.file("build_on"), hide, std::string("-D") + hidden.setting + "=ON"};
  const RunResult refused = test_support::run(cmake, options);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find(std::string(hidden.setting) + "=ON, but"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(hidden.name), std::string::npos) << refused.err;
}

INSTANTIATE_TEST_SUITE_P(
    Each, TestPackages,
    testing::Values(
        HiddenPackage{"GTest", "FIELDIO_TESTS",
                      "fieldio: the tests are not built: GTest (libgtest-dev) not found"},
        HiddenPackage{"nlohmann_json", "FIELDIO_TESTS",
                      "fieldio: the tests are not built: nlohmann_json (nlohmann-json3-dev) "
                      "not found"},
        HiddenPackage{"benchmark", "FIELDIO_BENCH",
                      "fieldio: the benchmarks are not built: benchmark (libbenchmark-dev) "
                      "not found"}),
    [](const testing::TestParamInfo<HiddenPackage>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
