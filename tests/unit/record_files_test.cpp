// Record statements on real files: the framing on disk, reads that take less
// or more than a record holds, ends of file, the unit checks and the rewind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "statement.h"
#include "support/files.h"
#include "support/process.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using namespace test_support;

// Drives unformatted record statements on unit 60 and compares the bytes on disk, the returned
// statuses and the abort reports. A statement is a begin call, item calls and an end call, which
// share the process-wide run_state and unit_table. A failing call closes its statement, so no end
// call follows it, while starting a second statement inside an open one aborts the run. With
// kErrorsReturned failures come back as statuses; with kErrorsFatal they end in SIGABRT, which
// EXPECT_EXIT observes in a child process. Later tests run a separate writer program under limits
// and send records of known length to a FIFO.
constexpr int kUnit = 60;

// The items of a header record as a read takes them.
struct HeaderItems {
  // The items take 8 + 4 + 4 + 8 = 24 bytes in the record, and its two 4-byte markers make that 32
  // bytes in the file.
  double period = 0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  double bmin = 0;
};

// The parameters here run form, then status, while open_named_unit takes status, then form; the
// call below swaps them.
IoStatus open_file_unit(int unit, const std::string& path, const char* form = "unformatted",
                        const char* status = "unknown") {
  return open_named_unit(unit, path, status, form);
}

// The arguments of put_record_item and get_record_item are a count, an address and the size of one
// item in bytes, so the size has to match the C++ type.
IoStatus put_real(double value) { return put_record_item(1, &value, 8); }
IoStatus put_integer(std::int32_t value) { return put_record_item(1, &value, 4); }
IoStatus get_real(double& value) { return get_record_item(1, &value, 8); }
IoStatus get_integer(std::int32_t& value) { return get_record_item(1, &value, 4); }

// Reads a record of one integer; returns it, or the failing status as text.
std::string read_integer_record(int unit) {
  // The first failure skips the remaining steps and its status becomes the text: end of file reads
  // as "status -1".
  std::int32_t value = 0;
  IoStatus status = begin_record_read(unit, kErrorsReturned, kEndReturned);
  if (status == kSuccess) status = get_integer(value);
  if (status == kSuccess) status = end_record_read();
  return status == kSuccess ? std::to_string(value) : "status " + std::to_string(status);
}

// Writes the example header record item by item on kUnit.
void write_header_record() {
  // A failing ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(put_real(3.3), kSuccess);
  ASSERT_EQ(put_integer(10), kSuccess);
  ASSERT_EQ(put_integer(20), kSuccess);
  ASSERT_EQ(put_real(-1.2), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
}

// Begins a record read on kUnit and takes the three counts of a header record.
void begin_read_of_counts(HeaderItems& items) {
  // The statement is left open after 16 of the record's 24 bytes. The caller goes on with further
  // items or ends it.
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  ASSERT_EQ(get_real(items.period), kSuccess);
  ASSERT_EQ(get_integer(items.nper), kSuccess);
  ASSERT_EQ(get_integer(items.npts), kSuccess);
}

class RecordFileTest : public RecordFileUnit {
 protected:
  // The file name "records" is part of the abort report that a test below matches.
  RecordFileTest() : RecordFileUnit(kUnit, "records") {}
};

TEST_F(RecordFileTest, HeaderRecordIsWrittenByteForByteAndReadBack) {
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  ASSERT_NO_FATAL_FAILURE(write_header_record());
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_file(path), example_bfield_header_record());

  // Status "old" asks for a file that exists already, here the one just closed.
  ASSERT_EQ(open_file_unit(kUnit, path, "unformatted", "old"), kSuccess);
  HeaderItems items;
  ASSERT_NO_FATAL_FAILURE(begin_read_of_counts(items));
  ASSERT_EQ(get_real(items.bmin), kSuccess);
  ASSERT_EQ(end_record_read(), kSuccess);
  EXPECT_EQ(items.period, 3.3);
  EXPECT_EQ(items.nper, 10);
  EXPECT_EQ(items.npts, 20);
  EXPECT_EQ(items.bmin, -1.2);
  // Nothing follows the single record, so the end is met at the next leading marker and the begin
  // call itself returns it.
  EXPECT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kEndOfFile);
}

