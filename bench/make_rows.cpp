// Writes a text b-field file of COUNT rows (z, B(z), phi(z)) for the whole-run
// measurements of bench/run:  make_rows COUNT FILE
#include <cstdio>
#include <cstdlib>

#include "bench_rows.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_rows COUNT FILE\n");
    return 2;
  }
  const long rows = std::strtol(argv[1], nullptr, 10);
  if (rows < 0 || !bench::write_row_file(argv[2], rows)) {
    std::fprintf(stderr, "make_rows: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
