// col2rec's command-line mode: the rows of a text b-field file, checked line
// by line, or a measured field B(z) fitted at the points, become a b-field
// record file written whole or not at all.
#include "command.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bfield_points.h"
#include "command_line.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "fieldphysics/measured_fit.h"
#include "fit_words.h"
#include "format_readers.h"
#include "row_reader.h"

namespace col2rec {
namespace {

using converter::fail;
using converter::rounded_text;
using fieldphysics::FieldFit;
using fieldphysics::FieldGrid;
using fieldphysics::FitFailure;
using fieldphysics::MeasuredField;

// A row's z may lie this share of a step away from where the step puts it.
constexpr double kDefaultZTolerance = 0.01;
constexpr int kMeasuredValuesPerRow = 2;

// The unit names of a table of units, for the words of an option.
template <std::size_t N>
constexpr std::array<const char*, N> unit_names(const ColumnUnit (&units)[N]) {
  std::array<const char*, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = units[i].name;
  return names;
}
constexpr std::array kLengthUnitNames = unit_names(kLengthUnits);
constexpr std::array kFieldUnitNames = unit_names(kFieldUnits);

// What the getopt_long loop sees of an option without a letter.
enum LongOnly : int {
  kNoZCheck = converter::kFirstLongOnly,
  kZTolerance,
  kSkip,
  kColumns,
  kZUnit,
  kBUnit,
  kMeasured,
  kZStart,
  kReport,
  kFrom,
  kComponent,
  kDecimalComma,
  kThreads,
};

// col2rec's options, in the order of the help: the help, getopt_long's
// tables and the completion are made from them. To add an option: a row
// here (its letter, or a new LongOnly id above), a field of Options and a
// case in read_options; then `build/tests/option_docs completion col2rec >
// completions/col2rec`, and its entry on the manual page (man/col2rec.1,
// its heading as `build/tests/option_docs headings col2rec` prints it) and
// in the README's table. The test OptionTables checks the completion, the
// page's headings and the README's table against this table.
// clang-format off
constexpr converter::OptionRow kOptionRows[] = {
    {'p', "period", "CM", {}, "the magnet period in cm (a number > 0)"},
    {'n', "periods", "N", {}, "the number of periods (a whole number > 0)"},
    {'k', "points-per-period", "N", {}, "the number of points per period (a whole number > 0)"},
    {kSkip, "skip", "N", {}, "pass over the first N lines, whatever they hold;\n"
                             "the last of them may name the columns and units"},
    {kColumns, "columns", "LIST", {}, "the columns of z, B(z), phi(z) (default 1,2,3),\n"
                                      "or with --measured of z, B (default 1,2; with\n"
                                      "--from=csv z,total): their numbers, or their\n"
                                      "names in the last line passed over (without\n"
                                      "case, units in brackets ignored); with\n"
                                      "--from=sdds the names of z and B (default z,By)"},
    {kZUnit, "z-unit", nullptr, kLengthUnitNames, "the unit of the z column (default: the\n"
                                                  "header's unit, or cm)"},
    {kBUnit, "b-unit", nullptr, kFieldUnitNames, "the unit of the field column (default: the\n"
                                                 "header's unit, or T); also tesla, gauss,\n"
                                                 "kilogauss; units in any case"},
    {kDecimalComma, "decimal-comma", nullptr, {}, "numbers have a decimal comma (12,5); then\n"
                                                  "only blanks, tabs and semicolons separate them"},
    {kZTolerance, "z-tolerance", "F", {}, "how far z may lie from its step, as a share\n"
                                          "of the step (default 0.01)"},
    {kNoZCheck, "no-z-check", nullptr, {}, "do not check that z steps by period / points per period"},
    {kMeasured, "measured", nullptr, {}, "INPUT is a scan of z and the field B(z) on the\n"
                                         "axis: ampl and phserr of its fundamental are\n"
                                         "fitted at the points, single poles kept, odd\n"
                                         "harmonics and a background left out"},
    {kZStart, "z-start", "Z", {}, "with --measured: the first point's z, in the\n"
                                  "z unit (default: on the field's own phase)"},
    {kThreads, "threads", "N", {}, "with --measured: the threads the fit runs on\n"
                                   "(a whole number > 0; default: the cores the\n"
                                   "process may run on); the output is the same\n"
                                   "for every N"},
    {kReport, "report", nullptr, {}, "on standard error: the units taken from the\n"
                                     "header; with --measured also the readings\n"
                                     "averaged, the grid, the fit's residual and\n"
                                     "the 3rd and 5th harmonics"},
    {kFrom, "from", "FORMAT", converter::kReadFormatNames,
     "with --measured: INPUT is a field tool's file, csv,\n"
     "srw, sdds or fieldmap, in the units it names;\n"
     "csv: its first line names the columns and their\n"
     "units (--skip=N: its Nth line), rows as without\n"
     "--from"},
    {kComponent, "component", nullptr, converter::kFieldComponents,
     "with --from=srw or fieldmap: the field read (default By)"},
    converter::kHelpRow,
    converter::kVersionRow,
};
// clang-format on

constexpr converter::CommandText kText{
    "col2rec",
    "Usage: col2rec [OPTION]... INPUT OUTPUT\n"
    "Convert a text b-field file (rows z, B(z), phi(z)) into a b-field record file.\n"
    "Without arguments, col2rec asks its questions on the console instead.\n"
    "\n",
    kOptionRows, 31,
    "\n"
    "INPUT may be - for standard input. Lines with a # in their first five\n"
    "characters and blank lines are passed over; every other line is one row of\n"
    "numbers separated by blanks, tabs, one comma or one semicolon, each may be\n"
    "in double quotes. Without --measured the file holds exactly\n"
    "periods * points-per-period + 1 rows; with it, any number of rows with z\n"
    "strictly increasing or decreasing (readings repeated at one z are averaged),\n"
    "at least 8 in every period. The record file is always in cm and tesla.\n"
    "OUTPUT is written in full, or left as it was.\n"
    "Exit status: 0 when converted, 1 when a file is missing, does not fit or\n"
    "cannot be written, 2 for a wrong command line.\n"};

struct Options {
  fieldio::FieldHeaderCounts counts;
  RowLayout layout;
  bool z_check = true;
  double z_tolerance = kDefaultZTolerance;
  bool z_tolerance_given = false;
  bool measured = false;
  bool z_start_given = false;
  double z_start = 0.0;      // in the z unit
  std::int32_t threads = 0;  // --threads; 0: the cores the process may run on
  bool report = false;
  const converter::FieldFormatRow* from = nullptr;  // --from; nullptr: rows of numbers
  FormatChoice format_choice;
  const char* input = nullptr;
  const char* output = nullptr;
};

[[noreturn]] void bad_value(const char* option_name, const char* value, const char* wanted) {
  converter::bad_option_value(kText, option_name, value, wanted);
}

const ColumnUnit* unit_named(std::span<const ColumnUnit> units, const char* option_name,
                             const char* value) {
  const ColumnUnit* unit = find_unit(units, value);
  if (unit == nullptr) bad_value(option_name, value, ("one of " + unit_words(units)).c_str());
  return unit;
}

// LIST: as many different columns as a row holds, separated by commas: each
// a number, or a name that the header gives a number (a name starts with no
// digit or sign).
bool read_columns(const char* list, RowLayout& layout) {
  const std::string_view text(list);
  std::size_t at = 0;
  for (int slot = 0; slot < layout.value_count; ++slot) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    if (end == at) return false;
    const std::string_view item = text.substr(at, end - at);
    if (std::strchr("0123456789+-", item.front()) == nullptr) {
      layout.column_names[slot] = item;
      layout.columns[slot] = 0;  // found in the header
    } else {
      const std::string number(item);
      if (!converter::read_positive_count(number.c_str(), &layout.columns[slot])) return false;
    }
    for (int earlier = 0; earlier < slot; ++earlier) {
      if (layout.columns[slot] != 0 && layout.columns[earlier] == layout.columns[slot]) {
        return false;
      }
    }
    at = end + 1;
    if (end == text.size()) return slot + 1 == layout.value_count;
  }
  return false;  // more numbers than a row holds
}

// --columns=NAMES of --from: two names separated by a comma.
bool read_column_names(const char* list, FormatChoice& choice) {
  const std::string_view text(list);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma + 1 == text.size() ||
      text.find(',', comma + 1) != std::string_view::npos)
    return false;
  choice.z_name = text.substr(0, comma);
  choice.field_name = text.substr(comma + 1);
  return true;
}