TEST_F(RecordFileTest, ItemsOfAnArrayAreStoredOneAfterAnother) {
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  // The last integer has four different bytes, so a wrong byte order would show: it is stored as
  // 04 03 02 01.
  const std::int32_t integers[3] = {1, -2, 0x01020304};
  const double reals[2] = {0.5, -1.0e30};
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(put_record_item(3, integers, 4), kSuccess);
  ASSERT_EQ(put_record_item(2, reals, 8), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_file(path), record(le_int32(1) + le_int32(-2) + le_int32(0x01020304) +
                                    le_double(0.5) + le_double(-1.0e30)));
}

TEST_F(RecordFileTest, ShorterListPassesOverTheRestOfTheRecord) {
  // The second record is there to prove the position: 77 comes back only if ending the first read
  // passes over the 8 bytes not taken and the trailing marker.
  open_with(example_bfield_header_record() + record(le_int32(77)));
  HeaderItems items;
  ASSERT_NO_FATAL_FAILURE(begin_read_of_counts(items));
  ASSERT_EQ(end_record_read(), kSuccess);
  EXPECT_EQ(items.period, 3.3);
  EXPECT_EQ(items.npts, 20);
  EXPECT_EQ(read_integer_record(kUnit), "77");
}

TEST_F(RecordFileTest, LongerListFailsBeforeTheItemThatDoesNotFit) {
  open_with(example_bfield_header_record());
  // These values are not in the file, so finding them unchanged proves that a refused read stored
  // nothing.
  double values[2] = {7.5, 8.5};
  HeaderItems items;
  ASSERT_NO_FATAL_FAILURE(begin_read_of_counts(items));
  ASSERT_EQ(get_real(items.bmin), kSuccess);
  // The 24 bytes are used up by now, so one more real does not fit, although the trailing marker's
  // bytes still follow in the file.
  EXPECT_EQ(get_real(values[0]), kOffEndOfRecord);
  EXPECT_EQ(values[0], 7.5);
  EXPECT_FALSE(run_state.io_in_progress);

  // Two reals where one is left: neither is taken.
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  ASSERT_NO_FATAL_FAILURE(begin_read_of_counts(items));
  // 8 bytes are left and 2 * 8 = 16 are asked for. The request is refused as a whole, so even the
  // first real, which would fit, is not stored.
  EXPECT_EQ(get_record_item(2, values, 8), kOffEndOfRecord);
  EXPECT_EQ(values[0], 7.5);
  EXPECT_EQ(values[1], 8.5);
}

TEST_F(RecordFileTest, LongerListWithoutErrorHandlingEndsTheRun) {
  open_with(example_bfield_header_record());
  // Four reals need 32 bytes of a 24-byte record. The abort happens in the child process, so the
  // statement it leaves open does not disturb this one.
  EXPECT_EXIT(
      {
        double values[5];
        (void)begin_record_read(kUnit, kErrorsFatal, kEndReturned);
        (void)get_record_item(4, values, 8);
      },
      testing::KilledBySignal(SIGABRT),
      "^do_us: off end of record\napparent state: unit 60 named [^\n]*/records\n"
      "lately reading sequential unformatted external IO\n");
}

