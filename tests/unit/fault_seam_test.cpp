// The fault seam, and the library's record write, record read, backspace and
// cut with one platform call failing. Linked to the seam's build of the
// library: the code under test is the library's own, on real files.
//
// For each operation, each kind of call is made to fail at its first call,
// its second, ... until the operation no longer makes that many. With error
// handling every run must return the status its case names and leave the
// unit usable and closable; without it, it must end with its case's fatal
// report, or go through when the case has none.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_seam.h"
#include "fieldio/field_files.h"
#include "fieldio/text_input.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "platform.h"
#include "run_state.h"
#include "support/files.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using fault_seam::CallKind;
using test_support::end_handling_for;
using test_support::read_file;
using test_support::write_file;

constexpr int kUnit = 60;

constexpr CallKind kAllKinds[] = {
#define FAULT_SEAM_TEST_KIND(kind, name) CallKind::kind,
    FIELDIO_FAULT_KINDS(FAULT_SEAM_TEST_KIND)
#undef FAULT_SEAM_TEST_KIND
};

const char* name_of(CallKind kind) { return fault_seam::call_kind_name(kind); }

// Each kind fails with an error the system gives for such a call, a
// different one for each, so that a report shows which call failed.
int error_for(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen: return EMFILE;
    case CallKind::kClose: return EDQUOT;
    case CallKind::kRead: return EIO;
    case CallKind::kWrite: return ENOSPC;
    case CallKind::kFlush: return EFBIG;
    case CallKind::kSeek: return EINVAL;
    case CallKind::kTell: return EOVERFLOW;
    case CallKind::kCut: return EPERM;
    case CallKind::kInspect: return ELOOP;
    case CallKind::kRename: return EXDEV;
    case CallKind::kRemove: return EBUSY;
    case CallKind::kCreate: return EROFS;
    case CallKind::kStat: return ENOTDIR;
    case CallKind::kFstat: return EBADF;
    case CallKind::kSync: return EREMOTEIO;
    case CallKind::kNone: break;
  }
  return EIO;
}

// ---------------------------------------------------------------------------
// The seam itself, called directly on a stream of a small file.

class FaultSeam : public testing::Test {
 protected:
  void SetUp() override {
    write_file(path_, "abcdef");
    int error = 0;
    stream_ = platform::open_file(path_.c_str(), "r+b", &error);
    ASSERT_NE(stream_, nullptr) << error;
  }
  void TearDown() override {
    fault_seam::disarm_fault();
    if (stream_ != nullptr) (void)platform::close_file(stream_);
  }
  test_support::TempDir dir_;
  std::string path_ = dir_.file("bytes");
  std::FILE* stream_ = nullptr;
};

TEST_F(FaultSeam, OnlyTheArmedCallOfItsKindFails) {
  fault_seam::arm_fault(CallKind::kTell, 2, EOVERFLOW);
  EXPECT_EQ(platform::tell(stream_), 0);
  EXPECT_FALSE(fault_seam::fault_injected());
  EXPECT_EQ(platform::tell(stream_), -1);
  EXPECT_EQ(platform::last_error(), EOVERFLOW);
  EXPECT_TRUE(fault_seam::fault_injected());
  EXPECT_EQ(platform::seek(stream_, 2, SEEK_SET), 0);
  EXPECT_EQ(platform::tell(stream_), 2);
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kTell), 3);
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kSeek), 1);
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kRead), 0);
}

TEST_F(FaultSeam, DisarmedNoCallFailsAndTheCountsStartAgain) {
  fault_seam::arm_fault(CallKind::kSeek, 1, EINVAL);
  fault_seam::disarm_fault();
  EXPECT_EQ(platform::seek(stream_, 1, SEEK_SET), 0);
  EXPECT_FALSE(fault_seam::fault_injected());
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kSeek), 1);
  fault_seam::disarm_fault();
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kSeek), 0);
}

