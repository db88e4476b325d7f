// Characters of a text unit: the given-back character, the line end of
// Windows files, the end of the stream told apart from a failure.
#include "text_reader.h"

#include "statement.h"

namespace fieldio::internal {

namespace {

// One byte of the stream; a unit that can wait for input lets the signal
// thread in while it waits.
int read_stream_char(UnitState& unit) {
  if (!unit.may_block) return platform::read_char(unit.stream);
  int depth = guard_suspend();
  int c = platform::read_char(unit.stream);
  guard_resume(depth);
  return c;
}

int no_character(const UnitState& unit) {
  return platform::stream_ended(unit.stream) ? kEndOfStream : kStreamFailure;
}

}  // namespace

int read_text_char_rarely(UnitState& unit) {
  if (unit.pushed_back >= 0) {
    int given_back = unit.pushed_back;
    unit.pushed_back = -1;
    return given_back;
  }
  int c = read_stream_char(unit);
  if (c > '\r') return c;
  return finish_text_char(unit, c);
}

int finish_text_char(UnitState& unit, int first) {
  if (first == EOF) return no_character(unit);
  if (first != '\r') return first;
  // A carriage return: one byte more decides whether it ends the line.
  int next = read_stream_char(unit);
  if (next == '\n') return '\n';
  if (next != EOF) platform::unread_char(unit.stream, next);
  return '\r';
}

IoStatus pass_rest_of_line(UnitState& unit) {
  if (unit.pushed_back >= 0) {
    const int given_back = unit.pushed_back;
    unit.pushed_back = -1;
    if (given_back == '\n') return kSuccess;
  }
  // The stream of a file is read straight, its handle kept at hand; a
  // carriage return or a missing byte goes the general way.
  std::FILE* const stream = unit.stream;
  const bool may_block = unit.may_block;
  for (;;) {
    int c;
    if (may_block) {
      c = read_text_char(unit);
    } else {
      c = platform::read_char(stream);
      if (c == '\r' || c == EOF) c = finish_text_char(unit, c);
    }
    if (c == '\n') return kSuccess;
    if (c == kEndOfStream) {
      unit.at_end = true;
      return kEndOfFile;
    }
    if (c == kStreamFailure) return take_stream_failure(unit);
  }
}

IoStatus take_stream_failure(UnitState& unit) {
  IoStatus status = system_error_status(platform::last_error());
  platform::clear_stream_state(unit.stream);
  return status;
}

}  // namespace fieldio::internal