int component_named(const char* name) {
  std::string names;
  for (int component = 0; component < static_cast<int>(std::size(converter::kFieldComponents));
       ++component) {
    if (std::strcmp(name, converter::kFieldComponents[component]) == 0) return component;
    names += (names.empty() ? "" : ", ") + std::string(converter::kFieldComponents[component]);
  }
  bad_value("--component", name, ("one of " + names).c_str());
}

// --from=csv is read by the rows' reader, as the measured mode's rows with
// the first line passed over naming the columns: these by default.
constexpr const char* kCsvColumns = "z,total";
constexpr std::int32_t kCsvHeaderLines = 1;

// Whether the file is read as rows (the rows' reader), not by a format's
// reader line by line.
bool reads_rows(const Options& options) {
  return options.from == nullptr || options.from->format == kRowsFormat;
}

// What --from takes and refuses beside it. csv's rows take the options
// rows take; its --columns is read as theirs.
void check_from_options(Options& options, const char* columns, const char* component) {
  using converter::FieldFormat;
  const char* name = options.from->name;
  const std::string from = std::string("--from=") + name;
  if (!options.measured) converter::usage_error(kText, "--from needs --measured");
  const FieldFormat format = options.from->format;
  const bool by_name = format == kRowsFormat || format == FieldFormat::kSdds;
  if (component != nullptr && by_name)
    converter::usage_error(kText,
                           from + " picks its columns by name: --columns=NAMES, not --component");
  if (reads_rows(options)) return;
  if (options.layout.z_unit_given || options.layout.field_unit_given)
    converter::usage_error(kText, from + " takes the units from the file: no --z-unit, --b-unit");
  if (options.layout.decimal_comma)
    converter::usage_error(kText, from + " reads its format's numbers: no --decimal-comma");
  if (options.layout.skipped_lines > 0)
    converter::usage_error(kText, from + " reads the format's own head: no --skip");
  options.format_choice.format = format;
  if (component != nullptr) options.format_choice.component = component_named(component);
  if (columns != nullptr) {
    if (!by_name)
      converter::usage_error(kText, from + " holds Bx, By and Bz: --component, not --columns");
    if (!read_column_names(columns, options.format_choice))
      bad_value("--columns", columns, "the names of z and the field separated by a comma");
  }
}

