#include "rec2col.h"
#include "fieldio/run_frame.h"

int main(int argc, char** argv) { fieldio::run_program(argc, argv, run_rec2col); }
