// The input side of both command lines: a read or a move that fails ends the
// run with status 1 and one line, the output untouched (the programs' fault
// seam builds make the calls fail); header counts that overflow or hold no
// point; options refused for what they are; usage errors that standard error
// cannot take; standard input and other streams as rec2col's INPUT, told the
// same words as a file of the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

using test_support::expect_usage_error;

RunResult run_in(const TempDir& dir, const std::string& program, std::vector<std::string> arguments,
                 const std::string& input = "") {
  RunOptions options = in_folder(dir.path());
  options.arguments = std::move(arguments);
  options.input = input;
  return test_support::run(program, options);
}

// A program of the fault seam's build with the `nth` call of `call` failing
// with `error`, started by env(1) as a user's script would set the variables.
RunResult run_with_fault(const TempDir& dir, const char* program, const char* call, int nth,
                         int error, std::vector<std::string> arguments,
                         const std::string& input = "") {
  std::vector<std::string> command = {"FIELDIO_FAIL_CALL=" + std::string(call),
                                      "FIELDIO_FAIL_AT=" + std::to_string(nth),
                                      "FIELDIO_FAIL_ERRNO=" + std::to_string(error), program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_in(dir, "/usr/bin/env", command, input);
}

std::string small_bfield_file() {
  return bfield_file(3.3, 1, 2, -1.5, {{0.5, 0.0}, {-0.25, 0.125}, {1.0, 0.25}});
}

// Each read and each move of rec2col fails in turn, until a run makes fewer
// such calls than the number that fails: every failure is status 1 with the
// system's words for its error (a failure without a number is an I/O
// error, never the end of the file), and the older output stays.
TEST(CommandInput, Rec2colEndsOnEveryFailedReadOrMove) {
  TempDir dir;
  write_file(dir.file("field.bin"), small_bfield_file());
  const std::string converted = run_in(dir, REC2COL_PATH, {"field.bin"}).out;
  ASSERT_NE(converted, "");
  struct Case {
    const char* call;
    int error;
    const char* words;
  };
  const Case cases[] = {{"read", EIO, "Input/output error"},
                        {"read", 0, "Input/output error"},
                        {"seek", EINVAL, "Invalid argument"}};
  const std::string older = "an older text\n";
  for (const Case& test : cases) {
    for (const bool header_only : {false, true}) {
      int failed_runs = 0;
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(std::string(test.call) + " " + std::to_string(nth) + " errno " +
                     std::to_string(test.error) + (header_only ? " --header" : ""));
        write_file(dir.file("out.txt"), older);
        const std::vector<std::string> arguments =
            header_only ? std::vector<std::string>{"--header", "field.bin"}
                        : std::vector<std::string>{"field.bin", "out.txt"};
        const RunResult result =
            run_with_fault(dir, REC2COL_FAULT_SEAM_PATH, test.call, nth, test.error, arguments);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".", "..", "field.bin", "out.txt"}));
        if (result.exit_code == 0 && result.err.empty()) {
          // Past the last such call: the run is the normal one.
          if (!header_only) {
            EXPECT_EQ(read_file(dir.file("out.txt")), converted);
          }
          break;
        }
        ++failed_runs;
        // The output's close moves to cut the written file where its text ends: its
        // failure names OUTPUT.
        const bool output_cut_failed = std::string(test.call) == "seek" && !header_only &&
                                       result.err.rfind("rec2col: out.txt: ", 0) == 0;
        EXPECT_EQ(result.err, output_cut_failed
                                  ? std::string("rec2col: out.txt: truncation failed in endfile\n")
                                  : std::string("rec2col: field.bin: ") + test.words + "\n");
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(read_file(dir.file("out.txt")), older);
      }
      // The framing, the counts, the rewinds and the conversion's reads.
      EXPECT_GE(failed_runs, 3);
    }
  }
}

