// rec2col's entry point: which of its two modes the run takes.
#include "command.h"
#include "fieldio/run_frame.h"
#include "rec2col.h"

// Without arguments the dialogue; any argument is the command line.
int main(int argc, char** argv) {
  if (argc <= 1) fieldio::run_program(argc, argv, rec2col::run_rec2col);
  fieldio::run_command(argc, argv, "rec2col", rec2col::run_rec2col_command);
}
