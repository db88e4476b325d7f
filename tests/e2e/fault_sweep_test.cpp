// The fault sweep: every command line form of both programs run on the fault
// seam's build, with each kind of platform call failing at its first call,
// its second, ... until a run no longer reaches that call. Every run must end
// either as the fault-free run does (status 0, the same output, nothing on
// standard error) or with status 1, one line "PROGRAM: FILE: text" naming a
// file of the run, the output as it was and no part file left; a part whose
// removal failed may stay only with the line that tells so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "fault_seam.h"
#include "support/e2e.h"

namespace {

// The names of the seam's kinds of calls (the seam's programs take them).
const char* const kKindNames[] = {
#define FAULT_SWEEP_KIND_NAME(kind, name) name,
    FIELDIO_FAULT_KINDS(FAULT_SWEEP_KIND_NAME)
#undef FAULT_SWEEP_KIND_NAME
};

// A failed call: its kind and the error number it fails with. Every kind
// fails with EIO; a read also without a number, which the programs must
// not take for the input's end.
struct Fault {
  const char* kind;
  int error;
};

std::vector<Fault> sweep_faults() {
  std::vector<Fault> faults;
  for (const char* kind : kKindNames) faults.push_back({kind, EIO});
  faults.push_back({"read", 0});
  return faults;
}

const std::string kFieldText = "# z B phi\n0 0.5 0\n1.65 0.25 0.1\n3.3 0.125 0\n";
const std::string kOlderOutput = "an older output\n";

std::string field_records() {
  return test_support::bfield_file(3.3, 1, 2, -1.5, {{0.5, 0.0}, {-0.25, 0.125}, {1.0, 0.25}});
}

// Where a run's output goes: a named file, or standard output.
enum class Output { kFile, kStandardOutput };

struct SweepCase {
  const char* what;
  const char* program;  // "rec2col" or "col2rec"
  std::vector<std::string> arguments;
  bool input_from_pipe;  // the input file's bytes come on standard input
  Output output;
  bool output_exists;  // out.* holds kOlderOutput before the run
};

const char* kCol2recOptions[] = {"-p", "3.3", "-n", "1", "-k", "2"};

std::vector<std::string> col2rec_arguments(const std::string& input, const std::string& output) {
  std::vector<std::string> arguments(std::begin(kCol2recOptions), std::end(kCol2recOptions));
  arguments.push_back(input);
  arguments.push_back(output);
  return arguments;
}

const std::vector<SweepCase>& sweep_cases() {
  static const std::vector<SweepCase> cases = {
      {"col2rec file to file", "col2rec", col2rec_arguments("field.txt", "out.bin"), false,
       Output::kFile, false},
      {"col2rec over an older output", "col2rec", col2rec_arguments("field.txt", "out.bin"), false,
       Output::kFile, true},
      {"col2rec INPUT -", "col2rec", col2rec_arguments("-", "out.bin"), true, Output::kFile, false},
      {"col2rec OUTPUT - on a pipe", "col2rec", col2rec_arguments("-", "-"), true,
       Output::kStandardOutput, false},
      {"rec2col to a file", "rec2col", {"field.bin", "out.txt"}, false, Output::kFile, false},
      {"rec2col over an older output",
       "rec2col",
       {"field.bin", "out.txt"},
       false,
       Output::kFile,
       true},
      {"rec2col to standard output",
       "rec2col",
       {"field.bin"},
       false,
       Output::kStandardOutput,
       false},
      {"rec2col --header",
       "rec2col",
       {"--header", "field.bin"},
       false,
       Output::kStandardOutput,
       false},
      {"rec2col --summary",
       "rec2col",
       {"--summary", "field.bin"},
       false,
       Output::kStandardOutput,
       false},
      {"rec2col INPUT - from a pipe", "rec2col", {"-", "out.txt"}, true, Output::kFile, false},
      {"rec2col --to=sdds over an older output",
       "rec2col",
       {"--to=sdds", "field.bin", "out.txt"},
       false,
       Output::kFile,
       true},
      {"rec2col --to=csv to standard output",
       "rec2col",
       {"--to=csv", "field.bin"},
       false,
       Output::kStandardOutput,
       false},
  };
  return cases;
}

bool is_rec2col(const SweepCase& sweep) { return std::string(sweep.program) == "rec2col"; }
std::string input_name(const SweepCase& sweep) {
  return is_rec2col(sweep) ? "field.bin" : "field.txt";
}
std::string input_bytes(const SweepCase& sweep) {
  return is_rec2col(sweep) ? field_records() : kFieldText;
}
std::string output_name(const SweepCase& sweep) {
  return is_rec2col(sweep) ? "out.txt" : "out.bin";
}

// The folder as a run of the case finds it.
void prepare_folder(const TempDir& dir, const SweepCase& sweep) {
  for (const std::string& name : names_in(dir.path())) {
    if (name != "." && name != "..") unlink(dir.file(name).c_str());
  }
  write_file(dir.file(input_name(sweep)), input_bytes(sweep));
  if (sweep.output_exists) write_file(dir.file(output_name(sweep)), kOlderOutput);
}

// A run of the case: the normal program when `fault` is null, else the seam's
// build with the `nth` call of that kind failing (and the mark file made
// when it does).
RunResult run_case(const TempDir& dir, const SweepCase& sweep, const Fault* fault, int nth,
                   const std::string& mark) {
  RunOptions options = in_folder(dir.path());
  if (sweep.input_from_pipe) options.input = input_bytes(sweep);
  if (fault == nullptr) {
    options.arguments = sweep.arguments;
    return test_support::run(is_rec2col(sweep) ? REC2COL_PATH : COL2REC_PATH, options);
  }
  options.arguments = {
      "FIELDIO_FAIL_CALL=" + std::string(fault->kind), "FIELDIO_FAIL_AT=" + std::to_string(nth),
      "FIELDIO_FAIL_ERRNO=" + std::to_string(fault->error), "FIELDIO_FAIL_MARK=" + mark,
      is_rec2col(sweep) ? REC2COL_FAULT_SEAM_PATH : COL2REC_FAULT_SEAM_PATH};
  options.arguments.insert(options.arguments.end(), sweep.arguments.begin(), sweep.arguments.end());
  return test_support::run("/usr/bin/env", options);
}

// The output a run left: the named file's bytes ("" when absent), or what
// came on standard output.
std::string output_of(const TempDir& dir, const SweepCase& sweep, const RunResult& result) {
  if (sweep.output == Output::kStandardOutput) return result.out;
  const std::string path = dir.file(output_name(sweep));
  return file_exists(path) ? read_file(path) : "";
}

bool is_part_name(const std::string& name, const SweepCase& sweep) {
  const std::string start = "." + std::string(sweep.program) + "-";
  const std::string end = ".part";
  return name.size() > start.size() + end.size() && name.rfind(start, 0) == 0 &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Whether `line` (its line end included) is "PROGRAM: FILE: text" with FILE
// one of `files` and some text.
bool is_failure_line(const std::string& line, const SweepCase& sweep,
                     const std::set<std::string>& files) {
  const std::string start = std::string(sweep.program) + ": ";
  if (line.rfind(start, 0) != 0 || line.back() != '\n') return false;
  for (const std::string& file : files) {
    const std::string named = start + file + ": ";
    if (line.rfind(named, 0) == 0 && line.size() > named.size() + 1) return true;
  }
  return false;
}

// The checks of one faulted run against the fault-free one.
void check_run(const TempDir& dir, const SweepCase& sweep, const RunResult& result,
               const std::string& expected_output) {
  std::set<std::string> expected_names = {".", "..", input_name(sweep)};
  if (sweep.output == Output::kFile && (sweep.output_exists || result.exit_code == 0))
    expected_names.insert(output_name(sweep));
  if (result.exit_code == 0) {
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(output_of(dir, sweep, result), expected_output);
    EXPECT_EQ(names_in(dir.path()), expected_names);
    return;
  }
  ASSERT_EQ(result.exit_code, 1) << result.err;
  // The failure's line, and the line of a part left behind, if any.
  const std::size_t first_end = result.err.find('\n');
  ASSERT_NE(first_end, std::string::npos) << result.err;
  const std::string first_line = result.err.substr(0, first_end + 1);
  const std::string rest = result.err.substr(first_end + 1);
  std::set<std::string> run_files = {input_name(sweep), "standard input", "standard output"};
  if (sweep.output == Output::kFile) run_files.insert(output_name(sweep));
  EXPECT_TRUE(is_failure_line(first_line, sweep, run_files)) << result.err;
  std::set<std::string> names = names_in(dir.path());
  if (!rest.empty()) {
    std::set<std::string> parts;
    for (const std::string& name : names) {
      if (is_part_name(name, sweep)) parts.insert(name);
    }
    ASSERT_EQ(parts.size(), 1U) << result.err;
    const std::string part = *parts.begin();
    EXPECT_EQ(rest.rfind(std::string(sweep.program) + ": " + part + ": not removed: ", 0), 0U)
        << result.err;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << result.err;
    names.erase(part);
  }
  EXPECT_EQ(names, expected_names);
  if (sweep.output == Output::kFile) {
    EXPECT_EQ(output_of(dir, sweep, result), sweep.output_exists ? kOlderOutput : "");
  } else {
    // Standard output cannot be taken back: what came is the start of the output.
    EXPECT_EQ(expected_output.rfind(result.out, 0), 0U) << result.out;
  }
}

TEST(FaultSweep, EveryFailedCallEndsInFullOrTellsAndLeavesTheOutput) {
  TempDir dir;
  TempDir marks;
  const std::string mark = marks.file("failed");
  int runs = 0;
  for (const SweepCase& sweep : sweep_cases()) {
    prepare_folder(dir, sweep);
    const RunResult normal = run_case(dir, sweep, nullptr, 0, mark);
    ASSERT_EQ(normal.exit_code, 0) << sweep.what << ": " << normal.err;
    const std::string expected_output = output_of(dir, sweep, normal);
    ASSERT_NE(expected_output, "") << sweep.what;
    for (const Fault& fault : sweep_faults()) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(sweep.what) + ": " + fault.kind + " errno " +
                     std::to_string(fault.error) + " call " + std::to_string(nth));
        prepare_folder(dir, sweep);
        unlink(mark.c_str());
        const RunResult result = run_case(dir, sweep, &fault, nth, mark);
        ++runs;
        check_run(dir, sweep, result, expected_output);
        if (!file_exists(mark)) break;  // the run made fewer calls of the kind than nth
        ASSERT_LT(nth, 10000) << "a call that never ends";
      }
    }
  }
  RecordProperty("runs", runs);
  std::cout << "fault sweep: " << runs << " runs\n";
}

}  // namespace
