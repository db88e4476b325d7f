// The words of the measured mode's fit: a z and a z range as messages show
// them, and what a failed fit tells. col2rec puts them after its name and
// the input's; the Python module raises them as they are.
#pragma once

#include <string>

#include "fieldphysics/measured_fit.h"
#include "row_reader.h"

namespace col2rec {

// A z for a message, in its unit: to a millionth of the grid's step (in that
// unit), without trailing zeros (0.099, not 0.09899999999999999; 0, not
// 3.5527136788e-15), or its shortest round-trip form when that is shorter
// (1e+300).
std::string z_text(double z, double step_in_unit);

// A z range given in cm, shown in the z unit: "0 to 33 cm".
std::string z_range_text(double from_cm, double to_cm, const fieldphysics::FieldGrid& grid,
                         const ColumnUnit& z_unit);

// The one line that tells why the fit of a scan onto the grid failed, its z
// in the scan's z unit, into `words`. Returns false, with `words` left as it
// was, when fit.failure is none or a want of memory (which a caller reports
// as that status).
bool fit_failure_words(const fieldphysics::FieldFit& fit, const fieldphysics::FieldGrid& grid,
                       const ColumnUnit& z_unit, std::string& words);

}  // namespace col2rec
