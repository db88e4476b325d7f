// Number fields and list items. The decimal digits come from std::to_chars
// (correctly rounded, the same digits as printf), or for the common exponent
// fields from a scaled product that rounds the same way; sign, placement,
// exponent form and asterisks are decided here.
#include "number_fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "significant_digits.h"

namespace fieldio::internal {

namespace {

// Room for the text of a field; a field of very many digits takes its room
// from the heap.
class Scratch {
 public:
  explicit Scratch(std::size_t size) {
    if (size > sizeof stack_) heap_.reset(new (std::nothrow) char[size]);
    area_ = size > sizeof stack_ ? heap_.get() : stack_;
    size_ = area_ != nullptr ? size : 0;
  }
  char* begin() { return area_; }
  char* end() { return area_ + size_; }
  bool usable() const { return area_ != nullptr; }

 private:
  char stack_[512];
  std::unique_ptr<char[]> heap_;
  char* area_ = nullptr;
  std::size_t size_ = 0;
};

char* fill(char* out, int count, char byte) {
  // Most fields have a few blanks in front: no library call for those.
  if (count > 16) {
    std::memset(out, byte, static_cast<std::size_t>(count));
    return out + count;
  }
  for (int i = 0; i < count; ++i) *out++ = byte;
  return out;
}

char* asterisks(char* out, int width) { return fill(out, width, '*'); }

// Sign and text right-justified in the field, or asterisks when too wide.
char* place(char* out, int width, bool minus, const char* text, int length) {
  const int needed = length + (minus ? 1 : 0);
  if (needed > width) return asterisks(out, width);
  out = fill(out, width - needed, ' ');
  if (minus) *out++ = '-';
  std::memcpy(out, text, static_cast<std::size_t>(length));
  return out + length;
}

// As place, but a text one character too wide that begins with the zero
// before the point loses that zero: -0.123 in 5 places is "-.123".
char* place_dropping_zero(char* out, int width, bool minus, const char* text, int length) {
  if (length + (minus ? 1 : 0) == width + 1 && text[0] == '0')
    return place(out, width, minus, text + 1, length - 1);
  return place(out, width, minus, text, length);
}

// The platform's spelling of an infinity or NaN, without sign: "inf", "nan".
int special_spelling(char* text, double value) {
  return static_cast<int>(std::to_chars(text, text + 8, std::fabs(value)).ptr - text);
}

// Infinity and NaN: the spelling, a minus only below zero (never on a NaN).
char* place_special(char* out, int width, double value) {
  char text[8];
  return place(out, width, value < 0, text, special_spelling(text, value));
}

char* write_unsigned(char* out, std::uint32_t magnitude) {
  return std::to_chars(out, out + 10, magnitude).ptr;
}

bool has_nonzero_digit(const char* text, const char* end) {
  for (; text != end; ++text) {
    if (*text >= '1' && *text <= '9') return true;
  }
  return false;
}

std::uint32_t magnitude_of(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The exponent part: "E", sign and two digits, or sign and three digits.
// Returns nullptr when the exponent has more than three digits.
char* write_exponent_part(char* out, int exponent) {
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude > 999) return nullptr;
  if (magnitude <= 99) *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  if (magnitude > 99) *out++ = static_cast<char>('0' + magnitude / 100);
  *out++ = static_cast<char>('0' + magnitude / 10 % 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

// Reads the exponent that std::to_chars wrote after its "e": a sign and two
// or three digits.
int exponent_after(const char* e, const char* end) {
  int exponent = (e[2] - '0') * 10 + (e[3] - '0');
  if (end - e == 5) exponent = exponent * 10 + (e[4] - '0');
  return e[1] == '-' ? -exponent : exponent;
}

// Scale factor 1 and up to kMaxScaleOneDigits digits: the conversion's own
// "d.ddddd" is the text before the exponent part. Out of line, as the other
// roads below: the common road then needs no room for their texts.
constexpr int kMaxScaleOneDigits = 30;
[[gnu::noinline]] char* append_exponent_field_scale_one(char* out, int width, int digits,
                                                        double value) {
  char converted[48];
  const char* end = std::to_chars(converted, converted + sizeof converted, std::fabs(value),
                                  std::chars_format::scientific, digits)
                        .ptr;
  const int mantissa_length = digits + 2;
  const char* e = converted + (digits > 0 ? mantissa_length : 1);
  const int exponent = value == 0 ? 0 : exponent_after(e, end);
  const bool minus = value < 0;
  const int length = mantissa_length + 4 + (minus ? 1 : 0);
  if (length > width) return asterisks(out, width);
  out = fill(out, width - length, ' ');
  if (minus) *out++ = '-';
  std::memcpy(out, converted, static_cast<std::size_t>(mantissa_length));
  if (digits == 0) out[1] = '.';
  return write_exponent_part(out + mantissa_length, exponent);
}

// The exponent parts, four characters each ("E-07", "+100"), of the decimal
// exponents of doubles rounded: -324 (4.9E-324) to 308 (1.8E+308).
constexpr int kMinExponent = -324;
constexpr int kMaxExponent = 308;

struct ExponentParts {
  char text[kMaxExponent - kMinExponent + 1][4];
};

constexpr ExponentParts make_exponent_parts() {
  ExponentParts parts{};
  for (int exponent = kMinExponent; exponent <= kMaxExponent; ++exponent) {
    char* part = parts.text[exponent - kMinExponent];
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const char sign = exponent < 0 ? '-' : '+';
    part[0] = magnitude > 99 ? sign : 'E';
    part[1] = magnitude > 99 ? static_cast<char>('0' + magnitude / 100) : sign;
    part[2] = static_cast<char>('0' + magnitude / 10 % 10);
    part[3] = static_cast<char>('0' + magnitude % 10);
  }
  return parts;
}

constexpr ExponentParts kExponentParts = make_exponent_parts();

// "00", "01", .. "99": two digits at a time.
struct DigitPairs {
  char text[200];
};

constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

constexpr DigitPairs kDigitPairs = make_digit_pairs();

// Exactly `count` digits of a number below 10^count (leading zeros
// included), ending at `end`; 32-bit divisions are the cheaper ones.
void write_small_digits_backward(char* end, std::uint32_t number, int count) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * (number % 100), 2);
    number /= 100;
  }
  if (count == 1) end[-1] = static_cast<char>('0' + number);
}

// Six digits, the fields' usual count, without a loop.
void write_six_digits_backward(char* end, std::uint32_t number) {
  const std::uint32_t first = number / 10000;
  const std::uint32_t rest = number % 10000;
  std::memcpy(end - 6, kDigitPairs.text + 2 * first, 2);
  std::memcpy(end - 4, kDigitPairs.text + 2 * (rest / 100), 2);
  std::memcpy(end - 2, kDigitPairs.text + 2 * (rest % 100), 2);
}

void write_digits_backward(char* end, std::uint64_t number, int count) {
  if (count == 6) return write_six_digits_backward(end, static_cast<std::uint32_t>(number));
  for (; count > 9; count -= 8) {
    write_small_digits_backward(end, static_cast<std::uint32_t>(number % 100000000), 8);
    end -= 8;
    number /= 100000000;
  }
  write_small_digits_backward(end, static_cast<std::uint32_t>(number), count);
}

// The blanks before a field's text. Most fields have a few, which one 8-byte
// store covers when the field is that wide: the text then overwrites the rest.
inline char* leading_blanks(char* out, int width, int text_length, bool known_eight_wide = false) {
  const int count = width - text_length;
  if (count <= 8 && (known_eight_wide || width >= 8)) {
    std::memcpy(out, "        ", 8);
    return out + count;
  }
  return fill(out, count, ' ');
}

// Scale factor 1 and up to 16 digits, written in place: the digits from the
// scaled product, or, where that cannot settle the rounding, the conversion's.
// kAlwaysFits: the caller has made sure that the width holds every text.
template <bool kAlwaysFits = false>
[[gnu::always_inline]] inline char* exponent_field_from_product(char* out, int width, int digits,
                                                                double value) {
  const bool minus = value < 0;
  const int length = digits + 6 + (minus ? 1 : 0);
  if (!kAlwaysFits && length > width) return asterisks(out, width);
  const SignificantDigits rounded = round_to_significant_digits(value, digits + 1);
  if (rounded.status != kDigitsRounded)
    return append_exponent_field_scale_one(out, width, digits, value);
  // A field that always fits is digits + 7 wide or wider.
  out = leading_blanks(out, width, length, kAlwaysFits && digits >= 1);
  // The minus is overwritten by the first digit when there is none.
  *out = '-';
  out += minus ? 1 : 0;
  // The digits one place to the right, then the first one moves before the point.
  char* const exponent_part = out + digits + 2;
  write_digits_backward(exponent_part, rounded.digits, digits + 1);
  out[0] = out[1];
  out[1] = '.';
  std::memcpy(exponent_part, kExponentParts.text[rounded.exponent - kMinExponent], 4);
  return exponent_part + 4;
}

char* append_exponent_field_rounded(char* out, int width, int digits, double value) {
  // The columns' five digits with their counts as constants.
  if (digits == 5) return exponent_field_from_product(out, width, 5, value);
  return exponent_field_from_product(out, width, digits, value);
}

// Any scale factor and any number of digits: the conversion's digits moved
// around the point.
[[gnu::noinline]] char* append_exponent_field_any_scale(char* out, int width, int digits, int scale,
                                                        double value) {
  const int significant = scale > 0 ? digits + 1 : digits + scale;
  if (significant <= 0 || scale > digits + 1) return asterisks(out, width);
  // Text: "0." or the digits before the point, the point, the rest, 4 or 5
  // for the exponent; the conversion needs as much again.
  Scratch scratch(2 * (static_cast<std::size_t>(digits) + 16));
  if (!scratch.usable()) return asterisks(out, width);
  char* const converted = scratch.begin();
  char* const text = converted + digits + 16;

  // The significant digits and the decimal exponent X of d.ddd * 10^X.
  const double magnitude = std::fabs(value);
  const char* mantissa = converted;  // the significant digits, one after another
  int shown_exponent = 0;
  if (magnitude == 0) {
    std::memset(converted, '0', static_cast<std::size_t>(significant));
  } else {
    char* end =
        std::to_chars(converted, text, magnitude, std::chars_format::scientific, significant - 1)
            .ptr;
    const char* e = converted + (significant > 1 ? significant + 1 : 1);
    if (significant > 1)
      std::memmove(converted + 1, converted + 2, static_cast<std::size_t>(significant - 1));
    // 0.ddd * 10^(X+1), shown with `scale` digits moved before the point.
    shown_exponent = exponent_after(e, end) + 1 - scale;
  }

  char* cursor = text;
  if (scale > 0) {
    std::memcpy(cursor, mantissa, static_cast<std::size_t>(scale));
    cursor += scale;
    *cursor++ = '.';
    std::memcpy(cursor, mantissa + scale, static_cast<std::size_t>(significant - scale));
    cursor += significant - scale;
  } else {
    *cursor++ = '0';
    *cursor++ = '.';
    cursor = fill(cursor, -scale, '0');
    std::memcpy(cursor, mantissa, static_cast<std::size_t>(significant));
    cursor += significant;
  }
  cursor = write_exponent_part(cursor, shown_exponent);
  if (cursor == nullptr) return asterisks(out, width);
  const int length = static_cast<int>(cursor - text);
  // The zero before the point is the one that may give way (scale factor 0 or less).
  if (scale <= 0) return place_dropping_zero(out, width, value < 0, text, length);
  return place(out, width, value < 0, text, length);
}

}  // namespace

