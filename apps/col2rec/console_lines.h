// The console lines of col2rec: constant layouts written on unit 6.
#pragma once

#include <cstdint>

#include "fieldio/text_output.h"

namespace col2rec {

extern const fieldio::Layout kBannerLines;
extern const fieldio::Layout kOutputNameQuestion;
extern const fieldio::Layout kPeriodQuestion;
extern const fieldio::Layout kPeriodCountQuestion;
extern const fieldio::Layout kPointsPerPeriodQuestion;

// The four lines that tell what a text b-field file should hold.
void write_wrong_format(std::int32_t point_count, double step);

}  // namespace col2rec
