// Files for tests: the temporary folders, whole-file reads and writes, text.
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::string make_temp_folder(const std::string& prefix, unsigned mode) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
  // `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp makes the folder for its owner alone; chmod then sets the wanted bits, which the umask
  // does not cut down as it would at creation.
  chmod(pattern.c_str(), static_cast<mode_t>(mode));
  return pattern;
}

TempDir::TempDir() : path_(make_temp_folder("fieldio-test-", 0777)) {}

std::string seventeen_digits(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is not thrown, which would end the test program if it
  // left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string; file_exists tells a missing file from
  // an empty one.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as
  // existing.
  return lstat(path.c_str(), &info) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + path);
}

std::string write_read_only_file(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  // The bytes go in before the write permission goes: a user other than root could not open the
  // file for writing afterwards.
  if (chmod(path.c_str(), 0444) != 0) {
    throw std::runtime_error("cannot make " + path + " read-only");
  }
  return path;
}

std::string with_crlf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  // A folder that cannot be opened gives an empty set, whereas an empty folder still gives "." and
  // "..".
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) names.insert(entry->d_name);
    closedir(listing);
  }
  return names;
}

std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find('#') != std::string::npos) continue;
    std::vector<double> row;
    std::istringstream fields(line);
    // Each word yields one number, so a row keeps its count of columns: strtod gives 0 for a word
    // that does not start with a number.
    for (std::string field; fields >> field;) row.push_back(std::strtod(field.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace test_support
