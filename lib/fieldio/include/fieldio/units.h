// Units and files: connecting, rewinding and closing the units that every
// statement names.
#pragma once

#include <cstdint>
#include <string_view>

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

// Connects `unit` to the file named `name`, every byte of it as given
// (blanks included); an empty name, or one holding a NUL byte, is refused.
// `status`: "old" (must exist), "unknown" (created or reused) or nullptr;
// `form`: "formatted", "unformatted" or nullptr (formatted). Only a word's
// first letter counts. A unit still connected is closed first.
[[nodiscard]] IoStatus open_unit(int unit, std::string_view name, const char* status,
                                 const char* form, ErrorHandling error_handling);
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

// How records reach an output that cannot move back (a pipe, a FIFO, a
// device), whose leading length markers cannot be filled in afterwards:
// through an anonymous temporary file copied to it whole by the commit (any
// record can be written, and a run that ends before writes nothing there),
// or directly, for a writer whose records all give their lengths first
// (begin_sized_record_write): they stream, with no copy.
enum class RecordPassage : std::uint8_t { kThroughCopy, kDirect };

// A command line's output, named exactly as given, opened on `unit` for
// writing (`form` as an open's). An existing regular file, or a name of
// nothing, is written whole or not at all: to a new file beside it (beside
// the file a symbolic link points to) that has the old file's permission
// bits, renamed over it by the commit; any end of the run before the commit
// removes it. Any other output (a FIFO, a device, /dev/stdout) is written
// directly. A folder, or a name ending in a folder separator, is refused as
// one, a file this process may not write as the system refuses it. One at
// a time; 0 or the status of the failure. Reports name the output as given.
[[nodiscard]] IoStatus open_replacement(int unit, const char* target, const char* form,
                                        RecordPassage passage = RecordPassage::kThroughCopy);
// Whether open_replacement would write `target` to a new file beside it (a
// regular file, which can move back): false for an output written directly
// and for one it would refuse. Nothing is opened.
[[nodiscard]] bool output_is_replaced(const char* target);
// Writes the unit's file out to its storage (a regular file: fsync), closes
// it, then renames the new file over the output and writes out its folder,
// so that what was committed survives a crash: nothing of the run can fail
// after the rename. 0 or the status of the failure.
[[nodiscard]] IoStatus commit_replacement(int unit);
// Removes the new file of an output not committed; 0 or the status of the
// removal's failure, when the file stays behind.
[[nodiscard]] IoStatus discard_replacement();

// Connects `unit` to the standard output's file for writing as `form` says
// (a record file on standard output); reports name it standard output.
[[nodiscard]] IoStatus open_standard_output(int unit, const char* form,
                                            RecordPassage passage = RecordPassage::kThroughCopy);

// Console units: 0, or the status (a bad descriptor) of a standard stream
// that was closed when the run began and holds the null device since.
[[nodiscard]] IoStatus console_stream_status(int unit);
[[nodiscard]] bool unit_is_terminal(int unit);
// Whether the unit's stream is the regular file of that name (the same
// device and file number).
[[nodiscard]] bool unit_is_file(int unit, const char* name);
// A unit open for reading only on a FIFO: waits until a writer has opened the FIFO's other
// end, as `cat` does, rather than reading it as empty; at once for any other unit. 0 or the
// status of the failed wait.
[[nodiscard]] IoStatus wait_for_unit_writer(int unit);
// Whether the two units' streams are on one regular file.
[[nodiscard]] bool units_share_file(int first, int second);

// Whether the two names are one file (device and file number); false when
// either does not exist.
bool names_same_file(const char* first, const char* second);

}  // namespace fieldio
