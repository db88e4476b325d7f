// rec2col's dialogue: a b-field or trajectory record file becomes a text
// file of columns. The routine reads as the steps of the dialogue; fieldio
// does the I/O.
#include "rec2col.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "columns.h"
#include "console_lines.h"
#include "dialogue.h"
#include "fieldio/field_files.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

using converter::kInputUnit;
using converter::kOutputUnit;
using fieldio::kEndFatal;
using fieldio::kErrorsFatal;

// The dialogue holds at most this many points of a file.
constexpr std::int64_t kPointLimit = 5000;
constexpr std::int32_t kBFieldFile = 1;
constexpr std::int32_t kTrajectoryFile = 2;

// An answer that assigns nothing leaves the type as it was; 0 is no type.
std::int32_t ask_file_type() {
  std::int32_t file_type = 0;
  for (;;) {
    converter::write_console_lines(kFileTypeQuestion);
    (void)fieldio::begin_list_read(fieldio::kConsoleInput, kErrorsFatal, kEndFatal);
    (void)fieldio::get_list_item(&file_type);
    (void)fieldio::end_list_read();
    if (file_type == kBFieldFile || file_type == kTrajectoryFile) return file_type;
    converter::write_retry_message();
  }
}

// First look at the header: the counts decide how many points to read.
fieldio::FieldHeaderCounts look_at_header() {
  fieldio::FieldHeaderCounts counts;
  (void)fieldio::read_field_header_counts(kInputUnit, counts, kErrorsFatal, kEndFatal);
  (void)fieldio::rewind_unit(kInputUnit, kErrorsFatal);
  return counts;
}

// The points to convert: all of them up to the limit, which is told.
std::int64_t points_within_limit(const fieldio::FieldHeaderCounts& counts) {
  const std::int64_t point_count = fieldio::field_point_count(counts.nper, counts.npts);
  if (point_count <= kPointLimit) return std::max<std::int64_t>(point_count, 0);
  // A count beyond 32 bits is too wide for the field all the same.
  constexpr std::int64_t kWidest = std::numeric_limits<std::int32_t>::max();
  write_too_many_points(static_cast<std::int32_t>(std::min(point_count, kWidest)),
                        static_cast<std::int32_t>(kPointLimit));
  return kPointLimit;
}

}  // namespace

void run_rec2col() {
  converter::write_console_lines(kBannerLines);
  const std::int32_t file_type = ask_file_type();
  converter::ask_until_open(converter::kInputNameQuestion, kRecordFile);
  const fieldio::FieldHeaderCounts counts = look_at_header();
  const std::int64_t points_used = points_within_limit(counts);
  BFieldColumns bfield;
  TrajectoryColumns trajectory;
  if (file_type == kBFieldFile) {
    read_bfield_columns(kInputUnit, points_used, bfield);
  } else {
    read_trajectory_columns(kInputUnit, points_used, trajectory);
  }
  (void)fieldio::close_unit(kInputUnit, kErrorsFatal);

  converter::ask_until_open(kOutputNameQuestion, kTextFile);
  converter::write_console_lines(converter::kWorkingLines);
  if (file_type == kBFieldFile) {
    write_bfield_text(kOutputUnit, counts, bfield);
  } else {
    write_trajectory_text(kOutputUnit, counts, trajectory);
  }
  (void)fieldio::close_unit(kOutputUnit, kErrorsFatal);
  converter::write_done_line();
  fieldio::stop_run();
}
