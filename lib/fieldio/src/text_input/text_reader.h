// Reading a text unit one character at a time, with one character given
// back. Internal to the library.
#pragma once

#include "fieldio/errors.h"
#include "platform.h"
#include "unit_table.h"

namespace fieldio::internal {

// What read_text_char returns when it has no character (0..255) to give.
inline constexpr int kEndOfStream = -1;
inline constexpr int kStreamFailure = -2;

// The cases of read_text_char beyond a plain buffered character: a
// character given back or a unit that may wait; and after the stream's byte
// `first` (or EOF), a carriage return or no character. A reader that holds
// the stream itself (the list read) calls finish_text_char for those bytes.
// A character given back is kept in the unit's pushed_back.
int read_text_char_rarely(UnitState& unit);
int finish_text_char(UnitState& unit, int first);

// The next character of a text unit: the one given back, else the stream's.
// A carriage return directly before a line feed belongs to the line end: the
// pair comes out as one line feed; any other carriage return is ordinary.
// At the end of the stream kEndOfStream; on any other failure of the stream
// kStreamFailure, with the stream's failure indication left set.
inline int read_text_char(UnitState& unit) {
  if (unit.pushed_back >= 0 || unit.may_block) [[unlikely]] {
    return read_text_char_rarely(unit);
  }
  int c = platform::read_char(unit.stream);
  if (c > '\r') [[likely]] {
    return c;  // one comparison for nearly every character
  }
  return finish_text_char(unit, c);
}

// Passes over the rest of the line through its line feed. Returns 0, or
// kEndOfFile with the unit's at-end flag set, or the status of a read that
// failed (take_stream_failure: the failure indication cleared).
[[nodiscard]] IoStatus pass_rest_of_line(UnitState& unit);

// The status of a failed read (the system's error number); clears the
// stream's failure indication so that later reads try the stream again.
[[nodiscard]] IoStatus take_stream_failure(UnitState& unit);

}  // namespace fieldio::internal
