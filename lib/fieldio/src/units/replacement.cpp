// A command line's output: a regular file written beside its target and
// renamed over it once complete, so that a failed run leaves the target as
// it was; any other target written directly, records to a target that
// cannot move back (a pipe, a FIFO, a device) through a temporary file
// unless their lengths all come first.
#include "replacement.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

namespace internal {

Replacement replacement;

const char* shown_name(const char* name) {
  if (replacement.active && name != nullptr && std::strcmp(name, replacement.name) == 0) {
    return replacement.shown;
  }
  return name;
}

}  // namespace internal

using internal::replacement;

namespace {

// A record file's output that cannot move back, which a record's leading
// length is filled in by: the unit writes an anonymous temporary file, and
// the commit copies it to `target`. A run that ends before leaves the
// target unwritten.
struct StagedOutput {
  std::FILE* target = nullptr;
  int unit = -1;
};
StagedOutput staged;

// The bytes the commit copies at a time.
constexpr std::size_t kStagedCopyBytes = 65536;

// Connects `unit` to `stream` as `form` says, named `name`; records for a
// stream that is no regular file go to a temporary file first, unless they
// pass directly.
IoStatus connect_direct_output(int unit, const char* name, std::FILE* stream, const char* form,
                               RecordPassage passage) {
  if (internal::is_formatted_form(form) || platform::is_regular_file(stream)) {
    return internal::connect_output_stream(unit, name, stream, form);
  }
  if (passage == RecordPassage::kDirect) {
    const IoStatus status = internal::connect_output_stream(unit, name, stream, form);
    internal::GuardScope guard;
    if (status == kSuccess) internal::unit_table[unit].streams_records = true;
    return status;
  }
  int error = 0;
  std::FILE* temporary = platform::open_temporary_file(&error);
  if (temporary == nullptr) {
    (void)platform::close_file(stream);  // nothing was written to it
    return system_error_status(error);
  }
  const IoStatus status = internal::connect_output_stream(unit, name, temporary, form);
  if (status != kSuccess) {
    (void)platform::close_file(stream);
    return status;
  }
  staged = {stream, unit};
  return kSuccess;
}

// The staged records of `unit` copied to their target, which is closed; 0
// or the status of the first failure (a read that fails without a number
// is a read error).
IoStatus copy_staged_output(int unit) {
  std::FILE* const target = staged.target;
  staged = {};
  // The unit is touched under the statement guard; a write to the target,
  // which may wait for its reader, lets the signal thread in.
  internal::GuardScope guard;
  internal::UnitState& slot = internal::unit_table[unit];
  int error = slot.write_error;
  if (error == 0) error = platform::flush(slot.stream);
  if (error == 0 && platform::seek(slot.stream, 0, SEEK_SET) != 0) error = platform::last_error();
  static unsigned char chunk[kStagedCopyBytes];
  while (error == 0) {
    const std::size_t got = platform::read_bytes(slot.stream, chunk, sizeof chunk);
    if (got < sizeof chunk && platform::stream_failed(slot.stream)) {
      error = platform::last_error() != 0 ? platform::last_error() : EIO;
      platform::clear_stream_state(slot.stream);
    }
    if (error == 0 && got > 0) {
      const int depth = internal::guard_suspend();
      error = platform::write_bytes(target, chunk, got);
      internal::guard_resume(depth);
    }
    if (got < sizeof chunk) break;  // the end of the records
    internal::signal_checkpoint();
  }
  const int depth = internal::guard_suspend();
  const int close_error = platform::close_file(target);  // writes out what is buffered
  internal::guard_resume(depth);
  if (error == 0) error = close_error;
  return error != 0 ? system_error_status(error) : kSuccess;
}

constexpr int kAttempts = 100;
// The letters of a new file's name, and how many it takes: as many names as
// mkstemp's, few enough that a name of the longest length the system allows
// still has room beside it for the new file's.
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomLetters = 6;
constexpr const char* kPartEnding = ".part";

bool is_separator(char c) { return c == '/' || (platform::kBackslashSeparates && c == '\\'); }

// The folder part of a name, its separator included; empty for a bare name.
std::size_t folder_length(const char* name) {
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    if (is_separator(name[i])) length = i + 1;
  }
  return length;
}

// A well-mixed number from the process, the attempt and where this run's
// data lie (which differs between runs where addresses are randomised).
std::uint64_t mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// "<folder>.<program>-XXXXXX.part": hidden, beside the target, short.
bool compose_name(const char* target, int attempt, char* name, std::size_t capacity) {
  const char* program = internal::run_state.command_program != nullptr
                            ? internal::run_state.command_program
                            : "fieldio";
  const std::size_t folder = folder_length(target);
  const std::size_t program_length = std::strlen(program);
  const std::size_t length =
      folder + 1 + program_length + 1 + kRandomLetters + std::strlen(kPartEnding);
  if (length + 1 > capacity) return false;
  std::uint64_t bits =
      mixed((static_cast<std::uint64_t>(platform::process_number()) << 32) ^
            reinterpret_cast<std::uintptr_t>(&replacement) ^ static_cast<std::uint64_t>(attempt));
  char* at = name;
  std::memcpy(at, target, folder);
  at += folder;
  *at++ = '.';
  std::memcpy(at, program, program_length);
  at += program_length;
  *at++ = '-';
  for (int i = 0; i < kRandomLetters; ++i) {
    *at++ = kNameLetters[bits % (sizeof kNameLetters - 1)];
    bits /= sizeof kNameLetters - 1;
  }
  std::memcpy(at, kPartEnding, std::strlen(kPartEnding) + 1);
  return true;
}