// As the stream's own read error: nothing read, the failure indication set
// until it is cleared, the error number left for last_error; the byte not
// read comes with the next read. A character read fails where it refills
// the stream's empty buffer, here the first read of a fresh stream.
TEST_F(FaultSeam, FailedReadLooksLikeAStreamReadError) {
  for (const bool by_character : {false, true}) {
    SCOPED_TRACE(by_character ? "read_char" : "read_bytes");
    ASSERT_EQ(platform::close_file(stream_), 0);
    int open_error = 0;
    stream_ = platform::open_file(path_.c_str(), "r+b", &open_error);
    ASSERT_NE(stream_, nullptr);
    ASSERT_EQ(platform::seek(stream_, 1, SEEK_SET), 0);
    fault_seam::arm_fault(CallKind::kRead, 1, EIO);
    char byte = 0;
    const bool nothing_read = by_character ? platform::read_char(stream_) == EOF
                                           : platform::read_bytes(stream_, &byte, 1) == 0;
    const int error = platform::last_error();
    EXPECT_TRUE(nothing_read);
    EXPECT_EQ(error, EIO);
    EXPECT_TRUE(platform::stream_failed(stream_));
    EXPECT_FALSE(platform::stream_ended(stream_));
    platform::clear_stream_state(stream_);
    EXPECT_FALSE(platform::stream_failed(stream_));
    EXPECT_EQ(platform::read_char(stream_), 'b');
  }
}

// The characters of the stream's buffer are read as the normal build reads
// them, with no system call: only the refills count, and only they fail.
TEST_F(FaultSeam, CharacterReadsCountTheRefillsOfTheBuffer) {
  fault_seam::arm_fault(CallKind::kRead, 2, EIO);
  EXPECT_EQ(platform::read_char(stream_), 'a');
  for (const char expected : std::string("bcdef"))
    EXPECT_EQ(platform::read_char(stream_), expected);
  EXPECT_EQ(fault_seam::calls_seen(CallKind::kRead), 1);
  EXPECT_EQ(platform::read_char(stream_), EOF);  // the refill at the end: the armed call
  EXPECT_TRUE(fault_seam::fault_injected());
  EXPECT_TRUE(platform::stream_failed(stream_));
}

// As the C library leaves a stream whose output it could not write out:
// what it held is dropped and its failure indication is set, which the
// layer's own flush and close then report.
TEST_F(FaultSeam, FailedWriteOrFlushDropsThePendingOutput) {
  for (const CallKind kind : {CallKind::kWrite, CallKind::kFlush}) {
    SCOPED_TRACE(name_of(kind));
    ASSERT_EQ(platform::write_bytes(stream_, "XY", 2), 0);
    fault_seam::arm_fault(kind, 1, ENOSPC);
    const int error = kind == CallKind::kWrite ? platform::write_bytes(stream_, "Z", 1)
                                               : platform::flush(stream_);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_TRUE(platform::stream_failed(stream_));
    EXPECT_EQ(platform::flush(stream_), EIO);
    EXPECT_EQ(platform::close_file(stream_), EIO);
    stream_ = nullptr;
    EXPECT_EQ(read_file(path_), "abcdef");
    int open_error = 0;
    stream_ = platform::open_file(path_.c_str(), "r+b", &open_error);
    ASSERT_NE(stream_, nullptr);
  }
}

TEST_F(FaultSeam, FailedCloseReleasesTheStream) {
  const int descriptor = fileno(stream_);
  ASSERT_EQ(platform::write_bytes(stream_, "XY", 2), 0);
  fault_seam::arm_fault(CallKind::kClose, 1, EDQUOT);
  EXPECT_EQ(platform::close_file(stream_), EDQUOT);
  stream_ = nullptr;
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(read_file(path_), "XYcdef");
}

TEST_F(FaultSeam, FailedOpenCutOrMoveChangesNothing) {
  fault_seam::arm_fault(CallKind::kOpen, 1, EMFILE);
  int error = 0;
  EXPECT_EQ(platform::open_file(path_.c_str(), "rb", &error), nullptr);
  EXPECT_EQ(error, EMFILE);
  fault_seam::arm_fault(CallKind::kCut, 1, EPERM);
  EXPECT_EQ(platform::truncate_file(stream_, 2), EPERM);
  fault_seam::arm_fault(CallKind::kSeek, 1, EINVAL);
  EXPECT_NE(platform::seek(stream_, 4, SEEK_SET), 0);
  EXPECT_EQ(platform::last_error(), EINVAL);
  EXPECT_EQ(platform::tell(stream_), 0);
  EXPECT_EQ(read_file(path_), "abcdef");
}

// ---------------------------------------------------------------------------
// The operations: what each must come to, call by call.

