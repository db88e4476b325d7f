// rec2col as a whole on a fuzzed record file, read once as a b-field file and
// once as a trajectory file. A run either ends with "Done." and exit status
// 0, its text file holding the comment lines, the header line of the file's
// counts and one row per point used, every number field as the reference
// field builds it; or it ends by abort after a read report on unit 50,
// with the old output file untouched. Nothing else may happen.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rec2col/rec2col.h"
#include "support/columns.h"
#include "support/console_texts.h"
#include "support/exponent_reference.h"
#include "whole_program.h"

namespace {

using test_support::kBFieldComments;
using test_support::kTrajectoryComment;
using test_support::kTwoPi;
using namespace test_support::rec2col_console;
using whole_program::broken;
using whole_program::double_at;
using whole_program::int32_at;
using whole_program::Outcome;
using whole_program::path_of;

constexpr std::int64_t kPointLimit = 5000;
const std::string kOldOutput(200, 'O');
const std::string kBeforeHeader = kBanner + kFileTypeQuestion + kInputQuestion;
const std::string kAfterHeader = kOutputQuestion + test_support::kWorking + test_support::kDone;
const std::string kReadReportEnd =
    "\napparent state: unit 50 named field.rec\nlately reading sequential unformatted external "
    "IO\n";
const char* const kReadReports[] = {"start: end of file", "do_us: off end of record",
                                    "do_us: end of file"};

// The counts of the first record; a run that ends normally has read them.
struct Counts {
  double period;
  std::int32_t nper;
  std::int32_t npts;
  std::int64_t point_count;
  int used;
};

Counts counts_of(std::string_view file) {
  Counts counts;
  counts.period = double_at(file, 4);
  counts.nper = static_cast<std::int32_t>(int32_at(file, 12));
  counts.npts = static_cast<std::int32_t>(int32_at(file, 16));
  counts.point_count = std::int64_t{counts.nper} * counts.npts + 1;
  counts.used =
      static_cast<int>(std::max<std::int64_t>(0, std::min(counts.point_count, kPointLimit)));
  return counts;
}

// The line of a file of more than 5000 points; none for fewer.
std::string too_many_points_line(std::int64_t point_count) {
  if (point_count <= kPointLimit) return "";
  char field[16];
  if (point_count >= 100000) {
    std::snprintf(field, sizeof field, "*****");
  } else {
    std::snprintf(field, sizeof field, "%5d", static_cast<int>(point_count));
  }
  return too_many_points(field);
}

// An exponent field of width 15, 5 digits, scale factor 1, for any value.
void check_field(const std::string& field, double value, const Outcome& outcome) {
  if (field != test_support::e15_5(value)) {
    broken("a number field differs from the reference", outcome);
  }
}

// The header line: the period as a 4-byte real that reads back as itself.
void check_header_line(const std::string& line, const Counts& counts, const Outcome& outcome) {
  const std::string start = " # period=";
  const std::string end =
      "  nper= " + std::to_string(counts.nper) + "  npts= " + std::to_string(counts.npts);
  if (line.size() < start.size() + end.size() || line.compare(0, start.size(), start) != 0 ||
      line.compare(line.size() - end.size(), end.size(), end) != 0) {
    broken("the header line", outcome);
  }
  const std::string period = line.substr(start.size(), line.size() - start.size() - end.size());
  const auto single = static_cast<float>(counts.period);
  if (!std::isfinite(single)) return;
  if (period.size() < 3 || period[0] != ' ' || period[1] != (single < 0 ? '-' : ' ') ||
      period.find('.') == std::string::npos || period.find('+') == 2) {
    broken("the period's list form", outcome);
  }
  if (static_cast<float>(std::strtod(period.c_str(), nullptr)) != single) {
    broken("the period does not read back as itself", outcome);
  }
}

std::vector<std::string> lines_of(const std::string& text, const Outcome& outcome) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) broken("the text file's last line has no line end", outcome);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The rows, from the data record of a file that was read without failure.
void check_text_file(std::string_view file, bool bfield, const std::string& text,
                     const Outcome& outcome) {
  const Counts counts = counts_of(file);
  const std::vector<std::string> lines = lines_of(text, outcome);
  const std::string& comments = bfield ? kBFieldComments : kTrajectoryComment;
  const std::size_t comment_lines = bfield ? 2 : 1;
  if (text.compare(0, comments.size(), comments) != 0) broken("the comment lines", outcome);
  if (lines.size() <= comment_lines) broken("no header line", outcome);
  check_header_line(lines[comment_lines], counts, outcome);
  const std::size_t first_row = comment_lines + 1;
  const std::size_t rows = lines.size() - first_row;
  if (!bfield && counts.used == 0) {
    if (rows != 1 || !lines[first_row].empty()) broken("no point: one empty line", outcome);
    return;
  }
  if (rows != static_cast<std::size_t>(counts.used)) broken("the number of rows", outcome);
  const std::size_t data_at = 8 + int32_at(file, 0) + 4;  // after the header record's markers
  const double step = counts.period / counts.npts;
  const double factor = kTwoPi / counts.period;
  const int columns = bfield ? 2 : 4;
  for (int i = 0; i < counts.used; ++i) {
    const std::string& row = lines[first_row + static_cast<std::size_t>(i)];
    const double z = static_cast<double>(i) * step;
    std::vector<double> values = {z};
    for (int column = 0; column < columns; ++column) {
      const std::size_t value_at = data_at + 8 * static_cast<std::size_t>(columns * i + column);
      values.push_back(double_at(file, value_at));
    }
    if (bfield) values.push_back(std::sin(factor * z + values[2]) * values[1]);
    if (row.size() != (bfield ? 1 + 15 * values.size() : 16 * values.size())) {
      broken("a row's length", outcome);
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::size_t at = bfield ? 1 + 15 * k : 16 * k + 1;
      if (!bfield && row[at - 1] != ' ') broken("the blank before a trajectory field", outcome);
      check_field(row.substr(at, 15), values[k], outcome);
    }
  }
}

void convert(std::string_view file, bool bfield) {
  whole_program::write_whole(path_of("columns.txt"), kOldOutput);
  const std::string answers = std::string(bfield ? "1" : "2") + "\nfield.rec\ncolumns.txt\n";
  const Outcome outcome = whole_program::run(rec2col::run_rec2col, answers);
  const std::string text = whole_program::read_whole(path_of("columns.txt"));
  if (outcome.signal == SIGABRT) {
    const std::size_t line_end = outcome.err.find('\n');
    const std::string first_line = outcome.err.substr(0, line_end);
    bool known = false;
    for (const char* report : kReadReports) known = known || first_line == report;
    if (!known || outcome.err.compare(line_end, std::string::npos, kReadReportEnd) != 0) {
      broken("an unexpected report", outcome);
    }
    if (outcome.out.compare(0, kBeforeHeader.size(), kBeforeHeader) != 0 ||
        outcome.out.find(kOutputQuestion) != std::string::npos) {
      broken("the console of a failed read", outcome);
    }
    if (text != kOldOutput) broken("a failed read touched the output file", outcome);
    return;
  }
  if (outcome.exit_code != 0 || !outcome.err.empty())
    broken("neither a normal end nor a report", outcome);
  const Counts counts = counts_of(file);
  if (outcome.out != kBeforeHeader + too_many_points_line(counts.point_count) + kAfterHeader) {
    broken("the console of a conversion", outcome);
  }
  check_text_file(file, bfield, text, outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  whole_program::write_whole(path_of("field.rec"), data, size);
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  convert(file, true);
  convert(file, false);
  return 0;
}
