// Units and files: the unit table, init, open, direction switches, cut, close.
#include "fieldio/units.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "labels.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

namespace internal {
UnitState unit_table[kUnitCount];
}  // namespace internal

using internal::fail_io;
using internal::LastOperation;
using internal::run_state;
using internal::unit_table;
using internal::UnitState;
using internal::valid_unit;

namespace {

void connect_console(int unit, std::FILE* stream, LastOperation last) {
  UnitState& slot = unit_table[unit];
  slot = UnitState{};
  slot.stream = stream;
  slot.formatted = true;
  slot.last_operation = last;
  slot.positionable = !platform::is_terminal_or_device(stream);
  slot.may_block = !platform::is_regular_file(stream);
}

bool first_is(const char* word, char lower) {
  return word != nullptr && (word[0] == lower || word[0] == lower - 'a' + 'A');
}

// The fields of a newly connected file's slot.
void connect_file(UnitState& slot, char* name, std::FILE* stream, bool formatted, bool may_read,
                  bool may_write, LastOperation last) {
  slot.stream = stream;
  slot.name = name;
  slot.formatted = formatted;
  slot.may_read = may_read;
  slot.may_write = may_write;
  slot.last_operation = last;
  slot.positionable = !platform::is_terminal_or_device(stream);
  slot.may_block = !platform::is_regular_file(stream);
}

// The standard descriptor of a console unit, or -1.
int descriptor_of_console(int unit) {
  switch (unit) {
    case kConsoleInput: return 0;
    case kConsoleOutput: return 1;
    case kErrorUnit: return 2;
    default: return -1;
  }
}

void disconnect(UnitState& slot) {
  std::free(slot.name);
  slot = UnitState{};
}

// Replaces the unit's stream by a fresh one on the same file in `mode`.
bool reopen(UnitState& slot, const char* text_mode, const char* binary_mode) {
  int error = 0;
  std::FILE* stream =
      platform::open_file(slot.name, slot.formatted ? text_mode : binary_mode, &error);
  if (stream == nullptr) return false;
  int close_error = platform::close_file(slot.stream);
  if (close_error != 0) internal::note_write_error(slot, close_error);
  slot.stream = stream;
  return true;
}

// A cut that failed: the stream goes back to where the writing stands, when
// that is known, so that the cut can be tried again there. The move back is
// the last resort of a failure already reported.
IoStatus fail_cut(UnitState& slot, std::int64_t position, ErrorHandling error_handling) {
  if (position >= 0) (void)platform::seek(slot.stream, position, SEEK_SET);
  return fail_io(error_handling, kTruncationFailed, label::kFileCut);
}

// The bytes a copy of a stream takes at a time.
constexpr std::size_t kCopyChunkBytes = 65536;

// Copies what `source` holds, up to its end or `limit` bytes, into a new
// temporary file, left at its start in *copy; 0 or the status of the failed
// read, write or move (a read that fails without a number is a read error).
// A stream that can wait lets the signal thread in while it waits.
IoStatus copy_to_temporary(std::FILE* source, bool may_block, std::int64_t limit,
                           std::FILE** copy) {
  int error = 0;
  std::FILE* target = platform::open_temporary_file(&error);
  if (target == nullptr) return system_error_status(error);
  static unsigned char chunk[kCopyChunkBytes];
  for (std::int64_t copied = 0; copied < limit;) {
    internal::signal_checkpoint();
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(limit - copied, kCopyChunkBytes));
    const int depth = may_block ? internal::guard_suspend() : 0;
    const std::size_t got = platform::read_bytes(source, chunk, wanted);
    if (may_block) internal::guard_resume(depth);
    // A failed read is a read error, also when the system gives it no number.
    if (got < wanted && platform::stream_failed(source)) {
      error = platform::last_error();
      if (error == 0) error = EIO;
    }
    if (error == 0 && got > 0) error = platform::write_bytes(target, chunk, got);
    if (error != 0 || got < wanted) {
      if (error != 0) {
        platform::clear_stream_state(source);
        (void)platform::close_file(target);  // a copy that failed is not read
        return system_error_status(error);
      }
      break;  // the end of the stream
    }
    copied += static_cast<std::int64_t>(got);
  }
  if (platform::seek(target, 0, SEEK_SET) != 0) {
    const IoStatus status = system_error_status(platform::last_error());
    (void)platform::close_file(target);
    return status;
  }
  *copy = target;
  return kSuccess;
}