TEST_F(RecordFileTest, RecordOfLengthZeroIsItsTwoMarkers) {
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(put_integer(5), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  // Eight zero bytes are the two 4-byte markers, both holding length 0, with no data between them.
  EXPECT_EQ(read_file(path), std::string(8, '\0') + record(le_int32(5)));

  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  ASSERT_EQ(end_record_read(), kSuccess);
  EXPECT_EQ(read_integer_record(kUnit), "5");
}

// Each row: the file, the records read before, and the read that meets its end.
struct EndCase {
  const char* what;
  std::string bytes;
  int complete_records;
  int items_before_end;  // reals taken from the record that ends early; -1: at the marker
  const char* report;
};

// In the last row the length 16 promises two reals, but after 1.5 just 4 bytes remain. The second
// real fits the stated length and still meets the end, so the report is end of file and not off
// end of record.
const EndCase kEndCases[] = {
    {"empty file", "", 0, -1, "^start: end of file\n"},
    {"file ending 2 bytes into a marker", record(le_int32(1)) + hex_bytes("08 00"), 1, -1,
     "^start: end of file\n"},
    {"data cut short", le_int32(16) + le_double(1.5) + le_int32(0), 0, 1, "^do_us: end of file\n"},
};

// Reads up to the end; returns the status of the read that meets it.
IoStatus read_to_end(const EndCase& row, EndHandling end_handling) {
  // The statuses 1, 2 and 3 mark a failure in the preparation, and differ from the end-of-file
  // status of -1 that the test expects.
  for (int i = 0; i < row.complete_records; ++i) {
    if (begin_record_read(kUnit, kErrorsReturned, kEndReturned) != kSuccess) return 1;
    if (end_record_read() != kSuccess) return 2;
  }
  IoStatus status = begin_record_read(kUnit, kErrorsReturned, end_handling);
  for (int i = 0; status == kSuccess && i < row.items_before_end; ++i) {
    double value = 0;
    if (get_real(value) != kSuccess || value != 1.5) return 3;
  }
  double value = 0;
  // When the begin call succeeded, the end has to be met by this item; when it failed, its own
  // status is the answer.
  if (status == kSuccess) status = get_real(value);
  return status;
}

TEST_F(RecordFileTest, EndOfFileBeforeACompleteMarkerOrItem) {
  for (const EndCase& row : kEndCases) {
    SCOPED_TRACE(row.what);
    open_with(row.bytes);
    EXPECT_EQ(read_to_end(row, kEndReturned), kEndOfFile);
    EXPECT_FALSE(run_state.io_in_progress);
    // Only an end at a record boundary marks the unit as at its end.
    EXPECT_EQ(unit_table[kUnit].at_end, row.items_before_end < 0);
    // The child process below starts from the unit's present position, so the file is rewound for
    // it to read the same records again.
    ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EXIT(read_to_end(row, kEndFatal), testing::KilledBySignal(SIGABRT), row.report);
    (void)close_unit(kUnit, kErrorsReturned);
  }
}

TEST_F(RecordFileTest, RecordWrittenOverALongerFileLosesTheTailAtClose) {
  write_file(path, std::string(1000, 'x'));
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  // The check that follows reads the file while the unit is still open, so it also relies on
  // end_record_write having passed the record on to the file.
  ASSERT_NO_FATAL_FAILURE(write_header_record());
  // Overwritten in place: the old bytes stay until the close.
  EXPECT_EQ(read_file(path), example_bfield_header_record() + std::string(1000 - 32, 'x'));
  // Closing cuts the file where the writing stopped, at byte 32, and the 968 old bytes behind it
  // go.
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_file(path), example_bfield_header_record());
}

TEST_F(RecordFileTest, RewindAfterEndOfFileReadsTheFirstRecordAgain) {
  open_with(record(le_int32(7)) + record(le_int32(8)));
  EXPECT_EQ(read_integer_record(kUnit), "7");
  EXPECT_EQ(read_integer_record(kUnit), "8");
  EXPECT_EQ(read_integer_record(kUnit), "status -1");
  // The flag was set by the read that met the end at a marker; the rewind has to clear it as well
  // as move the position.
  EXPECT_TRUE(unit_table[kUnit].at_end);
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_FALSE(unit_table[kUnit].at_end);
  EXPECT_EQ(read_integer_record(kUnit), "7");
}

TEST_F(RecordFileTest, ReadAfterEndOfFileTriesTheFileAgain) {
  open_with(record(le_int32(7)));
  EXPECT_EQ(read_integer_record(kUnit), "7");
  EXPECT_EQ(read_integer_record(kUnit), "status -1");
  // The file grows behind the unit's back: the next read finds the record.
  write_file(path, record(le_int32(7)) + record(le_int32(9)));
  // A record of one integer takes 4 + 4 + 4 = 12 bytes. The unit still stands at byte 12, where
  // the new file has its second record, so 9 is read and not 7.
  EXPECT_EQ(read_integer_record(kUnit), "9");
}

TEST_F(RecordFileTest, RewindAfterWriteCutsTheFileFirst) {
  write_file(path, std::string(1000, 'x'));
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(put_integer(42), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
  // No close comes between the write and the reads, so the rewind itself has to drop the old tail.
  // Otherwise the read after 42 would take the x bytes for a marker.
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_file(path), record(le_int32(42)));
  EXPECT_EQ(unit_table[kUnit].last_operation, LastOperation::kRewoundAfterCut);
  EXPECT_EQ(read_integer_record(kUnit), "42");
  EXPECT_EQ(read_integer_record(kUnit), "status -1");
}

