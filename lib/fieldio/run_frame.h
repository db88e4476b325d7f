// Run frame, I/O statuses and the fatal I/O report.
#pragma once

#include <cstdint>

namespace fieldio {

// Every fieldio operation returns one of these: 0 success, -1 end of file,
// 1..99 a system error number, 100..132 an entry of the message table.
// A system error number of 100 or more is carried as kLargeSystemErrorBase
// plus the number, so that it never collides with the message table.
using IoStatus = std::int32_t;

inline constexpr IoStatus kSuccess = 0;
inline constexpr IoStatus kEndOfFile = -1;
inline constexpr IoStatus kLargeSystemErrorBase = 1000;
inline constexpr IoStatus kLargeSystemErrorLast = kLargeSystemErrorBase + 9999;

enum ErrorNumber : IoStatus {
  kErrorInFormat = 100,
  kIllegalUnitNumber = 101,
  kFormattedIoNotAllowed = 102,
  kUnformattedIoNotAllowed = 103,
  kCannotBackspace = 106,
  kNullFileName = 107,
  kOffEndOfRecord = 110,
  kTruncationFailed = 111,
  kIncomprehensibleListInput = 112,
  kOutOfFreeSpace = 113,
  kReadUnexpectedCharacter = 115,
  kCannotReadFile = 126,
  kCannotWriteFile = 127,
  kIoRecursion = 131,
};

// Error and end handling of one request: with the flag a failure (or end of
// file) is returned as the status, without it the run ends with the report.
inline constexpr bool kHandled = true;
inline constexpr bool kUnhandled = false;

// Process-wide state of the run.
struct RunState {
  bool initialised = false;
  bool io_in_progress = false;
  int current_unit = -1;  // -1: none yet
  // The four words of the most recent transfer start.
  bool reading = false;
  bool sequential = false;
  bool formatted = false;
  bool external = false;
  const char* last_layout_text = nullptr;
  bool fatal_report_under_way = false;
  int argc = 0;
  char** argv = nullptr;
};
extern RunState run_state;

// The status for a system error number as the platform reports it.
IoStatus system_error_status(int errno_value);

// The message table's text for 100..132; nullptr for any other number.
const char* message_text(IoStatus error);

// The first line of a report (without line end), e.g. "open: null file name".
// Written into text (at least 256 bytes); returns its length.
int format_report_first_line(IoStatus error, const char* label, char* text, int capacity);

// Ends the run normally with exit status 0 after closing every unit; a unit
// whose buffered output cannot be written out ends the run with the report.
[[noreturn]] void stop_run();

// Writes the fatal I/O report on standard error, closes every unit and aborts.
[[noreturn]] void report_fatal_io(IoStatus error, const char* label);

// The failure rule: with handling, clear the transfer in progress and return
// the error; without it, make the fatal report.
IoStatus fail_io(bool handled, IoStatus error, const char* label);

// Program entry: signal handlers, console units, exit hook, then the main
// routine; returning from it ends the run as stop_run does.
[[noreturn]] void run_program(int argc, char** argv, void (*main_routine)());

}  // namespace fieldio
