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
  // A command line's name is used exactly as given; a dialogue's answer
  // loses the blanks after it.
  bool exact_name = false;
};

IoStatus open_unit(const OpenRequest& request);
IoStatus close_unit(int unit, ErrorHandling error_handling);
// At the end of a run: closes every unit, ignoring every error; first call only.
void close_all_units();

// Back to the start of the unit's file; a written file is cut first.
IoStatus rewind_unit(int unit, ErrorHandling error_handling);

// A command line's output, named exactly as given, opened on `unit` for
// writing (`form` as an open's). An existing regular file, or a name of
// nothing, is written whole or not at all: to a new file beside it (beside
// the file a symbolic link points to) that has the old file's permission
// bits, renamed over it by the commit; any end of the run before the commit
// removes it. Any other output (a FIFO, a device, /dev/stdout) is written
// directly. A folder, or a name ending in a folder separator, is refused as
// one, a file this process may not write as the system refuses it. One at
// a time; 0 or the status of the failure. Reports name the output as given.
IoStatus open_replacement(int unit, const char* target, const char* form);
// Closes the unit, then renames the new file over the output: nothing of
// the run can fail after the rename. 0 or the status of the failure.
IoStatus commit_replacement(int unit);
// Removes the new file of an output not committed; 0 or the status of the
// removal's failure, when the file stays behind.
IoStatus discard_replacement();

// Connects `unit` to the standard output's file for writing as `form` says
// (a record file on standard output); reports name it standard output.
IoStatus open_standard_output(int unit, const char* form);

// Console units: 0, or the status (a bad descriptor) of a standard stream
// that was closed when the run began and holds the null device since.
IoStatus console_stream_status(int unit);
bool unit_is_terminal(int unit);
// Whether the unit's stream is the regular file of that name (the same
// device and file number).
bool unit_is_file(int unit, const char* name);

// Whether the two names are one file (device and file number); false when
// either does not exist.
bool names_same_file(const char* first, const char* second);

}  // namespace fieldio