Options read_options(int argc, char** argv) {
  Options options;
  const char* component = nullptr;
  bool period_given = false;
  bool nper_given = false;
  bool npts_given = false;
  const char* columns = nullptr;
  bool skip_given = false;
  opterr = 0;  // the messages are the program's own
  const converter::GetoptTables tables = converter::getopt_tables(kOptionRows);
  for (;;) {
    const int given = converter::next_option(tables, argc, argv);
    if (given == -1) break;
    switch (given) {
      case 'p':
        if (!converter::read_positive_real(optarg, &options.counts.period)) {
          bad_value("--period", optarg, "a finite number > 0");
        }
        period_given = true;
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
      case kSkip:
        if (!converter::read_count(optarg, &options.layout.skipped_lines)) {
          bad_value("--skip", optarg, "a whole number >= 0");
        }
        skip_given = true;
        break;
      case kColumns: columns = optarg; break;
      case kZUnit:
        options.layout.z_unit = unit_named(kLengthUnits, "--z-unit", optarg);
        options.layout.z_unit_given = true;
        break;
      case kBUnit:
        options.layout.field_unit = unit_named(kFieldUnits, "--b-unit", optarg);
        options.layout.field_unit_given = true;
        break;
      case kDecimalComma: options.layout.decimal_comma = true; break;
      case kZTolerance:
        if (!converter::read_positive_real(optarg, &options.z_tolerance)) {
          bad_value("--z-tolerance", optarg, "a finite number > 0");
        }
        options.z_tolerance_given = true;
        break;
      case kNoZCheck: options.z_check = false; break;
      case kMeasured: options.measured = true; break;
      case kZStart:
        if (!converter::read_finite_real(optarg, &options.z_start)) {
          bad_value("--z-start", optarg, "a finite number");
        }
        options.z_start_given = true;
        break;
      case kThreads:
        if (!converter::read_positive_count(optarg, &options.threads)) {
          bad_value("--threads", optarg, "a whole number > 0");
        }
        break;
      case kReport: options.report = true; break;
      case kFrom:
        options.from = converter::find_field_format(optarg, false);
        if (options.from == nullptr)
          bad_value("--from", optarg, converter::field_format_names(false).c_str());
        break;
      case kComponent: component = optarg; break;
      default: converter::end_on_common_option(kText, given, argv);
    }
  }
  if (!period_given) converter::usage_error(kText, "the period is missing (-p, --period=CM)");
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
  if (options.measured) {
    options.layout.value_count = kMeasuredValuesPerRow;
    options.layout.row_words = "z, B(z)";
    if (options.z_tolerance_given) {
      converter::usage_error(kText,
                             "--z-tolerance has no use with --measured, whose z is not checked");
    }
  } else {
    if (options.z_start_given) converter::usage_error(kText, "--z-start needs --measured");
    if (options.threads > 0) converter::usage_error(kText, "--threads needs --measured");
  }
  if (options.from != nullptr) {
    check_from_options(options, columns, component);
  } else if (component != nullptr) {
    converter::usage_error(kText, "--component needs --from=srw or --from=fieldmap");
  }
  if (options.from != nullptr && reads_rows(options)) {
    if (columns == nullptr) columns = kCsvColumns;
    if (!skip_given) options.layout.skipped_lines = kCsvHeaderLines;
  }
  if (reads_rows(options) && columns != nullptr) {
    if (!read_columns(columns, options.layout)) {
      bad_value("--columns", columns,
                options.measured
                    ? "2 different columns (z, B), numbers or names, separated by a comma"
                    : "3 different columns (z, B, phi), numbers or names, separated by commas");
    }
    options.layout.columns_given = true;
    const std::string_view* const names = options.layout.column_names;
    if (options.layout.skipped_lines == 0 &&
        std::any_of(names, names + options.layout.value_count,
                    [](std::string_view name) { return !name.empty(); })) {
      converter::usage_error(
          kText, "names in --columns need --skip=N to pass over the line that holds them");
    }
  }
  if (argc - optind != 2)
    converter::usage_error(kText, "INPUT and OUTPUT are needed, and nothing more");
  options.input = argv[optind];
  options.output = argv[optind + 1];
  return options;
}

