#include "col2rec.h"

void run_col2rec() {}
