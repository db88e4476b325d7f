// col2rec's console layouts: each description, shown after "last format: "
// in a report made while the layout is written, spells the layout's pieces.
#include <gtest/gtest.h>

#include "console_lines.h"
#include "support/layout_notation.h"

namespace {

TEST(LayoutDescriptions, Col2recConsoleLines) {
  test_support::expect_descriptions_match(console_layouts());
}

}  // namespace
