// The message table's lookups: the text of a number, and the status of a
// system error number.
#include <cerrno>

#include "fieldio/errors.h"

namespace fieldio {

namespace {

struct MessageRow {
  IoStatus number;
  const char* text;
};
constexpr MessageRow kMessages[] = {
#define FIELDIO_MESSAGE_ROW(name, number, text) {name, text},
    FIELDIO_MESSAGE_TABLE(FIELDIO_MESSAGE_ROW)
#undef FIELDIO_MESSAGE_ROW
};
// Rising numbers: each number has one row, and none is a system error number.
constexpr bool rows_rise_from_the_first_number() {
  IoStatus previous = kFirstMessageNumber - 1;
  for (const MessageRow& row : kMessages) {
    if (row.number <= previous) return false;
    previous = row.number;
  }
  return kMessages[0].number == kFirstMessageNumber && previous < kLargeSystemErrorBase;
}
static_assert(rows_rise_from_the_first_number(), "the message table's numbers rise, from 100");

}  // namespace

IoStatus system_error_status(int errno_value) {
  // A failure the system gave no number is an I/O error, never 0: a failure
  // stays a failure.
  if (errno_value <= 0) return EIO;
  if (errno_value < kFirstMessageNumber) return errno_value;
  return kLargeSystemErrorBase + errno_value;
}

int system_error_number(IoStatus status) {
  if (status > 0 && status < kFirstMessageNumber) return status;
  if (status >= kLargeSystemErrorBase && status <= kLargeSystemErrorLast)
    return status - kLargeSystemErrorBase;
  return -1;
}

const char* message_text(IoStatus error) {
  for (const MessageRow& row : kMessages)
    if (row.number == error) return row.text;
  return nullptr;
}

}  // namespace fieldio
