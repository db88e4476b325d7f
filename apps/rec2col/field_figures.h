// The figures of a whole b-field or trajectory file that rec2col --summary
// tells instead of the columns: the field's peak, integrals and undulator
// parameter, the trajectory's exit and wavelength, and the rms optical phase
// error of either, in the order they are told.
#pragma once

#include <cstdint>
#include <vector>

#include "columns.h"

namespace rec2col {

enum class FigureType : std::uint8_t { kWord, kCount, kReal };

// One named figure; a real that cannot be computed is NaN.
struct Figure {
  const char* name;
  FigureType type;
  const char* word = nullptr;  // kWord
  std::int64_t count = 0;      // kCount
  double real = 0.0;           // kReal
};

// `point_count` is the header's nper * npts + 1; the columns hold that many
// points (none when it is not positive).
std::vector<Figure> bfield_figures(const BFieldColumns& columns, std::int64_t point_count);
std::vector<Figure> trajectory_figures(const TrajectoryColumns& columns, std::int64_t point_count);

}  // namespace rec2col
