// Files for tests: a temporary folder, whole-file reads and writes, bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();  // open to every user, so an unprivileged child can work in it
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Little-endian bytes of values, as record files hold them.
std::string le_int32(std::int32_t value);
std::string le_double(double value);
// A record: its length marker, the data, the marker again.
std::string record(const std::string& data);
// Bytes from hexadecimal text; blanks and commas are passed over.
std::string hex_bytes(const std::string& hex);

}  // namespace test_support
