// The text of number fields and list items, written into a caller's area.
// Pure functions of their arguments. Internal to the library.
#pragma once

#include <cstdint>

#include "fieldio/text_output.h"

namespace fieldio::internal {

// Each field writes exactly `width` characters at `out` (none for a width of
// 0 or less) and returns out + width. A text that does not fit gives
// `width` asterisks; no field ever writes a plus sign.
char* append_integer_field(char* out, int width, std::int32_t value);
// Fixed notation with `digits` after the point, as under scale factor 0.
char* append_fixed_field(char* out, int width, int digits, double value);
// Exponent notation with `digits` after the point under scale factor `scale`:
// 1 gives one digit before the point; 0 or less gives "0." and -scale zeros
// before the significant digits; 2 to digits + 1 gives that many digits
// before the point. Any other scale factor gives asterisks.
char* append_exponent_field(char* out, int width, int digits, int scale, double value);
// The fields of a row of reals (exponent, fixed or shortest fields, each
// after its blanks), one value each, from `out` on; returns their end.
char* append_real_fields(char* out, const RowField* fields, const double* values, int count);
// True for an exponent field whose every text fits its width (never
// asterisks): its blanks may then be counted in its width.
bool exponent_field_always_fits(const RowField& field);
// As append_real_fields, for fields that are all exponent fields of five
// digits under scale factor 1 that always fit, without blanks of their own.
char* append_five_digit_exponent_fields(char* out, const RowField* fields, const double* values,
                                        int count);
// The shortest text that reads back to the same real, always in exponent
// form ("1.5e+00", "-0e+00", "inf", "nan"), right-justified; asterisks when
// it does not fit.
char* append_shortest_field(char* out, int width, double value);

// A list item for a real: a blank, "-" or a second blank, then the text.
inline constexpr int kListRealMaxLength = 32;
char* append_list_real(char* out, double value);
// A list item for an integer: a blank, "-" when negative, the digits.
inline constexpr int kListIntegerMaxLength = 12;
char* append_list_integer(char* out, std::int32_t value);
// The digits of an integer item, which is what the line limit counts.
int list_integer_digit_count(std::int32_t value);

}  // namespace fieldio::internal