TEST_F(RecordFileTest, NegativeLengthFailsEveryItemAndNeverMovesBack) {
  // The marker of -8 fills bytes 0 to 3, and the whole record holding 5 starts at byte 4.
  open_with(le_int32(-8) + record(le_int32(5)));
  std::int32_t value = 3;
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  // Even a request for no items fails, since 0 bytes is already more than the length of -8.
  EXPECT_EQ(get_record_item(0, &value, 4), kOffEndOfRecord);
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EQ(get_integer(value), kOffEndOfRecord);
  EXPECT_EQ(value, 3);
  // An empty list passes: the reader stays after the marker, not before it.
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  ASSERT_EQ(end_record_read(), kSuccess);
  // Reckoned from the length, the end of the read would move -8 + 4 = -4 bytes from byte 4, back
  // onto the same marker. Reading 5 shows that the position stayed at byte 4.
  EXPECT_EQ(read_integer_record(kUnit), "5");
}

TEST_F(RecordFileTest, ItemSizesOtherThanFourAndEightAreRefused) {
  open_with(record(le_int32(5)));
  std::int16_t half = 0;
  ASSERT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  // The refusal also closes the read statement. Without that, the begin call below would abort as
  // recursion.
  EXPECT_EQ(get_record_item(1, &half, 2), 117);
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(put_record_item(1, &half, 2), 117);
}

TEST_F(RecordFileTest, ReadErrorAtTheMarkerIsTheSystemError) {
  // Reading the first page of the process's own memory fails with an I/O error.
  ASSERT_EQ(open_file_unit(kUnit, "/proc/self/mem"), kSuccess);
  // The system's error number is passed through as the status, and the unit is not marked as at
  // its end, because an error is not an end of file.
  EXPECT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), EIO);
  EXPECT_FALSE(unit_table[kUnit].at_end);
  EXPECT_EXIT((void)begin_record_read(kUnit, kErrorsFatal, kEndReturned),
              testing::KilledBySignal(SIGABRT), "^start: Input/output error\n");
}

TEST_F(RecordFileTest, ReadStartFailsWhenTheUnitCannotReadAgain) {
  // Created for writing only; once the name is gone, no stream can read it.
  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  // Reading needs the file opened anew by its name, so removing the name makes that step fail
  // while the unit itself stays connected.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(begin_record_read(kUnit, kErrorsReturned, kEndReturned), kCannotReadFile);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_EXIT((void)begin_record_read(kUnit, kErrorsFatal, kEndReturned),
              testing::KilledBySignal(SIGABRT), "^read start: can't read file\n");
}

// Each row: a unit, how it is connected, and what each operation returns.
struct UnitCase {
  const char* what;
  int unit;
  const char* file;  // nullptr: not connected; "" a text file of the test
  const char* form;
  // The expected statuses of the three operations, where 0 is success. A row whose rewind succeeds
  // has no report to match and holds nullptr in rewind_report.
  IoStatus read, write, rewind;
  const char* start_report;
  const char* rewind_report;
};

// Rewinding differs from the record statements: a unit that is not connected and a text unit are
// both rewound with success, while /dev/null is refused with 106.
const UnitCase kUnitCases[] = {
    {"unit number too large", 100, nullptr, nullptr, 101, 101, 101,
     "^startio: illegal unit number\n", "^rewind: illegal unit number\n"},
    {"negative unit number", -1, nullptr, nullptr, 101, 101, 101, "^startio: illegal unit number\n",
     "^rewind: illegal unit number\n"},
    {"unit not connected", 61, nullptr, nullptr, 103, 103, 0, "^sue: unformatted io not allowed\n",
     nullptr},
    {"text unit", 61, "", "formatted", 103, 103, 0, "^sue: unformatted io not allowed\n", nullptr},
    {"unit not positionable", 61, "/dev/null", "unformatted", 103, 103, 106,
     "^sue: unformatted io not allowed\n", "^rewind: can't backspace file\n"},
};

