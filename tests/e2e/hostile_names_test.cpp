// File names and files that are not what a plain conversion expects: names
// of 80 characters, with leading blanks, tabs or bytes that are not ASCII; a
// directory, a FIFO or a terminal where a file should be; a file deleted
// between the questions. Each gives the retry path, a clear report or the
// conversion itself, never a crash or a run that waits for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Three points, period 2, 1 period of 2 points; every value exact.
const std::string kText = "# hostile names\n0 0.5 -0.25\n1 -0.75 0.125\n2 0.25 3\n";
const std::string kRecords =
    bfield_file(2.0, 1, 2, -0.75, {{0.5, -0.25}, {-0.75, 0.125}, {0.25, 3.0}});
const std::string kNumbers = "2\n1\n2\n";

namespace col2rec = test_support::col2rec_console;
namespace rec2col = test_support::rec2col_console;
const std::string kCol2recBanner = col2rec::kBanner;
const std::string kCol2recInput = col2rec::kAskInput;
const std::string kCol2recOutput = col2rec::kAskOutput;
const std::string kCol2recNumbers =
    col2rec::kAskPeriod + col2rec::kAskPeriods + col2rec::kAskPoints;
const std::string kCol2recQuestions = col2rec::kAllQuestions;
const std::string kRec2colStart = rec2col::kBanner + rec2col::kFileTypeQuestion;
const std::string kRec2colInput = rec2col::kInputQuestion;
const std::string kRec2colOutput = rec2col::kOutputQuestion;

RunResult run_in(const char* program, const TempDir& dir, const std::string& answers,
                 double timeout_seconds = 20) {
  RunOptions options;
  options.input = answers;
  options.working_directory = dir.path();
  options.timeout_seconds = timeout_seconds;
  return test_support::run(program, options);
}

struct NameCase {
  const char* what;
  std::string typed;    // as the answer line holds it
  std::string on_disk;  // the file it must name
};

// Each name serves as col2rec's input and output and as rec2col's input; the
// names the runs write are the typed ones without their trailing blanks.
TEST(HostileNames, NamesAreTakenAsTyped) {
  const std::vector<NameCase> cases = {
      {"80 characters", std::string(76, 'n') + ".txt", std::string(76, 'n') + ".txt"},
      {"leading blanks", "   lead.txt", "   lead.txt"},
      {"tabs", "\ttab\tbed.txt", "\ttab\tbed.txt"},
      {"bytes that are not ASCII", "f\xc3\xa9ld\xff\x80\x01.txt", "f\xc3\xa9ld\xff\x80\x01.txt"},
      {"80 characters and trailing blanks", std::string(80, 'm') + "    ", std::string(80, 'm')},
  };
  ASSERT_EQ(cases[0].on_disk.size(), 80u);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file(c.on_disk), kText);
    RunResult result = run_in(COL2REC_PATH, dir, c.typed + "\n" + c.typed + ".bin\n" + kNumbers);
    expect_normal_end(result, kCol2recQuestions + kWorking + kDone);
    // The typed name's trailing blanks stood before ".bin": they stay.
    EXPECT_EQ(read_file(dir.file(c.typed + ".bin")), kRecords);

    write_file(dir.file(c.on_disk), kRecords);
    result = run_in(REC2COL_PATH, dir, "1\n" + c.typed + "\n" + c.typed + "\n");
    expect_normal_end(result, kRec2colStart + kRec2colInput + kRec2colOutput + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file(c.on_disk)).substr(0, 53),
              " # Columns: z(cm), ampl(tesla), phserr, total(tesla)\n");
  }
}

// A leading blank is part of the name: " lead.txt" is not "lead.txt".
TEST(HostileNames, LeadingBlankNamesAnotherFile) {
  TempDir dir;
  write_file(dir.file("lead.txt"), kText);
  RunResult result = run_in(COL2REC_PATH, dir, " lead.txt\nlead.txt\nout.bin\n" + kNumbers);
  expect_normal_end(result, kCol2recBanner + kCol2recInput + kRetry + kCol2recInput +
                                kCol2recOutput + kCol2recNumbers + kWorking + kDone);
  EXPECT_EQ(read_file(dir.file("out.bin")), kRecords);
}

