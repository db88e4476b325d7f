// Exponent fields of scale factor 1 as the field rules build them from
// std::to_chars' text: the reference the library's own fields must match.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

inline constexpr int kMaxReferenceWidth = 40;

// `width` (1 to kMaxReferenceWidth) characters at `out`: sign, "d.ddd" with
// `digits` (0 to 30) after the point, then "E" and two exponent digits or the
// three digits alone, right-justified; asterisks when too wide; an infinity
// or NaN spelled as std::to_chars spells it.
void reference_exponent_field(char* out, int width, int digits, double value);

// The field of rec2col's columns, width 15 with 5 digits: printf's %15.5E
// for values with a two-digit exponent, with no sign on a zero.
std::string e15_5(double value);

// Empty when append_exponent_field(out, width, digits, 1, value) writes the
// reference's bytes and no others, else a line telling both texts.
std::string exponent_field_mismatch(int width, int digits, double value);

// A well-mixed 64-bit number for each index, so that the cases of a sweep do
// not depend on how it is shared among threads.
std::uint64_t mix(std::uint64_t index);

}  // namespace test_support