// col2rec's text reads: a read that fails without a number is an I/O error.
// The file's reads are two refills of the stream's buffer: its bytes, then
// its end.
TEST(CommandInput, Col2recReadFailureIsAnInputOutputError) {
  TempDir dir;
  write_file(dir.file("field.txt"), "# z B phi\n0 0.5 0\n3.3 0.25 0\n");
  write_file(dir.file("out.bin"), "older");
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    const RunResult result =
        run_with_fault(dir, COL2REC_FAULT_SEAM_PATH, "read", nth, 0,
                       {"-p", "3.3", "-n", "1", "-k", "1", "field.txt", "out.bin"});
    EXPECT_EQ(result.err, "col2rec: field.txt: Input/output error\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.bin")), "older");
  }
}

// rec2col's copy of a stream INPUT: a read that fails, with a number or
// without, is an I/O error of standard input, never its end.
TEST(CommandInput, Rec2colStreamReadFailureIsAnInputOutputError) {
  TempDir dir;
  write_file(dir.file("out.txt"), "older");
  for (const int error : {EIO, 0}) {
    SCOPED_TRACE(error);
    const RunResult result = run_with_fault(dir, REC2COL_FAULT_SEAM_PATH, "read", 1, error,
                                            {"-", "out.txt"}, small_bfield_file());
    EXPECT_EQ(result.err, "rec2col: standard input: Input/output error\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("out.txt")), "older");
  }
}

// The dialogue's last file name, unended: a read that fails inside it is a
// read error, not the end of the name. "x" exists, "xy.bin" does not: a
// name cut by the failure would open "x" and go on to the output question.
// The answers come in one refill of the input's buffer; the refill that
// fails inside the name is the next one, after its last byte.
TEST(CommandInput, DialogueNeverTakesAPartOfTheNameAtAReadError) {
  TempDir dir;
  write_file(dir.file("x"), small_bfield_file());
  int read_errors = 0;
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    const RunResult result =
        run_with_fault(dir, REC2COL_FAULT_SEAM_PATH, "read", nth, EIO, {}, "1\nxy.bin");
    EXPECT_EQ(result.out.find("Output filename"), std::string::npos);
    if (result.err.rfind("fmt: Input/output error\n", 0) == 0) ++read_errors;
    if (result.err.find("Input/output error") == std::string::npos) break;
  }
  EXPECT_EQ(read_errors, 1);
}

struct DamagedCounts {
  const char* what;
  std::string bytes;
  std::string damage;
};

