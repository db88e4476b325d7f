// Where both programs' command lines write: a regular OUTPUT replaced whole
// with its permission bits kept, any other OUTPUT (a FIFO, a device, a
// descriptor's name, a symbolic link's file) written where it is, names used
// exactly as given, standard output refused when it cannot take the output,
// and no part file left by a failure or by any signal that ends the run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

const std::string kRows = "0 1 0.5\n0.5 -2 0.25\n1 3 0\n1.5 4 1\n2.0 0.5 2\n";
const std::vector<BFieldPoint> kPoints = {{1, 0.5}, {-2, 0.25}, {3, 0}, {4, 1}, {0.5, 2}};
const std::vector<std::string> kCounts = {"-p", "1", "-n", "2", "-k", "2"};

std::vector<std::string> col2rec_arguments(const std::string& input, const std::string& output) {
  return with_operands(kCounts, input, output);
}

RunResult run_program(const char* program, const TempDir& dir, std::vector<std::string> arguments,
                      RunOptions options = {}) {
  options.working_directory = dir.path();
  options.arguments = std::move(arguments);
  return test_support::run(program, options);
}

// The program started by a shell that first runs `setting` ("umask 222",
// "ulimit -f 2") and then gives it these arguments.
RunResult run_after(const std::string& setting, const char* program, const TempDir& dir,
                    std::vector<std::string> arguments) {
  std::vector<std::string> shell = {"-c", setting + "; exec \"$0\" \"$@\"", program};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return run_program("/bin/sh", dir, shell);
}

// A folder with the b-field record file g.bin, its text rows in.txt, and
// what rec2col makes of g.bin.
struct Files {
  TempDir dir;
  std::string columns;
  Files() {
    write_file(dir.file("in.txt"), kRows);
    write_file(dir.file("g.bin"), bfield_file(1, 2, 2, kPoints));
    columns = run_program(REC2COL_PATH, dir, {"g.bin"}).out;
    EXPECT_NE(columns, "");
  }
  std::set<std::string> names_with(std::set<std::string> more) const {
    more.insert({".", "..", "in.txt", "g.bin"});
    return more;
  }
};

mode_t mode_of(const std::string& path, bool follow = true) {
  struct stat info {};
  EXPECT_EQ(follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

void expect_failure(const RunResult& result, const std::string& err) {
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.exit_code, 1);
}

TEST(CommandOutput, TargetsThatAreNoRegularFileAreWrittenWhereTheyAre) {
  Files files;
  // A device stays the device. (Run as another user when the tests run as
  // root: a rename over the machine's /dev/null is then refused.)
  RunOptions unprivileged;
  unprivileged.as_unprivileged_user = true;
  RunResult result = run_program(REC2COL_PATH, files.dir, {"g.bin", "/dev/null"}, unprivileged);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

  // A FIFO gets the columns through it and stays a FIFO. Its reader is open
  // before the run, so that the run never waits for it.
  const std::string fifo = files.dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  result = run_program(REC2COL_PATH, files.dir, {"g.bin", "fifo"});
  std::string through_fifo;
  char bytes[4096];
  for (ssize_t got; (got = read(reader, bytes, sizeof bytes)) > 0;)
    through_fifo.append(bytes, static_cast<std::size_t>(got));
  close(reader);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(through_fifo, files.columns);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));

  // The name of the descriptor standard output is goes to its file. (As
  // another user too: a rename over the machine's /dev/stdout is refused.)
  for (const char* program : {REC2COL_PATH, COL2REC_PATH}) {
    SCOPED_TRACE(program);
    const bool text = program == std::string(REC2COL_PATH);
    RunOptions options = unprivileged;
    options.output_path = files.dir.file("console");
    write_file(options.output_path, "");
    ASSERT_EQ(chmod(options.output_path.c_str(), 0666), 0);
    result =
        text ? run_program(program, files.dir, {"g.bin", "/dev/stdout"}, options)
             : run_program(program, files.dir, col2rec_arguments("in.txt", "/dev/fd/1"), options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(files.dir.file("console")),
              text ? files.columns : bfield_file(1, 2, 2, kPoints));
  }
  EXPECT_TRUE(S_ISLNK(mode_of("/dev/stdout", false)));

  // A symbolic link stays; the file it points to is replaced, its part
  // made beside that file.
  ASSERT_EQ(mkdir(files.dir.file("data").c_str(), 0777), 0);
  write_file(files.dir.file("data/out.txt"), "older\n");
  ASSERT_EQ(symlink("data/out.txt", files.dir.file("link").c_str()), 0);
  result = run_program(REC2COL_PATH, files.dir, {"g.bin", "link"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(S_ISLNK(mode_of(files.dir.file("link"), false)));
  EXPECT_EQ(read_file(files.dir.file("data/out.txt")), files.columns);
  EXPECT_EQ(names_in(files.dir.file("data")), (std::set<std::string>{".", "..", "out.txt"}));
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({"fifo", "console", "data", "link"}));
}