char* append_integer_field(char* out, int width, std::int32_t value) {
  if (width <= 0) return out;
  char text[10];
  const int length = static_cast<int>(write_unsigned(text, magnitude_of(value)) - text);
  return place(out, width, value < 0, text, length);
}

char* append_fixed_field(char* out, int width, int digits, double value) {
  if (width <= 0) return out;
  if (!std::isfinite(value)) return place_special(out, width, value);
  if (digits < 0) digits = 0;
  // Even ".ddd" would not fit.
  if (digits >= width) return asterisks(out, width);
  // An 8-byte real has at most 309 digits before the point.
  Scratch text(static_cast<std::size_t>(digits) + 320);
  if (!text.usable()) return asterisks(out, width);
  const std::to_chars_result converted =
      std::to_chars(text.begin(), text.end(), std::fabs(value), std::chars_format::fixed, digits);
  char* end = converted.ptr;
  if (digits == 0) *end++ = '.';
  // A small negative value that rounds to zero has no sign; so has -0.
  const bool minus = value < 0 && has_nonzero_digit(text.begin(), end);
  return place_dropping_zero(out, width, minus, text.begin(), static_cast<int>(end - text.begin()));
}

char* append_exponent_field(char* out, int width, int digits, int scale, double value) {
  if (width <= 0) return out;
  if (!std::isfinite(value)) return place_special(out, width, value);
  if (digits < 0) digits = 0;
  if (scale == 1 && digits < kMaxProductSignificant)
    return append_exponent_field_rounded(out, width, digits, value);
  if (scale == 1 && digits <= kMaxScaleOneDigits)
    return append_exponent_field_scale_one(out, width, digits, value);
  return append_exponent_field_any_scale(out, width, digits, scale, value);
}

