// Number fields and list reals: the field texts, their asterisks, infinity
// and NaN, and a comparison with the C library's conversions over many values.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "number_fields.h"

namespace {

using namespace fieldio::internal;

// The text starts as question marks, so a column the writer skips shows up in the comparison. The
// returned pointer must lie exactly width characters on, also when the field holds asterisks.
std::string integer_field(int width, std::int32_t value) {
  std::string text(static_cast<std::size_t>(width), '?');
  EXPECT_EQ(append_integer_field(text.data(), width, value), text.data() + width);
  return text;
}

std::string fixed_field(int width, int digits, double value) {
  std::string text(static_cast<std::size_t>(width), '?');
  EXPECT_EQ(append_fixed_field(text.data(), width, digits, value), text.data() + width);
  return text;
}

std::string exponent_field(int width, int digits, int scale, double value) {
  std::string text(static_cast<std::size_t>(width), '?');
  EXPECT_EQ(append_exponent_field(text.data(), width, digits, scale, value), text.data() + width);
  return text;
}

// The list form has no fixed width, so the string's end comes from the call's result and not from
// a terminator.
std::string list_real(double value) {
  char text[kListRealMaxLength];
  return std::string(text, append_list_real(text, value));
}

// The NaN that x86 arithmetic produces (0/0, inf - inf) has its sign bit set.
const double kDefaultNan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});
const double kInfinity = std::numeric_limits<double>::infinity();