TEST_F(RecordFileTest, UnitChecksOfRecordStatementsAndRewind) {
  for (const UnitCase& row : kUnitCases) {
    SCOPED_TRACE(row.what);
    if (row.file != nullptr) {
      // An empty file name in the row stands for the test's own path, which is not known when the
      // table is built.
      ASSERT_EQ(open_file_unit(row.unit, *row.file != '\0' ? row.file : path, row.form), kSuccess);
    }
    EXPECT_EQ(begin_record_read(row.unit, kErrorsReturned, kEndReturned), row.read);
    EXPECT_FALSE(run_state.io_in_progress);
    EXPECT_EQ(begin_record_write(row.unit, kErrorsReturned), row.write);
    EXPECT_FALSE(run_state.io_in_progress);
    EXPECT_EQ(rewind_unit(row.unit, kErrorsReturned), row.rewind);
    EXPECT_EXIT((void)begin_record_read(row.unit, kErrorsFatal, kEndFatal),
                testing::KilledBySignal(SIGABRT), row.start_report);
    EXPECT_EXIT((void)begin_record_write(row.unit, kErrorsFatal), testing::KilledBySignal(SIGABRT),
                row.start_report);
    if (row.rewind_report != nullptr) {
      EXPECT_EXIT((void)rewind_unit(row.unit, kErrorsFatal), testing::KilledBySignal(SIGABRT),
                  row.rewind_report);
    }
    // The rows with numbers outside the table have nothing to close; the others free unit 61 for
    // the next row.
    if (valid_unit(row.unit)) (void)close_unit(row.unit, kErrorsReturned);
  }
}

TEST_F(RecordFileTest, TransferKindAndCurrentUnitAtTheStart) {
  // The starting values differ from what the begin call is expected to set, so a field left
  // untouched would show.
  run_state.current_unit = 6;
  run_state.last_transfer =
      TransferKind(Direction::kWriting, Access::kDirect, Form::kFormatted, Medium::kInternal);
  EXPECT_EQ(begin_record_read(100, kErrorsReturned, kEndReturned), kIllegalUnitNumber);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kReading, Access::kSequential,
                                                   Form::kUnformatted, Medium::kExternal}));
  // The number 100 is refused before the current unit changes, although the kind of transfer has
  // been recorded by then.
  EXPECT_EQ(run_state.current_unit, 6);

  // A write takes its direction only once the unit checks have passed.
  run_state.last_transfer =
      TransferKind(Direction::kReading, Access::kDirect, Form::kFormatted, Medium::kInternal);
  EXPECT_EQ(begin_record_write(61, kErrorsReturned), kUnformattedIoNotAllowed);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kReading, Access::kSequential,
                                                   Form::kUnformatted, Medium::kExternal}));
  // A valid number becomes the current unit even when nothing is connected to it and the statement
  // fails.
  EXPECT_EQ(run_state.current_unit, 61);

  ASSERT_EQ(open_file_unit(kUnit, path), kSuccess);
  run_state.current_unit = 6;
  ASSERT_EQ(begin_record_write(kUnit, kErrorsReturned), kSuccess);
  ASSERT_EQ(end_record_write(), kSuccess);
  EXPECT_EQ(run_state.last_transfer.direction, Direction::kWriting);
  EXPECT_EQ(run_state.current_unit, kUnit);
}

TEST_F(RecordFileTest, ReportOfAWriteToADeviceKeepsTheEarlierDirection) {
  ASSERT_EQ(open_file_unit(kUnit, "/dev/null"), kSuccess);
  // The state is set inside the child, so it stays as it was here. The report says "reading" for a
  // failed write because the unit check fails before the direction changes; access, form and
  // medium are already the new ones.
  EXPECT_EXIT(
      {
        run_state.last_layout_text = "list io";
        run_state.last_transfer = TransferKind(Direction::kReading, Access::kSequential,
                                               internal::Form::kFormatted, Medium::kExternal);
        (void)begin_record_write(kUnit, kErrorsFatal);
      },
      testing::KilledBySignal(SIGABRT),
      "^sue: unformatted io not allowed\napparent state: unit 60 named /dev/null\n"
      "last format: list io\nlately reading sequential unformatted external IO\n$");
}

TEST_F(RecordFileTest, StatementOrRewindDuringARecordStatementIsRecursion) {
  open_with(example_bfield_header_record());
  // The run aborts although both calls ask for errors to be returned: recursion is not reported as
  // a status.
  EXPECT_EXIT(
      {
        (void)begin_record_read(kUnit, kErrorsReturned, kEndReturned);
        (void)begin_record_write(kUnit, kErrorsReturned);
      },
      testing::KilledBySignal(SIGABRT), "^I/O recursion: I/O started while already doing I/O\n");
  EXPECT_EXIT(
      {
        (void)begin_record_write(kUnit, kErrorsReturned);
        (void)rewind_unit(kUnit, kErrorsReturned);
      },
      testing::KilledBySignal(SIGABRT), "^I/O recursion: I/O started while already doing I/O\n");
}

