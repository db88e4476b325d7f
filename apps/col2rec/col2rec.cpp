// col2rec: a text b-field file (rows z, B(z), phi(z) after optional comment
// lines) becomes a b-field record file; period and point counts are asked.
#include "col2rec.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "console_lines.h"
#include "fieldio/records.h"
#include "fieldio/text_input.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"

namespace {

using fieldio::IoStatus;
using fieldio::kHandled;
using fieldio::kSuccess;
using fieldio::kUnhandled;

constexpr int kTextFileUnit = 50;
constexpr int kRecordFileUnit = 60;
// A name is never cut: the field holds the platform's longest path.
constexpr int kFileNameLength = 4096;
constexpr int kCommentLineLength = 100;
constexpr int kCommentMarkColumns = 5;
constexpr double kNoSmallestField = 1.0e30;
// A point takes 16 bytes of the data record, whose length is a 32-bit integer.
constexpr std::int64_t kMostPoints = std::numeric_limits<std::int32_t>::max() / 16;
constexpr std::int64_t kLeastPointCount = std::numeric_limits<std::int32_t>::min();

struct Answers {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
};

struct Points {
  std::vector<double> b;    // B(z), tesla
  std::vector<double> phi;  // phi(z), radians
};

// Questions 1 and 2: asks for a name and opens it; false when the open fails.
bool opened_named_file(const fieldio::Layout& question, int unit, const char* status,
                       const char* form) {
  char name[kFileNameLength];
  write_console_lines(question);
  // An ended console input is fatal here; the one status that comes back, the
  // end met after a whole line, leaves a complete name.
  fieldio::read_line_field(fieldio::kConsoleInput, name, kFileNameLength, kUnhandled, kUnhandled);
  fieldio::OpenRequest request;
  request.unit = unit;
  request.name_field = name;
  request.name_length = kFileNameLength;
  request.status = status;
  request.form = form;
  request.error_handling = kHandled;
  return fieldio::open_unit(request) == kSuccess;
}

// Questions 3 to 5: asks for one number; false when the answer is rejected.
// An ended console input is the fatal report, never a question without end.
template <typename Number>
bool answered(const fieldio::Layout& question, Number* value) {
  write_console_lines(question);
  IoStatus status = fieldio::begin_list_read(fieldio::kConsoleInput, kHandled, kUnhandled);
  if (status == kSuccess) status = fieldio::get_list_item(value);
  if (status == kSuccess) status = fieldio::end_list_read();
  return status == kSuccess;
}

// The point count must fit a 32-bit integer and its data record.
bool usable_point_count(const Answers& answers) {
  std::int64_t count = fieldio::field_point_count(answers.nper, answers.npts);
  return count >= kLeastPointCount && count <= kMostPoints;
}

bool is_comment_line(const char* line) {
  return std::memchr(line, '#', kCommentMarkColumns) != nullptr;
}

// Passes over the comment lines and steps back to the first other line;
// false when the file ends before such a line was read.
bool skipped_comment_lines() {
  char line[kCommentLineLength];
  std::memset(line, ' ', sizeof line);
  line[0] = '#';  // so that the first line is always read
  while (is_comment_line(line)) {
    if (fieldio::read_line_field(kTextFileUnit, line, kCommentLineLength, kHandled, kHandled) !=
        kSuccess)
      return false;
  }
  fieldio::backspace_unit(kTextFileUnit, kUnhandled);
  return true;
}

IoStatus read_row(double* z, double* b, double* phi) {
  IoStatus status = fieldio::begin_list_read(kTextFileUnit, kHandled, kHandled);
  if (status == kSuccess) status = fieldio::get_list_item(z);
  if (status == kSuccess) status = fieldio::get_list_item(b);
  if (status == kSuccess) status = fieldio::get_list_item(phi);
  if (status == kSuccess) status = fieldio::end_list_read();
  return status;
}

// Reads `count` rows; the arrays grow with them, so a short file costs little.
// False when a row cannot be read as three numbers.
bool read_rows(std::int64_t count, Points& points) {
  double z = 0.0;  // read and dropped
  for (std::int64_t i = 0; i < count; ++i) {
    double b = 0.0;  // a value the row leaves unassigned stays zero
    double phi = 0.0;
    if (read_row(&z, &b, &phi) != kSuccess) return false;
    points.b.push_back(b);
    points.phi.push_back(phi);
  }
  return true;
}

double smallest_field(const std::vector<double>& b) {
  double bmin = kNoSmallestField;
  for (double value : b) {
    if (value < bmin) bmin = value;  // an equal value or a NaN never replaces it
  }
  return bmin;
}

void write_bfield_file(const Answers& answers, const Points& points) {
  fieldio::BFieldHeader header;
  header.period = answers.period;
  header.nper = answers.nper;
  header.npts = answers.npts;
  header.bmin = smallest_field(points.b);
  fieldio::write_bfield_header(kRecordFileUnit, header, kUnhandled);
  fieldio::write_bfield_data(kRecordFileUnit, static_cast<std::int64_t>(points.b.size()),
                             points.b.data(), points.phi.data(), kUnhandled);
}

}  // namespace

void run_col2rec() {
  write_console_lines(kBannerLines);
  while (!opened_named_file(kInputNameQuestion, kTextFileUnit, "old", nullptr))
    fieldio::write_retry_message();
  while (!opened_named_file(kOutputNameQuestion, kRecordFileUnit, "unknown", "unformatted"))
    fieldio::write_retry_message();

  Answers answers;
  while (!answered(kPeriodQuestion, &answers.period)) fieldio::write_retry_message();
  while (!answered(kPeriodCountQuestion, &answers.nper)) fieldio::write_retry_message();
  while (!answered(kPointsPerPeriodQuestion, &answers.npts) || !usable_point_count(answers))
    fieldio::write_retry_message();
  std::int64_t point_count = fieldio::field_point_count(answers.nper, answers.npts);

  write_console_lines(kWorkingLines);
  Points points;
  bool converted = skipped_comment_lines() && read_rows(point_count, points);
  if (converted) {
    write_bfield_file(answers, points);
  } else {
    write_wrong_format(static_cast<std::int32_t>(point_count),
                       answers.period / answers.npts);
  }
  fieldio::close_unit(kTextFileUnit, kUnhandled);
  fieldio::close_unit(kRecordFileUnit, kUnhandled);
  if (converted) fieldio::write_done_line();
  fieldio::stop_run();
}
