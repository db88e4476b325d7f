// rec2col's command-line mode: rec2col [OPTION]... INPUT [OUTPUT]
#pragma once

void run_rec2col_command(int argc, char** argv);
