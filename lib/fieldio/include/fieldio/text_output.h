// Text output: layout writes, number fields and list writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fieldio/errors.h"

namespace fieldio {

// A layout is constant data: an array of pieces. A group piece is followed
// by its `length` inner pieces (which may hold groups of their own); that
// length counts every piece of the body, the pieces of inner groups included.
// The restart group is the last group that stands directly in the layout.
// Groups nest at most kMaxGroupDepth deep: a layout write refuses a deeper
// layout as an error in format. A report shows a layout in format notation,
// printed from its pieces.
enum class PieceKind : std::uint8_t {
  kLineBreak,
  kSkip,         // count
  kText,         // text, length
  kScaleFactor,  // count (k)
  kNoLineEnd,
  kIntegerField,   // width
  kFixedField,     // width, digits
  kExponentField,  // width, digits
  kShortestField,  // width: the shortest text that reads back to the same real
  kCharField,      // width (0: no width)
  kGroup,          // count (repeats), length (number of inner pieces)
};

constexpr int kMaxGroupDepth = 16;

struct Piece {
  PieceKind kind;
  int count = 0;
  int width = 0;
  int digits = 0;
  const char* text = nullptr;
  int length = 0;
};

struct Layout {
  const Piece* pieces;
  int piece_count;
};

// Builders for constant layouts, e.g.
//   using namespace fieldio::piece;
//   constexpr Piece kRow[] = {skip(1), group(4, 2), scale_factor(1), exponent_field(15, 5)};
//   constexpr Layout kRowLayout = make_layout(kRow);
namespace piece {
constexpr Piece line_break() { return {PieceKind::kLineBreak}; }
constexpr Piece skip(int count) { return {PieceKind::kSkip, count}; }
constexpr Piece literal(const char* text) {
  return {PieceKind::kText, 0, 0, 0, text, static_cast<int>(std::char_traits<char>::length(text))};
}
constexpr Piece scale_factor(int k) { return {PieceKind::kScaleFactor, k}; }
constexpr Piece no_line_end() { return {PieceKind::kNoLineEnd}; }
constexpr Piece integer_field(int width) { return {PieceKind::kIntegerField, 0, width}; }
constexpr Piece fixed_field(int width, int digits) {
  return {PieceKind::kFixedField, 0, width, digits};
}
constexpr Piece exponent_field(int width, int digits) {
  return {PieceKind::kExponentField, 0, width, digits};
}
// Exponent form always ("1.5e+00", "5e-324"), right-justified; 24 places
// hold every 8-byte real.
constexpr Piece shortest_field(int width) { return {PieceKind::kShortestField, 0, width}; }
constexpr Piece char_field(int width = 0) { return {PieceKind::kCharField, 0, width}; }
constexpr Piece group(int repeats, int inner_pieces) {
  return {PieceKind::kGroup, repeats, 0, 0, nullptr, inner_pieces};
}
}  // namespace piece
template <std::size_t N>
constexpr Layout make_layout(const Piece (&pieces)[N]) {
  return {pieces, static_cast<int>(N)};
}

[[nodiscard]] IoStatus begin_layout_write(int unit, const Layout& layout,
                                          ErrorHandling error_handling);
[[nodiscard]] IoStatus put_layout_value(std::int32_t value);
[[nodiscard]] IoStatus put_layout_value(double value);
[[nodiscard]] IoStatus put_layout_value(const char* bytes, std::int32_t count);
[[nodiscard]] IoStatus end_layout_write();

// Rows of reals written row after row through one layout, each row a whole
// layout write statement: plan_layout_rows looks at the layout once, and
// write_layout_row then writes `value_count` reals with the bytes, statuses
// and reports that begin_layout_write, a put_layout_value for each and
// end_layout_write give. A layout whose values go straight to real fields,
// with only blanks and scale factors before them, is written without a walk;
// any other layout by those calls.
inline constexpr int kMaxRowValues = 16;
struct RowField {
  int blanks;  // before the field; counted in the width of a field whose text always fits
  PieceKind kind;
  int width;
  int digits;
  int scale;  // the scale factor in effect
};
struct LayoutRows {
  Layout layout{nullptr, 0};
  int value_count = 0;
  bool direct = false;  // the fields below hold the row
  // Every field an exponent field of five digits under scale factor 1 (the
  // programs' columns), its blanks counted in its width.
  bool five_digit_exponents = false;
  int line_length = 0;  // the row's bytes before its line end
  RowField fields[kMaxRowValues];
};
// Plans the rows of `value_count` (1 to kMaxRowValues) reals; a layout that
// cannot be planned is written by the calls above, which report its faults.
void plan_layout_rows(const Layout& layout, int value_count, LayoutRows* rows);
[[nodiscard]] IoStatus write_layout_row(int unit, const LayoutRows& rows, const double* values,
                                        ErrorHandling error_handling);

[[nodiscard]] IoStatus begin_list_write(int unit, ErrorHandling error_handling);
[[nodiscard]] IoStatus put_list_item(const char* bytes, std::int32_t count);
[[nodiscard]] IoStatus put_list_item(std::int32_t value);
[[nodiscard]] IoStatus put_list_item(float value);
[[nodiscard]] IoStatus end_list_write();

}  // namespace fieldio