// Record writes run by a small program under a file-size limit: the
// platform's error is reported, and the data record never looks complete.
std::string writer_path() { return std::string(TEST_PROGRAM_DIR) + "/record_writer"; }

RunResult run_writer(const std::string& path, int points, bool handled, long long file_size_limit) {
  RunOptions options;
  options.arguments = {path, std::to_string(points), handled ? "handled" : "unhandled"};
  options.file_size_limit = file_size_limit;
  // A negative limit marks the run on a read-only file. It must go without privileges, since root
  // could write the file regardless of its mode.
  options.as_unprivileged_user = file_size_limit < 0;
  return run(writer_path(), options);
}

// Without a newline, npos + 1 wraps to 0 and the result is empty, so a line that was not finished
// does not match.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

struct SizeLimitCase {
  const char* what;
  int points;
  long long file_size_limit;
  const char* label;  // the step that meets the limit
};

const SizeLimitCase kSizeLimitCases[] = {
    // All of the data record is still buffered: it fails when written out at the end.
    {"small record over the limit", 10, 100, "end"},
    // The buffer fills and is written out while items are written.
    {"large record over the limit", 200000, 1000, "do_us"},
};

TEST(RecordWriteFailureTest, FileSizeLimitIsReportedAndTheRecordNeverLooksComplete) {
  for (const SizeLimitCase& row : kSizeLimitCases) {
    SCOPED_TRACE(row.what);
    // The same failure is run twice: once returned to the writer, which prints the status and
    // exits normally, and once left to abort it.
    for (bool handled : {true, false}) {
      TempDir dir;
      const std::string path = dir.file("field");
      RunResult result = run_writer(path, row.points, handled, row.file_size_limit);
      if (handled) {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(first_line(result.out), "write " + std::to_string(EFBIG) + "\n");
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_EQ(result.signal, SIGABRT);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(row.label) +
                                  ": File too large\napparent state: unit 60 named " + path +
                                  "\nlately writing sequential unformatted external IO\n");
      }
      // The header is whole; the data record's length never reached the file.
      const std::string bytes = read_file(path);
      EXPECT_LE(bytes.size(), static_cast<std::size_t>(row.file_size_limit));
      // 36 bytes are the header record's 32 and the leading marker of the data record, the least
      // that the substrings below need.
      ASSERT_GE(bytes.size(), 36u);
      EXPECT_EQ(bytes.substr(0, 4), le_int32(24));
      // Bytes 28 to 31 are the header's trailing marker and bytes 32 to 35 the data record's
      // leading one. It still holds -1, and a negative length makes a later read fail at its first
      // item.
      EXPECT_EQ(bytes.substr(28, 8), le_int32(24) + le_int32(-1));
    }
  }
}

TEST(RecordWriteFailureTest, FileThatMayOnlyBeReadFailsAtTheWriteStart) {
  for (bool handled : {true, false}) {
    TempDir dir;
    const std::string path = dir.file("field");
    write_read_only_file(path, "old");
    RunResult result = run_writer(path, 10, handled, -1);
    if (handled) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(first_line(result.out), "write 127\n");
    } else {
      EXPECT_EQ(result.signal, SIGABRT);
      // The direction is already "writing" here, unlike in the /dev/null report: the unit checks
      // have passed, and it is the start of the write that fails.
      EXPECT_EQ(result.err, "write start: can't write file\napparent state: unit 60 named " + path +
                                "\nlately writing sequential unformatted external IO\n");
    }
    EXPECT_EQ(read_file(path), "old");
  }
}

}  // namespace

