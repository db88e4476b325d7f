#include "col2rec.h"
#include "fieldio/run_frame.h"

int main(int argc, char** argv) { fieldio::run_program(argc, argv, run_col2rec); }