// The grid's step in the file's z unit.
double step_in_file_unit(const Options& options) {
  return in_file_unit(options.counts.period / options.counts.npts, *options.layout.z_unit);
}

// A z for a message, in the file's z unit (fit_words.h).
std::string z_text(double z, const Options& options) {
  return col2rec::z_text(z, step_in_file_unit(options));
}

std::string z_with_unit(double z, const Options& options) {
  return z_text(z, options) + " " + options.layout.z_unit->name;
}

// Row i (from 0) stands at z(1) + i * step, the step period / npts in the
// file's z unit.
void check_z(const Row& row, double first_z, std::int64_t index, double step,
             const Options& options, std::int64_t line_number) {
  const double expected = first_z + static_cast<double>(index) * step;
  if (std::fabs(row.file_z - expected) <= options.z_tolerance * step) return;
  fail(options.input, line_place(line_number) + ": z is " + z_with_unit(row.file_z, options) +
                          ", not " + z_with_unit(expected, options) + " = z(1) + " +
                          std::to_string(index) + " * period / points-per-period within " +
                          rounded_text(options.z_tolerance) +
                          " of a step: is the period or the number of points per period wrong?"
                          " (--z-tolerance=F widens the check, --no-z-check turns it off)");
}

// Where the normal mode's points go: gathered for a write after the last
// row, written as they come, or (an output that cannot be opened, reported
// after the rows' own faults) only checked.
struct PointSink {
  BFieldPoints* gathered = nullptr;
  BFieldWriter* writer = nullptr;
  double* smallest = nullptr;  // a first pass: only the smallest field
};

