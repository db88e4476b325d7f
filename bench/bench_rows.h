// The text of a b-field file's rows as the benchmarks read them: z, B(z) and
// phi(z), shaped like a measured field (a sine with small errors), with the
// widths and digits such files carry. The same text for every tool, and the
// plain way to read its numbers.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline constexpr double kPeriod = 3.3;
inline constexpr int kPointsPerPeriod = 20;
// The simulation code's constant, as rec2col's total column uses it.
inline constexpr double kTwoPi = 6.2831853;

// One row, with its line end, appended to `text`.
inline void append_row(std::string& text, long index) {
  const double z = static_cast<double>(index) * (kPeriod / kPointsPerPeriod);
  const double b =
      0.85 * std::sin(kTwoPi / kPeriod * z) + 1e-4 * std::cos(0.37 * static_cast<double>(index));
  const double phi = 0.04 * std::sin(0.013 * static_cast<double>(index)) -
                     2.1e-6 * static_cast<double>(index % 97);
  char row[96];
  const int length = std::snprintf(row, sizeof row, "%12.5f %15.8f %15.6E\n", z, b, phi);
  text.append(row, static_cast<std::size_t>(length));
}

inline std::string row_text(long rows) {
  std::string text;
  text.reserve(static_cast<std::size_t>(rows) * 45);
  for (long i = 0; i < rows; ++i) append_row(text, i);
  return text;
}

// Writes the rows to a file; false when it cannot be written.
inline bool write_row_file(const std::string& path, long rows) {
  const std::string text = row_text(rows);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// strtod from number to number through the text, each added to `sum`;
// returns how many it found. It knows no separators, null values, repeat
// counts or line ends.
inline long sum_with_strtod(const char* text, double& sum) {
  long count = 0;
  const char* cursor = text;
  for (;;) {
    char* end = nullptr;
    const double value = std::strtod(cursor, &end);
    if (end == cursor) return count;
    sum += value;
    ++count;
    cursor = end;
  }
}

}  // namespace bench
