#include "rec2col.h"

void run_rec2col() {}
