// A long check of the exponent fields, run by hand rather than by ctest:
//   exponent_field_long_check COUNT [THREADS] [SEED]
// Each of COUNT random values (half raw bit patterns, half values of ordinary
// size with random 53-bit significands) is written as the hot field (width
// 15, 5 digits) and as a field of 0 to 16 digits chosen from the value, and
// both are compared with the fields built on std::to_chars. Prints the count
// checked, the mismatches (the first few in full) and the time taken; exits
// with 1 on any mismatch.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/exponent_reference.h"

namespace {

using test_support::exponent_field_mismatch;
using test_support::mix;

constexpr std::uint64_t kChunk = 1 << 16;
constexpr std::size_t kShownMismatches = 20;

struct Sweep {
  std::uint64_t count;
  std::uint64_t seed;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex lock;
  std::vector<std::string> shown;
};

double value_for(std::uint64_t bits) {
  const std::uint64_t choice = mix(bits);
  if (choice % 2 == 0) return std::bit_cast<double>(bits);
  // Significand and sign from the bits, magnitudes from 1e-25 to 1e+25.
  const double magnitude =
      std::ldexp(static_cast<double>(bits >> 11), static_cast<int>((choice >> 1) % 167) - 136);
  return bits & 1 ? -magnitude : magnitude;
}

void note(Sweep& sweep, const std::string& mismatch) {
  if (mismatch.empty()) return;
  ++sweep.mismatches;
  const std::lock_guard<std::mutex> guard(sweep.lock);
  if (sweep.shown.size() < kShownMismatches) sweep.shown.push_back(mismatch);
}

void check_values(Sweep& sweep) {
  for (std::uint64_t begin; (begin = sweep.next.fetch_add(kChunk)) < sweep.count;) {
    const std::uint64_t end = std::min(begin + kChunk, sweep.count);
    for (std::uint64_t index = begin; index < end; ++index) {
      const std::uint64_t bits = mix(sweep.seed ^ mix(index));
      const double value = value_for(bits);
      const int digits = static_cast<int>((bits >> 52) % 17);
      note(sweep, exponent_field_mismatch(15, 5, value));
      note(sweep, exponent_field_mismatch(digits + 7, digits, value));
    }
  }
}

bool parse_count(const char* text, std::uint64_t* count) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *count = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0;
  std::uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::uint64_t seed = 1;
  if (argc < 2 || argc > 4 || !parse_count(argv[1], &count) ||
      (argc > 2 && !parse_count(argv[2], &threads)) || (argc > 3 && !parse_count(argv[3], &seed)) ||
      threads == 0) {
    std::fprintf(stderr, "usage: %s COUNT [THREADS] [SEED]\n", argv[0]);
    return 2;
  }
  Sweep sweep;
  sweep.count = count;
  sweep.seed = mix(seed);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (std::uint64_t i = 0; i < threads; ++i) pool.emplace_back(check_values, std::ref(sweep));
  for (std::thread& thread : pool) thread.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  for (const std::string& mismatch : sweep.shown) std::printf("mismatch: %s\n", mismatch.c_str());
  std::printf("%llu values checked (%llu fields) on %llu threads, %llu mismatches, %.1f s\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(2 * count),
              static_cast<unsigned long long>(threads),
              static_cast<unsigned long long>(sweep.mismatches.load()), elapsed.count());
  return sweep.mismatches.load() == 0 ? 0 : 1;
}