TEST(CommandOutput, ReplacedFilesKeepTheirPermissionBits) {
  Files files;
  for (const mode_t mode : {0600U, 0640U, 0604U, 0664U}) {
    SCOPED_TRACE(mode);
    for (const char* program : {REC2COL_PATH, COL2REC_PATH}) {
      write_file(files.dir.file("out"), "older\n");
      ASSERT_EQ(chmod(files.dir.file("out").c_str(), mode), 0);
      const bool text = program == std::string(REC2COL_PATH);
      const RunResult result = run_program(
          program, files.dir,
          text ? std::vector<std::string>{"g.bin", "out"} : col2rec_arguments("in.txt", "out"));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(mode_of(files.dir.file("out")) & 07777, mode);
    }
  }
}

// A new output under a umask that takes away the owner's write bit: the
// part is written through the descriptor that created it (not opened again,
// which the mode forbids to anyone but root), and the output gets the mode
// the umask gives any new file.
TEST(CommandOutput, NewFilesGetTheModeTheUmaskGives) {
  Files files;
  const struct {
    int mask;
    mode_t mode;
  } cases[] = {{0222, 0444}, {0277, 0400}, {0022, 0644}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.mask);
    for (const char* program : {REC2COL_PATH, COL2REC_PATH}) {
      std::remove(files.dir.file("new").c_str());
      const bool text = program == std::string(REC2COL_PATH);
      RunOptions options;
      options.file_mode_mask = test.mask;
      options.as_unprivileged_user = true;
      const RunResult result = run_program(
          program, files.dir,
          text ? std::vector<std::string>{"g.bin", "new"} : col2rec_arguments("in.txt", "new"),
          options);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(mode_of(files.dir.file("new")) & 07777, test.mode);
      EXPECT_EQ(read_file(files.dir.file("new")),
                text ? files.columns : bfield_file(1, 2, 2, kPoints));
    }
  }
}

struct RefusedOutput {
  const char* what;
  std::string output;
  std::string error;  // after "PROGRAM: OUTPUT: "
};

TEST(CommandOutput, OutputsThatCannotBeWrittenAreRefused) {
  Files files;
  ASSERT_EQ(mkdir(files.dir.file("folder").c_str(), 0777), 0);
  const RefusedOutput cases[] = {
      {"a folder", "folder", "Is a directory"},
      {"a folder named with a slash", "folder/", "Is a directory"},
      {"a name ending in a slash", "missing/", "Is a directory"},
      {"an empty name", "", "No such file or directory"},
      {"a link to itself", "loop", "Too many levels of symbolic links"},
  };
  ASSERT_EQ(symlink("loop", files.dir.file("loop").c_str()), 0);
  for (const RefusedOutput& test : cases) {
    SCOPED_TRACE(test.what);
    expect_failure(run_program(REC2COL_PATH, files.dir, {"g.bin", test.output}),
                   "rec2col: " + test.output + ": " + test.error + "\n");
    expect_failure(run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt", test.output)),
                   "col2rec: " + test.output + ": " + test.error + "\n");
  }
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({"folder", "loop"}));
  EXPECT_EQ(names_in(files.dir.file("folder")), (std::set<std::string>{".", ".."}));
}

