// Correctly rounded significant digits of a double from one scaled 128-bit
// product, for the exponent fields. Inline, so that a field's own code holds
// them with its counts as constants. Internal to the library.
//
// The value's 64-bit significand times a 128-bit truncated power of ten puts
// the digits in the integer part of a fixed-point number and the rest in its
// fraction. The product is below the exact scaled value by less than 2^-66,
// so only a fraction within that of one half leaves the rounding open.
#pragma once

#include <bit>
#include <cstdint>

#include "pow10_table.h"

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

// floor(binary_exponent * log10(2)) for the exponents of doubles.
constexpr int floor_log10_of_pow2(int binary_exponent) {
  // 78913 / 2^18 is log10(2) to within 8e-7: exact for |e| < 1650.
  return (binary_exponent * 78913) >> 18;
}

// floor(decimal_exponent * log2(10)), the binary exponent of 10^q, for the
// decimal exponents of the table of powers of ten.
constexpr int floor_log2_of_pow10(int decimal_exponent) {
  // 217706 / 2^16 is log2(10) to within 2e-6: exact for |q| < 1650.
  return (decimal_exponent * 217706) >> 16;
}

namespace significant_digits_detail {

__extension__ typedef unsigned __int128 Uint128;

inline constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

struct Powers {
  std::uint64_t of[kMaxProductSignificant + 1];
};

constexpr Powers make_powers_of_ten() {
  Powers powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers.of) {
    entry = power;
    power *= 10;
  }
  return powers;
}

inline constexpr Powers kPowersOfTen = make_powers_of_ten();

// y = m * 2^binary_exponent * 10^q as a 64-bit integer part and the top 64
// bits of its fraction.
struct Scaled {
  std::uint64_t integer;
  std::uint64_t fraction;
};

// m is in [2^63, 2^64) and q is such that y < 10^18 < 2^60, which puts the
// point 131 to 191 bits up in the 192-bit product: `point` below is 3 to 63.
[[gnu::always_inline]] inline Scaled scale(std::uint64_t m, int binary_exponent, int q) {
  const std::uint64_t* entry = fieldio_pow10_table[q - FIELDIO_POW10_MIN_EXPONENT];
  const Uint128 upper = static_cast<Uint128>(m) * entry[0];
  const auto lower_high = static_cast<std::uint64_t>((static_cast<Uint128>(m) * entry[1]) >> 64);
  // The top two words of the product; the lowest word only lies below the
  // fraction's 64 bits. No overflow: (2^64 - 1)^2 + 2^64 - 1 < 2^128. The
  // sum in words, which compilers carry without a 128-bit temporary.
  const std::uint64_t middle = static_cast<std::uint64_t>(upper) + lower_high;
  const std::uint64_t high =
      static_cast<std::uint64_t>(upper >> 64) + (middle < lower_high ? 1 : 0);
  const int point = -(binary_exponent + floor_log2_of_pow10(q) - 127) - 128;
  return {high >> point, (high << (64 - point)) | (middle >> point)};
}

// The table holds q for the least double (2^-1074) at the most digits, and
// q - 1 for the largest (below 2^1024) at one digit.
static_assert(kMaxProductSignificant - 1 - floor_log10_of_pow2(-1074) <=
              FIELDIO_POW10_MAX_EXPONENT);
static_assert(1 - 1 - floor_log10_of_pow2(1023) - 1 >= FIELDIO_POW10_MIN_EXPONENT);

}  // namespace significant_digits_detail

// The sign of `value` is ignored; it must be finite. `significant` is 1 to
// kMaxProductSignificant; other counts are undecided.
[[gnu::always_inline]] inline SignificantDigits round_to_significant_digits(double value,
                                                                            int significant) {
  using namespace significant_digits_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value) & ~kHalf;
  if (bits == 0) return {0, 0, kDigitsRounded};
  if (significant < 1 || significant > kMaxProductSignificant) return {0, 0, kDigitsUndecided};

  // value = m * 2^binary_exponent with m in [2^63, 2^64), subnormals too.
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t m = (bits << 11) | kHalf;
  int binary_exponent = biased - 1086;
  if (biased == 0) [[unlikely]] {
    const int leading_zeros = std::countl_zero(bits);
    m = bits << leading_zeros;
    binary_exponent = -1074 - leading_zeros;
  }

  // 10^exponent <= 2^(binary_exponent + 63) <= value < 10^(exponent + 2),
  // so the decimal exponent is this estimate or the next one. Both q and
  // q - 1 lie in the table for every double and count.
  int exponent = floor_log10_of_pow2(binary_exponent + 63);
  const int q = significant - 1 - exponent;
  Scaled scaled = scale(m, binary_exponent, q);
  const std::uint64_t limit = kPowersOfTen.of[significant];
  if (scaled.integer >= limit) {
    ++exponent;
    scaled = scale(m, binary_exponent, q - 1);
  }

  // The exact value is integer + (fraction + [0, 1.125)) * 2^-64: above a
  // half it rounds up (also when it reaches the next integer), below a half
  // less 2^-64 down; in between it may be a tie.
  if (scaled.fraction - (kHalf - 1) <= 1) [[unlikely]]
    return {0, 0, kDigitsUndecided};
  std::uint64_t digits = scaled.integer + (scaled.fraction > kHalf ? 1 : 0);
  // 9.999996 to six digits is 1.00000E+01.
  if (digits == limit) [[unlikely]] {
    digits = limit / 10;
    ++exponent;
  }
  return {digits, exponent, kDigitsRounded};
}

}  // namespace fieldio::internal