// The unit reads `copy` from now on, by the name `name` (owned).
void connect_copy(UnitState& slot, std::FILE* copy, char* name) {
  slot = UnitState{};
  slot.stream = copy;
  slot.name = name;
  slot.formatted = false;
  slot.may_read = true;
  slot.positionable = true;
  slot.is_copy = true;
}

}  // namespace

namespace internal {

std::int64_t logical_position(const UnitState& unit) {
  std::int64_t position = platform::tell(unit.stream);
  if (position > 0 && unit.pushed_back >= 0) --position;
  return position;
}

void settle_position(UnitState& unit) {
  if (!unit.positionable) {
    unit.pushed_back = -1;
    return;
  }
  std::int64_t position = logical_position(unit);
  unit.pushed_back = -1;
  // A move that fails leaves the stream where it stands: the next read or
  // write there reports its own failure.
  if (position >= 0) (void)platform::seek(unit.stream, position, SEEK_SET);
}

void note_write_error(UnitState& unit, int error) {
  if (unit.write_error == 0) unit.write_error = error;
}

IoStatus prepare_for_reading(int unit) {
  UnitState& slot = unit_table[unit];
  if (slot.may_read) {
    if (slot.last_operation == LastOperation::kWrite) settle_position(slot);
    slot.last_operation = LastOperation::kNoneOrRead;
    return kSuccess;
  }
  if (slot.name == nullptr || slot.is_copy) return kCannotReadFile;
  settle_position(slot);
  // The new stream starts at the file's start; it is moved to where the old
  // one stood, which a pipe or FIFO alone cannot tell.
  const std::int64_t position = platform::tell(slot.stream);
  if (position < 0 && !slot.may_block) return kCannotReadFile;
  if (reopen(slot, "r+", "r+b")) {
    slot.may_write = true;
  } else if (reopen(slot, "r", "rb")) {
    slot.may_write = false;
  } else {
    return kCannotReadFile;
  }
  slot.may_read = true;
  slot.last_operation = LastOperation::kNoneOrRead;
  if (position >= 0 && platform::seek(slot.stream, position, SEEK_SET) != 0) return kCannotReadFile;
  return kSuccess;
}

IoStatus prepare_for_writing(int unit) {
  UnitState& slot = unit_table[unit];
  if (slot.may_write) {
    if (slot.last_operation != LastOperation::kWrite) settle_position(slot);
    slot.last_operation = LastOperation::kWrite;
    return kSuccess;
  }
  if (slot.name == nullptr || slot.is_copy) return kCannotWriteFile;
  settle_position(slot);
  const std::int64_t position = platform::tell(slot.stream);
  if (!reopen(slot, "r+", "r+b")) {
    // The unit is left not connected; its name stays until the next open or
    // close of the unit, so that a report can still show it. The stream was
    // only read: its close loses nothing.
    (void)platform::close_file(slot.stream);
    slot.stream = nullptr;
    return kCannotWriteFile;
  }
  slot.may_read = true;
  slot.may_write = true;
  slot.last_operation = LastOperation::kWrite;
  if (position >= 0 && platform::seek(slot.stream, position, SEEK_SET) != 0)
    return kCannotWriteFile;
  return kSuccess;
}

IoStatus cut_at_current_position(int unit, ErrorHandling error_handling) {
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) return kSuccess;
  // The pending output is written out first, so that its failure is kept.
  const std::int64_t position = logical_position(slot);
  int error = platform::flush(slot.stream);
  if (error != 0) note_write_error(slot, error);
  // Output that never reached the file leaves no position to cut at; the
  // close reports the write's own failure ("File too large", "No space left
  // on device") rather than a failed cut.
  if (slot.write_error != 0) return kSuccess;
  if (!slot.positionable) return kSuccess;
  slot.pushed_back = -1;
  // A console unit is never cut; a pipe or FIFO has no position to cut at.
  const bool cut_wanted = slot.name != nullptr && (position >= 0 || !slot.may_block);
  // Where the writing stands cannot be told: nothing is moved, so that the
  // cut can be tried again.
  if (cut_wanted && position < 0) return fail_cut(slot, position, error_handling);
  const bool at_end = platform::seek(slot.stream, 0, SEEK_END) == 0;
  const std::int64_t end = platform::tell(slot.stream);
  if (!cut_wanted) return kSuccess;
  if (!at_end || end < 0) return fail_cut(slot, position, error_handling);
  if (position >= end) return kSuccess;
  if (platform::truncate_file(slot.stream, position) != 0 ||
      platform::seek(slot.stream, 0, SEEK_END) != 0) {
    return fail_cut(slot, position, error_handling);
  }
  return kSuccess;
}