// The normal mode: one row per point, periods * points-per-period + 1 of them.
void read_points(RowSource& source, const Options& options, PointSink sink) {
  begin_rows(source);  // the header may give the z unit
  const std::int64_t count = fieldio::field_point_count(options.counts.nper, options.counts.npts);
  const double step = step_in_file_unit(options);
  double first_z = 0.0;
  while (next_row_line(source)) {
    const std::int64_t index = source.rows;
    if (index == count) {
      fail(options.input, line_place(source.line_number) + ": a row beyond the " +
                              std::to_string(count) +
                              " that periods * points-per-period + 1 gives");
    }
    const Row row = read_row(source);
    if (index == 0) first_z = row.file_z;
    if (options.z_check) check_z(row, first_z, index, step, options, source.line_number);
    if (sink.gathered != nullptr) {
      sink.gathered->ampl.push_back(row.values[1]);
      sink.gathered->phserr.push_back(row.values[2]);
    } else if (sink.writer != nullptr) {
      add_bfield_point(*sink.writer, row.values[1], row.values[2]);
    } else if (sink.smallest != nullptr) {
      *sink.smallest = fieldio::smaller_ampl(*sink.smallest, row.values[1]);
    }
  }
  if (source.rows < count) {
    fail(options.input, std::to_string(source.rows) +
                            " rows, where periods * points-per-period + 1 gives " +
                            std::to_string(count));
  }
}

// Standard output as the output: never a terminal, which binary records
// would garble.
void check_standard_output(const char* input, bool from_console) {
  const char* name = fieldio::console_unit_name(fieldio::kConsoleOutput);
  converter::check_standard_output(from_console ? nullptr : input);
  if (fieldio::unit_is_terminal(fieldio::kConsoleOutput)) {
    fail(name, "is a terminal, and a record file is binary: redirect it to a file or a pipe");
  }
}

void open_standard_output(fieldio::RecordPassage passage) {
  const fieldio::IoStatus status =
      fieldio::open_standard_output(kRecordOutput.unit, kRecordOutput.form, passage);
  if (status != fieldio::kSuccess)
    converter::fail_with_status(fieldio::console_unit_name(fieldio::kConsoleOutput), status);
}

// How the measured mode's readings became samples.
struct ScanRows {
  std::int64_t rows = 0;        // the readings
  std::int64_t repeated_z = 0;  // the z read in more than one reading
  std::size_t samples = 0;
};

// The measured mode's samples, gathered one reading at a time: z in cm
// strictly increasing or decreasing, the field in tesla. Readings after
// each other at the same z (as the file has it, to the last bit) are
// averaged into one sample.
struct ScanGathering {
  MeasuredField scan;
  ScanRows counts;
  double previous_file_z = 0.0;
  bool decreasing = false;
  double field_sum = 0.0;  // of the readings at the last z
  std::int64_t readings = 0;
};

// A reading on line `line_number`, its z also as the file has it, in `z_unit`.
void add_reading(ScanGathering& gathering, double z, double field, double file_z,
                 const ColumnUnit& z_unit, std::int64_t line_number, const Options& options) {
  MeasuredField& scan = gathering.scan;
  ++gathering.counts.rows;
  if (!scan.z.empty() && file_z == gathering.previous_file_z) {
    if (gathering.readings == 1) ++gathering.counts.repeated_z;
    gathering.field_sum += field;
    ++gathering.readings;
    scan.field.back() = gathering.field_sum / static_cast<double>(gathering.readings);
    return;
  }
  if (!scan.z.empty()) {
    const double last = scan.z.back();
    const bool steps_down = z < last;
    if (scan.z.size() == 1) gathering.decreasing = steps_down;
    if (z == last || steps_down != gathering.decreasing) {
      fail(options.input, line_place(line_number) + ": z is " + rounded_text(file_z) + " " +
                              z_unit.name + " after " + rounded_text(gathering.previous_file_z) +
                              " " + z_unit.name + ": a scan's z must " +
                              (gathering.decreasing ? "decrease" : "increase") +
                              " from row to row");
    }
  }
  scan.z.push_back(z);
  scan.field.push_back(field);
  gathering.previous_file_z = file_z;
  gathering.field_sum = field;
  gathering.readings = 1;
}

