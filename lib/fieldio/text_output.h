// Text output: layout writes, number fields and list writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldio/run_frame.h"

namespace fieldio {

// A layout is constant data: an array of pieces. A group piece is followed
// by its `length` inner pieces (which may hold groups of their own).
enum class PieceKind : std::uint8_t {
  kLineBreak,
  kSkip,          // count
  kText,          // text, length
  kScaleFactor,   // count (k)
  kNoLineEnd,
  kIntegerField,  // width
  kFixedField,    // width, digits
  kExponentField, // width, digits
  kCharField,     // width (0: no width)
  kGroup,         // count (repeats), length (number of inner pieces)
};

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
  const char* description;  // shown after "last format: " in a report
};

IoStatus begin_layout_write(int unit, const Layout& layout, bool error_handling);
IoStatus put_layout_value(std::int32_t value);
IoStatus put_layout_value(double value);
IoStatus put_layout_value(const char* bytes, std::int32_t count);
IoStatus end_layout_write();

// Console lines shared by both programs, on unit 6.
IoStatus write_retry_message();
IoStatus write_done_line();

IoStatus begin_list_write(int unit, bool error_handling);
IoStatus put_list_item(const char* bytes, std::int32_t count);
IoStatus put_list_item(std::int32_t value);
IoStatus put_list_item(float value);
IoStatus end_list_write();

}  // namespace fieldio