// A case's status meaning the injected error, as the library carries it.
constexpr IoStatus kInjected = std::numeric_limits<IoStatus>::min();

// What closing the unit after the run comes to.
enum class CloseAfter : std::uint8_t {
  kClean,          // success
  kInjectedError,  // the injected error, kept on the unit for the close
  kStreamFailure,  // "Input/output error": the failure indication a failed write left
};

// Calls first_call..last_call of a kind that an operation makes, and what
// the operation must come to when one of them fails.
struct FaultCase {
  CallKind kind;
  int first_call;
  int last_call;
  IoStatus status;    // with error handling
  const char* label;  // without: the fatal report's label; nullptr, no report
  CloseAfter close = CloseAfter::kClean;
};

struct Operation {
  // Readies kUnit on `path`, no fault armed; false when that fails.
  bool (*prepare)(const std::string& path);
  IoStatus (*run)(ErrorHandling handling);
  // After the run, no fault armed: the unit usable, closed, the file right.
  // `fault` is nullptr after a run that no fault reached.
  void (*check_after)(const std::string& path, const FaultCase* fault);
  std::span<const FaultCase> cases;
};

const FaultCase* case_for(std::span<const FaultCase> cases, CallKind kind, int call) {
  for (const FaultCase& row : cases) {
    if (row.kind == kind && call >= row.first_call && call <= row.last_call) return &row;
  }
  return nullptr;
}

int calls_in_cases(std::span<const FaultCase> cases, CallKind kind) {
  int calls = 0;
  for (const FaultCase& row : cases) {
    if (row.kind == kind && row.last_call > calls) calls = row.last_call;
  }
  return calls;
}

IoStatus expected_status(const FaultCase& row) {
  return row.status == kInjected ? system_error_status(error_for(row.kind)) : row.status;
}

std::string regex_escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The whole report: its first line holds the library's message for its own
// numbers, else the system's text of the injected error.
std::string report_pattern(const FaultCase& row) {
  const char* message = message_text(row.status);
  const std::string first_line =
      std::string(row.label) + ": " +
      (message != nullptr ? message : std::strerror(error_for(row.kind)));
  return "^" + regex_escaped(first_line) +
         "\napparent state: unit 60 named [^\n]*/unit\n(last format: [^\n]*\n)?lately [^\n]* IO\n$";
}

void expect_close(const FaultCase* fault) {
  const IoStatus status = close_unit(kUnit, kErrorsReturned);
  switch (fault == nullptr ? CloseAfter::kClean : fault->close) {
    case CloseAfter::kClean: EXPECT_EQ(status, kSuccess); break;
    case CloseAfter::kInjectedError:
      EXPECT_EQ(status, system_error_status(error_for(fault->kind)));
      break;
    case CloseAfter::kStreamFailure: EXPECT_EQ(status, system_error_status(EIO)); break;
  }
  EXPECT_EQ(internal::unit_table[kUnit].stream, nullptr);
}

// With error handling, the `call`th call of `kind` failing; false once the
// operation makes fewer calls of the kind.
bool run_with_error_handling(const Operation& operation, const std::string& path, CallKind kind,
                             int call) {
  if (!operation.prepare(path)) {
    ADD_FAILURE() << "the unit could not be readied";
    return false;
  }
  fault_seam::arm_fault(kind, call, error_for(kind));
  const IoStatus status = operation.run(kErrorsReturned);
  const bool injected = fault_seam::fault_injected();
  const int calls = fault_seam::calls_seen(kind);
  fault_seam::disarm_fault();
  EXPECT_FALSE(internal::run_state.io_in_progress);
  if (!injected) {
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(calls, calls_in_cases(operation.cases, kind)) << "calls of the kind the cases name";
    operation.check_after(path, nullptr);
    return false;
  }
  const FaultCase* row = case_for(operation.cases, kind, call);
  if (row == nullptr) {
    ADD_FAILURE() << "a call that no case names";
    (void)close_unit(kUnit, kErrorsReturned);
    return false;
  }
  EXPECT_EQ(status, expected_status(*row));
  // A failed read or move is the operation's to report: the stream keeps no
  // failure indication, which the close would report as a failed write. A
  // failed write or flush leaves it, as the system does.
  if (std::FILE* stream = internal::unit_table[kUnit].stream; stream != nullptr) {
    EXPECT_EQ(platform::stream_failed(stream),
              kind == CallKind::kWrite || kind == CallKind::kFlush);
  }
  operation.check_after(path, row);
  return true;
}

