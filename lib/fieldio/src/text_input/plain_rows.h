// Rows of plain numbers scanned where a line stands in a stream's buffer.
// Internal to the library.
#pragma once

namespace fieldio::internal {

// The `count` values of a row that begins at `next` and lies before `end`,
// as read_row_line tells its form (fieldio/text_input.h), read in one pass:
// the place of the line end (a line feed or a carriage return) after the
// values, or with `rest_passed_over` the place after the last value and its
// separator. Null for any other text.
[[nodiscard]] const unsigned char* scan_plain_row(const unsigned char* next,
                                                  const unsigned char* end, double* values,
                                                  int count, bool rest_passed_over);

}  // namespace fieldio::internal