// Creates the new file beside `file` and makes it the run's replacement.
IoStatus create_replacement(const char* file, const char* shown, bool binary,
                            const platform::OutputFile& output, std::FILE** stream) {
  internal::GuardScope guard;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    // The target's own name fits (it has been looked at); a longer part name may not.
    if (!compose_name(file, attempt, replacement.name, sizeof replacement.name)) {
      return kPartNameTooLong;
    }
    // A broken pipe or a file size limit sent now finds the new file named.
    platform::hold_write_signals(true);
    *stream = platform::create_file_stream(replacement.name, binary, output, &error);
    if (*stream != nullptr) platform::remove_at_write_signal(replacement.name);
    platform::hold_write_signals(false);
    if (*stream == nullptr) {
      if (error == ENAMETOOLONG) return kPartNameTooLong;
      continue;
    }
    std::memcpy(replacement.target, file, std::strlen(file) + 1);
    std::memcpy(replacement.shown, shown, std::strlen(shown) + 1);
    replacement.active = true;
    return kSuccess;
  }
  return system_error_status(error);
}

// What an output named `target` is, and in `file` the name replacing it
// replaces; 0 or the status that refuses it.
IoStatus inspect_target(const char* target, platform::OutputFile* output, char* file) {
  if (replacement.active || target == nullptr) return kNullFileName;
  const std::size_t length = std::strlen(target);
  // The names a shell's redirection refuses, refused alike.
  if (length == 0) return system_error_status(ENOENT);
  if (length + 1 > sizeof replacement.shown) return system_error_status(ENAMETOOLONG);
  if (is_separator(target[length - 1])) return system_error_status(EISDIR);
  const int error = platform::inspect_output(target, output, file, internal::kPathRoom);
  return error != 0 ? system_error_status(error) : kSuccess;
}

}  // namespace

IoStatus open_replacement(int unit, const char* target, const char* form, RecordPassage passage) {
  platform::OutputFile output;
  char file[internal::kPathRoom];
  const IoStatus inspected = inspect_target(target, &output, file);
  if (inspected != kSuccess) return inspected;
  const bool binary = !internal::is_formatted_form(form);
  std::FILE* stream = nullptr;
  if (output.kind == platform::OutputKind::kOther ||
      output.kind == platform::OutputKind::kDescriptor) {
    // Outside the statement guard: the open of a FIFO waits for its reader,
    // and a signal must still end the run meanwhile.
    int open_error = 0;
    stream = platform::open_for_writing(target, output.kind == platform::OutputKind::kDescriptor,
                                        binary, &open_error);
    if (stream == nullptr) return system_error_status(open_error);
    return connect_direct_output(unit, target, stream, form, passage);
  }
  const IoStatus status = create_replacement(file, target, binary, output, &stream);
  if (status != kSuccess) return status;
  return internal::connect_output_stream(unit, replacement.name, stream, form);
}

bool output_is_replaced(const char* target) {
  platform::OutputFile output;
  char file[internal::kPathRoom];
  if (inspect_target(target, &output, file) != kSuccess) return false;
  return output.kind == platform::OutputKind::kNewFile ||
         output.kind == platform::OutputKind::kRegularFile;
}

IoStatus open_standard_output(int unit, const char* form, RecordPassage passage) {
  int error = 0;
  std::FILE* stream =
      platform::duplicate_standard_output(!internal::is_formatted_form(form), &error);
  if (stream == nullptr) return system_error_status(error);
  return connect_direct_output(unit, console_unit_name(kConsoleOutput), stream, form, passage);
}

IoStatus commit_replacement(int unit) {
  if (staged.target != nullptr && staged.unit == unit) {
    const IoStatus copied = copy_staged_output(unit);
    const IoStatus closed = close_unit(unit, kErrorsReturned);
    return copied != kSuccess ? copied : closed;
  }
  // The data reach the storage before the new file takes the name: a crash after the rename
  // finds the new output whole, never an empty or half-written one.
  IoStatus stored = kSuccess;
  {
    internal::GuardScope guard;
    stored = internal::write_out_to_storage(unit);
  }
  const IoStatus closed = close_unit(unit, kErrorsReturned);
  if (closed != kSuccess) return closed;
  if (stored != kSuccess) return stored;
  internal::GuardScope guard;
  if (!replacement.active) return kSuccess;
  const int error = platform::rename_file(replacement.name, replacement.target);
  if (error != 0) return system_error_status(error);
  replacement.active = false;
  platform::remove_at_write_signal(nullptr);
  // The new name written out too. The output is in place and the older one gone: a failure
  // here cannot be undone, and a failed run would say that the output was left as it was.
  (void)platform::sync_folder(replacement.target);
  return kSuccess;
}

IoStatus discard_replacement() {
  if (!replacement.active) return kSuccess;
  replacement.active = false;
  // The name is forgotten by a write signal only once the part is gone: one
  // that comes before still removes it (and one that comes after finds
  // nothing to remove).
  const int error = platform::remove_file(replacement.name);
  platform::remove_at_write_signal(nullptr);
  return error != 0 ? system_error_status(error) : kSuccess;
}

bool names_same_file(const char* first, const char* second) {
  return platform::same_file(first, second);
}

}  // namespace fieldio