// A file the user may not write is refused, as a shell's redirection
// refuses it, and stays as it was.
TEST(CommandOutput, AReadOnlyOutputIsRefused) {
  Files files;
  test_support::write_read_only_file(files.dir.file("kept"), "older\n");
  RunOptions options;
  options.as_unprivileged_user = true;  // as root the file could be written
  for (const char* program : {REC2COL_PATH, COL2REC_PATH}) {
    const bool text = program == std::string(REC2COL_PATH);
    const RunResult result = run_program(
        program, files.dir,
        text ? std::vector<std::string>{"g.bin", "kept"} : col2rec_arguments("in.txt", "kept"),
        options);
    expect_failure(result,
                   std::string(text ? "rec2col" : "col2rec") + ": kept: Permission denied\n");
    EXPECT_EQ(read_file(files.dir.file("kept")), "older\n");
  }
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({"kept"}));
}

// A name is used as given: blanks after it are part of it, for the input
// as for the output, in the open, the rename and the messages.
TEST(CommandOutput, NamesAreUsedExactlyAsGiven) {
  Files files;
  RunResult result = run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt", "out.bin "));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(files.dir.file("out.bin ")), bfield_file(1, 2, 2, kPoints));
  result = run_program(REC2COL_PATH, files.dir, {"out.bin ", "-"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, files.columns);
  result = run_program(REC2COL_PATH, files.dir, {"out.bin ", "out.txt  "});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(files.dir.file("out.txt  ")), files.columns);
  expect_failure(run_program(REC2COL_PATH, files.dir, {"g.bin ", "x"}),
                 "rec2col: g.bin : No such file or directory\n");
  expect_failure(run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt ", "x")),
                 "col2rec: in.txt : No such file or directory\n");
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({"out.bin ", "out.txt  "}));
}

// Any name that fits the system's limit can be OUTPUT: the part's own name
// is short, whatever OUTPUT's length.
TEST(CommandOutput, TheLongestNamesCanBeWritten) {
  Files files;
  const long longest = pathconf(files.dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 0);
  for (const long length : {longest - 20, longest}) {
    SCOPED_TRACE(length);
    const std::string name(static_cast<std::size_t>(length), 'n');
    const RunResult result = run_program(REC2COL_PATH, files.dir, {"g.bin", name});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(files.dir.file(name)), files.columns);
    std::remove(files.dir.file(name).c_str());
  }
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({}));
}

// Folders under `root`, each `component` bytes long, `depth` deep: made and
// removed through descriptors, since no absolute name of the deepest fits the
// system's limit.
class DeepFolders {
 public:
  DeepFolders(const std::string& root, const std::vector<std::string>& components)
      : components_(components) {
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& component : components_) {
      EXPECT_EQ(mkdirat(folder, component.c_str(), 0700), 0) << component.size();
      folders_.push_back(folder);
      folder = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY);
      EXPECT_GE(folder, 0);
      path_ += component + "/";
    }
    folders_.push_back(folder);
  }
  ~DeepFolders() {
    // Whatever a run left in the deepest folder, then each folder.
    const int deepest = folders_.back();
    for (const std::string& name : left_in_deepest()) unlinkat(deepest, name.c_str(), 0);
    for (std::size_t i = components_.size(); i-- > 0;) {
      unlinkat(folders_[i], components_[i].c_str(), AT_REMOVEDIR);
      close(folders_[i + 1]);
    }
    close(folders_[0]);
  }
  const std::string& path() const { return path_; }  // from the root, ending in '/'
  int deepest() const { return folders_.back(); }
  std::set<std::string> left_in_deepest() const {
    std::set<std::string> names;
    const int copy = dup(folders_.back());
    DIR* folder = fdopendir(copy);
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(folder);
    return names;
  }

 private:
  std::vector<std::string> components_;
  std::vector<int> folders_;
  std::string path_;
};

