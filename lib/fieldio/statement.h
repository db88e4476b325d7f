// The transfer protocol and the guard that keeps the signal thread out of
// stream work. Internal to the library.
#pragma once

namespace fieldio::internal {

// Every stream and unit-table access happens while the calling thread holds
// the guard. Nested entries on one thread only count.
void guard_enter();
void guard_leave();
// Around a read that may wait for input: lets the signal thread in.
int guard_suspend();
void guard_resume(int depth);

struct GuardScope {
  GuardScope() { guard_enter(); }
  ~GuardScope() { guard_leave(); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
};

// Start of a data transfer: init_units, no other transfer (131, fatal),
// then the in-progress flag, with the guard held until the transfer ends.
void begin_transfer();
void end_transfer();
// For open, close, rewind and backspace: a transfer in progress is 131, fatal.
void check_no_transfer();

// Records the transfer kind of a transfer start.
void set_transfer_kind(bool reading, bool sequential, bool formatted, bool external);

}  // namespace fieldio::internal

#include <cstdint>

namespace fieldio {
struct UnitState;
}

namespace fieldio::internal {

// The position a unit's reader stands at, a character given back included.
std::int64_t logical_position(const UnitState& unit);
// Moves the stream to its logical position and drops a given-back character;
// the C library asks for a move between reading and writing.
void settle_position(UnitState& unit);
// Keeps the first write failure of a unit; it is reported when the unit closes.
void note_write_error(UnitState& unit, int error);

}  // namespace fieldio::internal
