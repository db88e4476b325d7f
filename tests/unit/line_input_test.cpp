// Line reads into fixed-length fields, the at-end flag, and backspace over
// text lines and records.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "statement.h"
#include "support/files.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using test_support::open_named_unit;
using LineInput = test_support::TextFileUnit;

constexpr int kUnit = LineInput::kUnit;

// A line read into `length` positions that held `before`; returns the status
// and leaves the field in `field`.
// Errors and the end are both returned, or both fatal.
IoStatus read_into(std::string& field, std::size_t length, const std::string& before,
                   ErrorHandling handling = kErrorsReturned) {
  field = before;
  field.resize(length, '?');
  return read_line_field(kUnit, field.data(), static_cast<std::int32_t>(length), handling,
                         test_support::end_handling_for(handling));
}

// A whole line read into a wide field, trailing blanks removed.
std::string read_line(IoStatus* status = nullptr) {
  std::string field;
  IoStatus result = read_into(field, 300, "");
  if (status != nullptr) *status = result;
  return field.substr(0, field.find_last_not_of(' ') + 1);
}

// ---------------------------------------------------------------------------
// Line reads into 5 positions that held VWXYZ before each read.

struct LineRead {
  IoStatus status;
  std::string field;
};

struct LineCase {
  const char* name;
  std::string input;
  std::vector<LineRead> reads;
  bool at_end;  // the at-end flag after the reads
};

TEST_F(LineInput, ReadsIntoFivePositions) {
  const std::vector<LineCase> cases = {
      {"short line", "abc\n", {{0, "abc  "}, {-1, "VWXYZ"}}, true},
      {"long line", "abcdefgh\nxy\n", {{0, "abcde"}, {0, "xy   "}}, false},
      {"exact line", "abcde\nxy\n", {{0, "abcde"}, {0, "xy   "}}, false},
      {"empty line", "\nxy\n", {{0, "     "}, {0, "xy   "}}, false},
      {"tab", "a\tb\n", {{0, "a\tb  "}}, false},
      {"end inside the field", "abc", {{-1, "abcYZ"}}, true},
      {"end after the field", "abcdefgh", {{-1, "abcde"}}, true},
      {"end where the field is full", "abcde", {{-1, "abcde"}}, true},
      {"empty stream", "", {{-1, "VWXYZ"}}, true},
      {"CR LF lines",
       "ab\r\ncdefgh\r\n\r\n",
       {{0, "ab   "}, {0, "cdefg"}, {0, "     "}, {-1, "VWXYZ"}},
       true},
      {"CR LF after a full field", "abcde\r\nz\r\n", {{0, "abcde"}, {0, "z    "}}, false},
      {"CR LF at the last position", "abcd\r\nz\n", {{0, "abcd "}, {0, "z    "}}, false},
      {"carriage return within a line", "a\rb\n", {{0, "a\rb  "}}, false},
      {"carriage return at the end", "ab\r", {{-1, "ab\rYZ"}}, true},
      {"CR CR LF", "a\r\r\nz\n", {{0, "a\r   "}, {0, "z    "}}, false},
  };
  for (const LineCase& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(open_text(row.input), kSuccess);
    for (std::size_t i = 0; i < row.reads.size(); ++i) {
      std::string field;
      EXPECT_EQ(read_into(field, 5, "VWXYZ"), row.reads[i].status) << "read " << i;
      EXPECT_EQ(field, row.reads[i].field) << "read " << i;
    }
    EXPECT_EQ(unit_table[kUnit].at_end, row.at_end);
    EXPECT_FALSE(run_state.io_in_progress);
    (void)close_unit(kUnit, kErrorsReturned);
  }
}

