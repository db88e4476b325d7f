// An interrupt or a termination request during real work: while each program
// waits at each of its questions, and while rec2col writes a large file. The
// run prints its message line, ends with exit status 1, leaves its files cut
// and closed where it stood, touches no other file and does not hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"

namespace {

struct SignalKind {
  int number;
  const char* message;
};
const SignalKind kSignals[] = {{SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"}};

RunResult signal_and_finish(RunningProgram& program, int signal_number) {
  program.send_signal(signal_number);
  return finish_at_its_end(program);
}

void expect_signal_end(const RunResult& result, const SignalKind& kind,
                       const std::string& console) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, kind.message);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, console);
}

// One question of a dialogue: the answers given before it, and the console
// up to its prompt.
struct Question {
  const char* what;
  std::string answers_before;
  std::string console;
};

// Files by name, with their bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// For each signal at each question: the program runs in a folder of these
// files, answered up to the question, and the signal comes there. The run
// ends as the signal ends it and leaves every file, and the folder's names,
// as they were.
void expect_signal_at_each_question(const char* program, const std::vector<Question>& questions,
                                    const Files& files) {
  for (const SignalKind& kind : kSignals) {
    for (const Question& question : questions) {
      SCOPED_TRACE(std::string(kind.message) + " at " + question.what);
      TempDir dir;
      for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
      const std::set<std::string> names = names_in(dir.path());
      RunningProgram running(program, in_folder(dir.path()));
      running.write_input(question.answers_before);
      ASSERT_TRUE(running.wait_for_output(question.console));
      expect_signal_end(signal_and_finish(running, kind.number), kind, question.console);
      for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
      EXPECT_EQ(names_in(dir.path()), names);
    }
  }
}

const std::string kCol2recOldOutput = "an older b-field file that must stay as it is\n";
const std::string kCol2recText = "# z B phi\n0 0.5 0\n1 0.25 0.125\n2 -0.5 1\n";

// The output file is opened before the number questions and never written
// before the rows are read: its old content stays.
TEST(Signals, Col2recAtEachQuestion) {
  using namespace test_support::col2rec_console;
  const std::string names_asked = kBanner + kAskInput + kAskOutput;
  const std::vector<Question> questions = {
      {"input file name", "", kBanner + kAskInput},
      {"output file name", "field.txt\n", names_asked},
      {"magnet period", "field.txt\nfield.bin\n", names_asked + kAskPeriod},
      {"number of periods", "field.txt\nfield.bin\n3.3\n", names_asked + kAskPeriod + kAskPeriods},
      {"points per period", "field.txt\nfield.bin\n3.3\n1\n", kAllQuestions},
  };
  expect_signal_at_each_question(COL2REC_PATH, questions,
                                 {{"field.txt", kCol2recText}, {"field.bin", kCol2recOldOutput}});
}

// An output file that did not exist is created by its open, and stays empty.
TEST(Signals, Col2recNewOutputFileStaysEmpty) {
  for (const SignalKind& kind : kSignals) {
    SCOPED_TRACE(kind.message);
    TempDir dir;
    write_file(dir.file("field.txt"), kCol2recText);
    RunningProgram program(COL2REC_PATH, in_folder(dir.path()));
    program.write_input("field.txt\nnew.bin\n");
    ASSERT_TRUE(program.wait_for_output(test_support::col2rec_console::kAskPeriod));
    const RunResult result = signal_and_finish(program, kind.number);
    EXPECT_EQ(result.err, kind.message);
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_TRUE(test_support::file_exists(dir.file("new.bin")));
    EXPECT_EQ(read_file(dir.file("new.bin")), "");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "field.txt", "new.bin"}));
  }
}

