/*
 * Builds exponent fields out of std::to_chars' text and holds the library's append_exponent_field
 * against them, byte for byte. reference_exponent_field does the building in the caller's buffer
 * and adds no terminating null; e15_5 wraps it for one fixed shape, and exponent_field_mismatch
 * runs both writers on the same value. mix stands apart from these and turns an index into a
 * scattered number without any state.
 */
#include "support/exponent_reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "number_fields.h"

namespace test_support {

namespace {

// "d.ddd", then the exponent part; or the spelling of an infinity or NaN.
char* unsigned_text(char* text, int digits, double magnitude) {
  if (!std::isfinite(magnitude)) return std::to_chars(text, text + 16, magnitude).ptr;
  char converted[48];
  char* converted_end = std::to_chars(converted, converted + sizeof converted, magnitude,
                                      std::chars_format::scientific, digits)
                            .ptr;
  // With 2 digits, 1250 converts to "1.25e+03" and becomes "1.25E+03", while 1e100 converts to
  // "1.00e+100" and becomes "1.00+100": the letter gives way to the third exponent digit.
  char* e = std::find(converted, converted_end, 'e');
  char* end = std::copy(converted, e, text);
  // std::to_chars writes no point at precision 0, but the field keeps one: 3 becomes "3.E+00".
  if (digits == 0) *end++ = '.';
  if (converted_end - e == 4) *end++ = 'E';  // "e+dd": two exponent digits
  *end++ = e[1];
  return std::copy(e + 2, converted_end, end);
}

}  // namespace

void reference_exponent_field(char* out, int width, int digits, double value) {
  char text[64];
  const char* end = unsigned_text(text, digits, std::fabs(value));
  // False for a negative zero and for a NaN, so neither gets a sign; a negative infinity does.
  const bool minus = value < 0;
  const int length = static_cast<int>(end - text) + (minus ? 1 : 0);
  // This test must come before the padding, where a negative width - length would turn into a huge
  // size. -1.5 with 5 digits is "-1.50000E+00", 12 characters: three blanks precede it in width
  // 15, and width 11 gives asterisks.
  if (length > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  out += width - length;
  if (minus) *out++ = '-';
  std::memcpy(out, text, static_cast<std::size_t>(end - text));
}

std::string e15_5(double value) {
  char field[15];
  reference_exponent_field(field, 15, 5, value);
  return std::string(field, sizeof field);
}

std::string exponent_field_mismatch(int width, int digits, double value) {
  // One byte past the field shows a write beyond it; a byte left unwritten
  // keeps its filler.
  char field[kMaxReferenceWidth + 1];
  char expected[kMaxReferenceWidth];
  std::memset(field, '#', sizeof field);
  const char* end = fieldio::internal::append_exponent_field(field, width, digits, 1, value);
  reference_exponent_field(expected, width, digits, value);
  const auto size = static_cast<std::size_t>(width);
  if (end == field + width && field[width] == '#' && std::memcmp(field, expected, size) == 0)
    return {};
  // The value is told in hexadecimal, which is exact, so a failing case can be repeated to the
  // bit.
  char hex[32];
  char* hex_end = std::to_chars(hex, hex + sizeof hex, value, std::chars_format::hex).ptr;
  const bool overran = end != field + width || field[width] != '#';
  return std::string(hex, hex_end) + " width " + std::to_string(width) + " digits " +
         std::to_string(digits) + ": \"" + std::string(field, size) + "\" against \"" +
         std::string(expected, size) + "\"" + (overran ? ", and the field's end is wrong" : "");
}

// Each step can be undone (an xor with the number's own right shift, a product with an odd factor
// modulo 2^64), so different indexes give different results. The unsigned arithmetic wraps by
// rule.
std::uint64_t mix(std::uint64_t index) {
  std::uint64_t x = index + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace test_support
