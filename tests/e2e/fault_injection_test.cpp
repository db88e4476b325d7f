// Output that the system refuses, end to end: each conversion is run with a
// file-size limit at every byte offset of its output (a sample of them for
// the larger file), and with its output file or its console on /dev/full.
// A run either ends with exit status 0 and the complete, correct file, or it
// ends abnormally with a report that names the error. A run that exits 0
// with a short or wrong file is the fault these tests look for.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using test_support::bfield_rows;
using test_support::kBFieldComments;
using test_support::kTrajectoryComment;
using test_support::trajectory_rows;

// 17 points (period 3.3, 2 periods of 8 points) whose values are exact in
// binary and in decimal text.
std::vector<BFieldPoint> exact_points(int count) {
  std::vector<BFieldPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({((i * 3) % 11 - 5) / 8.0, (i % 5 - 2) / 16.0});
  return points;
}

std::string text_bfield_file(const std::vector<BFieldPoint>& points) {
  std::string text = "# fault injection\n";
  for (std::size_t i = 0; i < points.size(); ++i) {
    char row[80];
    std::snprintf(row, sizeof row, "%.4f %.4f %.4f\n", static_cast<double>(i) * 0.4125,
                  points[i].ampl, points[i].phserr);
    text += row;
  }
  return text;
}

