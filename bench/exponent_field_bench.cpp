// The hot exponent field (width 15, 5 digits, scale factor 1) on varied
// values, beside std::to_chars(scientific, 5) alone, which the field used to
// take its digits from. Time per field.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "number_fields.h"

namespace {

// Values of ordinary size with full significands, and some of any magnitude.
std::vector<double> make_values() {
  std::mt19937_64 random(11);
  std::vector<double> values(4096);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double ordinary =
        std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 93);
    values[i] = i % 4 == 0 ? std::bit_cast<double>(random() & 0xFFEFFFFFFFFFFFFF) : ordinary;
  }
  return values;
}

void ExponentField(benchmark::State& state) {
  const std::vector<double> values = make_values();
  char field[15];
  std::size_t index = 0;
  for (auto _ : state) {
    fieldio::internal::append_exponent_field(field, 15, 5, 1, values[index]);
    benchmark::DoNotOptimize(field);
    index = (index + 1) % values.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(ExponentField);

void ToCharsScientific(benchmark::State& state) {
  const std::vector<double> values = make_values();
  char text[32];
  std::size_t index = 0;
  for (auto _ : state) {
    std::to_chars(text, text + sizeof text, values[index], std::chars_format::scientific, 5);
    benchmark::DoNotOptimize(text);
    index = (index + 1) % values.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(ToCharsScientific);

}  // namespace
