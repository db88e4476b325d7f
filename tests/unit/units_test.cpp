// Units and files: open status words, names exactly as given, the cut at
// close, direction switches, and the statuses and report texts.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "support/files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using test_support::open_named_unit;

// Writes as a transfer start would: switch to writing, then hand over bytes.
IoStatus write_text(int unit, const std::string& text) {
  // One guard covers both the direction switch and the write, so the two run as a single step on
  // the unit.
  internal::GuardScope guard;
  UnitState& slot = unit_table[unit];
  // The switch is skipped when the unit's last operation was already a write, as it is for a file
  // the open has just created; a failed switch returns its status before any byte is handed over.
  if (slot.last_operation != LastOperation::kWrite) {
    IoStatus status = prepare_for_writing(unit);
    if (status != kSuccess) return status;
  }
  return platform::write_bytes(slot.stream, text.data(), text.size());
}

// A regular file is written in blocks of 64 KiB after its first 32 KiB, whichever way it is
// opened: a unit's open, a command line's new part file, a file opened again for writing (as
// /dev/stdout of a regular file is), a temporary file (a stream's copy, a record file staged
// for a pipe). 52,768 bytes in: the first 32 KiB are on the file, the
// rest still in the block (a stream of the C library's own 4 KiB buffer would have put at
// least 49,152 bytes there).
#ifndef _WIN32
TEST(FileBlocks, RegularFilesAreWrittenInLargeBlocksHoweverOpened) {
  constexpr std::size_t kEarly = 32768;
  constexpr std::size_t kMore = 20000;
  test_support::TempDir dir;
  const std::string existing = dir.file("existing");
  {
    // The file is made empty beforehand, so the sizes checked below count just what the loop
    // writes.
    std::FILE* made = std::fopen(existing.c_str(), "w");
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(std::fclose(made), 0);
  }
  struct Way {
    const char* what;
    std::string name;
    // A lambda without captures converts to this plain function pointer, which lets four calls
    // with different parameters share one table.
    std::FILE* (*open)(const std::string& name, int* error);
  };
  const Way ways[] = {
      {"a unit's open", dir.file("opened"),
       [](const std::string& name, int* error) {
         return platform::open_file(name.c_str(), "w", error);
       }},
      {"a new part file", dir.file(".part"),
       [](const std::string& name, int* error) {
         return platform::create_file_stream(name.c_str(), false, platform::OutputFile{}, error);
       }},
      {"a file opened again for writing", existing,
       [](const std::string& name, int* error) {
         return platform::open_for_writing(name.c_str(), false, false, error);
       }},
      {"a temporary file", "",
       [](const std::string&, int* error) { return platform::open_temporary_file(error); }},
  };
  const std::string piece(1024, 'x');
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    int error = 0;
    std::FILE* stream = way.open(way.name, &error);
    ASSERT_NE(stream, nullptr) << std::strerror(error);
    // 52,768 bytes in pieces of 1,024 make 51 full pieces and a last one of 544, which the min
    // cuts to size. The 32 KiB boundary falls exactly after piece 32.
    for (std::size_t written = 0; written < kEarly + kMore; written += piece.size()) {
      const std::size_t count = std::min(piece.size(), kEarly + kMore - written);
      ASSERT_EQ(platform::write_bytes(stream, piece.data(), count), 0);
    }
    // The size must be read before the flush: the remaining 20,000 bytes don't fill a 64 KiB
    // block, so they reach the file when the flush pushes them out.
    EXPECT_EQ(platform::file_size(stream), static_cast<std::int64_t>(kEarly));
    ASSERT_EQ(platform::flush(stream), 0);
    EXPECT_EQ(platform::file_size(stream), static_cast<std::int64_t>(kEarly + kMore));
    ASSERT_EQ(platform::close_file(stream), 0);
  }
}
#endif

