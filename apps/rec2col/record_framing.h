// What rec2col's command line finds in a record file: its kind, its two
// records' framing and every damage, told before anything is converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field_kinds.h"
#include "fieldio/field_files.h"
#include "fieldio/records.h"

namespace rec2col {

// A record file holds two records, each of at most 2^31 - 1 bytes between
// its two markers; a stream is copied that far and one byte more, which no
// record file holds.
inline constexpr std::int64_t kLongestRecordFile =
    2 * (std::int64_t{INT32_MAX} + 2 * fieldio::kRecordMarkerBytes);

struct RecordFileInspection {
  fieldio::IoStatus failure = fieldio::kSuccess;  // the file could not be read
  fieldio::RecordFrame header;
  fieldio::RecordFrame data;
  bool has_data_record = false;
  std::int64_t bytes_after = 0;       // after the data record
  std::optional<FieldKind> kind;      // by the header record's length; none: unknown
  fieldio::FieldHeaderCounts counts;  // when the header record holds them
  bool counts_read = false;
  std::int64_t point_count = 0;     // nper * npts + 1
  std::vector<std::string> damage;  // in plain words, one line each
};

// Reads the framing of the unit's records from its start; `kind` is the
// kind the command line names (none: the header's length decides; a length
// that tells another kind is damage). The unit is left at the
// start; a read or a move that fails is the inspection's failure.
RecordFileInspection inspect_record_file(int unit, std::optional<FieldKind> kind);

}  // namespace rec2col