std::vector<TrajectoryPoint> trajectory_points(int count) {
  std::vector<TrajectoryPoint> points;
  for (int i = 1; i <= count; ++i)
    points.push_back({1.0 * i, -0.5 * i, 0.0625 * i, 1.0 + i / 1024.0});
  return points;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// One conversion under test: its answers, the file it writes, what that file
// must hold.
struct Conversion {
  const char* program;
  std::string answers;
  std::string output_name;
  std::string expected;
};

// The one rule for every run: exit 0 with the whole file, or an abnormal end
// with a report of `error` that names the output unit.
void expect_whole_file_or_report(const RunResult& result, const Conversion& conversion,
                                 const std::string& written, int error) {
  if (result.exit_code == 0) {
    EXPECT_EQ(written, conversion.expected) << "exit status 0 with a short or wrong file";
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_EQ(result.signal, SIGABRT) << "exit status " << result.exit_code;
  const std::string line = first_line(result.err);
  const std::string reason = std::string(": ") + std::strerror(error);
  EXPECT_TRUE(line.size() > reason.size() &&
              line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
      << result.err;
  EXPECT_NE(result.err.find("apparent state: unit 60 named " + conversion.output_name + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find(test_support::kDone), std::string::npos)
      << "Done. after a failed write";
}

// Runs the conversion with the output file limited to `limit` bytes; the
// file exists beforehand with `old_content`.
void run_with_limit(const Conversion& conversion, const TempDir& dir, long long limit,
                    const std::string& old_content) {
  SCOPED_TRACE("file size limit " + std::to_string(limit));
  const std::string output = dir.file(conversion.output_name);
  std::remove(output.c_str());
  if (!old_content.empty()) write_file(output, old_content);
  RunOptions options;
  options.input = conversion.answers;
  options.working_directory = dir.path();
  options.file_size_limit = limit;
  const RunResult result = test_support::run(conversion.program, options);
  expect_whole_file_or_report(result, conversion, read_file(output), EFBIG);
  // A limit below the file's size leaves no way to write it whole.
  EXPECT_EQ(result.exit_code == 0, limit >= static_cast<long long>(conversion.expected.size()));
}

// Every offset from 0 to the file's size, then some beyond.
void run_at_every_offset(const Conversion& conversion, const TempDir& dir,
                         const std::string& old_content = "") {
  const auto size = static_cast<long long>(conversion.expected.size());
  for (long long limit = 0; limit <= size + 2; ++limit) {
    run_with_limit(conversion, dir, limit, old_content);
    if (testing::Test::HasFailure()) return;  // one failing offset tells the story
  }
}

Conversion col2rec_conversion(const TempDir& dir) {
  const std::vector<BFieldPoint> points = exact_points(17);
  write_file(dir.file("field.txt"), text_bfield_file(points));
  return {COL2REC_PATH, "field.txt\nfield.bin\n3.3\n2\n8\n", "field.bin",
          bfield_file(3.3, 2, 8, points)};
}

Conversion rec2col_bfield_conversion(const TempDir& dir) {
  const std::vector<BFieldPoint> points = exact_points(17);
  write_file(dir.file("field.bin"), bfield_file(3.3, 2, 8, points));
  return {
      REC2COL_PATH, "1\nfield.bin\ncolumns.txt\n", "columns.txt",
      kBFieldComments + " # period=  3.29999995  nper= 2  npts= 8\n" + bfield_rows(3.3, 8, points)};
}

TEST(FaultInjection, UnderAFileSizeLimitAtEveryOffset) {
  struct Case {
    Conversion (*conversion_in)(const TempDir&);
    std::size_t file_size;
  };
  for (const Case& c : {Case{col2rec_conversion, 312}, Case{rec2col_bfield_conversion, 1198}}) {
    TempDir dir;
    const Conversion conversion = c.conversion_in(dir);
    SCOPED_TRACE(conversion.program);
    ASSERT_EQ(conversion.expected.size(), c.file_size);
    run_at_every_offset(conversion, dir);
  }
}

// An existing, longer output file: writes over it fail at the limit all the
// same, and the cut at close must not pass for success.
TEST(FaultInjection, Col2recOverALongerFileAtEveryOffset) {
  TempDir dir;
  const Conversion conversion = col2rec_conversion(dir);
  run_at_every_offset(conversion, dir, std::string(500, 'x'));
}

// Over a longer file all output waits in the stream's buffer until the
// close, whose write-out fails: the report names that failure, not the cut
// that could not follow it. Every third offset.
TEST(FaultInjection, Rec2colOverALongerFile) {
  TempDir dir;
  const Conversion conversion = rec2col_bfield_conversion(dir);
  const std::string old_content(3000, 'x');
  const auto size = static_cast<long long>(conversion.expected.size());
  for (long long limit = 0; limit <= size + 2; limit += (limit + 3 < size ? 3 : 1)) {
    run_with_limit(conversion, dir, limit, old_content);
    if (HasFailure()) return;
  }
}

// About 5 KB: more than the stream's buffer, so part of the file is written
// out before the end. Every offset near the buffer's size and the file's
// end, every 37th elsewhere; a new file, then over a longer one.
TEST(FaultInjection, Rec2colTrajectoryUnderASampleOfLimits) {
  TempDir dir;
  const std::vector<TrajectoryPoint> points = trajectory_points(61);
  write_file(dir.file("orbit.bin"), test_support::trajectory_file(3.3, 3, 20, 1.5, 2.5, points));
  const std::string header_line = " # period=  3.29999995  nper= 3  npts= 20\n";
  const Conversion conversion = {
      REC2COL_PATH, "2\norbit.bin\ncolumns.txt\n", "columns.txt",
      kTrajectoryComment + header_line + trajectory_rows(3.3, 20, points)};
  const auto size = static_cast<long long>(conversion.expected.size());
  ASSERT_GT(size, 4096 + 100);
  std::vector<long long> limits;
  for (long long limit = 0; limit <= size + 2; ++limit) {
    const bool near_buffer = limit >= 4096 - 8 && limit <= 4096 + 8;
    const bool near_end = limit >= size - 90;
    if (near_buffer || near_end || limit % 37 == 0) limits.push_back(limit);
  }
  for (const std::string& old_content :
       {std::string(), std::string(static_cast<std::size_t>(size) + 500, 'x')}) {
    for (long long limit : limits) {
      run_with_limit(conversion, dir, limit, old_content);
      if (HasFailure()) return;
    }
  }
}

// /dev/full takes no byte. As col2rec's output it is a character device, which
// a record file cannot be; as rec2col's output the first write-out fails.
TEST(FaultInjection, OutputFileOnDevFull) {
  TempDir dir;
  const Conversion col2rec = col2rec_conversion(dir);
  RunOptions options;
  options.working_directory = dir.path();
  options.input = "field.txt\n/dev/full\n3.3\n2\n8\n";
  RunResult result = test_support::run(COL2REC_PATH, options);
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.err,
            "sue: unformatted io not allowed\napparent state: unit 60 named /dev/full\n"
            "last format: list io\nlately reading sequential unformatted external IO\n");

  write_file(dir.file("field.bin"), col2rec.expected);
  options.input = "1\nfield.bin\n/dev/full\n";
  result = test_support::run(REC2COL_PATH, options);
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(first_line(result.err), std::string("close: ") + std::strerror(ENOSPC));
  EXPECT_NE(result.err.find("apparent state: unit 60 named /dev/full\n"), std::string::npos);
  EXPECT_EQ(result.out.find(test_support::kDone), std::string::npos);
}

// A console that takes nothing: the conversion is done and its file closed
// whole, and the run then ends with the report of the lost console output
// instead of exit status 0.
TEST(FaultInjection, ConsoleOnDevFull) {
  TempDir dir;
  const Conversion conversions[] = {col2rec_conversion(dir), rec2col_bfield_conversion(dir)};
  for (const Conversion& conversion : conversions) {
    SCOPED_TRACE(conversion.program);
    RunOptions options;
    options.working_directory = dir.path();
    options.input = conversion.answers;
    options.output_path = "/dev/full";
    const RunResult result = test_support::run(conversion.program, options);
    EXPECT_EQ(result.signal, SIGABRT);
    const std::string reason = std::string(": ") + std::strerror(ENOSPC);
    const std::string line = first_line(result.err);
    EXPECT_TRUE(line.size() > reason.size() &&
                line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
        << result.err;
    EXPECT_EQ(read_file(dir.file(conversion.output_name)), conversion.expected);
  }
}

}  // namespace