// Without error handling: the operation, then the close, each fatal.
void run_without_error_handling(const Operation& operation, const std::string& path,
                                const FaultCase& row, int call) {
  const auto run_fatal = [&] {
    if (!operation.prepare(path)) std::_Exit(99);
    fault_seam::arm_fault(row.kind, call, error_for(row.kind));
    operation.run(kErrorsFatal);
    (void)close_unit(kUnit, kErrorsFatal);
  };
  if (row.label != nullptr) {
    EXPECT_EXIT(run_fatal(), testing::KilledBySignal(SIGABRT), report_pattern(row));
  } else {
    EXPECT_EXIT(
        {
          run_fatal();
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
  }
}

void step_through_faults(const Operation& operation) {
  test_support::TempDir dir;
  const std::string path = dir.file("unit");
  for (const CallKind kind : kAllKinds) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(std::string(name_of(kind)) + " call " + std::to_string(call));
      if (!run_with_error_handling(operation, path, kind, call)) break;
      run_without_error_handling(operation, path, *case_for(operation.cases, kind, call), call);
    }
  }
}

// ---------------------------------------------------------------------------
// A b-field file of 40 points: its data record holds 640 bytes, more than a
// record write gathers before it hands them to the stream.

constexpr int kPoints = 40;
constexpr BFieldHeader kHeader{3.3, 3, 13, -0.25};

struct FieldValues {
  BFieldHeader header;
  double ampl[kPoints];
  double phserr[kPoints];
};

FieldValues written_values() {
  FieldValues values{kHeader, {}, {}};
  for (int i = 0; i < kPoints; ++i) {
    values.ampl[i] = 0.5 + i / 8.0;
    values.phserr[i] = -1.0 / (i + 3);
  }
  return values;
}
const FieldValues kWritten = written_values();

// The bytes of the file: the header record, then the points' record.
std::string field_file_bytes() {
  std::vector<test_support::BFieldPoint> points;
  for (int i = 0; i < kPoints; ++i) points.push_back({kWritten.ampl[i], kWritten.phserr[i]});
  return test_support::bfield_file(kHeader.period, kHeader.nper, kHeader.npts, kHeader.bmin,
                                   points);
}

void expect_header(const BFieldHeader& header) {
  EXPECT_EQ(header.period, kHeader.period);
  EXPECT_EQ(header.nper, kHeader.nper);
  EXPECT_EQ(header.npts, kHeader.npts);
  EXPECT_EQ(header.bmin, kHeader.bmin);
}

void expect_points(const FieldValues& values) {
  for (int i = 0; i < kPoints; ++i) {
    EXPECT_EQ(values.ampl[i], kWritten.ampl[i]) << "point " << i;
    EXPECT_EQ(values.phserr[i], kWritten.phserr[i]) << "point " << i;
  }
}

IoStatus read_header(FieldValues& values, ErrorHandling handling = kErrorsReturned) {
  return read_bfield_header(kUnit, values.header, handling, end_handling_for(handling));
}

IoStatus read_points(FieldValues& values, ErrorHandling handling = kErrorsReturned) {
  return read_bfield_data(kUnit, kPoints, values.ampl, values.phserr, handling,
                          end_handling_for(handling));
}

bool open_record_unit(const std::string& path, const char* status) {
  return test_support::open_named_unit(kUnit, path, status, "unformatted") == kSuccess;
}

bool open_fresh_record_unit(const std::string& path) {
  std::remove(path.c_str());
  return open_record_unit(path, "unknown");
}

IoStatus write_field_file(ErrorHandling handling) {
  IoStatus status = write_bfield_header(kUnit, kWritten.header, handling);
  if (status == kSuccess)
    status = write_bfield_data(kUnit, kPoints, kWritten.ampl, kWritten.phserr, handling);
  return status;
}

// ---------------------------------------------------------------------------
// Record write: the header and data records of a b-field file to a new file.
// Every failure is the statement's, with the system's error; a failed write
// leaves the stream's failure indication, which the close reports. Whatever
// a failure leaves in the file, no record of it reads back with values other
// than those written: a record's length goes in last.

