// Text input: line reads, backspace and number lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldio/errors.h"

namespace fieldio {

// One line into a fixed-length field (padded with blanks, the rest of a
// longer line passed over). One call is a whole read statement.
[[nodiscard]] IoStatus read_line_field(int unit, char* field, std::int32_t length,
                                       ErrorHandling error_handling, EndHandling end_handling);

// One whole line of up to `longest` bytes, without its line end; the bytes
// stay valid until the next read or close of a unit. A line ends at LF, CR LF or a CR
// alone. A longer line comes back with its first longest + 1 bytes and the
// rest of it unread, so that its length tells it and a stream without line
// ends costs no more memory. A last line without a line end is a line (the
// next read meets the end at its start); the end before any byte is end of
// file, label "fmt".
struct TextLine {
  const char* bytes = nullptr;
  std::size_t length = 0;
};
[[nodiscard]] IoStatus read_whole_line(int unit, TextLine& line, std::size_t longest,
                                       ErrorHandling error_handling, EndHandling end_handling);

// read_whole_line's line, and when it stands whole in the stream's buffer
// and is a row of `count` plain reals, their values, read on the way to its
// line end in one pass: after blanks and tabs each value is a number of the
// plain form (a sign, digits with a decimal point or without, an exponent of
// at most four digits with or without its letter; at most 19 significant
// digits, a value below 10^38) that ends at a blank, a tab, a comma or the
// line end, and after it come blanks and tabs with at most one comma or one
// semicolon among them (a separator, after which the next value follows);
// after the last value and its separator, blanks and tabs up to the line end,
// or with `rest_passed_over` any text. A row in which a comma follows a
// value directly (a decimal comma, maybe) and whose values are separated
// otherwise too (by blanks alone or a semicolon, before more text) is not
// read so. Each value is what read_leading_number gives for its
// text. `read` tells whether the line was read so; any other line is read as
// read_whole_line reads it, its values not read.
struct PlainRow {
  double* values = nullptr;  // room for `count`
  int count = 0;
  bool rest_passed_over = false;
  bool read = false;
};
[[nodiscard]] IoStatus read_row_line(int unit, TextLine& line, std::size_t longest, PlainRow& row,
                                     ErrorHandling error_handling, EndHandling end_handling);

// Back by one line (text unit) or one record (record unit).
[[nodiscard]] IoStatus backspace_unit(int unit, ErrorHandling error_handling);

// A list read statement: begin, one get per item (its kind is the target's), end.
[[nodiscard]] IoStatus begin_list_read(int unit, ErrorHandling error_handling,
                                       EndHandling end_handling);
[[nodiscard]] IoStatus get_list_item(std::int32_t* target);
[[nodiscard]] IoStatus get_list_item(double* target);
[[nodiscard]] IoStatus end_list_read();
// A whole list read statement of `count` real items: what begin_list_read,
// get_list_item for each item while they succeed, and end_list_read after
// them do, with the same values, statuses and position. A row of plain
// numbers in a file's buffer is read in one pass.
[[nodiscard]] IoStatus read_list_reals(int unit, double* targets, int count,
                                       ErrorHandling error_handling, EndHandling end_handling);

// A text read by the number reader of the list read, as the item of that kind
// takes it, the whole text and nothing else: no repeat count, no null value,
// no character after the number. 0 and the value (an integer item's before it
// is cut to an integer), or the error number the list read gives the text
// (112, 115).
enum class NumberItem : std::uint8_t { kReal, kInteger };
[[nodiscard]] IoStatus read_number_text(const char* text, std::size_t length, NumberItem item,
                                        double* value);

// The number that a text starts with, to the first blank, tab or comma or
// the end of the text, read as read_number_text reads those characters:
// how many they are, with the value; 0 when they are not a number.
std::size_t read_leading_number(const char* text, std::size_t length, NumberItem item,
                                double* value);

}  // namespace fieldio