namespace {

// Records whose lengths come first, written on a FIFO that the test reads
// (the unit's records passing directly) and on a file.
class SizedRecordTest : public testing::Test {
 protected:
  // The results are ignored, since a test that went through has nothing left to close or discard.
  // A test stopped midway must not leave unit 60 connected for the next one.
  void TearDown() override {
    (void)close_unit(kUnit, kErrorsReturned);
    (void)discard_replacement();
    if (reader_ >= 0) close(reader_);
    EXPECT_FALSE(run_state.io_in_progress);
  }
  // Connects kUnit to the FIFO, its reader open first, or to the file.
  void open_output(bool fifo) {
    if (fifo) {
      ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
      // The reader comes first and does not block: a FIFO opened for reading this way returns at
      // once, and the writer opened next in the same thread finds a reader waiting.
      reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader_, 0);
    }
    ASSERT_EQ(open_replacement(kUnit, (fifo ? fifo_ : file_).c_str(), "unformatted",
                               RecordPassage::kDirect),
              kSuccess);
  }
  // What the output holds once the unit is put in place.
  std::string output(bool fifo) {
    // The commit has to come before the FIFO is read, as nothing drains the pipe earlier. The
    // records must therefore be small enough for the pipe's buffer.
    EXPECT_EQ(commit_replacement(kUnit), kSuccess);
    if (!fifo) return read_file(file_);
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = read(reader_, chunk, sizeof chunk)) > 0;)
      bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
  }

  // Members are initialized in the order of declaration, and the two paths below are made from
  // dir_, so it has to stay first.
  TempDir dir_;
  std::string fifo_ = dir_.file("fifo");
  std::string file_ = dir_.file("file.bin");
  // -1 means that no reader is open; TearDown closes the others.
  int reader_ = -1;
};

TEST_F(SizedRecordTest, StreamToAFifoAsTheyStandInAFile) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "file");
    ASSERT_NO_FATAL_FAILURE(open_output(fifo));
    // 24 is the sum of the items, 8 + 4 + 4 + 8. Given beforehand, it lets the leading marker go
    // out first and complete, with no need to return to it.
    ASSERT_EQ(begin_sized_record_write(kUnit, 24, kErrorsReturned), kSuccess);
    ASSERT_EQ(put_real(3.3), kSuccess);
    ASSERT_EQ(put_integer(10), kSuccess);
    ASSERT_EQ(put_integer(20), kSuccess);
    ASSERT_EQ(put_real(-1.2), kSuccess);
    ASSERT_EQ(end_record_write(), kSuccess);
    ASSERT_EQ(begin_sized_record_write(kUnit, 0, kErrorsReturned), kSuccess);
    ASSERT_EQ(end_record_write(), kSuccess);
    EXPECT_EQ(output(fifo), example_bfield_header_record() + record(""));
  }
}

// A record longer or shorter than its given length fails at the item beyond
// it or at its end (off end of record); a record without a length cannot go
// to the FIFO, whose leading marker could not be filled in.
TEST_F(SizedRecordTest, OtherLengthsFail) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "file");
    ASSERT_NO_FATAL_FAILURE(open_output(fifo));
    ASSERT_EQ(begin_sized_record_write(kUnit, 8, kErrorsReturned), kSuccess);
    ASSERT_EQ(put_real(1.0), kSuccess);
    // The real has filled the 8 bytes, and the integer would bring the record to 12.
    EXPECT_EQ(put_integer(2), kOffEndOfRecord);
    ASSERT_EQ(begin_sized_record_write(kUnit, 16, kErrorsReturned), kSuccess);
    const double reals[3] = {1.0, 2.0, 3.0};
    const double* const columns[] = {reals};
    // One column of three reals comes to 24 bytes against the given 16, so the limit holds for
    // columns as it does for single items.
    EXPECT_EQ(put_record_columns(3, columns, 1), kOffEndOfRecord);
    ASSERT_EQ(begin_sized_record_write(kUnit, 16, kErrorsReturned), kSuccess);
    ASSERT_EQ(put_real(1.0), kSuccess);
    // Just 8 of the 16 bytes promised were put, and the shortfall can be known only here at the
    // end.
    EXPECT_EQ(end_record_write(), kOffEndOfRecord);
    const IoStatus unsized = begin_record_write(kUnit, kErrorsReturned);
    // A pipe has no position to return to, so the FIFO gives the system's ESPIPE, while the file
    // accepts the record.
    EXPECT_EQ(unsized, fifo ? system_error_status(ESPIPE) : kSuccess);
    if (unsized == kSuccess) {
      ASSERT_EQ(end_record_write(), kSuccess);
    }
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
    ASSERT_EQ(discard_replacement(), kSuccess);  // the file's part goes
    if (fifo) {
      close(reader_);
      // The descriptor is closed already, so -1 keeps TearDown from closing that number a second
      // time.
      reader_ = -1;
      unlink(fifo_.c_str());
    }
  }
}

}  // namespace
