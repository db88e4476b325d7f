// The main routine of col2rec.
#pragma once

void run_col2rec();