// OUTPUT's name fits the system's limit, but that of its part beside it
// (".rec2col-XXXXXX.part" in place of a 4-byte name) would not: the run fails
// saying so, before anything is written, the older output kept.
TEST(CommandOutput, APartNameBeyondTheLimitIsToldBeforeAnythingIsWritten) {
  Files files;
  const long limit =
      pathconf(files.dir.path().c_str(), _PC_PATH_MAX);  // its terminating null included
  ASSERT_GT(limit, 300);
  // Folders of 200 bytes, and one of what is left, then a name of 4 bytes:
  // OUTPUT is limit - 2 bytes long.
  const std::size_t folders_length = static_cast<std::size_t>(limit) - 2 - 4;
  std::vector<std::string> components(folders_length / 201, std::string(200, 'd'));
  const std::size_t rest = folders_length - 201 * components.size();
  if (rest > 0) components.push_back(std::string(rest - 1, 'e'));
  const DeepFolders deep(files.dir.path(), components);
  ASSERT_EQ(deep.path().size(), folders_length);
  const std::string output = deep.path() + "outs";
  ASSERT_EQ(output.size(), static_cast<std::size_t>(limit) - 2);
  // A scan of one period of a sine, which the fit follows: only the part's name fails.
  std::string scan;
  for (int i = 0; i <= 20; ++i)
    scan += std::to_string(0.05 * i) + " " + std::to_string(std::sin(6.2831853 * 0.05 * i)) + "\n";
  write_file(files.dir.file("scan.txt"), scan);
  const std::string too_long =
      ": the name of its part file, written beside it, would be longer than the system "
      "allows; choose a shorter path\n";
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    if (exists) {
      const int older = openat(deep.deepest(), "outs", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(older, 0);
      ASSERT_EQ(write(older, "older\n", 6), 6);
      close(older);
    }
    const std::set<std::string> before = deep.left_in_deepest();
    expect_failure(run_program(REC2COL_PATH, files.dir, {"g.bin", output}),
                   "rec2col: " + output + too_long);
    expect_failure(run_program(REC2COL_PATH, files.dir, {"--summary", "g.bin", output}),
                   "rec2col: " + output + too_long);
    expect_failure(run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt", output)),
                   "col2rec: " + output + too_long);
    expect_failure(run_program(COL2REC_PATH, files.dir,
                               with_operands({"-p", "1", "-n", "1", "-k", "1", "--measured"},
                                             "scan.txt", output)),
                   "col2rec: " + output + too_long);
    EXPECT_EQ(deep.left_in_deepest(), before);
    if (exists) {
      char older[16] = {};
      const int file = openat(deep.deepest(), "outs", O_RDONLY);
      ASSERT_GE(file, 0);
      EXPECT_EQ(read(file, older, sizeof older), 6);
      close(file);
      EXPECT_STREQ(older, "older\n");
    }
  }
}