// The scan with z increasing (a decreasing one turned round).
MeasuredField gathered_scan(ScanGathering& gathering, const Options& options, ScanRows& counts) {
  MeasuredField& scan = gathering.scan;
  if (scan.z.empty()) fail(options.input, "no rows: a scan holds z and B(z) in each row");
  if (gathering.decreasing) {
    std::reverse(scan.z.begin(), scan.z.end());
    std::reverse(scan.field.begin(), scan.field.end());
  }
  counts = gathering.counts;
  counts.samples = scan.z.size();
  return std::move(scan);
}

// The rows of the measured mode (and of --from=csv) as samples.
MeasuredField read_scan(RowSource& source, const Options& options, ScanRows& counts) {
  begin_rows(source);
  ScanGathering gathering;
  while (next_row_line(source)) {
    const Row row = read_row(source);
    add_reading(gathering, row.values[0], row.values[1], row.file_z, *options.layout.z_unit,
                source.line_number, options);
  }
  return gathered_scan(gathering, options, counts);
}

// --from=srw, sdds or fieldmap: the file read line by line by its format's
// reader; a line that does not follow the format ends the run with its
// number and what was expected there.
MeasuredField read_format_scan(int unit, Options& options, ScanRows& counts) {
  FormatReading reading;
  reading.choice = options.format_choice;
  fieldio::TextLine line;
  std::int64_t line_number = 0;
  std::string fault;
  for (;;) {
    const fieldio::IoStatus status = fieldio::read_whole_line(
        unit, line, kLongestLine, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kEndOfFile) break;
    if (status != fieldio::kSuccess) converter::fail_with_status(options.input, status);
    ++line_number;
    if (line.length > kLongestLine)
      fail(options.input, line_place(line_number) + " is longer than " + kLongestLineText);
    if (!read_format_line(reading, line_number, std::string_view(line.bytes, line.length), fault))
      fail(options.input, line_place(line_number) + ": " + fault);
  }
  if (!end_format(reading, fault)) fail(options.input, line_place(line_number + 1) + ": " + fault);
  // The grid's and the messages' z unit is the file's.
  options.layout.z_unit = reading.samples.z_unit;
  ScanGathering gathering;
  const FormatSamples& samples = reading.samples;
  for (std::size_t i = 0; i < samples.z.size(); ++i) {
    add_reading(gathering, samples.z[i], samples.field[i], samples.file_z[i], *samples.z_unit,
                samples.lines[i], options);
  }
  return gathered_scan(gathering, options, counts);
}

// The grid of the measured mode's fit, z_start in cm.
FieldGrid fit_grid(const Options& options) {
  FieldGrid grid;
  grid.period = options.counts.period;
  grid.nper = options.counts.nper;
  grid.npts = options.counts.npts;
  grid.z_start_given = options.z_start_given;
  grid.z_start = in_record_unit(options.z_start, *options.layout.z_unit);
  grid.threads = options.threads > 0 ? options.threads : fieldio::usable_cores();
  return grid;
}

// A z range in cm, in the file's unit: "0 to 33 cm".
std::string z_range(double from, double to, const Options& options) {
  return z_range_text(from, to, fit_grid(options), *options.layout.z_unit);
}

// The measured mode: ampl and phserr fitted at the grid's points.
BFieldPoints fit_points(RowSource& source, Options& options, FieldFit& fit, ScanRows& counts) {
  const MeasuredField scan = reads_rows(options) ? read_scan(source, options, counts)
                                                 : read_format_scan(source.unit, options, counts);
  const FieldGrid grid = fit_grid(options);
  // The fit's threads are born with the write signals blocked: those belong to this thread.
  fieldio::hold_signals_for_workers(true);
  const FitFailure failure = fieldphysics::fit_measured_field(scan.z, scan.field, grid, fit);
  fieldio::hold_signals_for_workers(false);
  std::string words;
  if (fit_failure_words(fit, grid, *options.layout.z_unit, words)) fail(options.input, words);
  if (failure != FitFailure::kNone)  // the samples' tables could not be held
    converter::fail_with_status(options.input, fieldio::kOutOfFreeSpace);
  BFieldPoints points;
  points.ampl = std::move(fit.ampl);
  points.phserr = std::move(fit.phserr);
  return points;
}

// --report in either mode: the units the header gave.
void add_header_units(std::vector<std::string>& lines, const RowSource& source) {
  const std::string units = header_units_text(source);
  if (!units.empty())
    lines.push_back("units from the header, " + line_place(source.header_line) + ": " + units);
}

