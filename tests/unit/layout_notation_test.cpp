// The notation a report shows for a layout: each kind of piece, the commas
// around line breaks, groups within groups, a notation longer than the
// printer's buffer, and layouts that a layout write refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldio/text_output.h"
#include "layout_notation.h"

namespace {

using fieldio::Piece;
using namespace fieldio::piece;

// The printer may hand over a notation in several parts, so each part is appended. The byte count
// is used because a part need not end in a zero byte.
void append_to_text(const char* bytes, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(bytes, count);
}

// The printer's void pointer carries the address of the local string, which lives until the call
// returns. An empty vector gives a piece count of 0, which prints as "()".
std::string notation_of(const std::vector<Piece>& pieces) {
  std::string text;
  fieldio::internal::print_layout_notation({pieces.data(), static_cast<int>(pieces.size())},
                                           append_to_text, &text);
  return text;
}

// Groups of one pass, each holding the next, around one field.
std::vector<Piece> nested_groups(int depth) {
  std::vector<Piece> pieces;
  // A group's second number counts the pieces after it that form its body, inner group pieces
  // included. With depth 3 the bodies are 3, 2 and 1 pieces long, so each ends at the field.
  for (int i = 0; i < depth; ++i) pieces.push_back(group(1, depth - i));
  pieces.push_back(integer_field(1));
  return pieces;
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST(LayoutNotation, SpellsEachPieceInFormatNotation) {
  // Declared ahead of the rows so that the bytes behind c_str() outlive the pieces made from them.
  const std::string long_text(300, 'x');
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    std::string notation;
  };
  // In "groups within groups", the outer body of 5 is the opening text, the inner group piece, its
  // field, the closing text and the line break, which leaves 2x outside. The last two rows hold
  // malformed bodies, which the printer cuts short instead of reading beyond the pieces: group(3,
  // 5) inside group(2, 2) keeps just the i2, and a length of -1 prints as an empty group.
  const Row rows[] = {
      {"no pieces", {}, "()"},
      {"line breaks stand without commas",
       {line_break(), skip(1), literal("a"), line_break(), line_break(), skip(5)},
       "(/1x,'a'//5x)"},
      {"quotes in text are doubled", {literal("it's 'x'"), no_line_end()}, "('it''s ''x''',$)"},
      {"fields",
       {integer_field(4), fixed_field(6, 3), exponent_field(11, 3), char_field(), char_field(1)},
       "(i4,f6.3,e11.3,a,a1)"},
      {"scale factor and a group at the end",
       {skip(1), group(4, 2), scale_factor(1), exponent_field(15, 5)},
       "(1x,4(1p,e15.5))"},
      {"shortest fields in a group", {group(4, 2), skip(1), shortest_field(24)}, "(4(1x,s24))"},
      {"groups within groups",
       {group(2, 5), literal("("), group(3, 1), integer_field(2), literal(")"), line_break(),
        skip(2)},
       "(2('(',3(i2),')'/),2x)"},
      {"groups ending together, an empty group",
       {group(2, 2), group(3, 1), integer_field(2), group(4, 0), literal("z")},
       "(2(3(i2)),4(),'z')"},
      {"longer than the printer's buffer",
       {literal(long_text.c_str()), integer_field(2)},
       "('" + long_text + "',i2)"},
      {"as deep as a layout write takes", nested_groups(fieldio::kMaxGroupDepth),
       "(" + repeated("1(", fieldio::kMaxGroupDepth) + "i1" +
           repeated(")", fieldio::kMaxGroupDepth) + ")"},
      {"a group nested deeper is elided", nested_groups(fieldio::kMaxGroupDepth + 1),
       "(" + repeated("1(", fieldio::kMaxGroupDepth) + "1(...)" +
           repeated(")", fieldio::kMaxGroupDepth) + ")"},
      {"a body past its enclosing body ends with it",
       {group(2, 2), group(3, 5), integer_field(2), literal("x")},
       "(2(3(i2)),'x')"},
      {"a body past the layout or of negative length",
       {group(2, -1), integer_field(1), group(3, 9), literal("y")},
       "(2(),i1,3('y'))"},
  };
  // The row's name goes into the failure message, since all rows share this one expectation.
  for (const Row& row : rows) EXPECT_EQ(notation_of(row.pieces), row.notation) << row.name;
}

}  // namespace
