// rec2col --summary's output: the figures of a file as `name = value` lines,
// or with --json as one JSON object on one line.
#pragma once

#include <cstdint>
#include <vector>

#include "field_figures.h"

namespace rec2col {

enum class SummaryForm : std::uint8_t { kLines, kJson };

// Writes the figures on the unit, each real as the shortest text that reads
// back to the same double; a real that is NaN is `nan` in the lines, and any
// one that is not finite is null in JSON, which has no word for it.
void write_summary(int unit, const std::vector<Figure>& figures, SummaryForm form);

}  // namespace rec2col
