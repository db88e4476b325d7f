// rec2col's command-line mode: rec2col [OPTION]... INPUT [OUTPUT]
#pragma once

#include "command_line.h"

namespace rec2col {

void run_rec2col_command(int argc, char** argv);
// Its words for the command line: the help, the option table.
const converter::CommandText& command_text();
}  // namespace rec2col
