// The layouts of rec2col's rows: a b-field row is one layout write of four
// values, a trajectory row one of five (its group, repeated by a restart,
// would also start a new line every five values).
#pragma once

#include "fieldio/text_output.h"

namespace rec2col {

extern const fieldio::Layout kBFieldRow;
extern const fieldio::Layout kTrajectoryRows;
// The same rows with every value exact: the shortest text that reads back to
// the same double, in 24 places after a blank.
extern const fieldio::Layout kExactBFieldRow;
extern const fieldio::Layout kExactTrajectoryRows;

}  // namespace rec2col
