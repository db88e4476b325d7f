// rec2col's command line on a fuzzed record file, twice: --header, then a
// conversion over an older output. --header ends with status 0 and a whole
// description, or 1 with its damage told; the conversion with 0 and a new
// text file, or 1 with one line naming the input and the older output
// untouched. No other file is left; nothing crashes or hangs.
#include <cstdint>
#include <string>

#include "rec2col/command.h"
#include "whole_program.h"

namespace {

using whole_program::broken;
using whole_program::is_one_line;
using whole_program::Outcome;
using whole_program::path_of;

const std::string kOldOutput = "an older text\n";

Outcome run_rec2col(std::vector<std::string> arguments) {
  whole_program::Entry entry;
  entry.command_routine = rec2col::run_rec2col_command;
  entry.program = "rec2col";
  entry.arguments = std::move(arguments);
  return whole_program::run(entry, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  whole_program::write_whole(path_of("in.bin"), data, size);
  const Outcome header = run_rec2col({"--header", "in.bin"});
  if (header.out.rfind("file: in.bin\nkind: ", 0) != 0)
    broken("--header did not describe the file", header);
  if (header.exit_code == 0) {
    if (!header.err.empty() || header.out.find("damage: ") != std::string::npos)
      broken("a whole file has damage", header);
  } else if (header.exit_code == 1) {
    if (!is_one_line(header.err, "rec2col: in.bin: "))
      broken("a damaged file's line is wrong", header);
  } else {
    broken("--header ended with neither 0 nor 1", header);
  }
  whole_program::check_no_other_file({"in.bin", "out.txt"}, header);

  whole_program::write_whole(path_of("out.txt"), kOldOutput);
  const Outcome convert = run_rec2col({"in.bin", "out.txt"});
  const std::string text = whole_program::read_whole(path_of("out.txt"));
  if (convert.exit_code == 0) {
    if (header.exit_code != 0) broken("a damaged file was converted", convert);
    if (text.rfind(" # Columns: z(cm), ", 0) != 0)
      broken("the text does not start with its comment", convert);
  } else if (convert.exit_code == 1) {
    whole_program::check_failed_run(convert, "rec2col: in.bin: ", text, kOldOutput);
  } else {
    broken("the conversion ended with neither 0 nor 1", convert);
  }
  whole_program::check_no_other_file({"in.bin", "out.txt"}, convert);
  return 0;
}
