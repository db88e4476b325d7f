// The layouts of rec2col's rows: a b-field row is one layout write of four
// values; all trajectory rows are one layout write, whose group starts a new
// line every five values.
#pragma once

#include "fieldio/text_output.h"

extern const fieldio::Layout kBFieldRow;
extern const fieldio::Layout kTrajectoryRows;