TEST_F(LineInput, StatementStateWhileAndAfterReading) {
  ASSERT_EQ(open_text("abc\n"), kSuccess);
  run_state.last_layout_text = "something before";
  std::string field;
  ASSERT_EQ(read_into(field, 5, ""), kSuccess);
  EXPECT_EQ(run_state.current_unit, kUnit);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kReading, Access::kSequential,
                                                   Form::kFormatted, Medium::kExternal}));
  EXPECT_EQ(run_state.last_layout_text, nullptr);
  // A field of no positions takes a whole line.
  test_support::write_file(path(), "abc\nskipped\nthird\n");
  (void)close_unit(kUnit, kErrorsReturned);
  ASSERT_EQ(open_named_unit(kUnit, path(), "old"), kSuccess);
  ASSERT_EQ(read_into(field, 0, ""), kSuccess);
  EXPECT_EQ(read_line(), "skipped");
}

TEST_F(LineInput, AtEndFlagEndsLaterReadsUntilBackspace) {
  ASSERT_EQ(open_text("one\n"), kSuccess);
  EXPECT_EQ(read_line(), "one");
  std::string field;
  EXPECT_EQ(read_into(field, 5, "VWXYZ"), kEndOfFile);
  ASSERT_TRUE(unit_table[kUnit].at_end);
  // A line added later is not read while the flag is set.
  test_support::write_file(path(), "one\ntwo\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(read_into(field, 5, "VWXYZ"), kEndOfFile);
    EXPECT_EQ(field, "VWXYZ");
  }
  // Backspace after the end only clears the flag: reading goes on at the end.
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_FALSE(unit_table[kUnit].at_end);
  IoStatus status = -99;
  EXPECT_EQ(read_line(&status), "two");
  EXPECT_EQ(status, kSuccess);
}

TEST_F(LineInput, StartChecks) {
  std::string field;
  EXPECT_EQ(read_line_field(100, field.data(), 0, kErrorsReturned, kEndReturned),
            kIllegalUnitNumber);
  EXPECT_EQ(read_line_field(-1, field.data(), 0, kErrorsReturned, kEndReturned),
            kIllegalUnitNumber);
  EXPECT_EQ(read_line_field(kConsoleOutput, field.data(), 0, kErrorsReturned, kEndReturned),
            kCannotReadFile);

  ASSERT_EQ(open_text(test_support::record("abc\n"), "unformatted"), kSuccess);
  EXPECT_EQ(read_into(field, 5, "VWXYZ"), kFormattedIoNotAllowed);
  EXPECT_EQ(field, "VWXYZ");
  (void)close_unit(kUnit, kErrorsReturned);

  // A new file is opened for writing only; gone, it cannot be opened for reading.
  ASSERT_EQ(open_named_unit(kUnit, dir().file("new.txt"), "unknown"), kSuccess);
  ASSERT_EQ(unlink(dir().file("new.txt").c_str()), 0);
  EXPECT_EQ(read_into(field, 5, "VWXYZ"), kCannotReadFile);
  EXPECT_FALSE(run_state.io_in_progress);
}

// A stream that fails (not at its end) ends the read as end of file, but
// leaves the at-end flag clear.
// A read that fails is the system's error, never the end of the file: the
// unit is not at its end, and an unended line is not taken.
TEST_F(LineInput, StreamFailureIsAReadError) {
  ASSERT_EQ(open_text("abc\n"), kSuccess);
  ASSERT_NO_FATAL_FAILURE(make_reads_fail());
  const UnitState& slot = unit_table[kUnit];
  for (const EndHandling end_handling : {kEndReturned, EndHandling::kTakeUnendedLine}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string field = "VWXYZ";
      EXPECT_EQ(read_line_field(kUnit, field.data(), 5, kErrorsReturned, end_handling), EBADF);
      EXPECT_EQ(field, "VWXYZ");
      EXPECT_FALSE(slot.at_end);
      EXPECT_FALSE(run_state.io_in_progress);
    }
  }
}

