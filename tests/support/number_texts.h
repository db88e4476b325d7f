// Random number texts for the checks of the library's number reading against
// std::from_chars: up to 19 significant digits, a sign, a point anywhere, an
// exponent, and often a significand near 2^53, where rounding is hardest.
#pragma once

#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace test_support {

inline std::string random_number_text(std::mt19937_64& random) {
  std::string text;
  if (random() % 2) text += '-';
  const int digits = 1 + static_cast<int>(random() % 19);
  std::string mantissa;
  for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
  if (random() % 4 == 0) mantissa = std::to_string((std::uint64_t{1} << 53) - 2 + random() % 5);
  const std::size_t point = random() % (mantissa.size() + 1);
  text += mantissa.substr(0, point) + "." + mantissa.substr(point);
  if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 51) - 25);
  return text;
}

// The standard library's value of a text; -0 reads as zero, as the list reads give it.
inline double from_chars_value(const std::string& text) {
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value + 0.0;
}

}  // namespace test_support
