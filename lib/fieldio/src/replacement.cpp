// The replacement file: output written beside its target and renamed over
// it once complete, so that a failed run leaves the target as it was.
#include "replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fieldio/units.h"
#include "platform.h"
#include "statement.h"

namespace fieldio {

namespace internal {

Replacement replacement;

const char* shown_name(const char* name) {
  if (replacement.active && name != nullptr && std::strcmp(name, replacement.name) == 0) {
    return replacement.target;
  }
  return name;
}

}  // namespace internal

using internal::replacement;

namespace {

constexpr int kAttempts = 100;

// The folder part of a name, its separator included; empty for a bare name.
std::size_t folder_length(const char* name) {
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '/' || (platform::kBackslashSeparates && name[i] == '\\')) length = i + 1;
  }
  return length;
}

// "<folder>.<file>.<process>-<attempt>.part": hidden, beside the target.
bool compose_name(const char* target, int attempt, char* name, std::size_t capacity) {
  char suffix[48];
  const std::size_t folder = folder_length(target);
  const int suffix_length =
      std::snprintf(suffix, sizeof suffix, ".%lu-%d.part", platform::process_number(), attempt);
  const std::size_t target_length = std::strlen(target);
  if (target_length + 1 + static_cast<std::size_t>(suffix_length) + 1 > capacity) return false;
  std::memcpy(name, target, folder);
  name[folder] = '.';
  std::memcpy(name + folder + 1, target + folder, target_length - folder);
  std::memcpy(name + target_length + 1, suffix, static_cast<std::size_t>(suffix_length) + 1);
  return true;
}

}  // namespace

IoStatus begin_replacement(const char* target, const char** name) {
  internal::GuardScope guard;
  if (replacement.active || target == nullptr || target[0] == '\0') return kNullFileName;
  const std::size_t length = std::strlen(target);
  if (length + 1 > sizeof replacement.target) return system_error_status(ENAMETOOLONG);
  int error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!compose_name(target, attempt, replacement.name, sizeof replacement.name)) {
      return system_error_status(ENAMETOOLONG);
    }
    error = platform::create_new_file(replacement.name);
    if (error == 0) {
      std::memcpy(replacement.target, target, length + 1);
      replacement.active = true;
      *name = replacement.name;
      return kSuccess;
    }
    if (error != EEXIST) break;
  }
  return system_error_status(error);
}

IoStatus commit_replacement() {
  internal::GuardScope guard;
  if (!replacement.active) return kSuccess;
  const int error = platform::rename_file(replacement.name, replacement.target);
  if (error != 0) return system_error_status(error);
  replacement.active = false;
  return kSuccess;
}

void discard_replacement() {
  if (!replacement.active) return;
  replacement.active = false;
  // At the end of a run: a part that cannot be removed has no one to tell.
  (void)platform::remove_file(replacement.name);
}

bool names_same_file(const char* first, const char* second) {
  return platform::same_file(first, second);
}

}  // namespace fieldio