// Counts whose product with a point's bytes passes 64 bits, and counts of
// no point: damage, for the conversion and for --header alike.
TEST(CommandInput, HeaderCountsThatOverflowOrHoldNoPoint) {
  const std::string data = record(std::string(3072, '\x01'));
  const auto bfield_header = [](std::int32_t nper, std::int32_t npts) {
    return test_support::bfield_header_record(3.3, nper, npts, -1.5);
  };
  const std::string trajectory_header =
      record(le_double(3.3) + le_int32(1 << 29) + le_int32(1 << 30) + le_double(1) + le_double(2));
  const DamagedCounts cases[] = {
      {"2^30 periods of 2^30 points", bfield_header(1 << 30, 1 << 30) + data,
       "data record: 3072 bytes hold 192 points of 16 bytes, the header promises "
       "1152921504606846977"},
      {"a trajectory of 2^29 periods of 2^30 points", trajectory_header + data,
       "data record: 3072 bytes hold 96 points of 32 bytes, the header promises "
       "576460752303423489"},
      {"no period", bfield_header(0, 2) + data,
       "header record: nper 0 and npts 2: each must be 1 or more"},
      {"a negative point count", bfield_header(2, -1) + data,
       "header record: nper 2 and npts -1: each must be 1 or more"},
      // Counts whose product would make 2 points: the library's whole-file reads refuse them too.
      {"both counts -1", bfield_header(-1, -1) + data,
       "header record: nper -1 and npts -1: each must be 1 or more"},
  };
  TempDir dir;
  for (const DamagedCounts& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.bin"), test.bytes);
    const RunResult convert = run_in(dir, REC2COL_PATH, {"in.bin", "out.txt"});
    EXPECT_EQ(convert.err, "rec2col: in.bin: " + test.damage + "\n");
    EXPECT_EQ(convert.exit_code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.txt")));
    const RunResult header = run_in(dir, REC2COL_PATH, {"--header", "in.bin"});
    EXPECT_NE(header.out.find("damage: " + test.damage + "\n"), std::string::npos);
    EXPECT_EQ(header.err, "rec2col: in.bin: damaged: " + test.damage + "\n");
    EXPECT_EQ(header.exit_code, 1);
  }
}

TEST(CommandInput, OptionsRefusedForWhatTheyAre) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"rec2col", {"--header=yes", "in.bin"}, "option '--header' takes no value"},
      {"rec2col", {"--head=1", "in.bin"}, "option '--header' takes no value"},
      {"rec2col", {"--help=all"}, "option '--help' takes no value"},
      {"col2rec", {"--no-z-check=1", "in.txt", "out.bin"}, "option '--no-z-check' takes no value"},
      {"col2rec",
       {"--per=3", "in.txt", "out.bin"},
       "option '--per' is ambiguous; it could be --period, --periods"},
      {"col2rec", {"--bogus", "in.txt", "out.bin"}, "unknown option '--bogus'"},
      // A mistyped name is told the nearest ones.
      {"col2rec",
       {"--perod=3", "in.txt", "out.bin"},
       "unknown option '--perod'; did you mean --period?"},
      {"col2rec",
       {"--z-units=mm", "in.txt", "out.bin"},
       "unknown option '--z-units'; did you mean --z-unit?"},
      {"col2rec",
       {"--periodz=3", "in.txt", "out.bin"},
       "unknown option '--periodz'; did you mean --period or --periods?"},
      {"rec2col", {"--sumary", "in.bin"}, "unknown option '--sumary'; did you mean --summary?"},
      {"rec2col", {"--formt=exact", "in.bin"}, "unknown option '--formt'; did you mean --format?"},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    const char* path = std::strcmp(test.program, "rec2col") == 0 ? REC2COL_PATH : COL2REC_PATH;
    expect_usage_error(run_in(dir, path, test.arguments), test.program,
                       std::string(test.program) + ": " + test.message);
  }
}

// Standard error full or closed: the usage error is still status 2.
TEST(CommandInput, UsageErrorIsStatus2WhateverStandardErrorMeets) {
  TempDir dir;
  for (const char* path : {REC2COL_PATH, COL2REC_PATH}) {
    SCOPED_TRACE(path);
    const RunResult full =
        run_in(dir, "/bin/sh", {"-c", std::string("exec ") + path + " --bogus 2>/dev/full"});
    EXPECT_EQ(full.exit_code, 2);
    EXPECT_EQ(full.out, "");
    RunOptions closed = in_folder(dir.path());
    closed.arguments = {"--bogus"};
    closed.closed_descriptors = {2};
    const RunResult result = test_support::run(path, closed);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
  }
}

