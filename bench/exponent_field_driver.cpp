// Formats 20,000 varied values through the hot exponent field (width 15,
// 5 digits, scale factor 1) and prints a checksum of the text: a fixed
// workload for instruction counts. Under valgrind --tool=callgrind, the
// inclusive count of append_exponent_field (callgrind_annotate
// --inclusive=yes) is that of the fields alone.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "number_fields.h"

namespace {

constexpr int kFieldCount = 20000;
constexpr int kWidth = 15;

// Mostly values of ordinary size, as the programs write them, with some of
// every magnitude, exact decimals, zeros and negatives among them.
std::vector<double> make_values() {
  std::mt19937_64 random(7);
  std::vector<double> values;
  values.reserve(kFieldCount);
  for (int i = 0; i < kFieldCount; ++i) {
    double value = 0;
    switch (i % 8) {
      case 0: value = std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFF); break;
      case 1: value = static_cast<double>(random() % 100000) / 100.0; break;
      case 2: value = 0; break;
      default:
        value =
            std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 93);
    }
    values.push_back(random() % 2 ? -value : value);
  }
  return values;
}

}  // namespace

int main() {
  const std::vector<double> values = make_values();
  std::uint64_t checksum = 0;
  char field[kWidth];
  for (double value : values) {
    fieldio::internal::append_exponent_field(field, kWidth, 5, 1, value);
    for (char byte : field) checksum = checksum * 31 + static_cast<unsigned char>(byte);
  }
  std::printf("%d fields, checksum %016llx\n", kFieldCount,
              static_cast<unsigned long long>(checksum));
  return 0;
}