const FaultCase kRecordWriteCases[] = {
    // The header record: the start, the items handed over, the two length
    // markers and the moves between them.
    {CallKind::kTell, 1, 1, kInjected, "write start"},
    {CallKind::kWrite, 1, 1, kInjected, "write start", CloseAfter::kStreamFailure},
    {CallKind::kWrite, 2, 2, kInjected, "do_us", CloseAfter::kStreamFailure},
    {CallKind::kWrite, 3, 4, kInjected, "end", CloseAfter::kStreamFailure},
    {CallKind::kTell, 2, 2, kInjected, "end"},
    {CallKind::kSeek, 1, 2, kInjected, "end"},
    // The data record: its reals go over as the items are put, in runs of
    // up to 1 MiB a write (one here).
    {CallKind::kTell, 3, 3, kInjected, "write start"},
    {CallKind::kWrite, 5, 5, kInjected, "write start", CloseAfter::kStreamFailure},
    {CallKind::kWrite, 6, 6, kInjected, "do_us", CloseAfter::kStreamFailure},
    {CallKind::kWrite, 7, 8, kInjected, "end", CloseAfter::kStreamFailure},
    {CallKind::kTell, 4, 4, kInjected, "end"},
    {CallKind::kSeek, 3, 4, kInjected, "end"},
};

void check_written_field_file(const std::string& path, const FaultCase* fault) {
  expect_close(fault);
  if (fault == nullptr) {
    EXPECT_EQ(read_file(path), field_file_bytes());
  }
  ASSERT_TRUE(open_record_unit(path, "old"));
  FieldValues values{};
  if (read_header(values) == kSuccess) {
    expect_header(values.header);
    if (read_points(values) == kSuccess) expect_points(values);
  }
  EXPECT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
}

TEST(FaultedOperation, RecordWrite) {
  step_through_faults(
      {open_fresh_record_unit, write_field_file, check_written_field_file, kRecordWriteCases});
}

// ---------------------------------------------------------------------------
// Record read: both records of a b-field file. Every failure is the
// statement's, with the system's error; the unit, only read, closes clean.

bool open_field_file(const std::string& path) {
  write_file(path, field_file_bytes());
  return open_record_unit(path, "old");
}

FieldValues values_read;

IoStatus read_field_file(ErrorHandling handling) {
  values_read = FieldValues{};
  IoStatus status = read_header(values_read, handling);
  if (status == kSuccess) status = read_points(values_read, handling);
  return status;
}

// The data record's reals come in runs of up to 1 MiB a read.
constexpr int kDataRunBytes = 1 << 20;
constexpr int kDataReads = (2 * kPoints * 8 + kDataRunBytes - 1) / kDataRunBytes;

const FaultCase kRecordReadCases[] = {
    {CallKind::kRead, 1, 1, kInjected, "start"},  // the header's length marker
    {CallKind::kRead, 2, 5, kInjected, "do_us"},  // its four items
    {CallKind::kSeek, 1, 1, kInjected, "end"},    // over its trailing marker
    {CallKind::kRead, 6, 6, kInjected, "start"},
    {CallKind::kRead, 7, 6 + kDataReads, kInjected, "do_us"},
    {CallKind::kSeek, 2, 2, kInjected, "end"},
};

void check_read_field_file(const std::string&, const FaultCase* fault) {
  if (fault == nullptr) {
    expect_header(values_read.header);
    expect_points(values_read);
  }
  expect_close(fault);
}

TEST(FaultedOperation, RecordRead) {
  step_through_faults({open_field_file, read_field_file, check_read_field_file, kRecordReadCases});
}

// ---------------------------------------------------------------------------
// Text lines: one read into a field (trailing blanks taken off), one
// written by a layout write.

