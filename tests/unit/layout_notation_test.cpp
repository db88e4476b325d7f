// The notation of layouts that the descriptions are checked against: each
// kind of piece, the commas around line breaks, groups within groups; and
// the descriptions of the console lines both programs share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "dialogue.h"
#include "fieldio/text_output.h"
#include "support/layout_notation.h"

namespace {

using fieldio::Piece;
using namespace fieldio::piece;
using test_support::layout_notation;

TEST(LayoutNotation, SpellsEachPieceInFormatNotation) {
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    const char* notation;
  };
  const Row rows[] = {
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
      {"groups within groups",
       {group(2, 5), literal("("), group(3, 1), integer_field(2), literal(")"), line_break(),
        skip(2)},
       "(2('(',3(i2),')'/),2x)"},
  };
  for (const Row& row : rows) {
    const fieldio::Layout layout{row.pieces.data(), static_cast<int>(row.pieces.size()), ""};
    EXPECT_EQ(layout_notation(layout), row.notation) << row.name;
  }
}

TEST(LayoutDescriptions, SharedConsoleLines) {
  test_support::expect_descriptions_match(converter::shared_console_layouts());
  const fieldio::Layout* const command_line[] = {&converter::command_line_layout()};
  test_support::expect_descriptions_match(command_line);
}

}  // namespace
