// I/O statuses, the error numbers of the message table, and the two
// handling flags of every request.
#pragma once

#include <cstdint>

namespace fieldio {

// Every fieldio operation returns one of these: 0 success, -1 end of file,
// 1..99 a system error number, 100..132, 200..206 and 300 an entry of the
// message table.
// A system error number of 100 or more is carried as kLargeSystemErrorBase
// plus the number, so that it never collides with the message table.
using IoStatus = std::int32_t;

inline constexpr IoStatus kSuccess = 0;
inline constexpr IoStatus kEndOfFile = -1;
inline constexpr IoStatus kLargeSystemErrorBase = 1000;
inline constexpr IoStatus kLargeSystemErrorLast = kLargeSystemErrorBase + 9999;

// The message table, one row per error number: its name, number and text.
#define FIELDIO_MESSAGE_TABLE(ROW)                                                              \
  ROW(kErrorInFormat, 100, "error in format")                                                   \
  ROW(kIllegalUnitNumber, 101, "illegal unit number")                                           \
  ROW(kFormattedIoNotAllowed, 102, "formatted io not allowed")                                  \
  ROW(kUnformattedIoNotAllowed, 103, "unformatted io not allowed")                              \
  ROW(kDirectIoNotAllowed, 104, "direct io not allowed")                                        \
  ROW(kSequentialIoNotAllowed, 105, "sequential io not allowed")                                \
  ROW(kCannotBackspace, 106, "can't backspace file")                                            \
  ROW(kNullFileName, 107, "null file name")                                                     \
  ROW(kCannotStatFile, 108, "can't stat file")                                                  \
  ROW(kUnitNotConnected, 109, "unit not connected")                                             \
  ROW(kOffEndOfRecord, 110, "off end of record")                                                \
  ROW(kTruncationFailed, 111, "truncation failed in endfile")                                   \
  ROW(kIncomprehensibleListInput, 112, "incomprehensible list input")                           \
  ROW(kOutOfFreeSpace, 113, "out of free space")                                                \
  /* the same text as 109 */                                                                    \
  ROW(kUnitNotConnectedAlso, 114, "unit not connected")                                         \
  ROW(kReadUnexpectedCharacter, 115, "read unexpected character")                               \
  ROW(kBadLogicalInputField, 116, "bad logical input field")                                    \
  ROW(kBadVariableType, 117, "bad variable type")                                               \
  ROW(kBadNamelistName, 118, "bad namelist name")                                               \
  ROW(kVariableNotInNamelist, 119, "variable not in namelist")                                  \
  ROW(kNoEndRecord, 120, "no end record")                                                       \
  ROW(kVariableCountIncorrect, 121, "variable count incorrect")                                 \
  ROW(kSubscriptForScalar, 122, "subscript for scalar variable")                                \
  ROW(kInvalidArraySection, 123, "invalid array section")                                       \
  ROW(kSubstringOutOfBounds, 124, "substring out of bounds")                                    \
  ROW(kSubscriptOutOfBounds, 125, "subscript out of bounds")                                    \
  ROW(kCannotReadFile, 126, "can't read file")                                                  \
  ROW(kCannotWriteFile, 127, "can't write file")                                                \
  ROW(kNewFileExists, 128, "'new' file exists")                                                 \
  ROW(kCannotAppend, 129, "can't append to file")                                               \
  ROW(kNonPositiveRecordNumber, 130, "non-positive record number")                              \
  ROW(kIoRecursion, 131, "I/O started while already doing I/O")                                 \
  ROW(kTemporaryNameTooLong, 132, "Temporary file name (TMPDIR?) too long")                     \
  /* The whole-file calls' (whole_files.h): a file that the record layer */                     \
  /* reads without complaint, but not a whole file of the kind asked for. */                    \
  /* The header record's length is not the kind's: 24 bytes b-field, 32 trajectory. */          \
  ROW(kNotThatKindOfFile, 200, "not a file of that kind: its header record has another length") \
  /* The file ends before its two records do (an empty file among them). */                     \
  ROW(kFileCutShort, 201, "the file ends before its two records do")                            \
  /* A record's two length markers differ, or its length is negative. */                        \
  ROW(kBadRecordMarkers, 202, "a record's length markers differ or are negative")               \
  ROW(kBytesAfterDataRecord, 203, "bytes after the data record that belong to no record")       \
  /* nper or npts is below 1; or, written, the points are not that many, */                     \
  /* their columns differ in length or they are more than one record holds. */                  \
  ROW(kBadPointCount, 204, "nper * npts + 1 is not a point count for these points")             \
  ROW(kTooFewPoints, 205, "the data record holds fewer points than the header promises")        \
  ROW(kNoFreeUnit, 206, "every unit is connected: none is free for the file")                   \
  /* A command line's output (units.h): its name fits, but not that of the new file */          \
  /* written beside it. */                                                                      \
  ROW(kPartNameTooLong, 300,                                                                    \
      "the name of its part file, written beside it, would be longer than the system allows; "  \
      "choose a shorter path")

enum ErrorNumber : IoStatus {
#define FIELDIO_ERROR_NAME(name, number, text) name = (number),
  FIELDIO_MESSAGE_TABLE(FIELDIO_ERROR_NAME)
#undef FIELDIO_ERROR_NAME
};

// The first number of the table: below it, a system error number.
inline constexpr IoStatus kFirstMessageNumber = kErrorInFormat;

// The message table's text for one of its numbers; nullptr for any other.
const char* message_text(IoStatus error);

// The status for a system error number as the platform reports it.
[[nodiscard]] IoStatus system_error_status(int errno_value);
// The other way: the system error number a status carries (0 for a failure
// the system gave no number), or -1 when it is no system error.
[[nodiscard]] int system_error_number(IoStatus status);

// Error handling and end handling of one request: with the flag returned, a
// failure (or end of file) comes back as the status; fatal, the run ends
// with the report.
enum class ErrorHandling : std::uint8_t { kFatal, kReturned };
enum class EndHandling : std::uint8_t {
  kFatal,
  kReturned,
  // A line read only: as kFatal, but a last line that the stream ends inside
  // (at least one character read) is taken whole, as if its line end were there.
  kTakeUnendedLine,
};
inline constexpr ErrorHandling kErrorsFatal = ErrorHandling::kFatal;
inline constexpr ErrorHandling kErrorsReturned = ErrorHandling::kReturned;
inline constexpr EndHandling kEndFatal = EndHandling::kFatal;
inline constexpr EndHandling kEndReturned = EndHandling::kReturned;

}  // namespace fieldio
