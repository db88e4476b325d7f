// The main routine of rec2col.
#pragma once

void run_rec2col();
