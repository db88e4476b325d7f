// Units and files: the unit table, opening, switching direction, closing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fieldio/run_frame.h"

namespace fieldio {

inline constexpr int kUnitCount = 100;
inline constexpr int kErrorUnit = 0;
inline constexpr int kConsoleInput = 5;
inline constexpr int kConsoleOutput = 6;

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
  bool may_block = false;       // reads can wait (console, pipe, FIFO)
  int pushed_back = -1;         // one character given back by a text read
  int write_error = 0;          // first system error of a write, reported at close
};

extern UnitState unit_table[kUnitCount];

inline bool valid_unit(int unit) { return unit >= 0 && unit < kUnitCount; }

// Connects units 0, 5 and 6 to the standard streams (once).
void init_units();

struct OpenRequest {
  int unit = 0;
  const char* name_field = nullptr;  // fixed-length field, not terminated
  int name_length = 0;
  const char* status = nullptr;      // "old", "unknown" or nullptr
  const char* form = nullptr;        // "formatted", "unformatted" or nullptr
  bool error_handling = kUnhandled;
};

IoStatus open_unit(const OpenRequest& request);
IoStatus close_unit(int unit, bool error_handling);
// At the end of a run: closes every unit, ignoring every error; first call only.
void close_all_units();

// Direction switches for transfer starts; 0, or 126 / 127.
IoStatus prepare_for_reading(int unit);
IoStatus prepare_for_writing(int unit);
// Cuts a written file at its current position; 0, or 111 handled as asked.
IoStatus cut_at_current_position(int unit, bool error_handling);

}  // namespace fieldio
