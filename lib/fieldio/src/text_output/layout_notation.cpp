// A layout's pieces spelled in format notation, through a fixed buffer.
#include "layout_notation.h"

#include <algorithm>
#include <charconv>

namespace fieldio::internal {

namespace {

// The notation gathers in bytes and goes to output a bufferful at a time, so its length is bounded
// by neither this buffer nor free memory. used stays within 0..128, and bytes below it have not
// been handed over yet.
struct NotationWriter {
  NotationOutput output;
  void* context;
  char bytes[128];
  std::size_t used = 0;
};

void flush(NotationWriter& writer) {
  if (writer.used > 0) writer.output(writer.bytes, writer.used, writer.context);
  writer.used = 0;
}

void put(NotationWriter& writer, char c) {
  // Emptied only when another byte arrives, so a full buffer can remain after the last put; the
  // caller has to flush at the end.
  if (writer.used == sizeof writer.bytes) flush(writer);
  writer.bytes[writer.used++] = c;
}

void put(NotationWriter& writer, const char* text) {
  while (*text != '\0') put(writer, *text++);
}

void put_number(NotationWriter& writer, int value) {
  char digits[16];
  // to_chars allocates nothing and writes no terminating zero, hence the loop up to its end
  // pointer.
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (const char* at = digits; at != end; ++at) put(writer, *at);
}

void put_field(NotationWriter& writer, char letter, const Piece& piece) {
  put(writer, letter);
  put_number(writer, piece.width);
}

void put_field_with_digits(NotationWriter& writer, char letter, const Piece& piece) {
  put_field(writer, letter, piece);
  put(writer, '.');
  put_number(writer, piece.digits);
}

// Every piece but a group, whose body the walk below spells.
void put_piece(NotationWriter& writer, const Piece& piece) {
  switch (piece.kind) {
    case PieceKind::kLineBreak: put(writer, '/'); return;
    case PieceKind::kSkip:
      put_number(writer, piece.count);
      put(writer, 'x');
      return;
    case PieceKind::kText:
      put(writer, '\'');
      for (int i = 0; i < piece.length; ++i) {
        put(writer, piece.text[i]);
        if (piece.text[i] == '\'') put(writer, '\'');
      }
      put(writer, '\'');
      return;
    case PieceKind::kScaleFactor:
      put_number(writer, piece.count);
      put(writer, 'p');
      return;
    case PieceKind::kNoLineEnd: put(writer, '$'); return;
    case PieceKind::kIntegerField: put_field(writer, 'i', piece); return;
    case PieceKind::kFixedField: put_field_with_digits(writer, 'f', piece); return;
    case PieceKind::kExponentField: put_field_with_digits(writer, 'e', piece); return;
    case PieceKind::kShortestField: put_field(writer, 's', piece); return;
    case PieceKind::kCharField:
      // A width of zero or less means the field takes the value's own length, spelled as a bare
      // "a".
      if (piece.width > 0) {
        put_field(writer, 'a', piece);
      } else {
        put(writer, 'a');
      }
      return;
    case PieceKind::kGroup: break;
  }
  put(writer, '?');  // not a kind of piece
}

}  // namespace

// One pass without recursion: ends holds where each open group closes. The pieces 2x, a group of
// count 3 and length 2 holding i4 and a line break, then a bare a give "(2x,3(i4/),a)".
void print_layout_notation(const Layout& layout, NotationOutput output, void* context) {
  NotationWriter writer{output, context, {}, 0};
  int ends[kMaxGroupDepth];  // behind the last inner piece of each open group
  int depth = 0;
  bool after_open_or_break = true;  // no comma follows "(" or "/"
  put(writer, '(');
  for (int index = 0; index < layout.piece_count; ++index) {
    // A loop, since several nested groups can end at the same piece.
    for (; depth > 0 && index == ends[depth - 1]; --depth) {
      put(writer, ')');
      after_open_or_break = false;
    }
    const Piece& piece = layout.pieces[index];
    const bool is_break = piece.kind == PieceKind::kLineBreak;
    if (!after_open_or_break && !is_break) put(writer, ',');
    after_open_or_break = is_break;
    if (piece.kind != PieceKind::kGroup) {
      put_piece(writer, piece);
      continue;
    }
    put_number(writer, piece.count);
    put(writer, '(');
    after_open_or_break = true;
    const int limit = depth > 0 ? ends[depth - 1] : layout.piece_count;
    // The body is cut to its enclosing one: at index 2 with limit 5, a length of 9 becomes 2 and
    // end is 5. A negative length gives an empty body. Inner groups thus never end after outer
    // ones.
    const int end = index + 1 + std::clamp(piece.length, 0, limit - index - 1);
    if (depth == kMaxGroupDepth) {
      put(writer, "...)");
      after_open_or_break = false;
      // ends is full, so the body is skipped; the loop's increment then lands on end.
      index = end - 1;
      continue;
    }
    ends[depth++] = end;
  }
  // Groups reaching the layout's last piece are still open here, as index never equals their end
  // inside the loop.
  for (; depth > 0; --depth) put(writer, ')');
  put(writer, ')');
  flush(writer);
}

}  // namespace fieldio::internal
