/*
 * Spells a layout's pieces as format text and compares that with the description the layout
 * carries. The pieces lie in one flat array in which a group is followed directly by its inner
 * pieces. items_of walks a stretch of the array and item_of spells the piece at one place; for a
 * group item_of calls items_of again, so groups can nest, and reports through `used` how far the
 * walk must move on.
 */
#include "support/layout_notation.h"

#include <string>

#include <gtest/gtest.h>

namespace test_support {

namespace {

using fieldio::Piece;
using fieldio::PieceKind;

std::string quoted(const Piece& piece) {
  std::string text = "'";
  // The text is taken by its length, not up to a null. The five characters of don't come out as
  // 'don''t'.
  for (int i = 0; i < piece.length; ++i) {
    const char c = piece.text[i];
    text += c;
    if (c == '\'') text += '\'';
  }
  return text + "'";
}

std::string with_digits(const char* letter, const Piece& piece) {
  return letter + std::to_string(piece.width) + "." + std::to_string(piece.digits);
}

std::string items_of(const Piece* pieces, int count);

// One piece; a group takes its inner pieces too, so `used` tells how many.
std::string item_of(const Piece* piece, int& used) {
  used = 1;
  switch (piece->kind) {
    case PieceKind::kLineBreak: return "/";
    case PieceKind::kSkip: return std::to_string(piece->count) + "x";
    case PieceKind::kText: return quoted(*piece);
    case PieceKind::kScaleFactor: return std::to_string(piece->count) + "p";
    case PieceKind::kNoLineEnd: return "$";
    case PieceKind::kIntegerField: return "i" + std::to_string(piece->width);
    case PieceKind::kFixedField: return with_digits("f", *piece);
    case PieceKind::kExponentField: return with_digits("e", *piece);
    // The shortest text that reads back to the same real.
    case PieceKind::kShortestField: return "s" + std::to_string(piece->width);
    case PieceKind::kCharField: return piece->width > 0 ? "a" + std::to_string(piece->width) : "a";
    case PieceKind::kGroup:
      // `length` counts all the pieces inside, those of nested groups too. A group of length 3
      // uses 4 pieces; without this the walk would spell the inner pieces a second time after the
      // group.
      used += piece->length;
      return std::to_string(piece->count) + "(" + items_of(piece + 1, piece->length) + ")";
  }
  return "?";
}

// Commas stand between items, but not before or after a line break.
std::string items_of(const Piece* pieces, int count) {
  std::string text;
  // Starting as if after a break keeps a comma from the front. A skip of 1, a line break, an
  // integer field of 5 and a fixed field of 8.3 give "1x/i5,f8.3".
  bool after_break = true;
  for (int at = 0; at < count;) {
    int used = 0;
    const std::string item = item_of(pieces + at, used);
    const bool is_break = pieces[at].kind == PieceKind::kLineBreak;
    if (!after_break && !is_break) text += ",";
    text += item;
    after_break = is_break;
    at += used;
  }
  return text;
}

}  // namespace

std::string layout_notation(const fieldio::Layout& layout) {
  return "(" + items_of(layout.pieces, layout.piece_count) + ")";
}

void expect_descriptions_match(std::span<const fieldio::Layout* const> layouts) {
  EXPECT_FALSE(layouts.empty());
  for (const fieldio::Layout* layout : layouts) {
    EXPECT_EQ(layout->description, layout_notation(*layout));
  }
}

}  // namespace test_support
