// Writes a trajectory record file of NPER * NPTS + 1 points for the whole-run
// measurements of bench/run:  make_trajectory NPER NPTS FILE
// The path of an electron through an undulator of period 3.3 cm: ct a little
// behind z, x and betax small oscillations, betaz just below 1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_rows.h"

namespace {

void put_bytes(std::string& out, const void* bytes, std::size_t count) {
  out.append(static_cast<const char*>(bytes), count);
}
void put_int(std::string& out, std::int32_t value) { put_bytes(out, &value, sizeof value); }
void put_real(std::string& out, double value) { put_bytes(out, &value, sizeof value); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_trajectory NPER NPTS FILE\n");
    return 2;
  }
  const long nper = std::strtol(argv[1], nullptr, 10);
  const long npts = std::strtol(argv[2], nullptr, 10);
  if (nper <= 0 || npts <= 0 || nper > INT32_MAX || npts > INT32_MAX || nper * npts > 50000000) {
    std::fprintf(stderr,
                 "make_trajectory: NPER and NPTS must be > 0, with at most 5 * 10^7 points\n");
    return 2;
  }
  const long points = nper * npts + 1;
  std::string file;
  // The header record: period, nper, npts, then the two reals the file carries.
  put_int(file, 32);
  put_real(file, bench::kPeriod);
  put_int(file, static_cast<std::int32_t>(nper));
  put_int(file, static_cast<std::int32_t>(npts));
  put_real(file, 97.8);
  put_real(file, 2.6);
  put_int(file, 32);
  // The data record: ct, x, betax, betaz of each point.
  const auto data_length = static_cast<std::int32_t>(32 * points);
  put_int(file, data_length);
  file.reserve(file.size() + static_cast<std::size_t>(data_length) + 4);
  const double step = bench::kPeriod / static_cast<double>(npts);
  for (long i = 0; i < points; ++i) {
    const double z = static_cast<double>(i) * step;
    const double phase = bench::kTwoPi / bench::kPeriod * z;
    put_real(file, z * (1.0 - 5.2e-5) - 1.1e-6 * std::sin(2.0 * phase));
    put_real(file, 2.7e-4 * std::sin(phase) + 1.0e-6 * static_cast<double>(i % 13));
    put_real(file, -1.4e-4 * std::cos(phase));
    put_real(file, 0.99994801 + 3.0e-9 * std::cos(2.0 * phase));
  }
  put_int(file, data_length);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "make_trajectory: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