// A FIFO whose writer keeps it open and sends nothing: the read of the text
// waits, and the signal still ends the run.
TEST(Signals, Col2recWaitingForTextFromAFifo) {
  for (const SignalKind& kind : kSignals) {
    SCOPED_TRACE(kind.message);
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0666), 0);
    const int writer = open(dir.file("pipe").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    write_file(dir.file("field.bin"), kCol2recOldOutput);
    RunOptions options;
    options.working_directory = dir.path();
    options.timeout_seconds = 15;
    RunningProgram program(COL2REC_PATH, options);
    program.write_input("pipe\nfield.bin\n3.3\n1\n");
    ASSERT_TRUE(program.wait_for_output(test_support::col2rec_console::kAskPoints));
    program.write_input("2\n");
    usleep(100000);  // the run is now waiting for the first line of the text
    const RunResult result = signal_and_finish(program, kind.number);
    close(writer);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, kind.message);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("field.bin")), kCol2recOldOutput);
  }
}

// Points that repeat every 64: ampl in quarters from -8, phserr in eighths.
std::vector<BFieldPoint> repeating_points(int count) {
  std::vector<BFieldPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({0.25 * (i % 64) - 8.0, 0.125 * (i % 8)});
  return points;
}

std::string bfield_records(double period, int nper, int npts, int count) {
  return bfield_file(period, nper, npts, -8.0, repeating_points(count));
}

TEST(Signals, Rec2colAtEachQuestion) {
  using namespace test_support::rec2col_console;
  const std::string start = kBanner + kFileTypeQuestion;
  const std::vector<Question> questions = {
      {"file type", "", start},
      {"input file name", "1\n", start + kInputQuestion},
      {"output file name", "1\nfield.bin\n", start + kInputQuestion + kOutputQuestion},
  };
  const Files files = {{"field.bin", bfield_records(3.3, 2, 4, 9)},
                       {"columns.txt", "older columns\n"}};
  expect_signal_at_each_question(REC2COL_PATH, questions, files);
}

// The whole text file of the 5000-point b-field file above (period 3.3,
// 4999 periods of 1 point).
std::string large_columns() {
  return test_support::kBFieldComments + " # period=  3.29999995  nper= 4999  npts= 1\n" +
         test_support::bfield_rows(3.3, 1, repeating_points(5000));
}

// Whether the file no longer starts with the old content's first byte: the
// first buffer of the new text has been written out.
bool writing_started(const std::string& path, char old_first) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const int c = std::fgetc(file);
  std::fclose(file);
  return c != EOF && c != old_first;
}

