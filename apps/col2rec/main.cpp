// col2rec's entry point: which of its two modes the run takes.
#include "col2rec.h"
#include "command.h"
#include "fieldio/run_frame.h"

// Without arguments the dialogue; any argument is the command line.
int main(int argc, char** argv) {
  if (argc <= 1) fieldio::run_program(argc, argv, col2rec::run_col2rec);
  fieldio::run_command(argc, argv, "col2rec", col2rec::run_col2rec_command);
}