std::string next_line() {
  char field[80];
  const IoStatus status = read_line_field(kUnit, field, 80, kErrorsReturned, kEndReturned);
  if (status != kSuccess) return "status " + std::to_string(status);
  std::string line(field, sizeof field);
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

constexpr Piece kCharLinePieces[] = {piece::char_field()};
constexpr Layout kCharLine = make_layout(kCharLinePieces);

IoStatus write_line(const std::string& text, ErrorHandling handling = kErrorsReturned) {
  IoStatus status = begin_layout_write(kUnit, kCharLine, handling);
  if (status == kSuccess)
    status = put_layout_value(text.data(), static_cast<std::int32_t>(text.size()));
  if (status == kSuccess) status = end_layout_write();
  return status;
}

// ---------------------------------------------------------------------------
// The cut: a line written over the start of a longer file, which loses its
// old tail when the unit is closed or rewound. A move, a tell or the cut that
// fails is a failed cut (111). Output that fails to go out is not cut after;
// its error is reported.

const std::string kOldBytes(1000, 'x');
const std::string kNewLine = "a new first line";

bool open_longer_file_after_a_line(const std::string& path) {
  write_file(path, kOldBytes);
  return test_support::open_named_unit(kUnit, path, "unknown") == kSuccess &&
         write_line(kNewLine) == kSuccess;
}

IoStatus close_the_unit(ErrorHandling handling) { return close_unit(kUnit, handling); }

// The position, writing out, the move to the end and its tell, the cut, the
// move to the new end, then the stream's close.
const FaultCase kCloseCutCases[] = {
    {CallKind::kTell, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kFlush, 1, 1, kInjected, "close"},
    {CallKind::kSeek, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kCut, 1, 1, kTruncationFailed, "endfile"},
    {CallKind::kClose, 1, 1, kInjected, "close"},
};

void check_closed_file(const std::string& path, const FaultCase* fault) {
  EXPECT_EQ(internal::unit_table[kUnit].stream, nullptr);
  const std::string bytes = read_file(path);
  const std::string line = kNewLine + "\n";
  if (fault == nullptr || fault->kind == CallKind::kClose) {
    EXPECT_EQ(bytes, line);
  } else if (fault->kind == CallKind::kFlush) {
    EXPECT_EQ(bytes, kOldBytes);  // the line never reached the file, and nothing was cut
  } else {
    EXPECT_EQ(bytes.substr(0, line.size()), line);
  }
}

TEST(FaultedOperation, CutAtTheClose) {
  step_through_faults(
      {open_longer_file_after_a_line, close_the_unit, check_closed_file, kCloseCutCases});
}

IoStatus rewind(ErrorHandling handling) { return rewind_unit(kUnit, handling); }

// The cut as at the close, then the move to the start. The line that fails
// to go out cannot be read back: its error, and again at the close.
const FaultCase kRewindCutCases[] = {
    {CallKind::kTell, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kFlush, 1, 1, kInjected, "rewind", CloseAfter::kInjectedError},
    {CallKind::kSeek, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kCut, 1, 1, kTruncationFailed, "endfile"},
    {CallKind::kSeek, 3, 3, kInjected, "rewind"},
};

// A failed rewind is tried again, and goes through; the line is then read
// back, and after the close it is all the file holds.
void check_rewound_file(const std::string& path, const FaultCase* fault) {
  if (fault != nullptr && fault->close == CloseAfter::kInjectedError) {
    expect_close(fault);
    return;
  }
  if (fault != nullptr) {
    ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  }
  EXPECT_EQ(next_line(), kNewLine);
  expect_close(fault);
  EXPECT_EQ(read_file(path), kNewLine + "\n");
}

TEST(FaultedOperation, CutAtARewind) {
  step_through_faults({open_longer_file_after_a_line, rewind, check_rewound_file, kRewindCutCases});
}

// ---------------------------------------------------------------------------
// Backspace over a text line: back to the start of the second line, which is
// longer than the 64-byte window the backward search reads at a time, after
// it was read, and after it was written to a new file. A move or a read
// that fails leaves a backspace that cannot move (106).

const std::string kSecondLine(64, 's');

bool open_text_after_reading_two_lines(const std::string& path) {
  write_file(path, "first\n" + kSecondLine + "\nthird\n");
  if (test_support::open_named_unit(kUnit, path, "old") != kSuccess) return false;
  return next_line() == "first" && next_line() == kSecondLine;
}

bool open_new_text_after_writing_two_lines(const std::string& path) {
  std::remove(path.c_str());
  if (test_support::open_named_unit(kUnit, path, "unknown") != kSuccess) return false;
  return write_line("first") == kSuccess && write_line(kSecondLine) == kSuccess;
}

IoStatus backspace(ErrorHandling handling) { return backspace_unit(kUnit, handling); }

// The tell, then the move to each window's start with its bytes read (the
// window before the position, then the two windows before it), and the move
// to the line's start.
// The file lies in the stream's buffer: each window's bytes come from it,
// with no read of their own (the first move reads the block, as its part).
const FaultCase kLineBackspaceCases[] = {
    {CallKind::kTell, 1, 1, kCannotBackspace, "backspace"},
    {CallKind::kSeek, 1, 3, kCannotBackspace, "backspace"},
};

// After a write the file is first cut where the writing stands (nothing to
// cut here), then the unit, opened for writing only, is opened again for
// reading too, at the same position.
const FaultCase kLineBackspaceAfterWriteCases[] = {
    // The cut: the position and the end. Output that fails to go out
    // cannot be read back: its error, and again at the close.
    {CallKind::kTell, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kSeek, 1, 1, kTruncationFailed, "endfile"},
    {CallKind::kFlush, 1, 1, kInjected, "backspace", CloseAfter::kInjectedError},
    // The old stream settled at its position before it is closed: no harm.
    {CallKind::kTell, 3, 3, kSuccess, nullptr},
    {CallKind::kSeek, 2, 2, kSuccess, nullptr},
    // The position for the new stream, and the move there.
    {CallKind::kTell, 4, 4, kCannotReadFile, "backspace"},
    {CallKind::kSeek, 3, 3, kCannotReadFile, "backspace"},
    // Opening for reading and writing fails: opened for reading only.
    {CallKind::kOpen, 1, 1, kSuccess, nullptr},
    // The old stream's close: kept for the unit's close.
    {CallKind::kClose, 1, 1, kSuccess, "close", CloseAfter::kInjectedError},
    // The backspace itself, on the new stream.
    {CallKind::kTell, 5, 5, kCannotBackspace, "backspace"},
    {CallKind::kSeek, 4, 6, kCannotBackspace, "backspace"},
};

void check_text_after_backspace(const std::string&, const FaultCase* fault) {
  if (fault == nullptr || fault->status == kSuccess) {
    EXPECT_EQ(next_line(), kSecondLine);
  } else if (fault->close != CloseAfter::kInjectedError) {
    ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(next_line(), "first");
  }
  expect_close(fault);
}

TEST(FaultedOperation, BackspaceOverATextLineRead) {
  step_through_faults({open_text_after_reading_two_lines, backspace, check_text_after_backspace,
                       kLineBackspaceCases});
}

TEST(FaultedOperation, BackspaceOverATextLineWritten) {
  step_through_faults({open_new_text_after_writing_two_lines, backspace, check_text_after_backspace,
                       kLineBackspaceAfterWriteCases});
}

// ---------------------------------------------------------------------------
// Backspace over a record: back to the start of the data record, after it
// was read, and after it was written to a new file. A move or a read that
// fails leaves a backspace that cannot move (106).

// Both records from the start of the file, as written.
void expect_field_file_from_start() {
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  FieldValues values{};
  ASSERT_EQ(read_header(values), kSuccess);
  expect_header(values.header);
  ASSERT_EQ(read_points(values), kSuccess);
  expect_points(values);
}

bool open_field_file_after_reading(const std::string& path) {
  return open_field_file(path) && read_field_file(kErrorsReturned) == kSuccess;
}

bool open_new_field_file_after_writing(const std::string& path) {
  return open_fresh_record_unit(path) && write_field_file(kErrorsReturned) == kSuccess;
}

// The tell, the move to the trailing marker, its read, the move to the start.
const FaultCase kRecordBackspaceCases[] = {
    {CallKind::kTell, 1, 1, kCannotBackspace, "backspace"},
    {CallKind::kSeek, 1, 2, kCannotBackspace, "backspace"},
    {CallKind::kRead, 1, 1, kCannotBackspace, "backspace"},
};

// As over a text line written; nothing is pending at the cut, as the
// record's end moves wrote it out.
const FaultCase kRecordBackspaceAfterWriteCases[] = {
    {CallKind::kTell, 1, 2, kTruncationFailed, "endfile"},
    {CallKind::kSeek, 1, 1, kTruncationFailed, "endfile"},
    // The old stream settled at its position before it is closed: no harm.
    {CallKind::kTell, 3, 3, kSuccess, nullptr},
    {CallKind::kSeek, 2, 2, kSuccess, nullptr},
    // The position for the new stream, and the move there.
    {CallKind::kTell, 4, 4, kCannotReadFile, "backspace"},
    {CallKind::kSeek, 3, 3, kCannotReadFile, "backspace"},
    // Opening for reading and writing fails: opened for reading only.
    {CallKind::kOpen, 1, 1, kSuccess, nullptr},
    // The old stream's close: kept for the unit's close.
    {CallKind::kClose, 1, 1, kSuccess, "close", CloseAfter::kInjectedError},
    // The backspace itself, on the new stream.
    {CallKind::kTell, 5, 5, kCannotBackspace, "backspace"},
    {CallKind::kSeek, 4, 5, kCannotBackspace, "backspace"},
    {CallKind::kRead, 1, 1, kCannotBackspace, "backspace"},
};

void check_field_file_after_backspace(const std::string&, const FaultCase* fault) {
  if (fault == nullptr || fault->status == kSuccess) {
    FieldValues values{};
    ASSERT_EQ(read_points(values), kSuccess);
    expect_points(values);
  } else if (fault->close != CloseAfter::kInjectedError) {
    expect_field_file_from_start();
  }
  expect_close(fault);
}

TEST(FaultedOperation, BackspaceOverARecordRead) {
  step_through_faults({open_field_file_after_reading, backspace, check_field_file_after_backspace,
                       kRecordBackspaceCases});
}

TEST(FaultedOperation, BackspaceOverARecordWritten) {
  step_through_faults({open_new_field_file_after_writing, backspace,
                       check_field_file_after_backspace, kRecordBackspaceAfterWriteCases});
}

// ---------------------------------------------------------------------------
// A command line's output: every failure comes before the rename, so that a
// failed commit leaves the target as it was, and a part that cannot be
// removed is said to stay.

struct ReplacementFault {
  CallKind kind;
  bool commit_fails;
  bool part_removed;  // by the discard after the failed commit
};

TEST(FaultedReplacement, FailuresComeBeforeTheRenameOrLeaveThePartTold) {
  const ReplacementFault cases[] = {
      {CallKind::kClose, true, true},
      {CallKind::kRename, true, true},
      {CallKind::kRemove, false, true},  // nothing removed while the commit succeeds
      {CallKind::kSync, true, true},     // the data written out before the rename
  };
  for (const ReplacementFault& fault : cases) {
    SCOPED_TRACE(name_of(fault.kind));
    test_support::TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "older\n");
    ASSERT_EQ(open_replacement(kUnit, target.c_str(), "unformatted"), kSuccess);
    fault_seam::arm_fault(fault.kind, 1, error_for(fault.kind));
    const IoStatus committed = commit_replacement(kUnit);
    EXPECT_EQ(committed,
              fault.commit_fails ? system_error_status(error_for(fault.kind)) : kSuccess);
    EXPECT_EQ(read_file(target), fault.commit_fails ? "older\n" : "");
    EXPECT_EQ(discard_replacement(), kSuccess);
    fault_seam::disarm_fault();
    EXPECT_EQ(test_support::names_in(dir.path()), (std::set<std::string>{".", "..", "out.bin"}));
  }
  // The folder written out after the rename: its failure cannot undo the
  // rename, and the commit stands. Its call is made.
  {
    test_support::TempDir dir;
    const std::string target = dir.file("out.bin");
    write_file(target, "older\n");
    ASSERT_EQ(open_replacement(kUnit, target.c_str(), "unformatted"), kSuccess);
    fault_seam::arm_fault(CallKind::kSync, 2, error_for(CallKind::kSync));
    EXPECT_EQ(commit_replacement(kUnit), kSuccess);
    EXPECT_TRUE(fault_seam::fault_injected());
    fault_seam::disarm_fault();
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(test_support::names_in(dir.path()), (std::set<std::string>{".", "..", "out.bin"}));
  }
  // A removal that fails is the discard's status; the part stays.
  test_support::TempDir dir;
  const std::string target = dir.file("out.bin");
  ASSERT_EQ(open_replacement(kUnit, target.c_str(), "unformatted"), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  fault_seam::arm_fault(CallKind::kRemove, 1, EBUSY);
  EXPECT_EQ(discard_replacement(), system_error_status(EBUSY));
  fault_seam::disarm_fault();
  EXPECT_EQ(test_support::names_in(dir.path()).size(), 3u) << "the part stays";
}

}  // namespace