char* append_real_fields(char* out, const RowField* fields, const double* values, int count) {
  for (const RowField* field = fields; field != fields + count; ++field) {
    const double value = *values++;
    for (int blank = 0; blank < field->blanks; ++blank) *out++ = ' ';
    if (field->kind == PieceKind::kExponentField) {
      // The columns' fields in place here; the others by the field's own call.
      if (field->digits == 5 && field->scale == 1 && std::isfinite(value)) {
        out = exponent_field_from_product(out, field->width, 5, value);
      } else {
        out = append_exponent_field(out, field->width, field->digits, field->scale, value);
      }
    } else if (field->kind == PieceKind::kFixedField) {
      out = append_fixed_field(out, field->width, field->digits, value);
    } else {
      out = append_shortest_field(out, field->width, value);
    }
  }
  return out;
}

bool exponent_field_always_fits(const RowField& field) {
  // The longest text: a minus, a digit, the point, the digits and four for
  // the exponent part, for every value and road of scale factor 1 up to
  // kMaxScaleOneDigits digits; an infinity or NaN is shorter.
  return field.kind == PieceKind::kExponentField && field.scale == 1 && field.digits >= 0 &&
         field.digits <= kMaxScaleOneDigits && field.width >= field.digits + 7;
}

char* append_five_digit_exponent_fields(char* out, const RowField* fields, const double* values,
                                        int count) {
  for (const RowField* field = fields; field != fields + count; ++field) {
    const double value = *values++;
    if (std::isfinite(value)) [[likely]] {
      out = exponent_field_from_product<true>(out, field->width, 5, value);
    } else {
      out = place_special(out, field->width, value);
    }
  }
  return out;
}

