// rec2col's command-line mode: every point of a record file, whose kind and
// framing are checked first, becomes a text file of columns (or standard
// output); --header tells what the file holds, --summary its figures,
// --poles its poles.
#include "command.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "command_line.h"
#include "field_formats.h"
#include "field_kinds.h"
#include "fieldio/field_files.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "format_writers.h"
#include "record_framing.h"
#include "summary.h"

namespace rec2col {
namespace {

using converter::fail;
using converter::shortest_text;
using converter::write_line;
using fieldio::kConsoleOutput;

// --type's words: auto, then each kind's, in the table's order.
constexpr std::array<const char*, 1 + std::size(kFieldKinds)> type_words() {
  std::array<const char*, 1 + std::size(kFieldKinds)> words{"auto"};
  for (std::size_t i = 0; i < std::size(kFieldKinds); ++i)
    words[i + 1] = kFieldKinds[i].option_word;
  return words;
}
constexpr std::array kTypeWords = type_words();
// --format's words, in the order of ColumnFormat.
constexpr const char* kFormatWords[] = {"columns", "exact"};

// What the getopt_long loop sees of an option without a letter.
enum LongOnly : int {
  kFormat = converter::kFirstLongOnly,
  kHeader,
  kSummary,
  kPoles,
  kJson,
  kThreads,
  kTo
};

// rec2col's options, in the order of the help: the help, getopt_long's
// tables and the completion are made from them; --type's help names the
// kinds from their rows. To add an option: a row here (its letter, or a new
// LongOnly id above), a field of Options and a case in read_options; then
// `build/tests/option_docs completion rec2col > completions/rec2col`, and
// its entry on the manual page (man/rec2col.1, its heading as
// `build/tests/option_docs headings rec2col` prints it) and in the README's
// table. The test OptionTables checks the completion, the page's
// headings and the README's table against this table.
std::span<const converter::OptionRow> option_rows() {
  static const std::string type_help = [] {
    std::vector<std::string> words(kTypeWords.begin(), kTypeWords.end());
    words.front() += " (the default: the header record tells)";
    return listed(words, " or ");
  }();
  // clang-format off
  static const converter::OptionRow rows[] = {
      {'t', "type", "TYPE", kTypeWords, type_help.c_str()},
      {kFormat, "format", "FORMAT", kFormatWords,
       "columns (the default: fields of 15 characters, 5 decimals)\n"
       "or exact (each value as the shortest text that reads back\n"
       "to the same number, always with an exponent letter)"},
      {kHeader, "header", nullptr, {}, "tell what the file holds and convert nothing"},
      {kSummary, "summary", nullptr, {}, "write the file's figures instead of the columns, one\n"
                                         "'name = value' a line: peak field, field integrals,\n"
                                         "rms optical phase error, ..."},
      {kPoles, "poles", nullptr, {}, "write one row per pole instead of the columns: its\n"
                                     "number, z, the field there (a trajectory: x), its\n"
                                     "optical phase error and 1 for an interior pole"},
      {kJson, "json", nullptr, {}, "with --summary: the figures as one JSON object;\n"
                                   "with --poles: the poles as an array of objects"},
      {kThreads, "threads", "N", {}, "with --summary or --poles: the threads a b-field\n"
                                     "file's figures are worked out on (a whole number\n"
                                     "> 0; default: the cores the process may run on);\n"
                                     "the output is the same for every N"},
      {kTo, "to", "FORMAT", converter::kWrittenFormatNames,
       "write the file in a field tool's text format: csv, srw\n"
       "or sdds (a b-field file: its field on the axis, the\n"
       "total column; a trajectory file: its columns, csv only)"},
      converter::kHelpRow,
      converter::kVersionRow,
  };
  // clang-format on
  return rows;
}

}  // namespace

const converter::CommandText& command_text() {
  static const std::string usage = [] {
    std::vector<std::string> kinds;
    for (const FieldKindRow& row : kFieldKinds) kinds.push_back(row.display_word);
    return "Usage: rec2col [OPTION]... INPUT [OUTPUT]\n"
           "Convert a " +
           listed(kinds, " or ") +
           " record file into a text file of columns.\n"
           "Without arguments, rec2col asks its questions on the console instead.\n"
           "\n";
  }();
  static const converter::CommandText text{
      "rec2col", usage, option_rows(), 25,
      "\n"
      "INPUT may be - for standard input, or any other stream (a pipe, a FIFO).\n"
      "Every point of the file is converted. OUTPUT omitted or - is standard output;\n"
      "a file OUTPUT is written in full, or left as it was.\n"
      "Exit status: 0 when converted, 1 when the file is missing, damaged, of the\n"
      "wrong type or cannot be written, 2 for a wrong command line.\n"};
  return text;
}

namespace {

struct Options {
  std::optional<FieldKind> kind;  // none: auto
  ColumnFormat format = ColumnFormat::kColumns;
  bool header_only = false;
  bool format_given = false;
  bool summary = false;
  bool poles = false;
  bool json = false;
  std::int32_t threads = 0;                       // --threads; 0: the cores the process may run on
  const converter::FieldFormatRow* to = nullptr;  // --to; nullptr: the columns
  const char* input = nullptr;                    // "-": standard input
  const char* shown_input = nullptr;              // the input's name in messages
  const char* output = nullptr;                   // nullptr: standard output
};

// "option '--type' needs auto, bfield or trajectory, not 'x'".
[[noreturn]] void bad_word(const char* option_name, std::span<const char* const> words,
                           const char* name) {
  converter::usage_error(command_text(), std::string("option '") + option_name + "' needs " +
                                             listed({words.begin(), words.end()}, " or ") +
                                             ", not '" + name + "'");
}

std::optional<FieldKind> kind_named(const char* name) {
  if (std::strcmp(name, "auto") == 0) return std::nullopt;
  for (const FieldKindRow& row : kFieldKinds) {
    if (std::strcmp(name, row.option_word) == 0) return row.kind;
  }
  bad_word("--type", kTypeWords, name);
}

ColumnFormat format_named(const char* name) {
  for (std::size_t i = 0; i < std::size(kFormatWords); ++i) {
    if (std::strcmp(name, kFormatWords[i]) == 0) return static_cast<ColumnFormat>(i);
  }
  bad_word("--format", kFormatWords, name);
}

const converter::FieldFormatRow* written_format_named(const char* name) {
  const converter::FieldFormatRow* row = converter::find_field_format(name, true);
  if (row == nullptr) bad_word("--to", converter::kWrittenFormatNames, name);
  return row;
}

Options read_options(int argc, char** argv) {
  Options options;
  opterr = 0;  // the messages are the program's own
  const converter::GetoptTables tables = converter::getopt_tables(option_rows());
  for (;;) {
    const int given = converter::next_option(tables, argc, argv);
    if (given == -1) break;
    switch (given) {
      case 't': options.kind = kind_named(optarg); break;
      case kFormat:
        options.format = format_named(optarg);
        options.format_given = true;
        break;
      case kHeader: options.header_only = true; break;
      case kSummary: options.summary = true; break;
      case kPoles: options.poles = true; break;
      case kJson: options.json = true; break;
      case kThreads:
        if (!converter::read_positive_count(optarg, &options.threads))
          converter::bad_option_value(command_text(), "--threads", optarg, "a whole number > 0");
        break;
      case kTo: options.to = written_format_named(optarg); break;
      default: converter::end_on_common_option(command_text(), given, argv);
    }
  }
  const int operands = argc - optind;
  if (operands < 1) converter::usage_error(command_text(), "INPUT is needed");
  if (operands > 2) converter::usage_error(command_text(), "INPUT and OUTPUT are all it takes");
  if (options.header_only && operands > 1)
    converter::usage_error(command_text(), "--header converts nothing: no OUTPUT");
  if (options.summary && options.header_only)
    converter::usage_error(command_text(), "--summary and --header: choose one");
  if (options.summary && options.format_given)
    converter::usage_error(command_text(), "--summary writes figures, not columns: no --format");
  if (options.to != nullptr && options.header_only)
    converter::usage_error(command_text(), "--header converts nothing: no --to");
  if (options.to != nullptr && options.summary)
    converter::usage_error(command_text(), "--summary and --to: choose one");
  if (options.to != nullptr && options.format_given)
    converter::usage_error(command_text(), "--to writes its own format: no --format");
  if (options.poles && options.header_only)
    converter::usage_error(command_text(), "--poles and --header: choose one");
  if (options.poles && options.summary)
    converter::usage_error(command_text(), "--poles and --summary: choose one");
  if (options.poles && options.format_given)
    converter::usage_error(command_text(), "--poles writes poles, not columns: no --format");
  if (options.poles && options.to != nullptr)
    converter::usage_error(command_text(), "--poles and --to: choose one");
  if (options.json && !options.summary && !options.poles)
    converter::usage_error(command_text(), "--json needs --summary or --poles");
  if (options.threads > 0 && !options.summary && !options.poles)
    converter::usage_error(command_text(), "--threads needs --summary or --poles");
  options.input = argv[optind];
  options.shown_input =
      std::strcmp(options.input, "-") == 0 ? fieldio::kStandardInputName : options.input;
  if (operands == 2 && std::strcmp(argv[optind + 1], "-") != 0) options.output = argv[optind + 1];
  return options;
}

const char* kind_word(std::optional<FieldKind> kind) {
  return kind.has_value() ? field_kind_row(*kind).display_word : "unknown";
}

std::string frame_line(const char* record, const fieldio::RecordFrame& frame) {
  if (fieldio::is_complete(frame))
    return std::string(record) + ": " + std::to_string(frame.leading) + " bytes, complete";
  return std::string(record) + ": damaged (see below)";
}

// What the file holds, on standard output; a damaged file ends with status 1.
[[noreturn]] void show_header(const Options& options, const RecordFileInspection& inspection) {
  write_line(kConsoleOutput, std::string("file: ") + options.shown_input);
  write_line(kConsoleOutput, std::string("kind: ") + kind_word(inspection.kind));
  if (inspection.counts_read) {
    write_line(kConsoleOutput, "period: " + shortest_text(inspection.counts.period) + " cm");
    write_line(kConsoleOutput, "nper: " + std::to_string(inspection.counts.nper));
    write_line(kConsoleOutput, "npts: " + std::to_string(inspection.counts.npts));
  }
  // A whole file's header holds every item: a read that fails is a failure.
  if (inspection.damage.empty() && inspection.kind.has_value()) {
    const FieldKindRow& row = field_kind_row(*inspection.kind);
    double values[kMostHeaderValues];
    const fieldio::IoStatus status = row.read_header_values(kRecordInput.unit, values);
    if (status != fieldio::kSuccess) converter::fail_with_status(options.shown_input, status);
    for (std::size_t i = 0; i < row.header_values.size(); ++i) {
      const HeaderValue& value = row.header_values[i];
      write_line(kConsoleOutput,
                 std::string(value.label) + ": " + shortest_text(values[i]) + value.after);
    }
  }
  if (inspection.counts_read)
    write_line(kConsoleOutput, "points: " + std::to_string(inspection.point_count));
  if (inspection.header.leading_bytes > 0)
    write_line(kConsoleOutput, frame_line("header record", inspection.header));
  if (inspection.has_data_record)
    write_line(kConsoleOutput, frame_line("data record", inspection.data));
  for (const std::string& damage : inspection.damage)
    write_line(kConsoleOutput, "damage: " + damage);
  if (!inspection.damage.empty())
    fail(options.shown_input, "damaged: " + inspection.damage.front());
  fieldio::stop_run();
}

// The points a conversion holds at a time: its memory is that of a block,
// whatever the file's size.
constexpr std::int64_t kPointsPerBlock = 64 * 1024;

// The threads of --summary's and --poles's walks.
std::int32_t walk_threads(const Options& options) {
  return options.threads > 0 ? options.threads : fieldio::usable_cores();
}

// --summary reads the points a block at a time, as often as the figures walk
// them: its memory is that of a block, whatever the file's size.
void summarize(const Options& options, const RecordFileInspection& inspection) {
  const FieldKindRow& row = field_kind_row(*inspection.kind);
  std::vector<fieldphysics::Figure> figures = {
      {.name = "kind", .type = fieldphysics::FigureType::kWord, .word = row.display_word}};
  const fieldphysics::FiguresStatus status = row.figures(
      kRecordInput.unit, inspection.point_count, kPointsPerBlock, walk_threads(options), figures);
  converter::close_or_fail(kRecordInput.unit, options.shown_input);
  switch (status) {
    case fieldphysics::FiguresStatus::kDone: break;
    case fieldphysics::FiguresStatus::kUnequalColumns:  // the blocks are read for their count
    case fieldphysics::FiguresStatus::kOutOfMemory:
      converter::fail_with_status(options.shown_input, fieldio::kOutOfFreeSpace);
  }
  const int unit = options.output != nullptr ? kColumnsOutput.unit : kConsoleOutput;
  if (options.output != nullptr) converter::open_output(kColumnsOutput, options.output);
  write_summary(unit, figures, options.json ? SummaryForm::kJson : SummaryForm::kLines);
  if (options.output != nullptr) converter::finish_output(kColumnsOutput, options.output);
}

// --poles likewise: the memory of a block, whatever the file's size, each
// pole's row written as its walk finds it (OUTPUT opened first).
void write_pole_rows(const Options& options, const RecordFileInspection& inspection) {
  const FieldKindRow& row = field_kind_row(*inspection.kind);
  const int unit = options.output != nullptr ? kColumnsOutput.unit : kConsoleOutput;
  if (options.output != nullptr) converter::open_output(kColumnsOutput, options.output);
  PoleWriter writer{unit, row.pole_value_name,
                    options.json ? SummaryForm::kJson : SummaryForm::kLines};
  begin_poles(writer);
  const fieldphysics::PolesStatus status =
      row.poles(kRecordInput.unit, inspection.point_count, kPointsPerBlock, walk_threads(options),
                {&writer, pole_row});
  converter::close_or_fail(kRecordInput.unit, options.shown_input);
  switch (status) {
    case fieldphysics::PolesStatus::kDone: break;
    case fieldphysics::PolesStatus::kUnequalColumns:  // the blocks are read for their count
    case fieldphysics::PolesStatus::kOutOfMemory:
      converter::fail_with_status(options.shown_input, fieldio::kOutOfFreeSpace);
  }
  end_poles(writer);
  if (options.output != nullptr) converter::finish_output(kColumnsOutput, options.output);
}

// --to: the file in a field tool's format, a block at a time as the columns
// are. A format that holds a field only is refused for a trajectory before
// OUTPUT is touched.
void export_file(const Options& options, const RecordFileInspection& inspection) {
  const FieldKindRow& row = field_kind_row(*inspection.kind);
  const FormatWriter& writer = format_writer(options.to->format);
  if (!writer.writes_trajectory && row.kind == FieldKind::kTrajectory) {
    converter::usage_error(command_text(), std::string("--to=") + options.to->name +
                                               " writes a field, and " + options.shown_input +
                                               " is a " + row.display_word +
                                               " file: --to=csv writes its columns");
  }
  double values[kMostHeaderValues] = {};
  const fieldio::IoStatus status = row.read_header_values(kRecordInput.unit, values);
  if (status != fieldio::kSuccess) converter::fail_with_status(options.shown_input, status);
  const ExportHeading heading{row.kind, inspection.counts,
                              std::span<const double>(values, row.header_values.size()),
                              inspection.point_count, options.shown_input};
  const int unit = options.output != nullptr ? kColumnsOutput.unit : kConsoleOutput;
  if (options.output != nullptr) converter::open_output(kColumnsOutput, options.output);
  writer.write_heading(unit, heading);
  FieldColumns block;
  for (std::int64_t first = 0; first < inspection.point_count; first += kPointsPerBlock) {
    const std::int64_t count = std::min(kPointsPerBlock, inspection.point_count - first);
    row.read_block(kRecordInput.unit, first, count, block);
    writer.write_rows(unit, heading, block, first, count);
  }
  converter::close_or_fail(kRecordInput.unit, options.shown_input);
  if (options.output != nullptr) converter::finish_output(kColumnsOutput, options.output);
}

// The file is whole, so its kind is known; the rows of a block are written
// before the next block is read.
void convert(const Options& options, const RecordFileInspection& inspection) {
  if (options.summary) {
    summarize(options, inspection);
    return;
  }
  if (options.poles) {
    write_pole_rows(options, inspection);
    return;
  }
  if (options.to != nullptr) {
    export_file(options, inspection);
    return;
  }
  const FieldKindRow& row = field_kind_row(*inspection.kind);
  const int unit = options.output != nullptr ? kColumnsOutput.unit : kConsoleOutput;
  if (options.output != nullptr) converter::open_output(kColumnsOutput, options.output);
  write_text_heading(unit, row.kind, inspection.counts);
  fieldio::FieldHeaderCounts counts;  // the inspection's, read to pass the header record
  (void)fieldio::read_field_header_counts(kRecordInput.unit, counts, fieldio::kErrorsFatal,
                                          fieldio::kEndFatal);
  FieldColumns block;
  for (std::int64_t first = 0; first < inspection.point_count; first += kPointsPerBlock) {
    const std::int64_t count = std::min(kPointsPerBlock, inspection.point_count - first);
    row.read_block(kRecordInput.unit, first, count, block);
    row.write_rows(unit, inspection.counts, block, first, count, options.format);
  }
  converter::close_or_fail(kRecordInput.unit, options.shown_input);
  if (options.output != nullptr) converter::finish_output(kColumnsOutput, options.output);
}

// Connects the input as a record file that can move back and knows its
// size: standard input and any stream that is not a file (a pipe, a FIFO)
// are read to their end into a copy first, so that the checks and their
// words are the same as for a file of those bytes.
void open_input(const Options& options) {
  fieldio::IoStatus status = fieldio::kSuccess;
  if (options.input == options.shown_input) {
    converter::open_or_fail(kRecordInput, options.input);
    status = fieldio::copy_unit_stream(kRecordInput.unit, kLongestRecordFile + 1,
                                       fieldio::kErrorsReturned);
  } else {
    status = fieldio::open_standard_input_copy(kRecordInput.unit, fieldio::kStandardInputName,
                                               kLongestRecordFile + 1, fieldio::kErrorsReturned);
  }
  if (status != fieldio::kSuccess) converter::fail_with_status(options.shown_input, status);
}

}  // namespace

void run_rec2col_command(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const bool input_is_named = options.input == options.shown_input;
  if (options.output != nullptr) {
    converter::refuse_same_file(input_is_named ? options.input : nullptr, options.output);
  } else {
    converter::check_standard_output(input_is_named ? options.input : nullptr);
  }
  open_input(options);
  const RecordFileInspection inspection = inspect_record_file(kRecordInput.unit, options.kind);
  if (inspection.failure != fieldio::kSuccess)
    converter::fail_with_status(options.shown_input, inspection.failure);
  if (options.header_only) show_header(options, inspection);
  if (!inspection.damage.empty()) fail(options.shown_input, inspection.damage.front());
  convert(options, inspection);
  fieldio::stop_run();
}

}  // namespace rec2col
