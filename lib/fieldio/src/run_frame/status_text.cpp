// The text of a status, alone or as the first line of a report.
#include <charconv>

#include "fieldio/run_frame.h"
#include "platform.h"

namespace fieldio {

namespace {

// Appends text to a bounded buffer; returns the new length.
int append(char* buffer, int length, int capacity, const char* text) {
  while (*text != '\0' && length < capacity - 1) buffer[length++] = *text++;
  buffer[length] = '\0';
  return length;
}

}  // namespace

int format_status_text(IoStatus error, char* text, int capacity) {
  if (error == kEndOfFile) return append(text, 0, capacity, "end of file");
  if (error >= 0 && error < kFirstMessageNumber)
    return append(text, 0, capacity, platform::error_text(error));
  if (const char* message = message_text(error)) return append(text, 0, capacity, message);
  if (error >= kLargeSystemErrorBase && error <= kLargeSystemErrorLast) {
    return append(
        text, 0, capacity,
        platform::error_text(error == kLargeSystemErrorBase ? 0 : error - kLargeSystemErrorBase));
  }
  char number[16];
  *std::to_chars(number, number + sizeof number - 1, error).ptr = '\0';
  const int length = append(text, 0, capacity, "illegal error number ");
  return append(text, length, capacity, number);
}

int format_report_first_line(IoStatus error, const char* label, char* text, int capacity) {
  int length = append(text, 0, capacity, label);
  length = append(text, length, capacity, ": ");
  return length + format_status_text(error, text + length, capacity - length);
}

}  // namespace fieldio
