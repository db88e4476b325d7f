// Files for tests: a temporary folder, whole-file reads and writes, text.
#pragma once

#include <set>
#include <string>
#include <vector>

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

// A new folder of its own under $TMPDIR (or /tmp), named `prefix` and six
// random characters, with these permission bits; throws when none is made.
std::string make_temp_folder(const std::string& prefix, unsigned mode);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Writes a file of these bytes that its owner may only read (root may still
// write it: such tests run the program as an unprivileged user); returns its path.
std::string write_read_only_file(const std::string& path, const std::string& bytes);

// Every "\n" of a text as "\r\n", as the Windows text mode stores it.
std::string with_crlf(const std::string& text);
// The names a folder holds, "." and ".." among them.
std::set<std::string> names_in(const std::string& folder);

// A double in 17 significant digits (%.17g), enough to tell any two apart,
// the sign of a zero kept.
std::string seventeen_digits(double value);

// The numbers of each line of a text, read with strtod; lines that hold a
// '#' (comments) and blank lines are passed over.
std::vector<std::vector<double>> number_rows(const std::string& text);

}  // namespace test_support