// What a run reports written survives a crash: a regular OUTPUT's data are
// written out to the storage (the seam's "sync" call) before the rename, and
// its folder after it; a failure of the first fails the run with the older
// output kept, one of the second cannot undo the rename and is passed over.
// A pipe or a device has nothing to write out.
TEST(CommandOutput, WhatIsCommittedIsWrittenOutToTheStorageFirst) {
  Files files;
  const std::string mark = files.dir.file("failed");
  const auto run_with_sync_failing = [&](const char* program, int nth,
                                         const std::vector<std::string>& arguments,
                                         RunOptions options = {}) {
    std::remove(mark.c_str());
    std::vector<std::string> command = {
        "FIELDIO_FAIL_CALL=sync", "FIELDIO_FAIL_AT=" + std::to_string(nth),
        "FIELDIO_FAIL_ERRNO=" + std::to_string(EIO), "FIELDIO_FAIL_MARK=" + mark, program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program("/usr/bin/env", files.dir, command, options);
  };
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;  // OUTPUT last
    std::string expected;
  };
  const std::string records = bfield_file(1, 2, 2, kPoints);
  const Case cases[] = {
      {"rec2col", REC2COL_FAULT_SEAM_PATH, {"g.bin", "out"}, files.columns},
      {"rec2col",
       REC2COL_FAULT_SEAM_PATH,
       {"--summary", "g.bin", "out"},
       run_program(REC2COL_PATH, files.dir, {"--summary", "g.bin"}).out},
      {"col2rec", COL2REC_FAULT_SEAM_PATH, col2rec_arguments("in.txt", "out"), records},
  };
  for (const Case& test : cases) {
    for (const bool older : {false, true}) {
      SCOPED_TRACE(test.arguments.front() + (older ? " over an older output" : ""));
      std::remove(files.dir.file("out").c_str());
      if (older) write_file(files.dir.file("out"), "older\n");
      RunResult result = run_with_sync_failing(test.program, 1, test.arguments);
      EXPECT_TRUE(file_exists(mark));
      expect_failure(result, std::string(test.name) + ": out: Input/output error\n");
      EXPECT_EQ(file_exists(files.dir.file("out")), older);
      if (older) {
        EXPECT_EQ(read_file(files.dir.file("out")), "older\n");
      }
      EXPECT_EQ(names_in(files.dir.path()),
                older ? files.names_with({"failed", "out"}) : files.names_with({"failed"}));
      // The folder's: the run ends as it would have.
      result = run_with_sync_failing(test.program, 2, test.arguments);
      EXPECT_TRUE(file_exists(mark));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(read_file(files.dir.file("out")), test.expected);
      // No third.
      result = run_with_sync_failing(test.program, 3, test.arguments);
      EXPECT_FALSE(file_exists(mark));
      EXPECT_EQ(result.exit_code, 0);
    }
  }
  std::remove(files.dir.file("out").c_str());
  std::remove(mark.c_str());
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({}));
  // Standard output on a file (col2rec's -, /dev/stdout) is written out too,
  // once; a device or a pipe not at all.
  RunOptions to_file;
  to_file.output_path = files.dir.file("console");
  RunResult result =
      run_with_sync_failing(COL2REC_FAULT_SEAM_PATH, 1, col2rec_arguments("in.txt", "-"), to_file);
  EXPECT_TRUE(file_exists(mark));
  EXPECT_EQ(result.exit_code, 1);
  result = run_with_sync_failing(REC2COL_FAULT_SEAM_PATH, 2, {"g.bin", "/dev/stdout"}, to_file);
  EXPECT_FALSE(file_exists(mark));
  EXPECT_EQ(result.exit_code, 0);
  result = run_with_sync_failing(REC2COL_FAULT_SEAM_PATH, 1, {"g.bin", "/dev/null"});
  EXPECT_FALSE(file_exists(mark));
  EXPECT_EQ(result.exit_code, 0);
  result = run_with_sync_failing(COL2REC_FAULT_SEAM_PATH, 1, col2rec_arguments("in.txt", "-"));
  EXPECT_FALSE(file_exists(mark));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, records);
}