// A harmonic's share of the fundamental, or why there is none.
std::string harmonic_share_text(double share) {
  return std::isnan(share) ? std::string("not resolved") : rounded_text(share, 3);
}

// --report with --measured: the readings averaged, the grid, how well the
// fitted field follows the samples, and the harmonics.
void add_fit_lines(std::vector<std::string>& lines, const Options& options, const ScanRows& counts,
                   const FieldFit& fit, std::size_t point_count) {
  if (counts.repeated_z > 0) {
    lines.push_back("repeated readings at " + std::to_string(counts.repeated_z) +
                    " z averaged: " + std::to_string(counts.rows) + " rows, " +
                    std::to_string(counts.samples) + " samples");
  }
  const double grid_length = options.counts.period * options.counts.nper;
  const double share = fit.field_rms > 0.0 ? fit.residual_rms / fit.field_rms : 0.0;
  lines.push_back(std::to_string(point_count) +
                  " points from z = " + z_range(fit.z_start, fit.z_start + grid_length, options) +
                  "; rms residual of the fit " + rounded_text(fit.residual_rms, 3) + " T, " +
                  rounded_text(share, 3) + " of the rms field " + rounded_text(fit.field_rms, 3) +
                  " T; 3rd harmonic " + harmonic_share_text(fit.harmonic_share[0]) + ", 5th " +
                  harmonic_share_text(fit.harmonic_share[1]) + " of the fundamental");
}

// --report's lines on standard error, "col2rec: INPUT: line" each, told
// before the output is put in place: a report that cannot be written fails
// the run with the output as it was.
void write_report(const Options& options, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  fieldio::IoStatus status = fieldio::kSuccess;
  for (const std::string& line : lines) {
    if (status == fieldio::kSuccess) {
      status = converter::try_write_line(
          fieldio::kErrorUnit, std::string(kText.program) + ": " + options.input + ": " + line);
    }
  }
  // Standard error's close (it stays open: the unit only lets it go) tells whether the lines
  // reached it; nothing is written to the unit after the report.
  const fieldio::IoStatus told =
      status != fieldio::kSuccess
          ? status
          : fieldio::close_unit(fieldio::kErrorUnit, fieldio::kErrorsReturned);
  if (told != fieldio::kSuccess)
    converter::fail_with_status(fieldio::console_unit_name(fieldio::kErrorUnit), told);
}

// --report in the normal mode: its one line, the header's units.
void report_header_units(const Options& options, const RowSource& source) {
  if (!options.report) return;
  std::vector<std::string> lines;
  add_header_units(lines, source);
  write_report(options, lines);
}

// The normal mode into an output that can move back (a new file, or the
// temporary file that records for a pipe go through): the points go out as
// the rows come, in memory that does not grow with them. An output that
// could not be opened (`opened`) is reported after the rows, as when it is
// opened once they are read.
void convert_as_rows_come(RowSource& source, const Options& options, fieldio::IoStatus opened,
                          const char* output, bool from_console) {
  BFieldWriter writer;
  PointSink sink;
  if (opened == fieldio::kSuccess) {
    begin_bfield_writer(writer, kRecordOutput.unit, options.counts);
    sink.writer = &writer;
  }
  read_points(source, options, sink);
  if (!from_console) converter::close_or_fail(kColumnsInput.unit, options.input);
  if (opened != fieldio::kSuccess) converter::fail_with_status(output, opened);
  end_bfield_writer(writer);
  report_header_units(options, source);
  converter::finish_output(kRecordOutput, output);
}

