// col2rec as a whole on a fuzzed text b-field file, with fixed answers
// (period 3.3, 2 periods, 4 points per period: 9 rows). Whatever the file
// holds, the run ends with exit status 0 and either "Done." with a complete
// b-field file of 9 points, or the Wrong format message with the old output
// file untouched. Nothing else may happen: no report, no signal, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "col2rec/col2rec.h"
#include "support/console_texts.h"
#include "whole_program.h"

namespace {

using whole_program::broken;
using whole_program::double_at;
using whole_program::int32_at;
using whole_program::Outcome;
using whole_program::path_of;

constexpr int kPointCount = 9;
const std::string kAnswers = "text\nfield.bin\n3.3\n2\n4\n";
const std::string kDialogue = test_support::col2rec_console::kAllQuestions + test_support::kWorking;
const std::string kWrongFormat = test_support::col2rec_console::wrong_format("   9", " 0.825");
// Longer than the file a run writes, so that the cut at close shows.
const std::string kOldOutput(300, 'O');

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The b-field file of 9 points: header record (3.3, 2, 4, bmin), data record.
void check_bfield_file(const std::string& file, const Outcome& outcome) {
  constexpr std::size_t kHeader = 24;
  constexpr std::size_t kData = 16 * kPointCount;
  if (file.size() != kHeader + kData + 16) broken("the b-field file has the wrong length", outcome);
  if (int32_at(file, 0) != kHeader || int32_at(file, 4 + kHeader) != kHeader ||
      int32_at(file, kHeader + 8) != kData || int32_at(file, kHeader + 12 + kData) != kData) {
    broken("a length marker is wrong", outcome);
  }
  if (!same_bits(double_at(file, 4), 3.3) || int32_at(file, 12) != 2 || int32_at(file, 16) != 4) {
    broken("the header does not hold the answers", outcome);
  }
  double bmin = 1.0e30;
  for (int i = 0; i < kPointCount; ++i) {
    const double b = double_at(file, kHeader + 12 + 16 * static_cast<std::size_t>(i));
    if (b < bmin) bmin = b;
  }
  if (!same_bits(double_at(file, 20), bmin)) broken("bmin is not the smallest B(z)", outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  whole_program::write_whole(path_of("text"), data, size);
  whole_program::write_whole(path_of("field.bin"), kOldOutput);
  const Outcome outcome = whole_program::run(col2rec::run_col2rec, kAnswers);
  if (outcome.exit_code != 0) broken("the run did not end with exit status 0", outcome);
  if (!outcome.err.empty()) broken("the run wrote on the error stream", outcome);
  const std::string file = whole_program::read_whole(path_of("field.bin"));
  if (outcome.out == kDialogue + test_support::kDone) {
    check_bfield_file(file, outcome);
  } else if (outcome.out == kDialogue + kWrongFormat) {
    if (file != kOldOutput) broken("Wrong format changed the output file", outcome);
  } else {
    broken("unexpected console output", outcome);
  }
  return 0;
}
