// The scratch file through which an in-process fuzz target hands each input
// to a fieldio unit, as a program would find it on disk.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fieldio/units.h"

namespace fuzz_input {

inline std::string& file_name() {
  static std::string name;
  return name;
}

// Makes the file (in memory where /dev/shm allows) and removes it at exit;
// false when no file can be made.
inline bool make_scratch_file(const char* prefix) {
  char pattern[96];
  std::snprintf(pattern, sizeof pattern, "%s/%s-XXXXXX",
                access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", prefix);
  int descriptor = mkstemp(pattern);
  if (descriptor < 0) return false;
  close(descriptor);
  file_name() = pattern;
  std::atexit([] { unlink(file_name().c_str()); });
  return true;
}

// Replaces the file's bytes by the input; false when it cannot be written.
inline bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(file_name().c_str(), "wb");
  if (file == nullptr) return false;
  if (size > 0) std::fwrite(data, 1, size, file);
  return std::fclose(file) == 0;
}

// The seed of the target's choices: `start` mixed with the input's first two
// bytes, which are then taken off the input.
inline std::uint32_t take_seed(std::uint32_t start, const std::uint8_t*& data, std::size_t& size) {
  if (size < 2) return start;
  const std::uint32_t bytes =
      static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8;
  data += 2;
  size -= 2;
  return start ^ bytes;
}

// Opens the unit on the file, which must exist, with errors returned.
inline fieldio::IoStatus open_unit_on_file(int unit, const char* form) {
  return fieldio::open_unit(unit, file_name(), "old", form, fieldio::kErrorsReturned);
}

}  // namespace fuzz_input