char* append_shortest_field(char* out, int width, double value) {
  if (width <= 0) return out;
  char text[32];
  const char* end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  return place(out, width, false, text, static_cast<int>(end - text));
}

char* append_list_real(char* out, double value) {
  *out++ = ' ';
  *out++ = value < 0 ? '-' : ' ';
  if (value == 0) {
    std::memcpy(out, "0.", 2);
    return out + 2;
  }
  if (!std::isfinite(value)) return out + special_spelling(out, value);
  char* end = std::to_chars(out, out + kListRealMaxLength - 3, std::fabs(value),
                            std::chars_format::general, 9)
                  .ptr;
  char* e = static_cast<char*>(std::memchr(out, 'e', static_cast<std::size_t>(end - out)));
  const bool has_point = std::memchr(out, '.', static_cast<std::size_t>(end - out)) != nullptr;
  if (e == nullptr) {
    if (!has_point) *end++ = '.';
    return end;
  }
  *e = 'E';
  if (!has_point) {
    std::memmove(e + 1, e, static_cast<std::size_t>(end - e));
    *e = '.';
    ++end;
  }
  return end;
}

char* append_list_integer(char* out, std::int32_t value) {
  *out++ = ' ';
  if (value < 0) *out++ = '-';
  return write_unsigned(out, magnitude_of(value));
}

int list_integer_digit_count(std::int32_t value) {
  char text[10];
  return static_cast<int>(write_unsigned(text, magnitude_of(value)) - text);
}

}  // namespace fieldio::internal
