// rec2col's layouts, its console lines and its rows: each description, shown
// after "last format: " in a report made while the layout is written, spells
// the layout's pieces.
#include <gtest/gtest.h>

#include "console_lines.h"
#include "row_layouts.h"
#include "support/layout_notation.h"

namespace {

TEST(LayoutDescriptions, Rec2colConsoleLines) {
  test_support::expect_descriptions_match(console_layouts());
}

TEST(LayoutDescriptions, Rec2colRows) {
  const fieldio::Layout* const rows[] = {&kBFieldRow, &kTrajectoryRows, &kExactBFieldRow,
                                         &kExactTrajectoryRows};
  test_support::expect_descriptions_match(rows);
}

}  // namespace
