// Correctly rounded significant digits of a double from one scaled 128-bit
// product, for the exponent fields. Internal to the library.
#pragma once

#include <cstdint>

namespace fieldio::internal {

inline constexpr int kDigitsRounded = 0;
// The product lies too near a half to tell which way the value rounds (an
// exact tie among them): the caller must use an exact conversion.
inline constexpr int kDigitsUndecided = 1;

inline constexpr int kMaxProductSignificant = 17;

// A magnitude rounded to nearest as digits * 10^(exponent - significant + 1)
// with 10^(significant - 1) <= digits < 10^significant; zero is 0 with
// exponent 0.
struct SignificantDigits {
  std::uint64_t digits;
  int exponent;
  int status;
};

// The sign of `value` is ignored; it must be finite. `significant` is 1 to
// kMaxProductSignificant; other counts are undecided.
SignificantDigits round_to_significant_digits(double value, int significant);

// floor(binary_exponent * log10(2)) for the exponents of doubles.
int floor_log10_of_pow2(int binary_exponent);
// floor(decimal_exponent * log2(10)), the binary exponent of 10^q, for the
// decimal exponents of the table of powers of ten.
int floor_log2_of_pow10(int decimal_exponent);

}  // namespace fieldio::internal
