// col2rec's command-line mode: col2rec [OPTION]... INPUT OUTPUT
#pragma once

#include "command_line.h"

namespace col2rec {

void run_col2rec_command(int argc, char** argv);
// Its words for the command line: the help, the option table.
const converter::CommandText& command_text();
}  // namespace col2rec
