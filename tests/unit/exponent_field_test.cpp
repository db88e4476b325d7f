// Exponent fields of scale factor 1 made from the scaled product: the table of
// powers of ten checked with big integers of the test's own, the exponent
// estimates, the digits of extreme values, carries and exact ties, and the
// fields compared byte for byte with fields built on std::to_chars over random
// bit patterns, every power of ten and its neighbours, and every exact tie of
// the six-digit fields and its neighbours.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "number_fields.h"
#include "pow10_table.h"
#include "significant_digits.h"
#include "support/exponent_reference.h"
#include "support/process.h"

namespace {

using namespace fieldio::internal;
using test_support::exponent_field_mismatch;
using test_support::mix;

// ---- Big integers: little-endian 32-bit limbs, no sign ----

using Big = std::vector<std::uint32_t>;

Big big_from_words(std::uint64_t high, std::uint64_t low) {
  return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
          static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)};
}

void trim(Big& number) {
  while (!number.empty() && number.back() == 0) number.pop_back();
}

Big multiply(const Big& a, const Big& b) {
  Big product(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint64_t sum = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    product[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  trim(product);
  return product;
}

Big power_of_ten(int exponent) {
  Big power{1};
  for (int i = 0; i < exponent; ++i) power = multiply(power, Big{10});
  return power;
}

Big shifted_left(Big number, int bits) {
  number.insert(number.begin(), static_cast<std::size_t>(bits / 32), 0);
  if (bits % 32 != 0) number = multiply(number, Big{std::uint32_t{1} << (bits % 32)});
  trim(number);
  return number;
}

int compare(Big a, Big b) {
  trim(a);
  trim(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

int bit_length(Big number) {
  trim(number);
  if (number.empty()) return 0;
  return static_cast<int>(32 * number.size()) - std::countl_zero(number.back());
}

// ---- The table of powers of ten ----

TEST(PowersOfTenTable, EachEntryIsItsPowerTruncatedToItsTopBits) {
  for (int q = FIELDIO_POW10_MIN_EXPONENT; q <= FIELDIO_POW10_MAX_EXPONENT; ++q) {
    const std::uint64_t* words = fieldio_pow10_table[q - FIELDIO_POW10_MIN_EXPONENT];
    const Big entry = big_from_words(words[0], words[1]);
    const Big next =
        big_from_words(words[1] == ~std::uint64_t{0} ? words[0] + 1 : words[0], words[1] + 1);
    EXPECT_EQ(bit_length(entry), 128) << "1e" << q;
    // entry <= 10^q * 2^-shift < entry + 1, with both sides made integers.
    const int shift = floor_log2_of_pow10(q) - 127;
    const Big numerator = shifted_left(power_of_ten(std::max(q, 0)), std::max(-shift, 0));
    const Big denominator = shifted_left(power_of_ten(std::max(-q, 0)), std::max(shift, 0));
    EXPECT_LE(compare(multiply(entry, denominator), numerator), 0) << "1e" << q;
    EXPECT_LT(compare(numerator, multiply(next, denominator)), 0) << "1e" << q;
  }
}

TEST(PowersOfTenTable, BinaryExponentOfEachPowerIsExact) {
  for (int q = FIELDIO_POW10_MIN_EXPONENT; q <= FIELDIO_POW10_MAX_EXPONENT; ++q) {
    // 2^k <= 10^q < 2^(k+1): k + 1 is the bit length of 10^q, or -k that of 10^-q.
    const int bits = bit_length(power_of_ten(std::abs(q)));
    EXPECT_EQ(floor_log2_of_pow10(q), q >= 0 ? bits - 1 : -bits) << "1e" << q;
  }
}

TEST(ExponentEstimate, DecimalExponentOfEveryPowerOfTwoOfADouble) {
  // k * log10(2) is never within 1e-5 of an integer here but at k = 0, far
  // more than log10's error.
  for (int k = -1074; k <= 1023; ++k) {
    EXPECT_EQ(floor_log10_of_pow2(k), static_cast<int>(std::floor(std::log10(std::ldexp(1.0, k)))))
        << k;
  }
}

// ---- The reference: std::to_chars' digits ----

struct Rounded {
  std::uint64_t digits;
  int exponent;
};

// The significant digits and exponent that std::to_chars gives.
Rounded reference_rounding(double value, int significant) {
  char text[48];
  char* end = std::to_chars(text, text + sizeof text, std::fabs(value),
                            std::chars_format::scientific, significant - 1)
                  .ptr;
  const char* e = std::find(text, end, 'e');
  Rounded rounded{0, 0};
  for (const char* c = text; c != e; ++c) {
    if (*c != '.') rounded.digits = rounded.digits * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  const char* exponent_digits = e + (e[1] == '+' ? 2 : 1);
  std::from_chars(exponent_digits, end, rounded.exponent);
  return rounded;
}

// ---- Checking many cases on a few threads ----

// Runs check(index, &failures) for every index below `count`, on up to eight
// threads, and reports the mismatches it counted and the first few texts.
template <class Check>
void check_in_parallel(std::uint64_t count, Check check) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex lock;
  std::vector<std::string> first_failures;
  auto work = [&] {
    constexpr std::uint64_t kChunk = 4096;
    std::vector<std::string> failures;
    for (std::uint64_t begin; (begin = next.fetch_add(kChunk)) < count;) {
      for (std::uint64_t index = begin; index < std::min(begin + kChunk, count); ++index)
        check(index, failures);
    }
    mismatches += failures.size();
    const std::lock_guard<std::mutex> guard(lock);
    for (std::string& failure : failures) {
      if (first_failures.size() < 10) first_failures.push_back(std::move(failure));
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(mismatches.load(), 0u) << "of " << count;
  for (const std::string& failure : first_failures) ADD_FAILURE() << failure;
}

void note(std::vector<std::string>& failures, std::string mismatch) {
  if (!mismatch.empty()) failures.push_back(std::move(mismatch));
}

// Sanitized builds run several times slower: some sweeps are lighter there.
constexpr bool kSanitized = test_support::built_with_address_sanitizer();

// ---- Digits of particular values ----

TEST(SignificantDigits, ExtremesCarriesAndOrdinaryValuesRoundAsTheConversionDoes) {
  const double values[] = {
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      std::nextafter(std::numeric_limits<double>::min(), 0.0),  // largest subnormal
      std::bit_cast<double>(std::uint64_t{0x0000000000000FFF}),
      9.9999951,  // six digits carry into the next decade
      9.9999949,
      9.999999999999999e22,
      1e23,
      0.1,
      1.0 / 3.0,
      123456.0,
      -2.718281828459045,
  };
  for (const double value : values) {
    for (int significant = 1; significant <= kMaxProductSignificant; ++significant) {
      const SignificantDigits rounded = round_to_significant_digits(value, significant);
      const Rounded expected = reference_rounding(value, significant);
      ASSERT_EQ(rounded.status, kDigitsRounded) << value << " to " << significant;
      EXPECT_EQ(rounded.digits, expected.digits) << value << " to " << significant;
      EXPECT_EQ(rounded.exponent, expected.exponent) << value << " to " << significant;
    }
  }
}

TEST(SignificantDigits, ZeroOfEitherSignIsZeroDigits) {
  for (const double value : {0.0, -0.0}) {
    const SignificantDigits rounded = round_to_significant_digits(value, 6);
    EXPECT_EQ(rounded.status, kDigitsRounded);
    EXPECT_EQ(rounded.digits, 0u);
    EXPECT_EQ(rounded.exponent, 0);
  }
}

TEST(SignificantDigits, ExactTiesAndCountsOutOfRangeAreLeftToTheConversion) {
  struct Row {
    double value;
    int significant;
  };
  const Row rows[] = {
      {2.5, 1},
      {0.125, 2},
      {1.25, 2},
      {1234565.0, 6},
      {0.0009765625, 6},
      {-1.5, 1},
      {4503599627370495.0, 15},
      {5e-324, 0},
      {1.0, 18},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(round_to_significant_digits(row.value, row.significant).status, kDigitsUndecided)
        << row.value << " to " << row.significant;
  }
}

TEST(SignificantDigits, TheProductDecidesAllButARareFewOfRandomValues) {
  // A random double is an exact tie or within 2^-63 of one only by chance.
  int undecided = 0;
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) {
    const double value =
        std::bit_cast<double>(mix(static_cast<std::uint64_t>(i)) & 0x7FEFFFFFFFFFFFFF);
    const int significant = 1 + i % kMaxProductSignificant;
    undecided += round_to_significant_digits(value, significant).status == kDigitsUndecided ? 1 : 0;
  }
  EXPECT_LE(undecided, kCount / 10000);
}

// ---- Fields against the reference ----

TEST(ExponentFieldAgainstToChars, RandomBitPatternsAndValues) {
  // Raw bit patterns (NaN and infinities among them), values of ordinary
  // size, and short binary fractions whose digits may end in a tie.
  const std::uint64_t count = kSanitized ? 1000000 : 4000000;
  check_in_parallel(count, [](std::uint64_t index, std::vector<std::string>& failures) {
    const std::uint64_t bits = mix(index);
    const std::uint64_t choice = mix(bits);
    double value = std::bit_cast<double>(bits);
    if (choice % 4 == 1)
      value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(choice >> 58) - 84);
    if (choice % 4 == 2)
      value = static_cast<double>(static_cast<std::int64_t>(bits >> 40) - (1 << 23)) / 1024.0;
    if (choice % 8 == 3) value = -value;
    const int digits = static_cast<int>((choice >> 8) % 17);
    const int widths[] = {digits + 6, digits + 7, 15, digits + 11};
    note(failures, exponent_field_mismatch(15, 5, value));
    note(failures, exponent_field_mismatch(widths[(choice >> 16) % 4], digits, value));
  });
}

TEST(ExponentFieldAgainstToChars, EveryPowerOfTenAndItsNeighbours) {
  constexpr int kLowest = -323;
  constexpr int kHighest = 308;
  check_in_parallel(
      kHighest - kLowest + 1, [](std::uint64_t index, std::vector<std::string>& failures) {
        const std::string text = "1e" + std::to_string(kLowest + static_cast<int>(index));
        const double power = std::strtod(text.c_str(), nullptr);
        const double infinity = std::numeric_limits<double>::infinity();
        for (const double value :
             {std::nextafter(power, 0.0), power, std::nextafter(power, infinity)}) {
          for (int digits = 0; digits < kMaxProductSignificant; ++digits) {
            note(failures, exponent_field_mismatch(digits + 7, digits, value));
            note(failures, exponent_field_mismatch(digits + 7, digits, -value));
          }
        }
      });
}

// (n + 1/2) * 10^t when that is a double: (2n + 1) * 5^t * 2^(t-1) for t >= 0
// and (2n + 1) / 5^-t * 2^(t-1) for t < 0, in 53 bits.
bool exact_tie(std::uint64_t n, int t, double* tie) {
  std::uint64_t odd = 2 * n + 1;
  for (int i = 0; i < std::abs(t); ++i) {
    if (t > 0 && odd > (std::uint64_t{1} << 53) / 5) return false;
    if (t < 0 && odd % 5 != 0) return false;
    odd = t > 0 ? odd * 5 : odd / 5;
  }
  if (odd >= std::uint64_t{1} << 53) return false;
  *tie = std::ldexp(static_cast<double>(odd), t - 1);
  return true;
}

// The decimal exponents t swept for six-digit ties. Past either end there
// are none: below, 5^-t would have to divide 2n + 1 < 2 * 10^6; above,
// (2n + 1) * 5^t would have to fit 53 bits.
constexpr int kLowestTieExponent = -10;
constexpr int kHighestTieExponent = 16;

TEST(ExponentFieldAgainstToChars, NoSixDigitTieLiesBeyondTheExponentsSwept) {
  // A tie at an exponent beyond either end needs one at that end too.
  for (std::uint64_t n = 100000; n <= 999999; ++n) {
    double tie = 0;
    EXPECT_FALSE(exact_tie(n, kLowestTieExponent - 1, &tie)) << n;
    EXPECT_FALSE(exact_tie(n, kHighestTieExponent + 1, &tie)) << n;
  }
}

TEST(ExponentFieldAgainstToChars, EverySixDigitTieAndItsNeighbours) {
  std::atomic<std::uint64_t> ties{0};
  check_in_parallel(900000, [&](std::uint64_t index, std::vector<std::string>& failures) {
    const std::uint64_t n = 100000 + index;
    for (int t = kLowestTieExponent; t <= kHighestTieExponent; ++t) {
      double tie = 0;
      if (!exact_tie(n, t, &tie)) continue;
      ++ties;
      if (index % 2 == 1) tie = -tie;
      const double below = std::nextafter(tie, 0.0);
      const double above = std::nextafter(tie, 2 * tie);
      // The product must leave the tie to the conversion and settle its
      // neighbours: n below it, n + 1 above (with the carry at 999999.5).
      if (round_to_significant_digits(tie, 6).status != kDigitsUndecided) {
        failures.push_back("tie decided by the product: " + std::to_string(n) + ".5e" +
                           std::to_string(t));
      }
      const SignificantDigits down = round_to_significant_digits(below, 6);
      const SignificantDigits up = round_to_significant_digits(above, 6);
      const std::uint64_t up_digits = n + 1 == 1000000 ? 100000 : n + 1;
      if (down.status != kDigitsRounded || down.digits != n || up.status != kDigitsRounded ||
          up.digits != up_digits) {
        failures.push_back("neighbours of the tie at " + std::to_string(n) + "e" +
                           std::to_string(t));
      }
      note(failures, exponent_field_mismatch(15, 5, tie));
      if (!kSanitized) {
        note(failures, exponent_field_mismatch(15, 5, below));
        note(failures, exponent_field_mismatch(15, 5, above));
      }
    }
  });
  EXPECT_GT(ties.load(), 10000000u);
}

}  // namespace