// INPUT - on the output's own file: told by the file standard input is open
// on, so that `- f < f` and `- - < f >> f` lose nothing, as the named form.
TEST(CommandOutput, StandardInputIsNeverTheOutput) {
  Files files;
  write_file(files.dir.file("scan.txt"), "0 1\n0.5 2\n");
  const std::string record_file = read_file(files.dir.file("g.bin"));
  struct Case {
    const char* setting;  // the shell's redirections
    const char* program;
    std::vector<std::string> arguments;
    const char* input;  // the file standard input is on, which must stay as it was
    const char* err;
  };
  const std::vector<std::string> measured = {"-p", "1", "-n", "1", "-k", "1", "--measured"};
  const Case cases[] = {
      {"exec < g.bin",
       REC2COL_PATH,
       {"-", "g.bin"},
       "g.bin",
       "rec2col: g.bin: is the input file itself; choose another output\n"},
      {"exec < g.bin",
       REC2COL_PATH,
       {"--summary", "-", "g.bin"},
       "g.bin",
       "rec2col: g.bin: is the input file itself; choose another output\n"},
      {"exec < g.bin",
       REC2COL_PATH,
       {"--json", "--summary", "-", "g.bin"},
       "g.bin",
       "rec2col: g.bin: is the input file itself; choose another output\n"},
      // A link to it is the file itself.
      {"ln -s g.bin link.bin; exec < g.bin",
       REC2COL_PATH,
       {"-", "link.bin"},
       "g.bin",
       "rec2col: link.bin: is the input file itself; choose another output\n"},
      {"exec < g.bin >> g.bin",
       REC2COL_PATH,
       {"--summary", "-", "-"},
       "g.bin",
       "rec2col: standard output: is the input file itself; choose another output\n"},
      {"exec < g.bin >> g.bin",
       REC2COL_PATH,
       {"-"},
       "g.bin",
       "rec2col: standard output: is the input file itself; choose another output\n"},
      {"exec < in.txt", COL2REC_PATH, col2rec_arguments("-", "in.txt"), "in.txt",
       "col2rec: in.txt: is the input file itself; choose another output\n"},
      {"exec < in.txt >> in.txt", COL2REC_PATH, col2rec_arguments("-", "-"), "in.txt",
       "col2rec: standard output: is the input file itself; choose another output\n"},
      {"exec < scan.txt", COL2REC_PATH, with_operands(measured, "-", "scan.txt"), "scan.txt",
       "col2rec: scan.txt: is the input file itself; choose another output\n"},
      {"exec < scan.txt >> scan.txt", COL2REC_PATH, with_operands(measured, "-", "-"), "scan.txt",
       "col2rec: standard output: is the input file itself; choose another output\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.setting) + " " + test.program);
    const std::string before = read_file(files.dir.file(test.input));
    const RunResult result = run_after(test.setting, test.program, files.dir, test.arguments);
    EXPECT_EQ(result.err, test.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(files.dir.file(test.input)), before);
    std::remove(files.dir.file("link.bin").c_str());
  }
  EXPECT_EQ(read_file(files.dir.file("g.bin")), record_file);
  // Standard input on another file, or on a pipe, is no refusal.
  const RunResult other =
      run_after("cp g.bin copy.bin; exec < copy.bin", REC2COL_PATH, files.dir, {"-", "g.bin"});
  EXPECT_EQ(other.err, "");
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(read_file(files.dir.file("g.bin")), files.columns);
  write_file(files.dir.file("g.bin"), record_file);
  std::remove(files.dir.file("copy.bin").c_str());
}

TEST(CommandOutput, StandardOutputMustBeAbleToTakeTheOutput) {
  Files files;
  const std::string record_file = read_file(files.dir.file("g.bin"));
  // Appended to the input itself, the output would feed on itself.
  RunResult result = run_after("exec >> g.bin", REC2COL_PATH, files.dir, {"g.bin"});
  EXPECT_EQ(result.err,
            "rec2col: standard output: is the input file itself; choose another output\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(files.dir.file("g.bin")), record_file);
  result = run_after("exec >> in.txt", COL2REC_PATH, files.dir, col2rec_arguments("in.txt", "-"));
  EXPECT_EQ(result.err,
            "col2rec: standard output: is the input file itself; choose another output\n");
  EXPECT_EQ(read_file(files.dir.file("in.txt")), kRows);

  // Closed, it would lose the output in silence.
  RunOptions closed;
  closed.closed_descriptors = {1};
  expect_failure(run_program(REC2COL_PATH, files.dir, {"g.bin"}, closed),
                 "rec2col: standard output: Bad file descriptor\n");
  expect_failure(run_program(REC2COL_PATH, files.dir, {"g.bin", "-"}, closed),
                 "rec2col: standard output: Bad file descriptor\n");
  expect_failure(run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt", "-"), closed),
                 "col2rec: standard output: Bad file descriptor\n");

  // col2rec's - is standard output, as a file takes it; never a terminal.
  RunOptions to_file;
  to_file.output_path = files.dir.file("console.bin");
  to_file.input = kRows;
  result = run_program(COL2REC_PATH, files.dir, col2rec_arguments("-", "-"), to_file);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(files.dir.file("console.bin")), record_file);
  result =
      run_after("exec >> console.bin", COL2REC_PATH, files.dir, col2rec_arguments("in.txt", "-"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(files.dir.file("console.bin")), record_file + record_file);
  const test_support::PseudoTerminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  RunOptions to_terminal;
  to_terminal.output_path = terminal.name();
  result = run_program(COL2REC_PATH, files.dir, col2rec_arguments("in.txt", "-"), to_terminal);
  EXPECT_EQ(result.err,
            "col2rec: standard output: is a terminal, and a record file is binary: redirect it to "
            "a file or a pipe\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(names_in(files.dir.path()), files.names_with({"console.bin"}));
}

// Every signal that ends a process by default and can be caught removes
// the part of the new output, then ends the run by that same signal, so
// that the shell sees how it ended; the older output stays.
TEST(CommandOutput, EveryEndingSignalRemovesThePart) {
  TempDir dir;
  const std::vector<TrajectoryPoint> points(1000000, TrajectoryPoint{0.5, 1.5, -0.25, 1.0});
  write_file(dir.file("long.bin"),
             test_support::trajectory_file(3.3, 999999, 1, 97.8, 2.6, points));
  for (const int signal_number : {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGRTMIN, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    // A part left by an earlier signal that failed the check is removed, so
    // that the wait for this run's part does not take it for its own.
    for (const std::string& name : names_in(dir.path())) {
      if (name.find(".part") != std::string::npos) std::remove(dir.file(name).c_str());
    }
    write_file(dir.file("out.txt"), "older\n");
    RunOptions options = in_folder(dir.path());
    options.arguments = {"long.bin", "out.txt"};
    RunningProgram program(REC2COL_PATH, options);
    test_support::expect_signal_removes_the_part(program, signal_number, dir.path(), "out.txt",
                                                 "older\n", {".", "..", "long.bin", "out.txt"});
  }
}

// A file size limit raises SIGXFSZ in the writing thread itself: the part
// goes all the same.
TEST(CommandOutput, AFileSizeLimitRemovesThePart) {
  Files files;
  write_file(files.dir.file("out"), "older\n");
  std::string rows;
  for (int i = 0; i <= 400; ++i) rows += std::to_string(i * 0.5) + " 1 0\n";
  write_file(files.dir.file("long.txt"), rows);
  write_file(files.dir.file("long.bin"),
             bfield_file(1, 200, 2, std::vector<BFieldPoint>(401, BFieldPoint{0.5, 0.25})));
  const struct {
    const char* program;
    std::vector<std::string> arguments;
  } runs[] = {{REC2COL_PATH, {"long.bin", "out"}},
              {COL2REC_PATH, {"-p", "1", "-n", "200", "-k", "2", "long.txt", "out"}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.program);
    const RunResult result = run_after("ulimit -f 2", run.program, files.dir, run.arguments);
    EXPECT_EQ(result.signal, SIGXFSZ);
    EXPECT_EQ(read_file(files.dir.file("out")), "older\n");
    EXPECT_EQ(names_in(files.dir.path()), files.names_with({"out", "long.txt", "long.bin"}));
  }
}

}  // namespace
