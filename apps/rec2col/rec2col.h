// The main routine of rec2col.
#pragma once

namespace rec2col {

void run_rec2col();

}  // namespace rec2col
