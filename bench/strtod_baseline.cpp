// The plain way to read a file's numbers, the yardstick for a whole col2rec
// run: the file read into memory at once, then strtod from number to number.
// Prints how many numbers it found and their sum:  strtod_baseline FILE
#include <cstdio>
#include <string>

#include "bench_rows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: strtod_baseline FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::string text;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    text.append(chunk, got);
  std::fclose(file);

  double sum = 0;
  const long count = bench::sum_with_strtod(text.c_str(), sum);
  std::printf("%ld numbers, sum %.17g\n", count, sum);
  return 0;
}
