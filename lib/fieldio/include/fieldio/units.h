// Units and files: connecting, rewinding and closing the units that every
// statement names.
#pragma once

#include <cstdint>

#include "fieldio/errors.h"

namespace fieldio {

inline constexpr int kUnitCount = 100;
inline constexpr int kErrorUnit = 0;
inline constexpr int kConsoleInput = 5;
inline constexpr int kConsoleOutput = 6;
// Standard input's name where a message names a file.
inline constexpr const char* kStandardInputName = "standard input";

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

[[nodiscard]] IoStatus open_unit(const OpenRequest& request);
[[nodiscard]] IoStatus close_unit(int unit, ErrorHandling error_handling);
// At the end of a run: closes every unit, ignoring every error; first call only.
void close_all_units();

// Back to the start of the unit's file; a written file is cut first.
[[nodiscard]] IoStatus rewind_unit(int unit, ErrorHandling error_handling);

// A record input that can move back and knows its size, whatever its stream:
// the stream's bytes, from where it stands to its end but at most `limit`,
// are read into a temporary file that no name reaches, and the unit reads
// that copy from then on (for reading only; closing it removes the copy).
// open_standard_input_copy connects `unit` so to standard input, which
// reports name `shown`; copy_unit_stream does it for a unit open_unit has
// connected, when its file is not a regular one (a pipe, a FIFO, a device).
// 0 or the failure's status (a read that fails, a copy the system refuses).
[[nodiscard]] IoStatus open_standard_input_copy(int unit, const char* shown, std::int64_t limit,
                                                ErrorHandling error_handling);
[[nodiscard]] IoStatus copy_unit_stream(int unit, std::int64_t limit, ErrorHandling error_handling);

// Output written whole or not at all: a new file beside `target` (in its
// folder), written in its place and renamed over it once complete. Any end
// of the run other than the commit removes it. One at a time. *name is the
// new file's name, to open as a unit; 0 or the status of the failure.
[[nodiscard]] IoStatus begin_replacement(const char* target, const char** name);
// Renames the new file over the target; 0 or the system error's status.
[[nodiscard]] IoStatus commit_replacement();
void discard_replacement();

// Whether the two names are one file (device and file number); false when
// either does not exist.
bool names_same_file(const char* first, const char* second);

}  // namespace fieldio
