// col2rec's command line on a fuzzed text file: col2rec -p 4 -n 2 -k 4 text
// field.bin (9 rows, z stepping by 1). Whatever the text holds, the run ends
// with exit status 0 and a complete b-field file of 9 points, or with status
// 1, one line naming the text, and the older output untouched; no other
// file is left, nothing crashes or hangs.
#include <cstdint>
#include <string>

#include "col2rec/command.h"
#include "whole_program.h"

namespace {

using whole_program::broken;
using whole_program::int32_at;
using whole_program::Outcome;
using whole_program::path_of;

constexpr int kPointCount = 9;
const std::string kOldOutput(300, 'O');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  whole_program::write_whole(path_of("text"), data, size);
  whole_program::write_whole(path_of("field.bin"), kOldOutput);
  whole_program::Entry entry;
  entry.command_routine = col2rec::run_col2rec_command;
  entry.program = "col2rec";
  entry.arguments = {"-p", "4", "-n", "2", "-k", "4", "text", "field.bin"};
  const Outcome outcome = whole_program::run(entry, "");
  if (!outcome.out.empty()) broken("the run wrote on standard output", outcome);
  const std::string file = whole_program::read_whole(path_of("field.bin"));
  if (outcome.exit_code == 0) {
    if (!outcome.err.empty()) broken("a converted run wrote on the error stream", outcome);
    constexpr std::size_t kData = 16 * kPointCount;
    if (file.size() != 32 + kData + 8 || int32_at(file, 0) != 24 || int32_at(file, 32) != kData ||
        int32_at(file, 36 + kData) != kData) {
      broken("the b-field file is not whole", outcome);
    }
  } else if (outcome.exit_code == 1) {
    whole_program::check_failed_run(outcome, "col2rec: text: ", file, kOldOutput);
  } else {
    broken("the run ended with neither 0 nor 1", outcome);
  }
  whole_program::check_no_other_file({"text", "field.bin"}, outcome);
  return 0;
}