// LeakSanitizer's check at the end of a sanitized run stops the program's
// threads by ptrace, and a stop sent from outside meanwhile can hang both.
// The programs that a test stops and continues skip that check while this
// lives (every other run keeps it); in other builds it changes nothing.
class NoLeakCheckAtExit {
 public:
  NoLeakCheckAtExit() {
    const char* options = std::getenv("ASAN_OPTIONS");
    had_options_ = options != nullptr;
    if (had_options_) options_ = options;
    const std::string changed = options_ + (options_.empty() ? "" : ":") + "detect_leaks=0";
    setenv("ASAN_OPTIONS", changed.c_str(), 1);
  }
  ~NoLeakCheckAtExit() {
    if (had_options_) {
      setenv("ASAN_OPTIONS", options_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  NoLeakCheckAtExit(const NoLeakCheckAtExit&) = delete;
  NoLeakCheckAtExit& operator=(const NoLeakCheckAtExit&) = delete;

 private:
  bool had_options_ = false;
  std::string options_;
};

// Sends the signal once the program has begun to write the file. The program
// runs in short slices between stops, so that however quick its rows are, the
// signal is mostly sent while it stands stopped inside the writing and lands
// there; a run that ends within a slice gets no signal.
void signal_once_writing(RunningProgram& program, const std::string& path, char old_first,
                         int signal_number, useconds_t run_slice) {
  for (int slices = 0; slices < 100000 && !program.has_ended(); ++slices) {
    program.send_signal(SIGSTOP);
    usleep(2000);
    const bool started = writing_started(path, old_first);
    if (started) program.send_signal(signal_number);
    program.send_signal(SIGCONT);
    if (started) return;
    usleep(run_slice);
  }
}

// The signal lands while the rows are written, or, if the run is quicker,
// after them. Either way the file is a whole-line start of the text, and an
// older, longer file has lost its tail; one landing in the middle is needed.
TEST(Signals, Rec2colWhileWritingALargeFile) {
  const NoLeakCheckAtExit stopped_runs;
  const std::string expected = large_columns();
  const std::string records = bfield_records(3.3, 4999, 1, 5000);
  for (const SignalKind& kind : kSignals) {
    SCOPED_TRACE(kind.message);
    int landings_mid_write = 0;
    // Attempts until one lands mid-write: a loaded machine oversleeps the short slices, and
    // the whole write then often fits in one of them.
    for (int attempt = 0; attempt < 120 && landings_mid_write == 0; ++attempt) {
      TempDir dir;
      write_file(dir.file("field.bin"), records);
      const std::string old_text(expected.size() + 1000, 'x');
      write_file(dir.file("columns.txt"), old_text);
      RunningProgram program(REC2COL_PATH, in_folder(dir.path()));
      program.write_input("1\nfield.bin\n");
      ASSERT_TRUE(program.wait_for_output(test_support::rec2col_console::kOutputQuestion));
      program.write_input("columns.txt\n");
      // Slices of another length each time: a machine whose timing makes one
      // length miss the writing meets another.
      const auto run_slice = static_cast<useconds_t>(20 + 60 * (attempt % 5));
      signal_once_writing(program, dir.file("columns.txt"), 'x', kind.number, run_slice);
      const RunResult result = finish_at_its_end(program);
      ASSERT_FALSE(result.timed_out);
      const std::string written = read_file(dir.file("columns.txt"));
      ASSERT_LE(written.size(), expected.size());
      EXPECT_EQ(written, expected.substr(0, written.size()));
      if (result.exit_code == 0) {
        EXPECT_EQ(written, expected);  // it ended before the signal came
        continue;
      }
      EXPECT_EQ(result.err, kind.message);
      EXPECT_EQ(result.exit_code, 1);
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.back(), '\n') << "cut inside a row";
      if (written.size() < expected.size()) ++landings_mid_write;
      EXPECT_EQ(names_in(dir.path()),
                (std::set<std::string>{".", "..", "field.bin", "columns.txt"}));
    }
    EXPECT_GT(landings_mid_write, 0);
  }
}

// A terminal that nobody reads takes no more output once its buffer is
// full, and the write of the rows waits inside a statement. The signal's end
// of the run does not wait for it for ever: the message comes, and the run
// ends with exit status 1 (the waiting statement's file cannot be cut).
TEST(Signals, Rec2colWritingToATerminalThatNobodyReads) {
  const std::string records = bfield_records(3.3, 4999, 1, 5000);
  struct Run {
    std::unique_ptr<test_support::PseudoTerminal> terminal;
    std::unique_ptr<RunningProgram> program;
  };
  TempDir dir;
  write_file(dir.file("field.bin"), records);
  RunOptions options;
  options.working_directory = dir.path();
  options.timeout_seconds = 15;
  Run runs[2];
  for (Run& run : runs) {
    run.terminal = std::make_unique<test_support::PseudoTerminal>();
    ASSERT_FALSE(run.terminal->name().empty());
    run.program = std::make_unique<RunningProgram>(REC2COL_PATH, options);
    run.program->write_input("1\nfield.bin\n" + run.terminal->name() + "\n");
  }
  usleep(300000);  // long enough to fill the terminal's buffer
  for (std::size_t i = 0; i < 2; ++i) runs[i].program->send_signal(kSignals[i].number);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kSignals[i].message);
    const RunResult result = finish_at_its_end(*runs[i].program);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, kSignals[i].message);
    EXPECT_EQ(result.exit_code, 1);
    runs[i].terminal.reset();
  }
}

}  // namespace

namespace {

const std::string kRecordWriter = std::string(TEST_PROGRAM_DIR) + "/record_writer";
// The data record of this many points is one statement of 48 MB: long
// enough to send a signal into.
constexpr int kLongRecordPoints = 3000000;

// The file record_writer makes: point i holds 0.5 and 0.25. While the data
// record is unfinished its leading marker holds -1.
std::string long_bfield_file_start(std::size_t size) {
  std::string bytes = test_support::bfield_header_record(3.3, 1, kLongRecordPoints - 1, 0.5);
  bytes += le_int32(-1);
  const std::string point = le_double(0.5) + le_double(0.25);
  while (bytes.size() < size) bytes += point;
  return bytes.substr(0, size);
}

std::size_t size_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

}  // namespace

