// The labels of the fatal I/O report: the word before the colon of its first
// line, which names the operation that failed. The words are the report's
// own; each name says where its word stands. Internal to the library.
#pragma once

namespace fieldio::label {

// Any statement start, open, close, rewind or backspace while a transfer is in progress.
inline constexpr const char* kIoRecursion = "I/O recursion";
// Open: unit number, name, existence test, the open attempts.
inline constexpr const char* kOpen = "open";
// Open: no memory for the stored file name.
inline constexpr const char* kNoSpace = "no space";
// Close: output the file or the console could not take.
inline constexpr const char* kClose = "close";
// Close or rewind: cutting a written file at its current position.
inline constexpr const char* kFileCut = "endfile";
inline constexpr const char* kRewind = "rewind";
inline constexpr const char* kBackspace = "backspace";
// Start of a line read, a layout write or a record statement: unit number.
inline constexpr const char* kTransferUnitNumber = "startio";
// Start of a line read or a layout write: unit checks.
inline constexpr const char* kFormattedUnitChecks = "sfe";
// Start of a list read or a list write: unit number.
inline constexpr const char* kListUnitNumber = "stler";
// Start of a list read or a list write: unit checks.
inline constexpr const char* kListUnitChecks = "lio";
// Start of a record read or write: unit checks.
inline constexpr const char* kRecordUnitChecks = "sue";
// Start of any read: switching to reading, or the unit already at its end.
inline constexpr const char* kReadStart = "read start";
// Start of a layout write or a record write: switching to writing; the
// record write's placeholder for the leading length marker.
inline constexpr const char* kWriteStart = "write start";
// Start of a list write: switching to writing.
inline constexpr const char* kListOutputStart = "list output start";
// A field of a line read or a layout write; a layout that cannot be walked.
inline constexpr const char* kFormattedField = "fmt";
// An item of a list read.
inline constexpr const char* kListItem = "list in";
inline constexpr const char* kBadRepetitionCount = "bad repetition count";
inline constexpr const char* kInvalidInteger = "invalid integer";
inline constexpr const char* kExponentField = "exponent field";
inline constexpr const char* kInvalidNumber = "invalid number";
// A record read: its leading length marker.
inline constexpr const char* kRecordLeadingMarker = "start";
// An item of a record statement.
inline constexpr const char* kRecordItem = "do_us";
// The end of a record statement: the markers and the moves around them.
inline constexpr const char* kRecordEnd = "end";
// Memory that could not be obtained: a longer output line, or anything
// allocated through the C++ runtime.
inline constexpr const char* kMallocFailure = "malloc failure";

}  // namespace fieldio::label
