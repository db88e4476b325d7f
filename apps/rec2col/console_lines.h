// The console lines of rec2col: constant layouts written on unit 6.
#pragma once

#include <cstdint>

#include "fieldio/text_output.h"

namespace rec2col {

extern const fieldio::Layout kBannerLines;
extern const fieldio::Layout kFileTypeQuestion;
extern const fieldio::Layout kOutputNameQuestion;

// The line that says only the first `points_used` points are converted.
void write_too_many_points(std::int32_t point_count, std::int32_t points_used);

}  // namespace rec2col
