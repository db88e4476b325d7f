// rec2col's dialogue: a record file of any kind of field file becomes a
// text file of columns. The routine reads as the steps of the dialogue; fieldio
// does the I/O.
#include "rec2col.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "columns.h"
#include "console_lines.h"
#include "dialogue.h"
#include "field_kinds.h"
#include "fieldio/field_files.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace rec2col {

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

using converter::kInputUnit;
using converter::kOutputUnit;
using fieldio::kEndFatal;
using fieldio::kErrorsFatal;

// The dialogue holds at most this many points of a file.
constexpr std::int64_t kPointLimit = 5000;

// The kinds are offered as [1], [2], ... in the table's order; an answer
// that assigns nothing leaves the type as it was; 0 is no type.
const FieldKindRow& ask_file_kind() {
  std::int32_t file_type = 0;
  for (;;) {
    converter::write_console_lines(kFileTypeQuestion);
    (void)fieldio::begin_list_read(fieldio::kConsoleInput, kErrorsFatal, kEndFatal);
    (void)fieldio::get_list_item(&file_type);
    (void)fieldio::end_list_read();
    if (file_type >= 1 && file_type <= std::ssize(kFieldKinds)) return kFieldKinds[file_type - 1];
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
  const FieldKindRow& kind = ask_file_kind();
  converter::ask_until_open(converter::kInputNameQuestion, kRecordInput);
  const fieldio::FieldHeaderCounts counts = look_at_header();
  const std::int64_t points_used = points_within_limit(counts);
  FieldColumns columns;
  kind.read_columns(kInputUnit, points_used, columns);
  (void)fieldio::close_unit(kInputUnit, kErrorsFatal);

  converter::ask_until_open(kOutputNameQuestion, kColumnsOutput);
  converter::write_console_lines(converter::kWorkingLines);
  kind.write_text(kOutputUnit, counts, columns, ColumnFormat::kColumns);
  (void)fieldio::close_unit(kOutputUnit, kErrorsFatal);
  converter::write_done_line();
  fieldio::stop_run();
}

}  // namespace rec2col
