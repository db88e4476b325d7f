// col2rec's dialogue: a text b-field file (rows z, B(z), phi(z) after
// optional comment lines) becomes a b-field record file; period and point
// counts are asked.
#include "col2rec.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "bfield_points.h"
#include "console_lines.h"
#include "dialogue.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace col2rec {

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

using converter::kInputUnit;
using converter::kOutputUnit;
using fieldio::IoStatus;
using fieldio::kEndFatal;
using fieldio::kEndReturned;
using fieldio::kErrorsFatal;
using fieldio::kErrorsReturned;
using fieldio::kSuccess;

constexpr int kCommentLineLength = 100;

// Questions 3 to 5: asks for one number; false when the answer is rejected.
// An ended console input is the fatal report, never a question without end.
template <typename Number>
bool answered(const fieldio::Layout& question, Number* value) {
  converter::write_console_lines(question);
  IoStatus status = fieldio::begin_list_read(fieldio::kConsoleInput, kErrorsReturned, kEndFatal);
  if (status == kSuccess) status = fieldio::get_list_item(value);
  if (status == kSuccess) status = fieldio::end_list_read();
  return status == kSuccess;
}

// Passes over the comment lines and steps back to the first other line;
// false when the file ends before such a line was read.
bool skipped_comment_lines() {
  char line[kCommentLineLength];
  std::memset(line, ' ', sizeof line);
  line[0] = '#';  // so that the first line is always read
  while (is_comment_line(std::string_view(line, sizeof line))) {
    if (fieldio::read_line_field(kInputUnit, line, kCommentLineLength, kErrorsReturned,
                                 kEndReturned) != kSuccess)
      return false;
  }
  (void)fieldio::backspace_unit(kInputUnit, kErrorsFatal);
  return true;
}

// Reads `count` rows, each one list read of z, ampl and phserr; the arrays
// grow with them, so a short file costs little. False when a row cannot be
// read as three numbers.
bool read_rows(std::int64_t count, BFieldPoints& points) {
  constexpr int kRowItems = 3;
  double row[kRowItems] = {0.0, 0.0, 0.0};  // z is read and dropped
  for (std::int64_t i = 0; i < count; ++i) {
    row[1] = 0.0;  // a value the row leaves unassigned stays zero
    row[2] = 0.0;
    if (fieldio::read_list_reals(kInputUnit, row, kRowItems, kErrorsReturned, kEndReturned) !=
        kSuccess)
      return false;
    points.ampl.push_back(row[1]);
    points.phserr.push_back(row[2]);
  }
  return true;
}

}  // namespace

void run_col2rec() {
  converter::write_console_lines(kBannerLines);
  converter::ask_until_open(converter::kInputNameQuestion, kColumnsInput);
  converter::ask_until_open(kOutputNameQuestion, kRecordOutput);

  fieldio::FieldHeaderCounts answers;
  while (!answered(kPeriodQuestion, &answers.period)) converter::write_retry_message();
  while (!answered(kPeriodCountQuestion, &answers.nper)) converter::write_retry_message();
  while (!answered(kPointsPerPeriodQuestion, &answers.npts) ||
         !usable_point_count(answers.nper, answers.npts)) {
    converter::write_retry_message();
  }
  const std::int64_t point_count = fieldio::field_point_count(answers.nper, answers.npts);

  converter::write_console_lines(converter::kWorkingLines);
  BFieldPoints points;
  const bool converted = skipped_comment_lines() && read_rows(point_count, points);
  if (converted) {
    write_bfield_file(kOutputUnit, answers, points);
  } else {
    write_wrong_format(static_cast<std::int32_t>(point_count), answers.period / answers.npts);
  }
  (void)fieldio::close_unit(kInputUnit, kErrorsFatal);
  (void)fieldio::close_unit(kOutputUnit, kErrorsFatal);
  if (converted) converter::write_done_line();
  fieldio::stop_run();
}

}  // namespace col2rec