// No file name holds a null byte: the system would take the bytes before it
// as the name, another file than the one typed.
TEST(HostileNames, NullByteInANameGivesTheRetryPath) {
  TempDir dir;
  write_file(dir.file("in"), kText);
  write_file(dir.file("records"), kRecords);
  const std::string nul(1, '\0');
  RunResult result =
      run_in(COL2REC_PATH, dir, "in" + nul + ".txt\nin\nout" + nul + ".bin\nout.bin\n" + kNumbers);
  expect_normal_end(result, kCol2recBanner + kCol2recInput + kRetry + kCol2recInput +
                                kCol2recOutput + kRetry + kCol2recOutput + kCol2recNumbers +
                                kWorking + kDone);
  EXPECT_EQ(read_file(dir.file("out.bin")), kRecords);
  EXPECT_FALSE(test_support::file_exists(dir.file("out")));

  result =
      run_in(REC2COL_PATH, dir, "1\nrecords" + nul + "x\nrecords\ncol" + nul + ".txt\ncol.txt\n");
  expect_normal_end(result, kRec2colStart + kRec2colInput + kRetry + kRec2colInput +
                                kRec2colOutput + kRetry + kRec2colOutput + kWorking + kDone);
  EXPECT_FALSE(test_support::file_exists(dir.file("col")));
  EXPECT_TRUE(test_support::file_exists(dir.file("col.txt")));
}

// Files the user may not read or write, and a folder that does not exist:
// the open fails and the question comes again. Root ignores file modes, so
// the programs run as an unprivileged user.
TEST(HostileNames, UnusableFilesGiveTheRetryPath) {
  if (!test_support::running_as_root()) GTEST_SKIP() << "needs root to become an unprivileged user";
  TempDir dir;
  write_file(dir.file("secret.txt"), kText);
  ASSERT_EQ(chmod(dir.file("secret.txt").c_str(), 0000), 0);
  write_file(dir.file("in.txt"), kText);
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
  RunOptions options;
  options.working_directory = dir.path();
  options.as_unprivileged_user = true;
  options.input = "secret.txt\nin.txt\nlocked/out.bin\nmissing/out.bin\nout.bin\n" + kNumbers;
  const RunResult result = test_support::run(COL2REC_PATH, options);
  expect_normal_end(result, kCol2recBanner + kCol2recInput + kRetry + kCol2recInput +
                                kCol2recOutput + kRetry + kCol2recOutput + kRetry + kCol2recOutput +
                                kCol2recNumbers + kWorking + kDone);
  EXPECT_EQ(read_file(dir.file("out.bin")), kRecords);
}

TEST(HostileNames, DirectoryGivesTheRetryPath) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  write_file(dir.file("in.txt"), kText);
  write_file(dir.file("in.bin"), kRecords);

  RunResult result = run_in(COL2REC_PATH, dir, "folder\nin.txt\nfolder\nout.bin\n" + kNumbers);
  expect_normal_end(result, kCol2recBanner + kCol2recInput + kRetry + kCol2recInput +
                                kCol2recOutput + kRetry + kCol2recOutput + kCol2recNumbers +
                                kWorking + kDone);
  EXPECT_EQ(read_file(dir.file("out.bin")), kRecords);

  result = run_in(REC2COL_PATH, dir, "1\nfolder\nin.bin\nfolder\nout.txt\n");
  expect_normal_end(result, kRec2colStart + kRec2colInput + kRetry + kRec2colInput +
                                kRec2colOutput + kRetry + kRec2colOutput + kWorking + kDone);
  struct stat info;
  ASSERT_EQ(stat(dir.file("folder").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A FIFO cannot be positioned, which both programs need of their input; with
// no writer at all its reading meets the end at once.
TEST(HostileNames, FifoAsInputDoesNotWait) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0666), 0);
  write_file(dir.file("out.bin"), "old");

  RunResult result = run_in(COL2REC_PATH, dir, "pipe\nout.bin\n" + kNumbers, 10);
  expect_normal_end(result, kCol2recQuestions + kWorking + col2rec::wrong_format("   3", " 1.000"));
  EXPECT_EQ(read_file(dir.file("out.bin")), "old");

  result = run_in(REC2COL_PATH, dir, "1\npipe\nout.txt\n", 10);
  expect_report(result,
                "start: end of file\napparent state: unit 50 named pipe\n"
                "lately reading sequential unformatted external IO\n");
}