TEST(IntegerField, WidthsFourAndFive) {
  struct Row {
    std::int32_t value;
    const char* width4;
    const char* width5;
  };
  // The minus sign takes a column: -1234 is five characters, so it fills width 5 and becomes
  // asterisks in width 4. A number is never cut to fit.
  const Row rows[] = {
      {0, "   0", "    0"},     {201, " 201", "  201"},    {-5, "  -5", "   -5"},
      {5000, "5000", " 5000"},  {6001, "6001", " 6001"},   {-1234, "****", "-1234"},
      {12345, "****", "12345"}, {100000, "****", "*****"}, {9999, "9999", " 9999"},
      {10000, "****", "10000"}, {-12345, "****", "*****"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(integer_field(4, row.value), row.width4) << row.value;
    EXPECT_EQ(integer_field(5, row.value), row.width5) << row.value;
  }
}

// The magnitude 2147483648 is one more than a 32-bit signed integer holds, so it cannot be formed
// by negating the value in that type. With its sign it needs eleven columns, while the largest
// value fits in ten.
TEST(IntegerField, MostNegativeValueHasTenDigits) {
  EXPECT_EQ(integer_field(11, std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(integer_field(13, std::numeric_limits<std::int32_t>::min()), "  -2147483648");
  EXPECT_EQ(integer_field(10, std::numeric_limits<std::int32_t>::min()), "**********");
  EXPECT_EQ(integer_field(10, std::numeric_limits<std::int32_t>::max()), "2147483647");
}

TEST(FixedField, WidthSixWithThreeDigits) {
  struct Row {
    double value;
    const char* text;
  };
  // The value is rounded before its width is judged: 9.9999 becomes 10.000 and just fits, -9.9996
  // becomes -10.000, seven characters, and gives asterisks. The minus goes when no nonzero digit
  // is left, as for -0.0004.
  const Row rows[] = {
      {0.0, " 0.000"},     {-0.0, " 0.000"},    {0.14, " 0.140"},    {2.0 / 3.0, " 0.667"},
      {-0.5, "-0.500"},    {-0.0004, " 0.000"}, {-0.0005, "-0.001"}, {12.345, "12.345"},
      {9.9999, "10.000"},  {-9.9996, "******"}, {99.9996, "******"}, {-12.5, "******"},
      {123.456, "******"}, {0.165, " 0.165"},   {-9.9994, "-9.999"}, {99.9994, "99.999"},
  };
  for (const Row& row : rows) EXPECT_EQ(fixed_field(6, 3, row.value), row.text) << row.value;
}

TEST(FixedField, ZeroBeforeThePointGivesWayWhenOneCharacterShort) {
  struct Row {
    int width;
    int digits;
    double value;
    const char* text;
  };
  // Dropping the zero saves a single column: -0.123 is six characters and fits width 5 as -.123,
  // but -0.500 would still need five in width 4. -1.500 has no such zero to drop. With no digits
  // the point stays, so 0.3 in width 1 is a bare point.
  const Row rows[] = {
      {5, 3, -0.123, "-.123"},   {4, 3, 0.5, ".500"}, {4, 3, -0.5, "****"},
      {5, 3, -1.5, "*****"},     {3, 3, 0.5, "***"},  {2, 0, 7.0, "7."},
      {1, 0, 0.3, "."},          {3, 0, -2.7, "-3."}, {3, 0, -0.4, " 0."},
      {8, 1, 1e300, "********"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fixed_field(row.width, row.digits, row.value), row.text)
        << row.width << "." << row.digits << " " << row.value;
  }
}

TEST(ExponentField, WidthFifteenWithFiveDigitsUnderScaleFactorOne) {
  struct Row {
    double value;
    const char* text;
  };
  // A three-digit exponent drops the E, which keeps the exponent part at four characters. Its form
  // depends on the rounded value: 9.999996E+99 rounds up to 1.00000+100. Zero is written with
  // exponent +00 and without a sign.
  const Row rows[] = {
      {0.0, "    0.00000E+00"},
      {-0.0, "    0.00000E+00"},
      {1.0, "    1.00000E+00"},
      {-1.0, "   -1.00000E+00"},
      {0.1, "    1.00000E-01"},
      {1234567.0, "    1.23457E+06"},
      {9.9999951, "    1.00000E+01"},
      {-4.2E-07, "   -4.20000E-07"},
      {1.5E+99, "    1.50000E+99"},
      {1.5E+100, "    1.50000+100"},
      {-1.5E-100, "   -1.50000-100"},
      {std::numeric_limits<double>::max(), "    1.79769+308"},
      {std::numeric_limits<double>::denorm_min(), "    4.94066-324"},
      {9.999996E+99, "    1.00000+100"},
      {1.0E-99, "    1.00000E-99"},
  };
  for (const Row& row : rows) EXPECT_EQ(exponent_field(15, 5, 1, row.value), row.text) << row.value;
}

TEST(ExponentField, OtherScaleFactorsMoveThePoint) {
  struct Row {
    int width;
    int digits;
    int scale;
    double value;
    const char* text;
  };
  // With 5 digits, scale 2 puts two digits before the point and four after, so 1234567 is
  // 12.3457E+05. Scale 0 keeps five significant digits, and scale -2 spends two places on zeros
  // and keeps three. Scales 7 and -5 give asterisks although the field is wide enough, while 6 is
  // still accepted. At scale 1 the digit before the point stays even for 0.0, so width 10 is too
  // short for its eleven characters.
  const Row rows[] = {
      {15, 5, 0, 1234567.0, "    0.12346E+07"},
      {15, 5, 0, -0.5, "   -0.50000E+00"},
      {15, 5, 0, 0.0, "    0.00000E+00"},
      {11, 5, 0, -1.0, "-.10000E+01"},
      {15, 5, 2, 1234567.0, "    12.3457E+05"},
      {15, 5, -2, 1234567.0, "    0.00123E+09"},
      {15, 5, 6, 1234567.0, "    123457.E+01"},
      {15, 5, 7, 1.0, "***************"},
      {15, 5, -5, 1.0, "***************"},
      {10, 5, 1, 1.0, "**********"},
      {10, 5, 1, 0.0, "**********"},
      {11, 5, 1, -1.0, "***********"},
      {6, 0, 1, 3.0E+05, "3.E+05"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(exponent_field(row.width, row.digits, row.scale, row.value), row.text)
        << row.width << "." << row.digits << " scale " << row.scale << " " << row.value;
  }
}

TEST(SpecialValues, SpelledAsTheConversionDoesWithAMinusOnlyForNegativeInfinity) {
  struct Row {
    double value;
    const char* fixed_6_3;
    const char* exponent_15_5;
    const char* list;
  };
  const Row rows[] = {
      {kInfinity, "   inf", "            inf", "  inf"},
      {-kInfinity, "  -inf", "           -inf", " -inf"},
      {kDefaultNan, "   nan", "            nan", "  nan"},
      {std::numeric_limits<double>::quiet_NaN(), "   nan", "            nan", "  nan"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fixed_field(6, 3, row.value), row.fixed_6_3);
    EXPECT_EQ(exponent_field(15, 5, 1, row.value), row.exponent_15_5);
    EXPECT_EQ(list_real(row.value), row.list);
  }
  // Digits asked for do not count here, only the width: nan fills three columns, while -inf needs
  // four.
  EXPECT_EQ(fixed_field(3, 1, -kInfinity), "***");
  EXPECT_EQ(exponent_field(3, 1, 1, kDefaultNan), "nan");
  EXPECT_EQ(exponent_field(2, 1, 1, kDefaultNan), "**");
}

TEST(ListReal, EightByteValuesKeepThreeExponentDigits) {
  struct Row {
    double value;
    const char* text;
  };
  // Nine significant digits are kept and trailing zeros dropped. 999999999.6 rounds to 1000000000,
  // which has ten digits, so it moves to the exponent form. A minus takes the second of the two
  // leading blanks.
  const Row rows[] = {
      {1.5E+100, "  1.5E+100"},
      {-1.0E-300, " -1.E-300"},
      {-1.234567891E-05, " -1.23456789E-05"},
      {0.0001, "  0.0001"},
      {123456789.4, "  123456789."},
      {999999999.6, "  1.E+09"},
      {-0.0, "  0."},
  };
  for (const Row& row : rows) EXPECT_EQ(list_real(row.value), row.text) << row.value;
}

// The fields built on the C library's conversions and the field rules alone.
std::string place_reference(int width, bool minus, std::string text, bool zero_may_give_way) {
  // The text comes without its sign, so its first character is the zero that may go. For width 5
  // and -0.123, five characters plus the sign make 6, one too many, and .123 is left.
  if (zero_may_give_way && static_cast<int>(text.size()) + (minus ? 1 : 0) == width + 1 &&
      text[0] == '0') {
    text.erase(0, 1);
  }
  std::string signed_text = (minus ? "-" : "") + text;
  // This must come before the subtraction below, which is unsigned and would wrap for a text
  // longer than the field.
  if (static_cast<int>(signed_text.size()) > width)
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - signed_text.size(), ' ') + signed_text;
}

// The sign is taken off before printing and put back only where the value compares below zero. A
// NaN never does, so its sign bit leaves no trace.
std::string special_reference(int width, double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%f", std::fabs(value));
  return place_reference(width, value < 0, text, false);
}

std::string fixed_reference(int width, int digits, double value) {
  if (!std::isfinite(value)) return special_reference(width, value);
  // The largest double has 309 digits before the point, so 400 leaves room for these, the point
  // and the terminator.
  std::vector<char> text(400 + static_cast<std::size_t>(digits));
  std::snprintf(text.data(), text.size(), "%.*f", digits, std::fabs(value));
  std::string body = text.data();
  if (digits == 0) body += ".";
  // The sign is decided on the rounded digits: -0.0004 with 3 digits gives 0.000 and loses its
  // minus.
  const bool minus = value < 0 && body.find_first_of("123456789") != std::string::npos;
  return place_reference(width, minus, body, true);
}

// This covers scale factor 1 alone, where the mantissa has the same shape as that of the C
// conversion, one digit before the point.
std::string exponent_reference(int width, int digits, double value) {
  if (!std::isfinite(value)) return special_reference(width, value);
  std::vector<char> text(32 + static_cast<std::size_t>(digits));
  std::snprintf(text.data(), text.size(), "%.*e", digits, std::fabs(value));
  std::string body = text.data();
  const std::size_t e = body.find('e');
  std::string mantissa = body.substr(0, e);
  if (digits == 0) mantissa += ".";
  const int exponent = std::stoi(body.substr(e + 1));
  char exponent_part[24];
  // The exponent is read back from the printed text, so a carry from rounding is already in it.
  if (std::abs(exponent) <= 99) {
    std::snprintf(exponent_part, sizeof exponent_part, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
  } else {
    std::snprintf(exponent_part, sizeof exponent_part, "%c%03d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
  }
  // A nonzero value keeps a nonzero leading digit in this form, so unlike in the fixed field the
  // sign needs no look at the digits.
  return place_reference(width, value < 0, mantissa + exponent_part, false);
}

// Any bit pattern (every exponent, NaNs and infinities included), values of
// ordinary size, and exact binary fractions whose digits may end in a tie.
double random_value(std::mt19937_64& random) {
  switch (random() % 3) {
    case 0: return std::bit_cast<double>(random());
    case 1: {
      // The top 53 bits give a fraction in [0, 1), and the exponent then runs from -45 to 44.
      const double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53);
      const int exponent = static_cast<int>(random() % 90) - 45;
      return (random() % 2 ? -1 : 1) * std::ldexp(mantissa, exponent);
    }
    default:
      // The cast to a signed type comes before the subtraction, so that the numerator can be
      // negative. The divisor is a power of two up to 2048; 1/8, for example, is exactly 0.125, a
      // tie at two digits.
      return static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) /
             static_cast<double>(1 << (random() % 12));
  }
}

TEST(RandomValues, FieldsAgreeWithTheCLibrarysConversions) {
  std::mt19937_64 random(20240611);
  // The loop ends once ten mismatches are counted, so that a broken conversion does not flood the
  // output.
  int mismatches = 0;
  for (int i = 0; i < 300000 && mismatches < 10; ++i) {
    const double value = random_value(random);
    const int digits = static_cast<int>(random() % 18);
    // Up to 30 digits take a shorter road than more.
    const int exponent_digits = static_cast<int>(random() % 40);
    // A positive value needs digits + 6 columns and a negative one digits + 7, so the widths run
    // from too short to roomy.
    const int exponent_width = exponent_digits + 5 + static_cast<int>(random() % 5);
    // The narrowest width holds only the point and the digits: with 3 digits, 0.5 in width 4 must
    // give up its zero.
    const int fixed_width = digits + 1 + static_cast<int>(random() % 12);
    const std::string cases[][2] = {
        {exponent_field(15, 5, 1, value), exponent_reference(15, 5, value)},
        {exponent_field(exponent_width, exponent_digits, 1, value),
         exponent_reference(exponent_width, exponent_digits, value)},
        {fixed_field(6, 3, value), fixed_reference(6, 3, value)},
        {fixed_field(fixed_width, digits, value), fixed_reference(fixed_width, digits, value)},
    };
    for (const auto& field : cases) {
      if (field[0] != field[1]) {
        ++mismatches;
        // The hexadecimal form shows the value exactly, so a failing case can be repeated.
        ADD_FAILURE() << std::hexfloat << value << ": \"" << field[0] << "\" against \"" << field[1]
                      << "\"";
      }
    }
  }
}

// The smallest denormal has 751 significant digits, so 760 run past its last one into zeros. Both
// widths are large enough for all three values, so digits are compared and not asterisks.
TEST(RandomValues, FieldsOfVeryManyDigits) {
  for (double value : {1.0 / 3.0, -std::numeric_limits<double>::denorm_min(), 1.0E+300}) {
    EXPECT_EQ(fixed_field(1100, 700, value), fixed_reference(1100, 700, value));
    EXPECT_EQ(exponent_field(800, 760, 1, value), exponent_reference(800, 760, value));
  }
}

}  // namespace