bool is_formatted_form(const char* form) { return form == nullptr || first_is(form, 'f'); }

IoStatus connect_output_stream(int unit, const char* name, std::FILE* stream, const char* form) {
  GuardScope guard;
  if (!run_state.initialised) init_units();
  const std::size_t length = std::strlen(name);
  char* copy = valid_unit(unit) ? static_cast<char*>(std::malloc(length + 1)) : nullptr;
  if (copy == nullptr) {
    (void)platform::close_file(stream);  // nothing was written to it
    return valid_unit(unit) ? kOutOfFreeSpace : kIllegalUnitNumber;
  }
  std::memcpy(copy, name, length + 1);
  run_state.current_unit = unit;
  run_state.last_transfer.medium = Medium::kExternal;
  UnitState& slot = unit_table[unit];
  // Its failure has no statement to go to.
  if (slot.stream != nullptr) (void)close_unit(unit, kErrorsReturned);
  disconnect(slot);
  connect_file(slot, copy, stream, is_formatted_form(form), false, true, LastOperation::kWrite);
  return kSuccess;
}

IoStatus write_out_to_storage(int unit) {
  if (!valid_unit(unit) || unit_table[unit].stream == nullptr) return kSuccess;
  UnitState& slot = unit_table[unit];
  if (slot.last_operation == LastOperation::kWrite) {
    const IoStatus cut = cut_at_current_position(unit, kErrorsReturned);
    if (cut != kSuccess) return cut;
  }
  // A pipe, a FIFO or a device keeps nothing to write out.
  if (slot.write_error != 0 || slot.may_block) return kSuccess;
  const int error = platform::sync_file(slot.stream);
  return error != 0 ? system_error_status(error) : kSuccess;
}

IoStatus cut_for_reading_back(int unit, ErrorHandling error_handling, const char* label) {
  const IoStatus status = cut_at_current_position(unit, error_handling);
  if (status != kSuccess) return status;
  const int write_error = unit_table[unit].write_error;
  if (write_error != 0) return fail_io(error_handling, system_error_status(write_error), label);
  return kSuccess;
}

}  // namespace internal

void init_units() {
  internal::GuardScope guard;
  if (run_state.initialised) return;
  connect_console(kErrorUnit, stderr, LastOperation::kWrite);
  connect_console(kConsoleInput, stdin, LastOperation::kNoneOrRead);
  connect_console(kConsoleOutput, stdout, LastOperation::kWrite);
  platform::give_output_blocks(stdout);
  run_state.initialised = true;
}

