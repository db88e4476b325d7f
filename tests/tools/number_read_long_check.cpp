// A long check of the number reads, run by hand rather than by ctest:
//   number_read_long_check COUNT [SEED]
// COUNT random number texts (1 to 19 digits, a point anywhere, an exponent
// or none, a sign or none; a quarter near 2^53) are written as rows of
// three to a file, read back by read_list_reals (one pass over the stream's
// buffer) and each by read_leading_number, and compared with
// std::from_chars. Prints the count checked, the mismatches (the first few
// in full) and the time taken; exits with 1 on any mismatch.
#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "support/number_texts.h"

namespace {

constexpr int kUnit = 40;
constexpr int kRowItems = 3;
constexpr std::uint64_t kTextsABatch = 3 << 18;
constexpr std::uint64_t kShownMismatches = 20;

bool open_file(const std::string& name) {
  return fieldio::open_unit(kUnit, name, "old", nullptr, fieldio::kErrorsReturned) ==
         fieldio::kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: number_read_long_check COUNT [SEED]\n");
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20240917);
  const std::string path = "number_read_long_check.txt";
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  auto mismatch = [&](const std::string& text, const char* how, double value, double expected) {
    if (++mismatches <= kShownMismatches) {
      std::printf("%s: %s read as %.17g, from_chars gives %.17g\n", text.c_str(), how, value,
                  expected);
    }
  };
  while (checked < count) {
    const std::uint64_t batch = std::min(kTextsABatch, (count - checked + 2) / 3 * 3);
    std::vector<std::string> texts;
    std::string file_text;
    for (std::uint64_t i = 0; i < batch; ++i) {
      texts.push_back(test_support::random_number_text(random));
      file_text += texts.back();
      file_text += (i + 1) % kRowItems == 0 ? "\n" : "  ";
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(file_text.data(), 1, file_text.size(), file) != file_text.size() ||
        std::fclose(file) != 0) {
      std::fprintf(stderr, "number_read_long_check: cannot write %s\n", path.c_str());
      return 2;
    }
    if (!open_file(path)) return 2;
    for (std::uint64_t row = 0; row < batch / kRowItems; ++row) {
      double values[kRowItems] = {};
      if (fieldio::read_list_reals(kUnit, values, kRowItems, fieldio::kErrorsReturned,
                                   fieldio::kEndReturned) != fieldio::kSuccess) {
        mismatch(texts[row * kRowItems], "(its row's status)", 0.0, 0.0);
        continue;
      }
      for (int item = 0; item < kRowItems; ++item) {
        const std::string& text = texts[row * kRowItems + static_cast<std::size_t>(item)];
        const double expected = test_support::from_chars_value(text);
        if (std::bit_cast<std::uint64_t>(values[item]) != std::bit_cast<std::uint64_t>(expected))
          mismatch(text, "in a row", values[item], expected);
        double value = 0.0;
        if (fieldio::read_leading_number(text.data(), text.size(), fieldio::NumberItem::kReal,
                                         &value) != text.size() ||
            std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(expected))
          mismatch(text, "alone", value, expected);
      }
    }
    (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned);
    checked += batch;
  }
  std::remove(path.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu texts checked, %llu mismatches, %.1f s\n",
              static_cast<unsigned long long>(checked), static_cast<unsigned long long>(mismatches),
              seconds);
  return mismatches == 0 ? 0 : 1;
}