// The open takes a name exactly as given: every row names a file in a
// fresh folder (but the empty name), and only a successful open makes one.
TEST(OpenUnit, NameIsTakenExactlyAsGiven) {
  struct Row {
    const char* what;
    std::string leaf;  // in the folder; empty: the name is empty
    const char* status;
    IoStatus expected;
  };
  // The name with a NUL is built with its length, 7, because a plain literal would end at the NUL
  // and leave just "in", a valid name.
  const Row rows[] = {
      {"leading and trailing blanks, a tab", "  two\tblanks  ", "unknown", kSuccess},
      {"empty", "", "unknown", kNullFileName},
      {"NUL inside", std::string("in\0side", 7), "unknown", EINVAL},
      {"old but missing", "missing", "old", ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::TempDir dir;
    // An empty leaf has to stay an empty name; joined to the folder it would name something inside
    // it instead.
    const std::string name = row.leaf.empty() ? "" : dir.file(row.leaf);
    ASSERT_EQ(open_unit(60, name, row.status, nullptr, kErrorsReturned), row.expected);
    // The listing includes the two dot entries, so a refused open must leave exactly these. The
    // fresh folder for each row is what allows comparing the whole set.
    std::set<std::string> made = {".", ".."};
    if (row.expected == kSuccess) {
      EXPECT_EQ(std::string(unit_table[60].name), name);
      EXPECT_EQ(close_unit(60, kErrorsReturned), kSuccess);
      made.insert(row.leaf);
    } else {
      EXPECT_EQ(unit_table[60].stream, nullptr);
    }
    EXPECT_EQ(test_support::names_in(dir.path()), made);
  }
}

TEST(OpenUnit, UnitNumberOutsideTheTable) {
  EXPECT_EQ(open_named_unit(100, "x", "unknown"), kIllegalUnitNumber);
  EXPECT_EQ(open_named_unit(-1, "x", "unknown"), kIllegalUnitNumber);
}

TEST(OpenUnit, DirectoryCannotBeOpenedWithEitherStatus) {
  test_support::TempDir dir;
  EXPECT_EQ(open_named_unit(50, dir.path(), "old", "unformatted"), EISDIR);
  EXPECT_EQ(open_named_unit(60, dir.path(), "unknown"), EISDIR);
  EXPECT_EQ(unit_table[60].stream, nullptr);
}

TEST(OpenUnit, FormWordDecidesTheUnitKind) {
  test_support::TempDir dir;
  // The same file is opened three times on unit 60, with a close between so that the unit is free
  // again. The word is accepted in capitals, and leaving it out gives a formatted unit.
  ASSERT_EQ(open_named_unit(60, dir.file("a"), "unknown", "unformatted"), kSuccess);
  EXPECT_FALSE(unit_table[60].formatted);
  EXPECT_TRUE(unit_table[60].positionable);
  (void)close_unit(60, kErrorsReturned);
  ASSERT_EQ(open_named_unit(60, dir.file("a"), "unknown", "FORMATTED"), kSuccess);
  EXPECT_TRUE(unit_table[60].formatted);
  (void)close_unit(60, kErrorsReturned);
  ASSERT_EQ(open_named_unit(60, dir.file("a"), "unknown"), kSuccess);
  EXPECT_TRUE(unit_table[60].formatted);
  (void)close_unit(60, kErrorsReturned);
}

TEST(OpenUnit, UnknownCreatesAMissingFileThatStaysEmpty) {
  test_support::TempDir dir;
  ASSERT_EQ(open_named_unit(60, dir.file("new"), "unknown"), kSuccess);
  EXPECT_EQ(unit_table[60].last_operation, LastOperation::kWrite);  // attempt 3 made it
  EXPECT_EQ(close_unit(60, kErrorsReturned), kSuccess);
  ASSERT_TRUE(test_support::file_exists(dir.file("new")));
  // The unit counts as last written although no byte was handed over, so the file exists with
  // length 0.
  EXPECT_EQ(test_support::read_file(dir.file("new")), "");
}

TEST(CloseUnit, WrittenFileIsCutAtTheCurrentPosition) {
  test_support::TempDir dir;
  test_support::write_file(dir.file("old"), std::string(1000, 'x'));
  ASSERT_EQ(open_named_unit(60, dir.file("old"), "unknown"), kSuccess);
  // The 600 bytes go over the start of the 1,000 already there; without the cut at close, 400 old
  // ones would still follow them.
  ASSERT_EQ(write_text(60, std::string(600, 'y')), kSuccess);
  EXPECT_EQ(close_unit(60, kErrorsReturned), kSuccess);
  EXPECT_EQ(test_support::read_file(dir.file("old")), std::string(600, 'y'));
}

TEST(CloseUnit, FileNeverWrittenKeepsItsContent) {
  test_support::TempDir dir;
  test_support::write_file(dir.file("old"), "old content\n");
  // The unit is opened and closed without a transfer. A cut at the starting position would empty
  // the file, so close must not cut a unit that was never written.
  ASSERT_EQ(open_named_unit(60, dir.file("old"), "unknown", "unformatted"), kSuccess);
  EXPECT_EQ(close_unit(60, kErrorsReturned), kSuccess);
  EXPECT_EQ(test_support::read_file(dir.file("old")), "old content\n");
}

TEST(CloseUnit, UnconnectedOrOutsideTheTableChangesNothing) {
  // The flag is set by hand on a unit this test never opens: close reports success and still
  // clears it.
  unit_table[42].at_end = true;
  EXPECT_EQ(close_unit(42, kErrorsReturned), kSuccess);
  EXPECT_FALSE(unit_table[42].at_end);
  EXPECT_EQ(close_unit(100, kErrorsReturned), kSuccess);
  EXPECT_EQ(close_unit(-5, kErrorsFatal), kSuccess);
}

TEST(CloseUnit, ConsoleOutputIsDisconnectedButStaysOpen) {
  // The block runs in a child process, so this process keeps its console units. _Exit does not
  // flush stdio, hence the explicit fflush, and the exit code is 0 just when the unit is
  // disconnected and stdout shows no error.
  EXPECT_EXIT(
      {
        init_units();
        (void)close_unit(kConsoleOutput, kErrorsFatal);
        bool disconnected = unit_table[kConsoleOutput].stream == nullptr;
        std::fputs("still open", stdout);
        std::fflush(stdout);
        std::_Exit(disconnected && !std::ferror(stdout) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DirectionSwitch, CreatedFileIsReopenedForReadingAtItsPosition) {
  test_support::TempDir dir;
  ASSERT_EQ(open_named_unit(60, dir.file("new"), "unknown"), kSuccess);
  ASSERT_EQ(write_text(60, "abcdef"), kSuccess);
  EXPECT_FALSE(unit_table[60].may_read);  // attempt 3: write only
  {
    internal::GuardScope guard;
    (void)platform::seek(unit_table[60].stream, 2, SEEK_SET);
    // The switch has to carry the position over to the reopened stream: offset 2 of "abcdef" is
    // 'c'.
    ASSERT_EQ(prepare_for_reading(60), kSuccess);
    EXPECT_TRUE(unit_table[60].may_read);
    EXPECT_EQ(std::fgetc(unit_table[60].stream), 'c');
  }
  (void)close_unit(60, kErrorsReturned);
  // After the read the position is 3, yet all six bytes remain: closing a unit last used for
  // reading does not cut the file there.
  EXPECT_EQ(test_support::read_file(dir.file("new")), "abcdef");
}

TEST(DirectionSwitch, ConsoleUnitsWorkInOneDirection) {
  init_units();
  internal::GuardScope guard;
  EXPECT_EQ(prepare_for_reading(kConsoleOutput), kCannotReadFile);
  EXPECT_EQ(prepare_for_reading(kErrorUnit), kCannotReadFile);
  EXPECT_EQ(prepare_for_writing(kConsoleInput), kCannotWriteFile);
}

TEST(CloseAllUnits, OnlyTheFirstCallDoesTheWork) {
  // The work is done once per process, so the test uses a child. The unit reopened after the first
  // call must still have its stream after the second, and the exit code is 0 just when both checks
  // hold.
  EXPECT_EXIT(
      {
        test_support::TempDir dir;
        open_named_unit(60, dir.file("a"), "unknown");
        close_all_units();
        bool closed = unit_table[60].stream == nullptr;
        open_named_unit(60, dir.file("a"), "unknown");
        close_all_units();
        std::_Exit(closed && unit_table[60].stream != nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Transfers, AnOpenDuringATransferIsFatalRecursion) {
  // The transfer is begun and never ended, so the open finds it in progress and aborts. The child
  // takes the abort, and the pattern is matched against its stderr.
  EXPECT_EXIT(
      {
        internal::begin_transfer();
        open_named_unit(50, "x", "unknown");
      },
      testing::KilledBySignal(SIGABRT), "^I/O recursion: I/O started while already doing I/O\n");
}

TEST(Transfers, HandledFailureEndsTheTransferAndReturnsTheError) {
  internal::begin_transfer();
  EXPECT_EQ(fail_io(kErrorsReturned, kOffEndOfRecord, "do_us"), kOffEndOfRecord);
  // The flag must be cleared on the failure path too, or the next statement would be taken for
  // recursion. The closing end_transfer keeps it from leaking into later tests.
  EXPECT_FALSE(run_state.io_in_progress);
  internal::begin_transfer();  // a new statement can start at once
  internal::end_transfer();
}

TEST(Statuses, MessageTableHasItsThirtyThreeTexts) {
  // The texts run from 100 to 132 inclusive, which makes 33; the numbers on either side, 99 and
  // 133, give a null pointer.
  EXPECT_STREQ(message_text(100), "error in format");
  EXPECT_STREQ(message_text(114), message_text(109));
  EXPECT_STREQ(message_text(131), "I/O started while already doing I/O");
  EXPECT_STREQ(message_text(132), "Temporary file name (TMPDIR?) too long");
  EXPECT_EQ(message_text(99), nullptr);
  EXPECT_EQ(message_text(133), nullptr);
}

TEST(Statuses, SystemErrorsNeverMeetTheMessageTable) {
  // ENOENT is 2, below the table, and passes unchanged. EDQUOT as 122 would fall among 100 to 132
  // and be read as a library error, so it is moved up to the base or beyond. An error number of 0
  // must not come out as success.
  EXPECT_EQ(system_error_status(ENOENT), ENOENT);
  EXPECT_GE(system_error_status(EDQUOT), kLargeSystemErrorBase);  // 122 on Linux
  EXPECT_NE(system_error_status(0), kSuccess);
}

TEST(Statuses, FirstLineOfTheReport) {
  struct Row {
    IoStatus error;
    const char* label;
    std::string expected;
  };
  // A system error is reported with the text of its original number, even when its status was
  // moved up, as for EDQUOT. Numbers that belong to neither group, such as 133 and -7, are printed
  // as they are.
  const Row rows[] = {
      {kEndOfFile, "start", "start: end of file"},
      {kNullFileName, "open", "open: null file name"},
      {ENOENT, "open", std::string("open: ") + std::strerror(ENOENT)},
      {system_error_status(EDQUOT), "close", std::string("close: ") + std::strerror(EDQUOT)},
      {133, "x", "x: illegal error number 133"},
      {-7, "x", "x: illegal error number -7"},
  };
  for (const Row& row : rows) {
    char text[256];
    int length = format_report_first_line(row.error, row.label, text, sizeof text);
    // The string is built from the returned length, so a wrong length fails the comparison as
    // surely as a wrong text.
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), row.expected);
  }
}

}  // namespace