// A signal that comes during the last long statement of a run (the data
// record, then only the closes) is served: its message, the file cut where
// the writing stood, exit status 1; never a normal end after it.
TEST(Signals, DuringTheLastLongStatement) {
  const std::size_t complete_size = 32 + 8 + 16 * static_cast<std::size_t>(kLongRecordPoints);
  for (const SignalKind& kind : kSignals) {
    SCOPED_TRACE(kind.message);
    bool landed_mid_statement = false;
    for (int attempt = 0; attempt < 3 && !landed_mid_statement; ++attempt) {
      TempDir dir;
      const std::string path = dir.file("field.bin");
      RunOptions options;
      options.arguments = {path, std::to_string(kLongRecordPoints), "unhandled"};
      RunningProgram program(kRecordWriter, options);
      while (size_of(path) == 0 && !program.has_ended()) usleep(200);
      program.send_signal(kind.number);
      landed_mid_statement = size_of(path) < complete_size;
      const RunResult result = program.finish();
      if (!landed_mid_statement) continue;  // the run was quicker than the signal
      EXPECT_EQ(result.err, kind.message);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      const std::string written = read_file(path);
      EXPECT_LT(written.size(), complete_size);
      EXPECT_TRUE(written == long_bfield_file_start(written.size()))
          << "the file is not a start of the run's file";
    }
    EXPECT_TRUE(landed_mid_statement);
  }
}

// A statement slowed down (a slow disk; here the whole process is stopped
// for 49 ms of every 50) still ends at the signal within an item: the older,
// longer file is cut where the writing stood and loses its tail.
TEST(Signals, SlowStatementIsCutWhereItStands) {
  const NoLeakCheckAtExit stopped_runs;
  TempDir dir;
  const std::string path = dir.file("field.bin");
  write_file(path, std::string(60000000, '\xee'));
  RunOptions options;
  options.arguments = {path, std::to_string(kLongRecordPoints), "unhandled"};
  options.timeout_seconds = 30;
  RunningProgram program(kRecordWriter, options);
  bool signalled = false;
  while (!program.has_ended()) {
    if (!signalled) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      signalled = file != nullptr && std::fgetc(file) == 0x18;  // the new header record's marker
      if (file != nullptr) std::fclose(file);
      if (signalled) program.send_signal(SIGINT);
    }
    program.send_signal(SIGSTOP);
    usleep(49000);
    program.send_signal(SIGCONT);
    usleep(1000);
  }
  const RunResult result = program.finish();
  ASSERT_TRUE(signalled);
  EXPECT_EQ(result.err, "Interrupt\n");
  EXPECT_EQ(result.exit_code, 1);
  const std::string written = read_file(path);
  EXPECT_LT(written.size(), 32 + 8 + 16 * static_cast<std::size_t>(kLongRecordPoints));
  EXPECT_TRUE(written == long_bfield_file_start(written.size())) << "the old tail is still there";
}

// A statement that never gives way (a console write to a terminal nobody
// reads) keeps the streams; after the wait the run ends, and a written file
// is cut where its descriptor stands: the older, longer file loses its tail.
TEST(Signals, StuckStatementCutsFilesThroughTheirDescriptors) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  write_file(path, std::string(100000, 'x'));
  const test_support::PseudoTerminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  RunOptions options;
  options.output_path = terminal.name();
  options.timeout_seconds = 15;
  options.arguments = {"open:60:unknown::" + path, "write:60:" + std::string(10000, 'y'),
                       "say:100000"};
  RunningProgram program(std::string(TEST_PROGRAM_DIR) + "/unit_probe", options);
  usleep(300000);  // long enough to fill the terminal's buffer
  program.send_signal(SIGTERM);
  const RunResult result = finish_at_its_end(program);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "Killed\n");
  EXPECT_EQ(result.exit_code, 1);
  const std::string written = read_file(path);
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), 10000u);
  EXPECT_EQ(written, std::string(written.size(), 'y'));
}
