// List reads: numbers in free form, with separators, null values, repeat
// counts and the slash, into 4-byte integers and 8-byte reals.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "fieldio/text_input.h"
#include "labels.h"
#include "plain_rows.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "text_reader.h"
#include "unit_table.h"

namespace fieldio {

using internal::statement;
using internal::unit_table;
using internal::UnitState;

namespace {

// Significant digits kept of a number; later ones only move its exponent.
constexpr int kMostDigits = 40;
// The largest exponent field a number may carry.
constexpr std::int32_t kLargestExponentField = 99999999;

// The value the number reader read last.
struct ListValue {
  std::int32_t repeat_count = 0;  // items it still serves
  bool is_number = false;         // false: a null value
  double number = 0.0;
};

// The per-kind extras of the list read in progress.
struct ListReadState {
  ListValue value;
  bool quit = false;              // a slash has been read
  bool statement_at_end = false;  // this statement met the end of the stream
  bool stream_failed = false;     // a read of the current item failed
};
ListReadState list_read;

struct Fault {
  IoStatus error = kSuccess;
  const char* label = nullptr;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_exponent_letter(int c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

// Exact powers of ten: every one up to 10^22 is a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
constexpr std::uint64_t kLargestExactInteger = std::uint64_t{1} << 53;

// The value of at most 19 digits, an integer, times 10^exponent when both are
// exact doubles: one multiplication or division, rounded once, is then the
// correctly rounded value (what the standard conversion gives). False for
// every other number.
// The same for an integer known to be exact (at most 15 digits): only the
// power of ten is checked.
[[gnu::always_inline]] inline bool exact_scaled_value(std::uint64_t integer, std::int64_t exponent,
                                                      bool negative, double* value) {
  if (exponent < -kLargestExactPower || exponent > kLargestExactPower) return false;
  const double magnitude = static_cast<double>(integer);
  const double power = kExactPowersOfTen[exponent < 0 ? -exponent : exponent];
  const double result = exponent < 0 ? magnitude / power : magnitude * power;
  *value = negative ? -result : result;
  return true;
}
bool exact_value_of(std::uint64_t integer, int stored, std::int64_t exponent, bool negative,
                    double* value) {
  if (stored > 19 || integer > kLargestExactInteger) return false;
  return exact_scaled_value(integer, exponent, negative, value);
}

// Eight bytes of text as one word, the first byte in the lowest bits
// whatever the host's byte order: a run of spaces is passed over eight
// characters at a time.
inline constexpr int kWordBytes = 8;
inline std::uint64_t text_word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (int i = 0; i < kWordBytes; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return word;
}
constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// What scan_plain_number finds at the end of a text that ends a number.
constexpr int kTextEnd = -1;

// Which bytes of a text word are not decimal digits: in each such byte
// some bit is set. A byte at or above 0xFA carries into the byte above it,
// which is then past a non-digit: the lowest byte marked is always exact.
inline std::uint64_t non_digit_bytes(std::uint64_t word) {
  constexpr std::uint64_t kHighNibbles = 0xF0 * kEveryByte;
  constexpr std::uint64_t kDigitNibble = 0x30 * kEveryByte;
  return ((word & kHighNibbles) ^ kDigitNibble) |
         (((word + 0x06 * kEveryByte) & kHighNibbles) ^ kDigitNibble);
}

// The value of eight digit bytes less '0' each, the first the most
// significant: pairs, then fours, then the eight.
inline std::uint64_t eight_digits_value(std::uint64_t digits) {
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
  return (digits * 10000 + (digits >> 32)) & 0xFFFFFFFF;
}

constexpr std::uint64_t kDigitScales[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};

// Passes over the decimal digits from `next` on, eight at a time where the
// text has eight more bytes; each joins `integer` (which wraps beyond 19
// digits, where it is not used). Returns the first other place.
[[gnu::always_inline]] inline const unsigned char* pass_digits(const unsigned char* next,
                                                               const unsigned char* const end,
                                                               std::uint64_t& integer) {
  while (end - next >= kWordBytes) {
    const std::uint64_t word = text_word(next);
    const std::uint64_t others = non_digit_bytes(word);
    if (others == 0) {
      integer = integer * kDigitScales[8] + eight_digits_value(word - '0' * kEveryByte);
      next += kWordBytes;
      continue;
    }
    const int count = std::countr_zero(others) / 8;
    if (count == 0) return next;
    // The digits moved to the top bytes: the bytes below them are zeros
    // before them. A borrow goes up only from a byte past the digits.
    const std::uint64_t digits = (word - '0' * kEveryByte) << (8 * (kWordBytes - count));
    integer = integer * kDigitScales[count] + eight_digits_value(digits);
    return next + count;
  }
  for (; next < end && is_digit(*next); ++next) {
    integer = integer * 10 + static_cast<std::uint64_t>(*next - '0');
  }
  return next;
}

// Whether a character may stand after a number that scan_plain_number
// reads: not one that could go on with the number, nor half a line end. The
// usual ones (blanks, commas, line ends) take one test of a mask.
template <bool kReturnEnds>
[[gnu::always_inline]] inline bool may_end_plain_number(int at) {
  constexpr std::uint64_t kGoingOn = (std::uint64_t{1} << '+') | (std::uint64_t{1} << '-') |
                                     (std::uint64_t{1} << '.') | (std::uint64_t{1} << '*') |
                                     (kReturnEnds ? 0 : std::uint64_t{1} << '\r');
  if (at >= 0 && at < 64) return ((kGoingOn >> at) & 1) == 0;
  return !is_exponent_letter(at);
}

// The value of the first `count` (1 to 8) digits of a text word.
[[gnu::always_inline]] inline std::uint64_t leading_digits_value(std::uint64_t word, int count) {
  return eight_digits_value((word - '0' * kEveryByte) << (8 * (kWordBytes - count)));
}

// The bytes a short number (scan_short_number) may look at from its start.
constexpr std::ptrdiff_t kShortNumberRoom = 32;

// The usual numbers of a row, [sign] 1 to 7 digits [. 0 to 16 digits]
// [letter [sign] 1 to 4 digits], at most 19 digits in all, read with a word
// load for each run of digits: the value and the place after the number as
// scan_plain_number gives them. The text must hold kShortNumberRoom bytes
// from `next` on. Null for every other number, and for one that
// scan_plain_number refuses.
template <bool kReturnEnds>
[[gnu::always_inline]] inline const unsigned char* scan_short_number(const unsigned char* next,
                                                                     double* number) {
  const bool negative = *next == '-';
  if (negative || *next == '+') ++next;
  const std::uint64_t word = text_word(next);
  const int integer_digits = std::countr_zero(non_digit_bytes(word)) / 8;
  if (integer_digits == 0 || integer_digits == kWordBytes) return nullptr;
  // One digit, as before the point of an exponent form, needs no word.
  std::uint64_t integer = integer_digits == 1 ? static_cast<std::uint64_t>(*next - '0')
                                              : leading_digits_value(word, integer_digits);
  next += integer_digits;
  int fraction_digits = 0;
  if (*next == '.') {
    ++next;
    const std::uint64_t fraction = text_word(next);
    fraction_digits = std::countr_zero(non_digit_bytes(fraction)) / 8;
    if (fraction_digits != 0)
      integer =
          integer * kDigitScales[fraction_digits] + leading_digits_value(fraction, fraction_digits);
    next += fraction_digits;
    if (fraction_digits == kWordBytes && is_digit(*next)) {
      const std::uint64_t more = text_word(next);
      const int more_digits = std::countr_zero(non_digit_bytes(more)) / 8;
      if (more_digits == kWordBytes || integer_digits + kWordBytes + more_digits > 19) {
        return nullptr;
      }
      if (more_digits != 0)
        integer = integer * kDigitScales[more_digits] + leading_digits_value(more, more_digits);
      fraction_digits += more_digits;
      next += more_digits;
    }
  }
  int exponent = 0;
  if (is_exponent_letter(*next)) {
    ++next;
    const bool negative_exponent = *next == '-';
    if (negative_exponent || *next == '+') ++next;
    if (!is_digit(*next)) return nullptr;
    for (int digits = 0; is_digit(*next); ++next) {
      if (++digits > 4) return nullptr;
      exponent = exponent * 10 + (*next - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (!may_end_plain_number<kReturnEnds>(*next)) return nullptr;
  *number = 0.0;
  if (integer == 0) return next;
  const bool exact = integer_digits + fraction_digits <= 15
                         ? exact_scaled_value(integer, exponent - fraction_digits, negative, number)
                         : exact_value_of(integer, integer_digits + fraction_digits,
                                          exponent - fraction_digits, negative, number);
  return exact ? next : nullptr;
}

// A number of the plain form [sign] digits [. digits] [exponent] with at
// most 19 significant digits and an exponent of at most four digits, from
// its first character at `first` (before `end`), read in one pass: its
// value as the number reader gives it, and the place of the character that
// ends it. The number's end must lie before `end`, or with kEndEnds may be
// `end` itself; with kReturnEnds a carriage return ends it too (where every
// carriage return ends a line). Null for every other number, which the
// reader then reads.
template <bool kEndEnds, bool kReturnEnds = false>
[[gnu::always_inline]] inline const unsigned char* scan_plain_number(const unsigned char* next,
                                                                     const unsigned char* const end,
                                                                     bool integer_item,
                                                                     double* number) {
  // The usual number, where the text holds the bytes its reading looks at.
  if (!integer_item && end - next >= kShortNumberRoom) {
    const unsigned char* const after = scan_short_number<kReturnEnds>(next, number);
    if (after != nullptr) return after;
  }
  bool negative = false;
  if (*next == '+' || *next == '-') {
    negative = *next == '-';
    ++next;
  }
  // Zeros before the first other digit are not significant.
  const unsigned char* const integer_start = next;
  while (next < end && *next == '0') ++next;
  const unsigned char* const significant_start = next;
  std::uint64_t integer = 0;
  next = pass_digits(next, end, integer);
  bool digit_seen = next != integer_start;
  int significant = static_cast<int>(next - significant_start);
  int fraction_digits = 0;
  if (next < end && *next == '.' && !integer_item) {
    const unsigned char* const fraction_start = ++next;
    if (significant == 0) {
      while (next < end && *next == '0') ++next;
    }
    const unsigned char* const run = next;
    next = pass_digits(next, end, integer);
    significant += static_cast<int>(next - run);
    fraction_digits = static_cast<int>(next - fraction_start);
    digit_seen = digit_seen || fraction_digits != 0;
  }
  if (!digit_seen || significant > 19) return nullptr;
  int exponent = 0;
  if (next < end && (*next == '+' || *next == '-' || is_exponent_letter(*next))) {
    if (integer_item) return nullptr;
    if (is_exponent_letter(*next)) ++next;
    bool negative_exponent = false;
    if (next < end && (*next == '+' || *next == '-')) {
      negative_exponent = *next == '-';
      ++next;
    }
    if (next == end || !is_digit(*next)) return nullptr;
    for (int digits = 0; next < end && is_digit(*next); ++next) {
      if (++digits > 4) return nullptr;
      exponent = exponent * 10 + (*next - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (next == end) {
    if (!kEndEnds) return nullptr;
  } else {
    // What could go on with the number, or half a line end, is the reader's.
    if (!may_end_plain_number<kReturnEnds>(*next)) return nullptr;
  }
  *number = 0.0;
  if (integer != 0 &&
      !exact_value_of(integer, significant, exponent - fraction_digits, negative, number)) {
    return nullptr;
  }
  return next;
}

// Passes over the blanks and tabs (and line feeds too, when asked) from
// `next` on, a run of spaces eight at a time; returns the first other byte's
// place, or `end`.
inline const unsigned char* pass_blank_bytes(const unsigned char* next,
                                             const unsigned char* const end, bool line_feeds) {
  for (;;) {
    if (end - next >= kWordBytes) {
      const std::uint64_t others = text_word(next) ^ (' ' * kEveryByte);
      if (others == 0) {
        next += kWordBytes;
        continue;
      }
      next += std::countr_zero(others) / 8;
    }
    if (next == end || !(is_blank(*next) || (line_feeds && *next == '\n'))) return next;
    ++next;
  }
}

// The characters of one item of the statement's unit. The stream is held
// here, and so is the character given back, so that the loops over a
// number's characters keep them in registers instead of the unit table; the
// character given back at the end goes back to the unit when the item ends.
// Only the first character of an item can be one given back. A file's
// bytes are scanned in the stream's own buffer; a unit that may wait for
// input (kMayWait) is read the general way, which lets the signal thread in
// while it waits. The end of the stream, once met, ends the statement's
// later items too.
template <bool kMayWait>
class ItemChars {
 public:
  explicit ItemChars(UnitState& slot)
      : slot_(slot), stream_(slot.stream), pending_(slot.pushed_back) {
    slot.pushed_back = -1;
    if (!kMayWait) platform::stream_window(stream_, &window_, &window_end_);
  }
  ~ItemChars() {
    if (!kMayWait) platform::take_window(stream_, window_);
    slot_.pushed_back = pending_;
  }
  ItemChars(const ItemChars&) = delete;
  ItemChars& operator=(const ItemChars&) = delete;

  // The item's first character: the one given back, else the stream's.
  int first() {
    if (pending_ < 0) return next();
    const int given_back = pending_;
    pending_ = -1;
    in_window_ = false;
    return given_back;
  }
  [[gnu::always_inline]] int next() {
    if (kMayWait) return checked(internal::read_text_char(slot_));
    if (window_ < window_end_) [[likely]] {
      const int c = *window_++;
      if (c != '\r') [[likely]] {
        in_window_ = true;
        return c;
      }
      return after_return();
    }
    return from_stream();
  }
  // A number of the plain form (scan_plain_number) that begins with the
  // character in hand, taken from the window, and ends in the window: read
  // there, its ending character taken; false, with nothing taken, for every
  // other number.
  bool read_plain_number(int& c, bool integer_item, ListValue& value) {
    if (kMayWait || !in_window_) return false;
    double number = 0.0;
    const unsigned char* ending =
        scan_plain_number<false>(window_ - 1, window_end_, integer_item, &number);
    if (ending == nullptr) return false;
    c = *ending;
    window_ = ending + 1;
    value.repeat_count = 1;
    value.is_number = true;
    value.number = number;
    return true;
  }
  // Passes over blanks and tabs (and line feeds too, when asked) from `c` on;
  // returns the first other character. A run of them in the window is
  // passed over in one loop.
  int pass_blanks(int c, bool line_feeds) {
    while (is_blank(c) || (line_feeds && c == '\n')) {
      if (!kMayWait) window_ = pass_blank_bytes(window_, window_end_, line_feeds);
      c = this->next();
    }
    return c;
  }
  // Gives back the character read last; the item reads nothing after it.
  // One from the window goes back to it, where the next reader finds it.
  void unread(int c) {
    if (c < 0) return;
    if (!kMayWait && in_window_) {
      --window_;
      in_window_ = false;
      return;
    }
    pending_ = c;
  }

 private:
  int checked(int c) {
    if (c >= 0) [[likely]]
      return c;
    if (c == internal::kEndOfStream) {
      slot_.at_end = true;
      list_read.statement_at_end = true;
    } else {
      list_read.stream_failed = true;
    }
    return c;
  }

  // A carriage return taken from the window (it may end the line), or an
  // empty window: the stream takes over, told first how far the window
  // went, and the window is seen anew after it.
  [[gnu::noinline]] int after_return() {
    in_window_ = false;
    platform::take_window(stream_, window_);
    const int c = internal::finish_text_char(slot_, '\r');
    platform::stream_window(stream_, &window_, &window_end_);
    return c;
  }
  [[gnu::noinline]] int from_stream() {
    in_window_ = false;
    platform::take_window(stream_, window_);
    int c = platform::read_char(stream_);
    if (c == '\r' || c < 0) c = internal::finish_text_char(slot_, c);
    platform::stream_window(stream_, &window_, &window_end_);
    return checked(c);
  }

  UnitState& slot_;
  std::FILE* const stream_;
  int pending_;
  const unsigned char* window_ = nullptr;
  const unsigned char* window_end_ = nullptr;
  bool in_window_ = false;  // the character read last is the window's byte before window_
};

std::int32_t repeat_count_of(const char* digits, int count) {
  std::int64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = value * 10 + (digits[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max())
      return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// A number as the reader takes it: up to 40 significant digits (the first
// not 0) and a decimal exponent. The digits go to a text area of the caller
// with room for a sign before them and an exponent after them, so that the
// whole is the text to convert; the rest are plain values, which the reading
// loops keep in registers. The exponent is counted wide and bounded to 32
// bits when the text is made.
constexpr int kNumberTextSize = 1 + kMostDigits + 1 + 12;
struct NumberText {
  char* text;  // kNumberTextSize bytes, not cleared: only the stored part is read
  int stored = 0;
  std::int64_t exponent = 0;
  bool negative = false;
  bool digit_seen = false;  // zeros included
  // The stored digits as an integer, taken as they come (it wraps beyond 19
  // digits, where it is not used).
  std::uint64_t integer = 0;
  char* digits() const { return text + 1; }
};

// Digits from `c` on: stored while fewer than 40 are, the later ones passed
// over and counted in `passed_over`. Returns the character after them.
template <typename Chars>
[[gnu::always_inline]] inline int read_digits(Chars& in, int c, NumberText& number,
                                              int& passed_over) {
  int stored = number.stored;
  std::uint64_t integer = number.integer;
  char* const digits = number.digits();
  for (; is_digit(c) && stored < kMostDigits; c = in.next()) {
    digits[stored++] = static_cast<char>(c);
    integer = integer * 10 + static_cast<std::uint64_t>(c - '0');
  }
  number.integer = integer;
  passed_over = 0;
  for (; is_digit(c); c = in.next()) ++passed_over;
  if (stored != number.stored || passed_over != 0) number.digit_seen = true;
  number.stored = stored;
  return c;
}

// Sign and integer part, from the character `c` on; returns the character
// after them. A digit beyond the 40 stored adds 1 to the exponent.
template <typename Chars>
[[gnu::always_inline]] inline int read_integer_part(Chars& in, int c, NumberText& number) {
  number.stored = 0;
  number.exponent = 0;
  number.negative = false;
  number.digit_seen = false;
  number.integer = 0;
  if (c == '+') {
    c = in.next();
  } else if (c == '-') {
    number.negative = true;
    c = in.next();
  }
  if (c == '0') {
    number.digit_seen = true;
    do c = in.next();
    while (c == '0');
  }
  int passed_over = 0;
  c = read_digits(in, c, number, passed_over);
  number.exponent += passed_over;
  return c;
}

// The digits after a decimal point; returns the character after them. Each
// stored digit, and each zero before the first stored one, subtracts 1 from
// the exponent; digits beyond the 40 stored are dropped.
template <typename Chars>
[[gnu::always_inline]] inline int read_fraction(Chars& in, NumberText& number) {
  int c = in.next();
  if (number.stored == 0 && c == '0') {
    number.digit_seen = true;
    do {
      --number.exponent;
      c = in.next();
    } while (c == '0');
  }
  const int stored_before = number.stored;
  int passed_over = 0;
  c = read_digits(in, c, number, passed_over);
  number.exponent -= number.stored - stored_before;
  return c;
}

// An exponent, from its sign or letter on; `c` is its first character and
// becomes the character after it.
template <typename Chars>
[[gnu::always_inline]] inline Fault read_exponent(Chars& in, NumberText& number, bool integer_item,
                                                  int& c) {
  if (c != '+' && c != '-') {
    if (!number.digit_seen || !is_exponent_letter(c)) return {};
    if (integer_item) return {kReadUnexpectedCharacter, label::kInvalidInteger};
    c = in.next();
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = in.next();
  }
  if (!is_digit(c)) return {kIncomprehensibleListInput, label::kExponentField};
  std::int32_t field = 0;
  for (; is_digit(c); c = in.next()) {
    field = field * 10 + (c - '0');
    if (field > kLargestExponentField) return {kIncomprehensibleListInput, label::kExponentField};
  }
  number.exponent += negative ? -field : field;
  return {};
}

// The real for the digits stored at text + 1 and the exponent; positive zero
// without digits. The parts come as plain values, not as a copied record,
// whose bytes the call would read back before their stores had completed:
// a stall on every number.
double value_of(char* text, int stored, std::int64_t exponent, bool negative,
                std::uint64_t integer) {
  if (stored == 0) return 0.0;
  double exact = 0.0;
  if (exact_value_of(integer, stored, exponent, negative, &exact)) return exact;
  char* const digits = text + 1;
  while (digits[stored - 1] == '0') {
    --stored;
    ++exponent;
  }
  const std::int32_t shown_exponent = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(exponent, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  char* start = digits;
  if (negative) *--start = '-';
  char* end = digits + stored;
  if (shown_exponent != 0) {
    *end++ = 'e';
    end = std::to_chars(end, text + kNumberTextSize, shown_exponent).ptr;
  }
  double value = 0.0;
  if (std::from_chars(start, end, value).ec == std::errc::result_out_of_range) {
    // Beyond the range of a real: infinity or zero, as the sign says.
    const bool too_large = stored + exponent > 0;
    value = too_large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  }
  return value;
}

// Reads one value where a value begins, at its first character `c`: a
// number, possibly after a repeat count, or a null value. `c` becomes the
// character that ends it (read, not given back).
template <typename Chars>
[[gnu::always_inline]] inline Fault read_number(Chars& in, int& c, bool integer_item,
                                                ListValue& value) {
  if (in.read_plain_number(c, integer_item, value)) return {};
  value.repeat_count = 1;
  value.is_number = false;
  char text[kNumberTextSize];
  NumberText number{text};
  c = read_integer_part(in, c, number);
  const bool repeat_read = c == '*';
  if (repeat_read) {
    if (number.stored == 0 || number.exponent != 0 || number.negative) {
      return {kIncomprehensibleListInput, label::kBadRepetitionCount};
    }
    value.repeat_count = repeat_count_of(number.digits(), number.stored);
    c = read_integer_part(in, in.next(), number);  // the value itself
  }
  if (c == '.') {
    if (integer_item) return {kReadUnexpectedCharacter, label::kInvalidInteger};
    c = read_fraction(in, number);
  }
  Fault fault = read_exponent(in, number, integer_item, c);
  if (fault.error != kSuccess) return fault;
  value.number =
      value_of(number.text, number.stored, number.exponent, number.negative, number.integer);
  if (number.digit_seen) {
    value.is_number = true;
    return {};
  }
  if (c == ',' || c == '/' || (repeat_read && (is_blank(c) || c == '\n'))) return {};
  in.unread(c);  // the character that shows the fault stays in the stream
  return {kIncomprehensibleListInput, label::kInvalidNumber};
}

// A failed item under error handling passes over the rest of its line, so
// that the next read starts at the next line.
IoStatus fail_item(UnitState& slot, Fault fault) {
  // The item's own failure is the one told; a read that fails in the pass
  // has its failure indication cleared all the same.
  if (statement.error_handling == kErrorsReturned) (void)internal::pass_rest_of_line(slot);
  return internal::fail_statement(fault.error, fault.label);
}

std::int32_t truncated_to_int32(double value) {
  if (!(value > -2147483649.0)) return std::numeric_limits<std::int32_t>::min();
  if (!(value < 2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// What stands where an item looks for its value.
enum class ValueStart : std::uint8_t { kValue, kNullByComma, kSlash, kEnd, kFailure };

// After a value, from the character `c` on: blanks and tabs, and a comma
// unless a repeat goes on. The character after them is given back.
template <typename Chars>
[[gnu::always_inline]] inline void pass_separator(Chars& in, int c) {
  c = in.pass_blanks(c, false);
  if (c != ',' || list_read.value.repeat_count > 1) in.unread(c);
}

struct ItemOutcome {
  ValueStart start = ValueStart::kValue;
  Fault fault;  // of the number reader
};

// The reading part of an item: with a repeat pending only the separator;
// otherwise blanks, tabs and line feeds are passed over to the start of a
// value (a comma or a slash there is used up) and the value is read. The
// character that ends the value is left in the stream.
template <bool kMayWait>
ItemOutcome read_item(UnitState& slot, bool integer_item) {
  ItemChars<kMayWait> in(slot);
  ItemOutcome outcome;
  int c = in.first();
  if (list_read.value.repeat_count > 0) {
    pass_separator(in, c);  // the value read before serves this item too
    return outcome;
  }
  c = in.pass_blanks(c, true);
  switch (c) {
    case ',': outcome.start = ValueStart::kNullByComma; return outcome;
    case '/': outcome.start = ValueStart::kSlash; return outcome;
    case internal::kEndOfStream: outcome.start = ValueStart::kEnd; return outcome;
    case internal::kStreamFailure: outcome.start = ValueStart::kFailure; return outcome;
    default: break;
  }
  outcome.fault = read_number(in, c, integer_item, list_read.value);
  if (outcome.fault.error == kSuccess) pass_separator(in, c);
  return outcome;
}

// One item into the real or the integer target; a null value keeps it.
IoStatus get_item(double* real_target, std::int32_t* integer_target) {
  internal::signal_checkpoint();
  ListReadState& list = list_read;
  if (!statement.active || list.quit) return kSuccess;
  if (list.statement_at_end) return internal::end_statement_at_end(label::kListItem);
  UnitState& slot = unit_table[statement.unit];
  if (list.value.repeat_count == 0) list.value.is_number = false;
  const bool integer_item = integer_target != nullptr;
  const ItemOutcome outcome =
      slot.may_block ? read_item<true>(slot, integer_item) : read_item<false>(slot, integer_item);
  switch (outcome.start) {
    case ValueStart::kValue:
      if (outcome.fault.error != kSuccess) return fail_item(slot, outcome.fault);
      break;
    case ValueStart::kNullByComma: list.value.repeat_count = 1; break;
    case ValueStart::kSlash: list.quit = true; return kSuccess;
    case ValueStart::kFailure:  // a failed read is never the end of the input
      list.stream_failed = false;
      return internal::fail_statement(internal::take_stream_failure(slot), label::kListItem);
    case ValueStart::kEnd: return internal::end_statement_at_end(label::kListItem);
  }
  if (list.stream_failed) {
    list.stream_failed = false;
    return fail_item(slot, {internal::take_stream_failure(slot), label::kListItem});
  }
  if (list.value.is_number) {
    if (real_target != nullptr) {
      *real_target = list.value.number;
    } else {
      *integer_target = truncated_to_int32(list.value.number);
    }
  }
  if (list.value.repeat_count > 0) --list.value.repeat_count;
  return kSuccess;
}

}  // namespace

IoStatus begin_list_read(int unit, ErrorHandling error_handling, EndHandling end_handling) {
  list_read = ListReadState{};
  return internal::start_statement(internal::StatementKind::kListRead, unit, error_handling,
                                   end_handling);
}

namespace {

// The most items a row read in one pass holds; longer rows go item by item.
constexpr int kMostRowItems = 16;

// A statement's row of `count` real items, read in one pass over the
// stream's buffer when the buffer holds all of it through the line end of
// its last line: each item a plain number (scan_plain_number) after blanks,
// tabs and line feeds, followed by blanks and tabs and at most one comma,
// then the rest of that line passed over. The values and the place after
// the line end are what the item reads and the statement's end would leave;
// false, with nothing taken, for any other text (a null value, a slash, a
// carriage return, the end of the buffer), which is then read item by item.
bool read_plain_row(UnitState& slot, double* targets, int count) {
  if (slot.may_block || slot.pushed_back >= 0 || count > kMostRowItems) return false;
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  platform::stream_window(slot.stream, &next, &end);
  double values[kMostRowItems];
  for (int item = 0; item < count; ++item) {
    next = pass_blank_bytes(next, end, true);
    if (next == end) return false;
    next = scan_plain_number<false>(next, end, false, &values[item]);
    if (next == nullptr) return false;
    // The separator: blanks and tabs, then a comma is taken; any other
    // character stays for what follows.
    next = pass_blank_bytes(next, end, false);
    if (next == end || *next == '\r') return false;
    if (*next == ',') ++next;
  }
  // The rest of the line; a carriage return before its line feed is part of it.
  const void* line_end = std::memchr(next, '\n', static_cast<std::size_t>(end - next));
  if (line_end == nullptr) return false;
  platform::take_window(slot.stream, static_cast<const unsigned char*>(line_end) + 1);
  std::copy(values, values + count, targets);
  return true;
}

}  // namespace

IoStatus read_list_reals(int unit, double* targets, int count, ErrorHandling error_handling,
                         EndHandling end_handling) {
  IoStatus status = begin_list_read(unit, error_handling, end_handling);
  if (status != kSuccess) return status;
  internal::signal_checkpoint();
  if (read_plain_row(unit_table[unit], targets, count)) {
    internal::finish_statement();
    return kSuccess;
  }
  for (int item = 0; item < count && status == kSuccess; ++item)
    status = get_list_item(&targets[item]);
  return status == kSuccess ? end_list_read() : status;
}

namespace {

// Whether a character ends a value of a row line: a blank, a tab, a comma or
// a line end. One test of a mask of the characters up to the comma.
constexpr std::uint64_t kRowValueEnds = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                        (std::uint64_t{1} << ',') | (std::uint64_t{1} << '\n') |
                                        (std::uint64_t{1} << '\r');
inline bool ends_row_value(unsigned char c) { return c <= ',' && ((kRowValueEnds >> c) & 1) != 0; }
inline bool is_row_separator(unsigned char c) { return c == ',' || c == ';'; }
inline bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }

}  // namespace

const unsigned char* internal::scan_plain_row(const unsigned char* next,
                                              const unsigned char* const end, double* values,
                                              int count, bool rest_passed_over) {
  next = pass_blank_bytes(next, end, false);
  const unsigned char* const first = next;
  // The separators taken after the values (blanks alone are the rest), and
  // whether a comma stood right after a value.
  int separators = 0;
  int semicolons = 0;
  bool comma_after_value = false;
  for (int item = 0; item < count; ++item) {
    // A separator here, or the line end, is a number's fault: no digit.
    if (next == end) return nullptr;
    next = scan_plain_number<false, true>(next, end, false, &values[item]);
    if (next == nullptr || !ends_row_value(*next)) return nullptr;
    const unsigned char* const value_end = next;
    next = pass_blank_bytes(next, end, false);
    if (next != end && is_row_separator(*next)) {
      ++separators;
      semicolons += *next == ';';
      comma_after_value |= next == value_end;
      next = pass_blank_bytes(next + 1, end, false);
    }
  }
  // A comma right after a value, among other separators (a semicolon, or
  // blanks alone between values or before more text), may be a decimal
  // comma: the caller tells from the whole line.
  if (comma_after_value) {
    const unsigned char* before = next;
    while (before != first && is_blank(before[-1])) --before;
    const bool last_separated = is_row_separator(before[-1]);
    const bool text_after = !last_separated && next != end && !is_line_end(*next);
    if (semicolons > 0 || separators - (last_separated ? 1 : 0) < count - 1 || text_after)
      return nullptr;
  }
  if (rest_passed_over) return next;
  return next != end && is_line_end(*next) ? next : nullptr;
}

namespace {

// The characters of a text in memory, for the number reader.
class TextChars {
 public:
  TextChars(const char* text, std::size_t length) : next_(text), end_(text + length) {}
  int next() {
    return next_ < end_ ? static_cast<unsigned char>(*next_++) : internal::kEndOfStream;
  }
  bool read_plain_number(int&, bool, ListValue&) { return false; }
  int pass_blanks(int c, bool line_feeds) {
    while (is_blank(c) || (line_feeds && c == '\n')) c = next();
    return c;
  }
  void unread(int c) {
    if (c >= 0) --next_;
  }

 private:
  const char* next_;
  const char* end_;
};

// A number of the plain form at the start of a text in memory, which its end
// may end (scan_plain_number): how many characters it takes, with the one
// that ends it; 0 for every other text.
[[gnu::always_inline]] inline std::size_t scan_plain_text(const char* text, std::size_t length,
                                                          NumberItem item, double* number,
                                                          int* ending) {
  if (length == 0) return 0;
  const auto* const first = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = first + length;
  const unsigned char* after =
      scan_plain_number<true>(first, end, item == NumberItem::kInteger, number);
  if (after == nullptr) return 0;
  *ending = after == end ? kTextEnd : *after;
  return static_cast<std::size_t>(after - first);
}

}  // namespace

IoStatus read_number_text(const char* text, std::size_t length, NumberItem item, double* value) {
  double number = 0.0;
  int ending = 0;
  if (scan_plain_text(text, length, item, &number, &ending) != 0 && ending == kTextEnd) {
    *value = number;
    return kSuccess;
  }
  const bool integer_item = item == NumberItem::kInteger;
  TextChars in(text, length);
  ListValue read;
  int c = in.next();
  const Fault fault = read_number(in, c, integer_item, read);
  if (fault.error != kSuccess) return fault.error;
  // One number and nothing after it: no repeat count, no null value.
  if (!read.is_number || read.repeat_count != 1 || c != internal::kEndOfStream) {
    return kIncomprehensibleListInput;
  }
  *value = read.number;
  return kSuccess;
}

std::size_t read_leading_number(const char* text, std::size_t length, NumberItem item,
                                double* value) {
  double number = 0.0;
  int ending = 0;
  const std::size_t taken = scan_plain_text(text, length, item, &number, &ending);
  if (taken != 0 && (ending == kTextEnd || ending == ',' || is_blank(ending))) {
    *value = number;
    return taken;
  }
  std::size_t count = 0;
  while (count < length && text[count] != ',' &&
         !is_blank(static_cast<unsigned char>(text[count]))) {
    ++count;
  }
  if (count == 0 || read_number_text(text, count, item, value) != kSuccess) return 0;
  return count;
}

IoStatus get_list_item(std::int32_t* target) { return get_item(nullptr, target); }

IoStatus get_list_item(double* target) { return get_item(target, nullptr); }

IoStatus end_list_read() {
  // After a failed item the statement has ended already.
  if (!statement.active) return kSuccess;
  UnitState& slot = unit_table[statement.unit];
  const IoStatus status = slot.at_end ? kSuccess : internal::pass_rest_of_line(slot);
  if (status > kSuccess) return internal::fail_statement(status, label::kListItem);
  internal::finish_statement();
  return status;
}

}  // namespace fieldio