// A writer that has put the whole text in and gone: the lines are read, and
// the step back after the comment lines cannot be made on a FIFO.
TEST(HostileNames, FifoWithTextAsInputEndsWithAReport) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0666), 0);
  // Both ends at once, so that the text waits in the FIFO for the reader.
  const int writer = open(dir.file("pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  RunOptions options;
  options.working_directory = dir.path();
  options.timeout_seconds = 10;
  RunningProgram program(COL2REC_PATH, options);
  program.write_input("pipe\nout.bin\n2\n");
  ASSERT_TRUE(program.wait_for_output(col2rec::kAskPeriods));
  close(writer);  // the program holds the reading end now
  program.write_input("1\n2\n");
  const RunResult result = program.finish();
  expect_report(result,
                "backspace: can't backspace file\napparent state: unit 50 named pipe\n"
                "lately reading sequential formatted external IO\n");
}

// As output a FIFO is opened for reading only, the one open that neither
// waits for a reader nor makes the program its own reader; its first write
// is refused with a report.
TEST(HostileNames, FifoAsOutputEndsWithAReport) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0666), 0);
  write_file(dir.file("in.txt"), kText);
  write_file(dir.file("in.bin"), kRecords);

  RunResult result = run_in(COL2REC_PATH, dir, "in.txt\npipe\n" + kNumbers, 10);
  expect_report(result,
                "write start: can't write file\napparent state: unit 60 named pipe\n"
                "last format: list io\nlately writing sequential unformatted external IO\n");

  result = run_in(REC2COL_PATH, dir, "1\nin.bin\npipe\n", 10);
  expect_report(result,
                "list output start: can't write file\napparent state: unit 60 named pipe\n"
                "last format: list io\nlately writing sequential formatted external IO\n");
}

TEST(HostileNames, TerminalAsFile) {
  test_support::PseudoTerminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  TempDir dir;
  write_file(dir.file("in.txt"), kText);
  write_file(dir.file("in.bin"), kRecords);

  // A record file must be positionable; the list reads of the rows came last.
  RunResult result = run_in(COL2REC_PATH, dir, "in.txt\n" + terminal.name() + "\n" + kNumbers);
  expect_report(
      result, "sue: unformatted io not allowed\napparent state: unit 60 named " + terminal.name() +
                  "\nlast format: list io\nlately reading sequential unformatted external IO\n");
  EXPECT_EQ(result.out, kCol2recQuestions + kWorking);

  result = run_in(REC2COL_PATH, dir, "1\n" + terminal.name() + "\n");
  expect_report(result, "sue: unformatted io not allowed\napparent state: unit 50 named " +
                            terminal.name() +
                            "\nlately reading sequential unformatted external IO\n");

  // A text file may be a terminal: the columns appear on it.
  result = run_in(REC2COL_PATH, dir, "1\nin.bin\n" + terminal.name() + "\n");
  expect_normal_end(result, kRec2colStart + kRec2colInput + kRec2colOutput + kWorking + kDone);
  const std::string shown = terminal.written();
  EXPECT_EQ(shown.substr(0, 54), " # Columns: z(cm), ampl(tesla), phserr, total(tesla)\r\n");
  EXPECT_NE(shown.find(" # period=  2.  nper= 1  npts= 2\r\n"), std::string::npos) << shown;
}

// Files that go away once opened: the open unit keeps the file it named.
TEST(HostileNames, FileDeletedBetweenTheQuestions) {
  TempDir dir;
  write_file(dir.file("in.txt"), kText);
  const RunOptions options = in_folder(dir.path());
  {
    RunningProgram program(COL2REC_PATH, options);
    program.write_input("in.txt\n");
    ASSERT_TRUE(program.wait_for_output(kCol2recOutput));
    ASSERT_EQ(unlink(dir.file("in.txt").c_str()), 0);
    program.write_input("out.bin\n" + kNumbers);
    expect_normal_end(program.finish(), kCol2recQuestions + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file("out.bin")), kRecords);
  }
  {
    // The output file is deleted after its open: the run writes the file it
    // opened and creates no other.
    write_file(dir.file("in.txt"), kText);
    RunningProgram program(COL2REC_PATH, options);
    program.write_input("in.txt\ngone.bin\n");
    ASSERT_TRUE(program.wait_for_output(col2rec::kAskPeriod));
    ASSERT_EQ(unlink(dir.file("gone.bin").c_str()), 0);
    program.write_input(kNumbers);
    expect_normal_end(program.finish(), kCol2recQuestions + kWorking + kDone);
    EXPECT_FALSE(test_support::file_exists(dir.file("gone.bin")));
  }
  {
    // rec2col has read and closed its input before it asks for the output.
    write_file(dir.file("in.bin"), kRecords);
    RunningProgram program(REC2COL_PATH, options);
    program.write_input("1\nin.bin\n");
    ASSERT_TRUE(program.wait_for_output(kRec2colOutput));
    ASSERT_EQ(unlink(dir.file("in.bin").c_str()), 0);
    program.write_input("out.txt\n");
    expect_normal_end(program.finish(),
                      kRec2colStart + kRec2colInput + kRec2colOutput + kWorking + kDone);
    EXPECT_EQ(read_file(dir.file("out.txt")).substr(0, 53),
              " # Columns: z(cm), ampl(tesla), phserr, total(tesla)\n");
  }
}

}  // namespace