// rec2col reads standard input (-) and streams that cannot move back as it
// reads a file: the same columns, the same damage in the same words.
TEST(CommandInput, Rec2colReadsStandardInputAndStreamsAsFiles) {
  const std::string field = small_bfield_file();
  const std::string header = test_support::bfield_header_record(3.3, 1, 2, -1.5);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a whole file", field},
      {"an empty file", ""},
      {"cut inside the data record", field.substr(0, 50)},
      {"bytes after the last record", field + "abc"},
      {"fewer points than promised", header + record(std::string(32, '\x01'))},
      {"a text file", "# z B phi\n0.0 0.5 0.25\n"},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write_file(dir.file("in.bin"), test.bytes);
    for (const bool header_only : {false, true}) {
      const std::vector<std::string> as_file = header_only
                                                   ? std::vector<std::string>{"--header", "in.bin"}
                                                   : std::vector<std::string>{"in.bin"};
      const RunResult file = run_in(dir, REC2COL_PATH, as_file);
      std::vector<std::string> as_stdin = as_file;
      as_stdin.back() = "-";
      const RunResult piped = run_in(dir, REC2COL_PATH, as_stdin, test.bytes);
      std::string expected_out = file.out;
      if (header_only) expected_out.replace(0, 12, "file: standard input");
      std::string expected_err = file.err;
      if (!expected_err.empty()) expected_err.replace(9, 6, "standard input");
      EXPECT_EQ(piped.out, expected_out);
      EXPECT_EQ(piped.err, expected_err);
      EXPECT_EQ(piped.exit_code, file.exit_code);
      // A stream by its name, as a shell's process substitution gives it.
      const RunResult substituted =
          run_in(dir, "/bin/bash",
                 {"-c", std::string("exec ") + REC2COL_PATH + (header_only ? " --header" : "") +
                            " <(cat in.bin)"});
      EXPECT_EQ(substituted.exit_code, file.exit_code);
      if (!header_only) {
        EXPECT_EQ(substituted.out, file.out);
      }
      const std::size_t name_end = substituted.err.find(": ", 9);
      if (!file.err.empty() && name_end != std::string::npos) {
        EXPECT_EQ(substituted.err.substr(name_end), file.err.substr(15));
      }
    }
  }
  // To a file: written whole.
  write_file(dir.file("in.bin"), field);
  const RunResult to_file = run_in(dir, REC2COL_PATH, {"-", "out.txt"}, field);
  EXPECT_EQ(to_file.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("out.txt")), run_in(dir, REC2COL_PATH, {"in.bin"}).out);
}

// A FIFO as INPUT with no writer yet: the run waits for one, as cat does,
// rather than reading it as empty; a signal still ends the wait, leaving the
// output as it was and no part.
TEST(CommandInput, AFifoInputWaitsForItsWriter) {
  const std::string field = small_bfield_file();
  const std::string rows = "0 1 2\n1 1 2\n";
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string written;  // what the writer puts in the FIFO
  };
  const Case cases[] = {
      {REC2COL_PATH, {"pipe", "out"}, field},
      {REC2COL_PATH, {"--summary", "pipe", "out"}, field},
      {COL2REC_PATH, {"-p", "1", "-n", "1", "-k", "1", "pipe", "out"}, rows},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.program + std::string(" ") + test.arguments.front());
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    write_file(dir.file("in"), test.written);
    std::vector<std::string> from_file = test.arguments;
    std::replace(from_file.begin(), from_file.end(), std::string("pipe"), std::string("in"));
    from_file.back() = "expected";
    ASSERT_EQ(run_in(dir, test.program, from_file).exit_code, 0);
    write_file(dir.file("out"), "an older output\n");
    RunOptions options = in_folder(dir.path());
    options.arguments = test.arguments;
    {
      RunningProgram program(test.program, options);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(program.has_ended());
      // Without waiting: a run that has not waited holds no reading end (ENXIO).
      const int writer = open(dir.file("pipe").c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, test.written.data(), test.written.size()),
                static_cast<ssize_t>(test.written.size()));
      close(writer);
      const RunResult result = program.finish();
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(read_file(dir.file("out")), read_file(dir.file("expected")));
    }
    write_file(dir.file("out"), "an older output\n");
    {
      RunningProgram program(test.program, options);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(program.has_ended());
      program.send_signal(SIGTERM);
      const RunResult result = program.finish();
      EXPECT_EQ(result.signal, SIGTERM);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(dir.file("out")), "an older output\n");
      EXPECT_EQ(names_in(dir.path()),
                (std::set<std::string>{".", "..", "pipe", "in", "expected", "out"}));
    }
  }
  // A wait that fails is a failed read of INPUT.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const RunResult failed = run_with_fault(dir, COL2REC_FAULT_SEAM_PATH, "read", 1, EIO,
                                          {"-p", "1", "-n", "1", "-k", "1", "pipe", "out"});
  EXPECT_EQ(failed.err, "col2rec: pipe: Input/output error\n");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_FALSE(file_exists(dir.file("out")));
}

}  // namespace
