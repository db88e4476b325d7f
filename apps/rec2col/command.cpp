// rec2col's command-line mode: every point of a record file, whose kind and
// framing are checked first, becomes a text file of columns (or standard
// output); --header tells what the file holds, --summary its figures.
#include "command.h"

#include <getopt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "command_line.h"
#include "field_kinds.h"
#include "fieldio/field_files.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "record_framing.h"
#include "summary.h"

namespace {

using converter::fail;
using converter::shortest_text;
using converter::write_line;
using fieldio::kConsoleOutput;

// The help; the lines that name the kinds are made from their rows.
std::string help_text() {
  std::vector<std::string> kinds, type_values{"auto (the default: the header record tells)"};
  for (const FieldKindRow& row : kFieldKinds) {
    kinds.push_back(row.display_word);
    type_values.push_back(row.option_word);
  }
  return "Usage: rec2col [OPTION]... INPUT [OUTPUT]\n"
         "Convert a " +
         listed(kinds, " or ") +
         " record file into a text file of columns.\n"
         "Without arguments, rec2col asks its questions on the console instead.\n"
         "\n"
         "  -t, --type=TYPE        " +
         listed(type_values, " or ") +
         "\n"
         "      --format=FORMAT    columns (the default: fields of 15 characters, 5 decimals)\n"
         "                         or exact (each value as the shortest text that reads back\n"
         "                         to the same number, always with an exponent letter)\n"
         "      --header           tell what the file holds and convert nothing\n"
         "      --summary          write the file's figures instead of the columns, one\n"
         "                         'name = value' a line: peak field, field integrals,\n"
         "                         rms optical phase error, ...\n"
         "      --json             with --summary: the figures as one JSON object\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n"
         "INPUT may be - for standard input, or any other stream (a pipe, a FIFO).\n"
         "Every point of the file is converted. OUTPUT omitted or - is standard output;\n"
         "a file OUTPUT is written in full, or left as it was.\n"
         "Exit status: 0 when converted, 1 when the file is missing, damaged, of the\n"
         "wrong type or cannot be written, 2 for a wrong command line.\n";
}

const converter::CommandText& command_text() {
  static const std::string help = help_text();
  static const converter::CommandText text{"rec2col", help.c_str()};
  return text;
}

struct Options {
  std::optional<FieldKind> kind;  // none: auto
  ColumnFormat format = ColumnFormat::kColumns;
  bool header_only = false;
  bool format_given = false;
  bool summary = false;
  bool json = false;
  const char* input = nullptr;        // "-": standard input
  const char* shown_input = nullptr;  // the input's name in messages
  const char* output = nullptr;       // nullptr: standard output
};

enum LongOnly : int { kFormat = 256, kHeader, kSummary, kJson };

constexpr option kLongOptions[] = {
    {"type", required_argument, nullptr, 't'}, {"format", required_argument, nullptr, kFormat},
    {"header", no_argument, nullptr, kHeader}, {"summary", no_argument, nullptr, kSummary},
    {"json", no_argument, nullptr, kJson},     {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
};

std::optional<FieldKind> kind_named(const char* name) {
  std::vector<std::string> words{"auto"};
  if (std::strcmp(name, "auto") == 0) return std::nullopt;
  for (const FieldKindRow& row : kFieldKinds) {
    if (std::strcmp(name, row.option_word) == 0) return row.kind;
    words.push_back(row.option_word);
  }
  converter::usage_error(command_text(),
                         "option '--type' needs " + listed(words, " or ") + ", not '" + name + "'");
}

ColumnFormat format_named(const char* name) {
  if (std::strcmp(name, "columns") == 0) return ColumnFormat::kColumns;
  if (std::strcmp(name, "exact") == 0) return ColumnFormat::kExact;
  converter::usage_error(
      command_text(), std::string("option '--format' needs columns or exact, not '") + name + "'");
}

Options read_options(int argc, char** argv) {
  Options options;
  opterr = 0;  // the messages are the program's own
  for (;;) {
    const int given = getopt_long(argc, argv, ":t:hV", kLongOptions, nullptr);
    if (given == -1) break;
    switch (given) {
      case 't': options.kind = kind_named(optarg); break;
      case kFormat:
        options.format = format_named(optarg);
        options.format_given = true;
        break;
      case kHeader: options.header_only = true; break;
      case kSummary: options.summary = true; break;
      case kJson: options.json = true; break;
      default: converter::end_on_common_option(command_text(), given, argv, kLongOptions);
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
  if (options.json && !options.summary)
    converter::usage_error(command_text(), "--json needs --summary");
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

// --summary's integrals want whole columns: the points are read whole.
void summarize(const Options& options, const RecordFileInspection& inspection) {
  const FieldKindRow& row = field_kind_row(*inspection.kind);
  FieldColumns columns;
  row.read_columns(kRecordInput.unit, inspection.point_count, columns);
  converter::close_or_fail(kRecordInput.unit, options.shown_input);
  std::vector<fieldphysics::Figure> figures = {
      {.name = "kind", .type = fieldphysics::FigureType::kWord, .word = row.display_word}};
  switch (row.figures(columns, figures)) {
    case fieldphysics::FiguresStatus::kDone: break;
    case fieldphysics::FiguresStatus::kUnequalColumns:  // the columns are read for one count
    case fieldphysics::FiguresStatus::kOutOfMemory:
      converter::fail_with_status(options.shown_input, fieldio::kOutOfFreeSpace);
  }
  const int unit = options.output != nullptr ? kColumnsOutput.unit : kConsoleOutput;
  if (options.output != nullptr) converter::open_output(kColumnsOutput, options.output);
  write_summary(unit, figures, options.json ? SummaryForm::kJson : SummaryForm::kLines);
  if (options.output != nullptr) converter::finish_output(kColumnsOutput, options.output);
}

// The file is whole, so its kind is known; the rows of a block are written
// before the next block is read.
void convert(const Options& options, const RecordFileInspection& inspection) {
  if (options.summary) {
    summarize(options, inspection);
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
    if (input_is_named) converter::refuse_same_file(options.input, options.output);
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