IoStatus open_unit(int unit, std::string_view name, const char* status, const char* form,
                   ErrorHandling error_handling) {
  internal::GuardScope guard;
  if (!run_state.initialised) init_units();
  internal::check_no_transfer();
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, label::kOpen);
  run_state.current_unit = unit;
  run_state.last_transfer.medium = internal::Medium::kExternal;
  UnitState& slot = unit_table[unit];
  const bool formatted = internal::is_formatted_form(form);
  if (name.empty()) return fail_io(error_handling, kNullFileName, label::kOpen);
  const int name_error = platform::check_name(name.data(), name.size());
  if (name_error != 0)
    return fail_io(error_handling, system_error_status(name_error), label::kOpen);
  // A unit that is still connected is closed first: the new open replaces it.
  // Its failure has no statement to go to.
  if (slot.stream != nullptr) (void)close_unit(unit, kErrorsReturned);
  disconnect(slot);

  // The unit keeps its own copy, terminated, for the reports that name it.
  char* stored_name = static_cast<char*>(std::malloc(name.size() + 1));
  if (stored_name == nullptr) return fail_io(error_handling, kOutOfFreeSpace, label::kNoSpace);
  std::memcpy(stored_name, name.data(), name.size());
  stored_name[name.size()] = '\0';

  const bool old = first_is(status, 'o');
  if (old) {
    int error = platform::test_exists(stored_name);
    if (error != 0) {
      std::free(stored_name);
      return fail_io(error_handling, system_error_status(error), label::kOpen);
    }
  }
  struct Attempt {
    const char* text_mode;
    const char* binary_mode;
    bool may_read;
    bool may_write;
    LastOperation last;
  };
  static constexpr Attempt kAttempts[] = {
      {"r+", "r+b", true, true, LastOperation::kNoneOrRead},
      {"r", "rb", true, false, LastOperation::kNoneOrRead},
      {"w", "wb", false, true, LastOperation::kWrite},
  };
  const int attempt_count = old ? 2 : 3;  // an old file is never created or emptied
  int error = 0;
  for (int i = 0; i < attempt_count; ++i) {
    const Attempt& attempt = kAttempts[i];
    std::FILE* stream = platform::open_file(
        stored_name, formatted ? attempt.text_mode : attempt.binary_mode, &error);
    if (stream == nullptr) continue;
    connect_file(slot, stored_name, stream, formatted, attempt.may_read, attempt.may_write,
                 attempt.last);
    return kSuccess;
  }
  std::free(stored_name);
  return fail_io(error_handling, system_error_status(error), label::kOpen);
}

IoStatus close_unit(int unit, ErrorHandling error_handling) {
  internal::GuardScope guard;
  internal::check_no_transfer();
  if (!valid_unit(unit)) return kSuccess;
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) {
    disconnect(slot);
    return kSuccess;
  }
  IoStatus status = kSuccess;
  if (slot.last_operation == LastOperation::kWrite) {
    // With error handling a failed cut is returned; the close goes on.
    status = internal::cut_at_current_position(unit, error_handling);
  }
  int write_error = slot.write_error;
  if (slot.name != nullptr) {
    int error = platform::close_file(slot.stream);
    if (write_error == 0) write_error = error;
  } else if (slot.last_operation == LastOperation::kWrite) {
    int error = platform::flush(slot.stream);
    if (write_error == 0) write_error = error;
  }
  slot.stream = nullptr;
  if (write_error != 0 && status == kSuccess) {
    // Output the file could not take is never passed over in silence; the
    // name stays in the slot until the report has shown it.
    status = system_error_status(write_error);
    if (error_handling == kErrorsFatal) (void)fail_io(kErrorsFatal, status, label::kClose);
  }
  disconnect(slot);
  return status;
}

IoStatus rewind_unit(int unit, ErrorHandling error_handling) {
  internal::GuardScope guard;
  internal::check_no_transfer();
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, label::kRewind);
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr || slot.last_operation == LastOperation::kRewoundAfterCut) {
    return kSuccess;
  }
  if (!slot.positionable) return fail_io(error_handling, kCannotBackspace, label::kRewind);
  const bool written = slot.last_operation == LastOperation::kWrite;
  if (written) {
    const IoStatus status = internal::cut_for_reading_back(unit, error_handling, label::kRewind);
    if (status != kSuccess) return status;
  }
  slot.pushed_back = -1;
  if (platform::seek(slot.stream, 0, SEEK_SET) != 0) {
    return fail_io(error_handling, system_error_status(platform::last_error()), label::kRewind);
  }
  // Only a rewind that is made counts: a failed one is tried again whole.
  if (written) slot.last_operation = LastOperation::kRewoundAfterCut;
  platform::clear_stream_state(slot.stream);
  slot.at_end = false;
  return kSuccess;
}

