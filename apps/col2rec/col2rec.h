// The main routine of col2rec.
#pragma once

namespace col2rec {

void run_col2rec();

}  // namespace col2rec
