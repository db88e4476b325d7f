// A command line's output: a regular file written beside its target and
// renamed over it once complete, so that a failed run leaves the target as
// it was; any other target written directly.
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
    if (!compose_name(file, attempt, replacement.name, sizeof replacement.name)) {
      return system_error_status(ENAMETOOLONG);
    }
    *stream = platform::create_file_stream(replacement.name, binary, output, &error);
    if (*stream == nullptr) continue;
    std::memcpy(replacement.target, file, std::strlen(file) + 1);
    std::memcpy(replacement.shown, shown, std::strlen(shown) + 1);
    replacement.active = true;
    platform::remove_at_write_signal(replacement.name);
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

IoStatus open_replacement(int unit, const char* target, const char* form) {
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
    return internal::connect_output_stream(unit, target, stream, form);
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

IoStatus open_standard_output(int unit, const char* form) {
  int error = 0;
  std::FILE* stream =
      platform::duplicate_standard_output(!internal::is_formatted_form(form), &error);
  if (stream == nullptr) return system_error_status(error);
  return internal::connect_output_stream(unit, console_unit_name(kConsoleOutput), stream, form);
}

IoStatus commit_replacement(int unit) {
  const IoStatus closed = close_unit(unit, kErrorsReturned);
  if (closed != kSuccess) return closed;
  internal::GuardScope guard;
  if (!replacement.active) return kSuccess;
  const int error = platform::rename_file(replacement.name, replacement.target);
  if (error != 0) return system_error_status(error);
  replacement.active = false;
  platform::remove_at_write_signal(nullptr);
  return kSuccess;
}

IoStatus discard_replacement() {
  if (!replacement.active) return kSuccess;
  replacement.active = false;
  platform::remove_at_write_signal(nullptr);
  const int error = platform::remove_file(replacement.name);
  return error != 0 ? system_error_status(error) : kSuccess;
}

bool names_same_file(const char* first, const char* second) {
  return platform::same_file(first, second);
}

}  // namespace fieldio