IoStatus open_standard_input_copy(int unit, const char* shown, std::int64_t limit,
                                  ErrorHandling error_handling) {
  internal::GuardScope guard;
  if (!run_state.initialised) init_units();
  internal::check_no_transfer();
  if (!valid_unit(unit) || unit == kConsoleInput)
    return fail_io(error_handling, kIllegalUnitNumber, label::kOpen);
  run_state.current_unit = unit;
  run_state.last_transfer.medium = internal::Medium::kExternal;
  UnitState& slot = unit_table[unit];
  // Its failure has no statement to go to.
  if (slot.stream != nullptr) (void)close_unit(unit, kErrorsReturned);
  disconnect(slot);
  UnitState& console = unit_table[kConsoleInput];
  platform::read_bytes_as_they_are(console.stream);
  std::FILE* copy = nullptr;
  const IoStatus status = copy_to_temporary(console.stream, console.may_block, limit, &copy);
  if (status != kSuccess) return fail_io(error_handling, status, label::kOpen);
  const std::size_t length = std::strlen(shown);
  char* name = static_cast<char*>(std::malloc(length + 1));
  if (name == nullptr) {
    (void)platform::close_file(copy);  // never read
    return fail_io(error_handling, kOutOfFreeSpace, label::kNoSpace);
  }
  std::memcpy(name, shown, length + 1);
  connect_copy(slot, copy, name);
  return kSuccess;
}

IoStatus copy_unit_stream(int unit, std::int64_t limit, ErrorHandling error_handling) {
  internal::GuardScope guard;
  internal::check_no_transfer();
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, label::kOpen);
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) return fail_io(error_handling, kUnitNotConnected, label::kOpen);
  if (platform::is_regular_file(slot.stream)) return kSuccess;
  std::FILE* copy = nullptr;
  const IoStatus status = copy_to_temporary(slot.stream, slot.may_block, limit, &copy);
  if (status != kSuccess) return fail_io(error_handling, status, label::kOpen);
  // The stream was only read: its close loses nothing.
  (void)platform::close_file(slot.stream);
  char* name = slot.name;
  slot.name = nullptr;
  connect_copy(slot, copy, name);
  return kSuccess;
}

IoStatus console_stream_status(int unit) {
  const int error = platform::closed_at_start(descriptor_of_console(unit));
  return error != 0 ? system_error_status(error) : kSuccess;
}

bool unit_is_terminal(int unit) {
  internal::GuardScope guard;
  return valid_unit(unit) && unit_table[unit].stream != nullptr &&
         platform::is_terminal(unit_table[unit].stream);
}

bool unit_is_file(int unit, const char* name) {
  internal::GuardScope guard;
  return valid_unit(unit) && unit_table[unit].stream != nullptr &&
         platform::stream_is_file(unit_table[unit].stream, name);
}

IoStatus wait_for_unit_writer(int unit) {
  internal::GuardScope guard;
  if (!valid_unit(unit) || unit_table[unit].stream == nullptr) return kUnitNotConnected;
  UnitState& slot = unit_table[unit];
  if (!slot.may_block || slot.may_write) return kSuccess;
  // The writer may come long after: a signal can still end the run meanwhile.
  const int depth = internal::guard_suspend();
  const int error = platform::wait_for_writer(slot.stream);
  internal::guard_resume(depth);
  return error != 0 ? system_error_status(error) : kSuccess;
}

bool units_share_file(int first, int second) {
  internal::GuardScope guard;
  return valid_unit(first) && valid_unit(second) && unit_table[first].stream != nullptr &&
         unit_table[second].stream != nullptr &&
         platform::streams_share_file(unit_table[first].stream, unit_table[second].stream);
}

void close_all_units() {
  internal::GuardScope guard;
  if (!run_state.initialised) return;
  run_state.io_in_progress = false;
  static bool done = false;
  if (done) return;
  done = true;
  for (int unit = 0; unit < kUnitCount; ++unit) (void)close_unit(unit, kErrorsReturned);
}

}  // namespace fieldio
