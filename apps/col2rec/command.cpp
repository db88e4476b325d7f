// col2rec's command-line mode: the rows of a text b-field file, checked line
// by line, become a b-field record file written whole or not at all.
#include "command.h"

#include <getopt.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bfield_points.h"
#include "command_line.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace {

using converter::fail;
using converter::shortest_text;

// A row's z may lie this share of a step away from where the step puts it.
constexpr double kZTolerance = 0.01;
constexpr int kValuesPerRow = 3;

constexpr converter::CommandText kText{
    "col2rec",
    "Usage: col2rec [OPTION]... INPUT OUTPUT\n"
    "Convert a text b-field file (rows z, B(z), phi(z)) into a b-field record file.\n"
    "Without arguments, col2rec asks its questions on the console instead.\n"
    "\n"
    "  -p, --period=CM              the magnet period in cm (a number > 0)\n"
    "  -n, --periods=N              the number of periods (a whole number > 0)\n"
    "  -k, --points-per-period=N    the number of points per period (a whole number > 0)\n"
    "      --no-z-check             do not check that z steps by period / points per period\n"
    "  -h, --help                   show this help and exit\n"
    "  -V, --version                show the version and exit\n"
    "\n"
    "INPUT may be - for standard input. Lines with a # in their first five\n"
    "characters and blank lines are passed over; every other line is one row of\n"
    "three numbers, and the file holds exactly periods * points-per-period + 1 rows.\n"
    "OUTPUT is written in full, or left as it was.\n"
    "Exit status: 0 when converted, 1 when a file is missing, does not fit or\n"
    "cannot be written, 2 for a wrong command line.\n"};

struct Options {
  fieldio::FieldHeaderCounts counts;
  bool period_given = false;
  bool z_check = true;
  const char* input = nullptr;
  const char* output = nullptr;
};

enum LongOnly : int { kNoZCheck = 256 };

constexpr option kLongOptions[] = {
    {"period", required_argument, nullptr, 'p'},
    {"periods", required_argument, nullptr, 'n'},
    {"points-per-period", required_argument, nullptr, 'k'},
    {"no-z-check", no_argument, nullptr, kNoZCheck},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void bad_value(const char* option_name, const char* value, const char* wanted) {
  converter::usage_error(
      kText, std::string("option '") + option_name + "' needs " + wanted + ", not '" + value + "'");
}

Options read_options(int argc, char** argv) {
  Options options;
  bool nper_given = false;
  bool npts_given = false;
  opterr = 0;  // the messages are the program's own
  for (;;) {
    const int given = getopt_long(argc, argv, ":p:n:k:hV", kLongOptions, nullptr);
    if (given == -1) break;
    switch (given) {
      case 'p':
        if (!converter::read_positive_real(optarg, &options.counts.period)) {
          bad_value("--period", optarg, "a finite number > 0");
        }
        options.period_given = true;
        break;
      case 'n':
        if (!converter::read_positive_count(optarg, &options.counts.nper)) {
          bad_value("--periods", optarg, "a whole number > 0");
        }
        nper_given = true;
        break;
      case 'k':
        if (!converter::read_positive_count(optarg, &options.counts.npts)) {
          bad_value("--points-per-period", optarg, "a whole number > 0");
        }
        npts_given = true;
        break;
      case kNoZCheck: options.z_check = false; break;
      case 'h': converter::show_help(kText);
      case 'V': converter::show_version(kText);
      case ':':
        converter::usage_error(kText,
                               "option '" + converter::option_given(argv) + "' needs a value");
      default: converter::usage_error(kText, converter::refusal_of_option(argv, kLongOptions));
    }
  }
  if (!options.period_given)
    converter::usage_error(kText, "the period is missing (-p, --period=CM)");
  if (!nper_given)
    converter::usage_error(kText, "the number of periods is missing (-n, --periods=N)");
  if (!npts_given) {
    converter::usage_error(
        kText, "the number of points per period is missing (-k, --points-per-period=N)");
  }
  if (!usable_point_count(options.counts.nper, options.counts.npts)) {
    converter::usage_error(kText, "periods * points-per-period + 1 = " +
                                      std::to_string(fieldio::field_point_count(
                                          options.counts.nper, options.counts.npts)) +
                                      " points do not fit one record");
  }
  if (argc - optind != 2)
    converter::usage_error(kText, "INPUT and OUTPUT are needed, and nothing more");
  options.input = argv[optind];
  options.output = argv[optind + 1];
  return options;
}

// Where a fault stands, for its message: "line N".
std::string line_place(std::int64_t line_number) { return "line " + std::to_string(line_number); }

bool is_separator(char c) { return c == ' ' || c == '\t'; }

bool is_blank_line(std::string_view line) {
  for (char c : line) {
    if (!is_separator(c)) return false;
  }
  return true;
}

// The values of a row: separated by blanks or tabs, or by one comma with
// blanks around it. Returns how many were found (at most kValuesPerRow + 1);
// a value that is not a number ends the run.
int read_row_values(std::string_view line, double* values, std::int64_t line_number,
                    const char* input) {
  int count = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_separator(line[at])) ++at;
    if (at == line.size()) break;
    if (line[at] == ',') fail(input, line_place(line_number) + ": an empty value before a comma");
    if (count == kValuesPerRow) return count + 1;
    const std::size_t used = fieldio::read_leading_number(
        line.data() + at, line.size() - at, fieldio::NumberItem::kReal, &values[count]);
    if (used == 0) {
      const std::string_view value = line.substr(at, line.find_first_of(" \t,", at) - at);
      fail(input, line_place(line_number) + ": '" + std::string(value) + "' is not a number");
    }
    ++count;
    at += used;
    while (at < line.size() && is_separator(line[at])) ++at;
    if (at < line.size() && line[at] == ',') ++at;
  }
  return count;
}