// The normal mode into an output that cannot move back (a pipe, a FIFO, a
// device), INPUT a file that can be read twice: the first pass checks every
// row and finds the smallest field, so that the second writes both records
// as it reads the rows, their lengths and bmin known first: no copy, and
// memory that does not grow with the rows. Whatever the rows can fail on
// fails in the first pass, before the output is opened. A file that changes
// between the passes fails in the second, with part of the records written.
void convert_in_two_passes(RowSource& first, const Options& options, const char* output,
                           bool to_console) {
  double bmin = fieldio::kNoSmallestAmpl;
  PointSink smallest;
  smallest.smallest = &bmin;
  read_points(first, options, smallest);
  report_header_units(options, first);
  const fieldio::IoStatus rewound =
      fieldio::rewind_unit(kColumnsInput.unit, fieldio::kErrorsReturned);
  if (rewound != fieldio::kSuccess) converter::fail_with_status(options.input, rewound);
  if (to_console) {
    open_standard_output(fieldio::RecordPassage::kDirect);
  } else {
    converter::open_output(kRecordOutput, output, fieldio::RecordPassage::kDirect);
  }
  RowSource second;
  second.unit = first.unit;
  second.input = first.input;
  second.layout = first.layout;
  BFieldWriter writer;
  begin_bfield_stream_writer(writer, kRecordOutput.unit, options.counts, bmin);
  PointSink sink;
  sink.writer = &writer;
  read_points(second, options, sink);
  converter::close_or_fail(kColumnsInput.unit, options.input);
  end_bfield_writer(writer);
  if (writer.bmin != bmin) {
    fail(options.input, "changed while it was read: its smallest field is not the one it held");
  }
  converter::finish_output(
      kRecordOutput, to_console ? fieldio::console_unit_name(fieldio::kConsoleOutput) : output);
}

}  // namespace

const converter::CommandText& command_text() { return kText; }

// Where the records go and how: each output that cannot move back gets them
// streamed where it can (the measured mode's points are all in memory after
// the fit; the normal mode reads a file INPUT twice), through a temporary
// file where it cannot (rows from a stream).
void run_col2rec_command(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const bool from_console = std::strcmp(options.input, "-") == 0;
  const bool to_console = std::strcmp(options.output, "-") == 0;
  if (!to_console)
    converter::refuse_same_file(from_console ? nullptr : options.input, options.output);
  if (to_console) check_standard_output(options.input, from_console);
  int input_unit = fieldio::kConsoleInput;
  if (!from_console) {
    converter::open_or_fail(kColumnsInput, options.input);
    input_unit = kColumnsInput.unit;
  }
  Options named = options;
  if (from_console) named.input = fieldio::kStandardInputName;
  RowSource source;
  source.unit = input_unit;
  source.input = named.input;
  source.layout = &named.layout;
  const bool replaced = !to_console && fieldio::output_is_replaced(options.output);
  if (!named.measured && replaced) {
    const fieldio::IoStatus opened =
        fieldio::open_replacement(kRecordOutput.unit, options.output, kRecordOutput.form);
    convert_as_rows_come(source, named, opened, options.output, from_console);
    fieldio::stop_run();
  }
  if (!named.measured && !from_console && fieldio::unit_is_file(input_unit, options.input)) {
    convert_in_two_passes(source, named, options.output, to_console);
    fieldio::stop_run();
  }
  if (!named.measured && to_console) {
    open_standard_output(fieldio::RecordPassage::kThroughCopy);
    convert_as_rows_come(source, named, fieldio::kSuccess,
                         fieldio::console_unit_name(fieldio::kConsoleOutput), from_console);
    fieldio::stop_run();
  }
  if (to_console) open_standard_output(fieldio::RecordPassage::kDirect);
  FieldFit fit;
  ScanRows counts;
  BFieldPoints points;
  if (named.measured) {
    points = fit_points(source, named, fit, counts);
  } else {
    read_points(source, named, PointSink{&points, nullptr, nullptr});
  }
  if (!from_console) converter::close_or_fail(kColumnsInput.unit, options.input);
  // Told before the records: a report that cannot be written fails the run with the output
  // as it was, a streamed one given nothing.
  if (named.report) {
    std::vector<std::string> lines;
    add_header_units(lines, source);
    if (named.measured) add_fit_lines(lines, named, counts, fit, points.ampl.size());
    write_report(named, lines);
  }
  // Every point is at hand: the records stream to an output that cannot move back.
  if (!to_console)
    converter::open_output(kRecordOutput, options.output, fieldio::RecordPassage::kDirect);
  write_bfield_file(kRecordOutput.unit, options.counts, points);
  converter::finish_output(kRecordOutput, to_console
                                              ? fieldio::console_unit_name(fieldio::kConsoleOutput)
                                              : options.output);
  fieldio::stop_run();
}

}  // namespace col2rec
