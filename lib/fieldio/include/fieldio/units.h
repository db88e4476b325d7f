// Units and files: connecting, rewinding and closing the units that every
// statement names.
#pragma once

#include "fieldio/errors.h"

namespace fieldio {

inline constexpr int kUnitCount = 100;
inline constexpr int kErrorUnit = 0;
inline constexpr int kConsoleInput = 5;
inline constexpr int kConsoleOutput = 6;

// Connects units 0, 5 and 6 to the standard streams (once).
void init_units();

struct OpenRequest {
  int unit = 0;
  const char* name_field = nullptr;  // fixed-length field, not terminated
  int name_length = 0;
  const char* status = nullptr;  // "old", "unknown" or nullptr
  const char* form = nullptr;    // "formatted", "unformatted" or nullptr
  ErrorHandling error_handling = kErrorsFatal;
};

IoStatus open_unit(const OpenRequest& request);
IoStatus close_unit(int unit, ErrorHandling error_handling);
// At the end of a run: closes every unit, ignoring every error; first call only.
void close_all_units();

// Back to the start of the unit's file; a written file is cut first.
IoStatus rewind_unit(int unit, ErrorHandling error_handling);

// Output written whole or not at all: a new file beside `target` (in its
// folder), written in its place and renamed over it once complete. Any end
// of the run other than the commit removes it. One at a time. *name is the
// new file's name, to open as a unit; 0 or the status of the failure.
IoStatus begin_replacement(const char* target, const char** name);
// Renames the new file over the target; 0 or the system error's status.
IoStatus commit_replacement();
void discard_replacement();

// Whether the two names are one file (device and file number); false when
// either does not exist.
bool names_same_file(const char* first, const char* second);

}  // namespace fieldio