// Row i (from 0) stands at z(1) + i * period / npts.
void check_z(double z, double first_z, std::int64_t index, const Options& options,
             std::int64_t line_number) {
  const double step = options.counts.period / options.counts.npts;
  const double expected = first_z + static_cast<double>(index) * step;
  if (std::fabs(z - expected) <= kZTolerance * step) return;
  fail(options.input, line_place(line_number) + ": z is " + shortest_text(z) + " where z(1) + " +
                          std::to_string(index) +
                          " * period / points-per-period = " + shortest_text(expected) +
                          ": is the period or the number of points per period wrong?"
                          " (--no-z-check turns this check off)");
}

BFieldPoints read_rows(int unit, const Options& options) {
  const std::int64_t count = fieldio::field_point_count(options.counts.nper, options.counts.npts);
  BFieldPoints points;
  fieldio::TextLine line;
  std::int64_t line_number = 0;
  double first_z = 0.0;
  for (;;) {
    const fieldio::IoStatus status =
        fieldio::read_whole_line(unit, line, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) break;
    if (status != fieldio::kSuccess) converter::fail_with_status(options.input, status);
    ++line_number;
    const std::string_view text(line.bytes, line.length);
    if (is_comment_line(text) || is_blank_line(text)) continue;
    const auto row = static_cast<std::int64_t>(points.ampl.size());
    if (row == count) {
      fail(options.input, line_place(line_number) + ": a row beyond the " + std::to_string(count) +
                              " that periods * points-per-period + 1 gives");
    }
    double values[kValuesPerRow] = {};
    const int found = read_row_values(text, values, line_number, options.input);
    if (found != kValuesPerRow) {
      fail(options.input, line_place(line_number) + ": " +
                              (found > kValuesPerRow ? "more than 3" : std::to_string(found)) +
                              " values; a row holds 3: z, B(z), phi(z)");
    }
    if (row == 0) first_z = values[0];
    if (options.z_check) check_z(values[0], first_z, row, options, line_number);
    points.ampl.push_back(values[1]);
    points.phserr.push_back(values[2]);
  }
  const auto rows = static_cast<std::int64_t>(points.ampl.size());
  if (rows < count) {
    fail(options.input, std::to_string(rows) +
                            " rows, where periods * points-per-period + 1 gives " +
                            std::to_string(count));
  }
  return points;
}

// Standard output as the output: never a terminal, which binary records
// would garble.
void open_standard_output(const char* input, bool from_console) {
  const char* name = fieldio::console_unit_name(fieldio::kConsoleOutput);
  converter::check_standard_output(from_console ? nullptr : input);
  if (fieldio::unit_is_terminal(fieldio::kConsoleOutput)) {
    fail(name, "is a terminal, and a record file is binary: redirect it to a file or a pipe");
  }
  const fieldio::IoStatus status =
      fieldio::open_standard_output(kRecordFile.unit, kRecordFile.form);
  if (status != fieldio::kSuccess) converter::fail_with_status(name, status);
}

}  // namespace

void run_col2rec_command(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const bool from_console = std::strcmp(options.input, "-") == 0;
  const bool to_console = std::strcmp(options.output, "-") == 0;
  if (!from_console && !to_console) converter::refuse_same_file(options.input, options.output);
  if (to_console) open_standard_output(options.input, from_console);
  int input_unit = fieldio::kConsoleInput;
  if (!from_console) {
    converter::open_or_fail(kTextFile, options.input);
    input_unit = kTextFile.unit;
  }
  Options named = options;
  if (from_console) named.input = "standard input";
  const BFieldPoints points = read_rows(input_unit, named);
  if (!from_console) converter::close_or_fail(kTextFile.unit, options.input);
  if (!to_console) converter::open_output(kRecordFile, options.output);
  write_bfield_file(kRecordFile.unit, options.counts, points);
  converter::finish_output(kRecordFile, to_console
                                            ? fieldio::console_unit_name(fieldio::kConsoleOutput)
                                            : options.output);
  fieldio::stop_run();
}
