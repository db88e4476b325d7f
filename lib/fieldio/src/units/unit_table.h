// The unit table and what the statements do with a unit's connection.
// Internal to the library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fieldio/units.h"

namespace fieldio::internal {

enum class LastOperation : std::uint8_t { kNoneOrRead, kWrite, kRewoundAfterCut };

struct UnitState {
  std::FILE* stream = nullptr;  // nullptr: not connected
  char* name = nullptr;         // owned; nullptr for the console units
  bool positionable = false;    // not a terminal or other character device
  bool formatted = false;       // text unit; clear for a binary record unit
  bool may_read = false;
  bool may_write = false;
  bool at_end = false;
  LastOperation last_operation = LastOperation::kNoneOrRead;
  // Not part of the connection's description, kept for the implementation:
  bool may_block = false;  // reads can wait (console, pipe, FIFO)
  int pushed_back = -1;    // one character given back by a text read
  int write_error = 0;     // first system error of a write, reported at close
  bool is_copy = false;    // reads a temporary copy of its stream: never reopened by name
  // A record unit on a device that records stream to (RecordPassage::kDirect): not
  // positionable, yet it takes records whose lengths come first.
  bool streams_records = false;
};

extern UnitState unit_table[kUnitCount];

inline bool valid_unit(int unit) { return unit >= 0 && unit < kUnitCount; }

// Whether an open's form word makes a text unit.
bool is_formatted_form(const char* form);
// Connects `unit` to a file opened for writing (a command line's output,
// named `name`), as an open's write attempt connects it; the stream is
// closed when the connection fails. 0 or the failure's status.
IoStatus connect_output_stream(int unit, const char* name, std::FILE* stream, const char* form);

// Direction switches for transfer starts; 0, or 126 / 127.
[[nodiscard]] IoStatus prepare_for_reading(int unit);
[[nodiscard]] IoStatus prepare_for_writing(int unit);
// Cuts a written file at its current position; 0, or 111 handled as asked.
[[nodiscard]] IoStatus cut_at_current_position(int unit, ErrorHandling error_handling);
// Before a written file is read back (rewind, backspace): the cut, and
// output that never reached the file is its write's error under `label`,
// since it cannot be read back from the file.
// A written unit's file, cut where the writing stands, written out to its storage (not only
// to the system), as a close would leave it: what a crash afterwards keeps. Nothing for a
// file that is no regular one. 0 or the failure's status (a write that failed before is left
// to the close to report).
[[nodiscard]] IoStatus write_out_to_storage(int unit);
[[nodiscard]] IoStatus cut_for_reading_back(int unit, ErrorHandling error_handling,
                                            const char* label);

// The position a unit's reader stands at, a character given back included.
std::int64_t logical_position(const UnitState& unit);
// Moves the stream to its logical position and drops a given-back character;
// the C library asks for a move between reading and writing.
void settle_position(UnitState& unit);
// Keeps the first write failure of a unit; it is reported when the unit closes.
void note_write_error(UnitState& unit, int error);

}  // namespace fieldio::internal