TEST_F(LineInput, FailuresWithoutHandling) {
  ASSERT_EQ(open_text("abc"), kSuccess);
  const std::string state =
      "apparent state: unit 50 named " + path() +
      "\nlast format: \\(a\\)\nlately reading sequential formatted external IO\n";
  std::string field;
  EXPECT_EXIT(read_into(field, 5, "", kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^fmt: end of file\n" + state);
  (void)close_unit(kUnit, kErrorsReturned);

  // The end met while the rest of the line is passed over is returned.
  ASSERT_EQ(open_text("abcdefgh"), kSuccess);
  EXPECT_EQ(read_into(field, 5, "", kErrorsFatal), kEndOfFile);
  EXPECT_EQ(field, "abcde");
  EXPECT_EXIT(read_into(field, 5, "", kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^read start: end of file\n" + state);
  (void)close_unit(kUnit, kErrorsReturned);

  ASSERT_EQ(open_text(test_support::record("abc"), "unformatted"), kSuccess);
  EXPECT_EXIT(read_into(field, 5, "", kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^sfe: formatted io not allowed\n");
  EXPECT_EXIT((void)read_line_field(100, field.data(), 0, kErrorsFatal, kEndFatal),
              testing::KilledBySignal(SIGABRT), "^startio: illegal unit number\n");
}

// A line read on a unit that waits for input (a FIFO) lets the signal
// thread take the guard while it waits.
TEST_F(LineInput, WaitingReadLetsTheGuardGo) {
  const std::string fifo = dir().file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(open_named_unit(kUnit, fifo, "old"), kSuccess);
  ASSERT_TRUE(unit_table[kUnit].may_block);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);

  std::string field(5, '?');
  std::atomic<bool> reader_done{false};
  std::thread reader([&field, &reader_done] {
    (void)read_line_field(kUnit, field.data(), 5, kErrorsReturned, kEndReturned);
    reader_done = true;
  });
  // Once the first byte has been taken, the reader waits for the next one.
  ASSERT_EQ(write(writer, "a", 1), 1);
  for (int unread = 1; unread > 0 && !reader_done; std::this_thread::yield()) {
    ioctl(writer, FIONREAD, &unread);
  }
  EXPECT_FALSE(reader_done) << "the read ended before its line did";

  std::future<void> guard_taken = std::async(std::launch::async, [] {
    internal::guard_enter();
    internal::guard_leave();
  });
  const bool taken = guard_taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(taken) << "the waiting read kept the guard";
  ASSERT_EQ(write(writer, "bc\n", 3), 3);
  reader.join();
  guard_taken.wait();
  close(writer);
  EXPECT_EQ(field, "abc  ");
}

// ---------------------------------------------------------------------------
// Backspace of a text file: back to the start of the line read last.

std::string line_of(std::size_t length, char first) {
  std::string line(length, 'x');
  line[0] = first;
  return line;
}

TEST_F(LineInput, BackspaceToTheLineReadLast) {
  for (std::size_t length : {1u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 200u}) {
    SCOPED_TRACE("line of " + std::to_string(length));
    // After the first line: the start of the file.
    ASSERT_EQ(open_text(line_of(length, 'A') + "\nnext\n"), kSuccess);
    ASSERT_EQ(read_line(), line_of(length, 'A'));
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(read_line(), line_of(length, 'A'));
    (void)close_unit(kUnit, kErrorsReturned);

    // After the third line, which follows an empty second line.
    ASSERT_EQ(open_text("first\n\n" + line_of(length, 'C') + "\nnext\n"), kSuccess);
    for (int line = 0; line < 3; ++line) read_line();
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(read_line(), line_of(length, 'C'));
    // Twice: the start of the third line, then of the empty second line.
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(read_line(), "");
    EXPECT_EQ(read_line(), line_of(length, 'C'));
    (void)close_unit(kUnit, kErrorsReturned);

    ASSERT_EQ(open_text(line_of(length, 'A') + "\n\nthird\n"), kSuccess);
    read_line();
    EXPECT_EQ(read_line(), "");
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    IoStatus status = -99;
    EXPECT_EQ(read_line(&status), "");
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(read_line(), "third");
    (void)close_unit(kUnit, kErrorsReturned);
  }
}

TEST_F(LineInput, BackspaceOverWindowsLineEnds) {
  ASSERT_EQ(open_text("first\r\n\r\n" + line_of(70, 'C') + "\r\nnext\r\n"), kSuccess);
  for (int line = 0; line < 3; ++line) read_line();
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_line(), line_of(70, 'C'));
  EXPECT_EQ(read_line(), "next");
}

TEST_F(LineInput, BackspaceAtTheStartAndInsideALine) {
  ASSERT_EQ(open_text("first\nsecond"), kSuccess);
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_line(), "first");
  // The last line has no line feed: its read meets the end.
  std::string field;
  EXPECT_EQ(read_into(field, 10, ""), kEndOfFile);
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);  // clears the flag only
  EXPECT_EQ(backspace_unit(kUnit, kErrorsReturned), kEndOfFile);
  EXPECT_EXIT((void)backspace_unit(kUnit, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^backspace: end of file\n");
}

// The comment lines of a text b-field file are read as lines; after the
// first row has been read as a line, backspace lets a list read take it.
TEST_F(LineInput, BackspaceThenListReadOfTheSameLine) {
  ASSERT_EQ(open_text("# z B phi\n0.5 1.5 -2.5\n"), kSuccess);
  EXPECT_EQ(read_line(), "# z B phi");
  EXPECT_EQ(read_line(), "0.5 1.5 -2.5");
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  double row[3] = {0, 0, 0};
  ASSERT_EQ(begin_list_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  for (double& value : row) ASSERT_EQ(get_list_item(&value), kSuccess);
  EXPECT_EQ(end_list_read(), kSuccess);
  EXPECT_EQ(row[0], 0.5);
  EXPECT_EQ(row[1], 1.5);
  EXPECT_EQ(row[2], -2.5);
}

TEST_F(LineInput, BackspaceFailures) {
  EXPECT_EQ(backspace_unit(100, kErrorsReturned), kIllegalUnitNumber);
  EXPECT_EXIT((void)backspace_unit(-1, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^backspace: illegal unit number\n");

  ASSERT_EQ(open_named_unit(kUnit, "/dev/null", "old"), kSuccess);  // a device: not positionable
  EXPECT_EQ(backspace_unit(kUnit, kErrorsReturned), kCannotBackspace);
  EXPECT_EXIT((void)backspace_unit(kUnit, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^backspace: can't backspace file\n");
  (void)close_unit(kUnit, kErrorsReturned);

  // Opened for writing only and gone: it cannot be switched to reading.
  ASSERT_EQ(open_named_unit(kUnit, dir().file("new.txt"), "unknown"), kSuccess);
  ASSERT_EQ(unlink(dir().file("new.txt").c_str()), 0);
  EXPECT_EQ(backspace_unit(kUnit, kErrorsReturned), kCannotReadFile);
}

TEST_F(LineInput, BackspaceWhileATransferIsInProgress) {
  ASSERT_EQ(open_text("1\n"), kSuccess);
  ASSERT_EQ(begin_list_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EXIT((void)backspace_unit(kUnit, kErrorsReturned), testing::KilledBySignal(SIGABRT),
              "^I/O recursion: I/O started while already doing I/O\n");
  EXPECT_EXIT(read_line(), testing::KilledBySignal(SIGABRT), "^I/O recursion: ");
  EXPECT_EQ(end_list_read(), kSuccess);
}

// ---------------------------------------------------------------------------
// Backspace of a record file: back over one whole record.

TEST_F(LineInput, BackspaceOverRecords) {
  using test_support::record;
  const std::string first = record("12345678");
  const std::string empty = record("");
  const std::string third = record(std::string(300, 'r'));
  ASSERT_EQ(open_text(first + empty + third, "unformatted"), kSuccess);
  std::FILE* stream = unit_table[kUnit].stream;
  ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);
  const long starts[] = {static_cast<long>(first.size() + empty.size()),
                         static_cast<long>(first.size()), 0, 0};
  for (long start : starts) {
    ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(std::ftell(stream), start);
  }
  // After the end of the file was met, only the flag is cleared.
  ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);
  unit_table[kUnit].at_end = true;
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_FALSE(unit_table[kUnit].at_end);
  EXPECT_EQ(std::ftell(stream), static_cast<long>(first.size() + empty.size() + third.size()));
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(std::ftell(stream), static_cast<long>(first.size() + empty.size()));
}

}  // namespace
