// col2rec's command-line mode: col2rec [OPTION]... INPUT OUTPUT
#pragma once

void run_col2rec_command(int argc, char** argv);
