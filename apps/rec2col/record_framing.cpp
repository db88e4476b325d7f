// The inspection of a record file for rec2col's command line: its kind,
// the framing of its two records and the damage told in words.
#include "record_framing.h"

#include "fieldio/units.h"

namespace rec2col {

namespace {

using fieldio::kRecordMarkerBytes;

std::string bytes(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// How much of a length marker the file holds: "(<n> bytes of 4)".
std::string marker_share(int bytes_there) {
  std::string share = "(";
  share += bytes(bytes_there) + " of " + std::to_string(kRecordMarkerBytes) + ")";
  return share;
}

// The damage of one record's framing, in plain words; empty when it is whole.
std::string damage_of(const fieldio::RecordFrame& frame, const char* record) {
  const std::string name = record;
  if (frame.leading_bytes < kRecordMarkerBytes) {
    return name + ": cut short inside its leading length marker " +
           marker_share(frame.leading_bytes);
  }
  if (frame.leading < 0)
    return name + ": its length marker holds " + std::to_string(frame.leading) +
           ", a negative length";
  if (frame.data_bytes < frame.leading) {
    const std::int64_t room = frame.file_size - frame.start - 2 * kRecordMarkerBytes;
    if (frame.leading > room + 1024) {
      return name + ": its length marker holds " + std::to_string(frame.leading) +
             ", more than the file's " + bytes(frame.file_size) +
             ": not a record file, or one cut short";
    }
    return name + ": cut short: " + std::to_string(frame.data_bytes) + " of its " +
           bytes(frame.leading) + " are in the file";
  }
  if (frame.trailing_bytes < kRecordMarkerBytes) {
    return name + ": cut short inside its trailing length marker " +
           marker_share(frame.trailing_bytes);
  }
  if (frame.trailing != frame.leading) {
    return name + ": its length markers differ: " + std::to_string(frame.leading) +
           " before the data, " + std::to_string(frame.trailing) +
           " after it (no record file, or a damaged one)";
  }
  return "";
}

std::optional<FieldKind> kind_of_length(std::int32_t length) {
  for (const FieldKindRow& row : kFieldKinds)
    if (row.header_bytes == length) return row.kind;
  return std::nullopt;
}

// The header's counts, read from the start of the file; 0 or the failure.
fieldio::IoStatus read_counts(int unit, RecordFileInspection& inspection) {
  fieldio::IoStatus status = fieldio::rewind_unit(unit, fieldio::kErrorsReturned);
  if (status != fieldio::kSuccess) return status;
  status = fieldio::read_field_header_counts(unit, inspection.counts, fieldio::kErrorsReturned,
                                             fieldio::kEndReturned);
  if (status != fieldio::kSuccess) return status;
  inspection.counts_read = true;
  inspection.point_count =
      fieldio::field_point_count(inspection.counts.nper, inspection.counts.npts);
  return fieldio::kSuccess;
}

// "a b-field file's (24)": a kind and its header record's length.
std::string header_words_of(FieldKind kind) {
  const FieldKindRow& row = field_kind_row(kind);
  return std::string("a ") + row.display_word + " file's (" + std::to_string(row.header_bytes) +
         ")";
}

// A file of no period or no point per period holds no field to convert;
// false when the counts are damage.
bool check_counts(RecordFileInspection& inspection) {
  if (!inspection.counts_read ||
      fieldio::field_counts_usable(inspection.counts.nper, inspection.counts.npts))
    return true;
  inspection.damage.push_back("header record: nper " + std::to_string(inspection.counts.nper) +
                              " and npts " + std::to_string(inspection.counts.npts) +
                              ": each must be 1 or more");
  return false;
}

// The points the data record holds are counted by division: a product of
// the header's counts and the point's bytes could pass the 64 bits.
void check_points(RecordFileInspection& inspection) {
  if (!inspection.counts_read || !inspection.has_data_record ||
      !fieldio::is_complete(inspection.data))
    return;
  // A header of no kind's length has its points counted as b-field points,
  // as they always have been: the header's damage is told first all the same.
  const std::int64_t point_bytes =
      field_kind_row(inspection.kind.value_or(FieldKind::kBField)).point_bytes;
  const std::int64_t points_held = inspection.data.leading / point_bytes;
  if (points_held < inspection.point_count) {
    inspection.damage.push_back("data record: " + bytes(inspection.data.leading) + " hold " +
                                std::to_string(points_held) + " points of " + bytes(point_bytes) +
                                ", the header promises " + std::to_string(inspection.point_count));
  }
}

}  // namespace

RecordFileInspection inspect_record_file(int unit, std::optional<FieldKind> kind) {
  RecordFileInspection inspection;
  inspection.failure =
      fieldio::read_record_frame(unit, inspection.header, fieldio::kErrorsReturned);
  if (inspection.failure != fieldio::kSuccess) return inspection;
  if (inspection.header.file_size == 0) {
    inspection.damage.push_back("the file is empty: it holds no record");
    return inspection;
  }
  std::string header_damage = damage_of(inspection.header, "header record");
  if (!header_damage.empty()) {
    inspection.damage.push_back(header_damage);
    return inspection;
  }
  const std::optional<FieldKind> by_length = kind_of_length(inspection.header.leading);
  inspection.kind = kind.has_value() ? kind : by_length;
  if (by_length.has_value() && by_length != inspection.kind) {
    // The header's length tells the kind: the file is read as what it is.
    inspection.damage.push_back("header record: " + bytes(inspection.header.leading) + ", " +
                                header_words_of(*by_length) + ", not " + header_words_of(*kind));
    inspection.kind = by_length;
  } else if (!inspection.kind.has_value()) {
    std::vector<std::string> kinds;
    for (const FieldKindRow& row : kFieldKinds) kinds.push_back(header_words_of(row.kind));
    inspection.damage.push_back("header record: " + bytes(inspection.header.leading) +
                                ", neither " + listed(kinds, " nor "));
  } else if (inspection.header.leading < field_kind_row(*inspection.kind).header_bytes) {
    inspection.damage.push_back("header record: " + bytes(inspection.header.leading) +
                                ", too short for " + header_words_of(*inspection.kind));
  }
  inspection.has_data_record =
      fieldio::end_of_frame(inspection.header) < inspection.header.file_size;
  if (!inspection.has_data_record) {
    inspection.damage.push_back("data record: missing; the file ends after the header record");
  } else if ((inspection.failure = fieldio::read_record_frame(
                  unit, inspection.data, fieldio::kErrorsReturned)) == fieldio::kSuccess) {
    const std::string data_damage = damage_of(inspection.data, "data record");
    if (!data_damage.empty()) inspection.damage.push_back(data_damage);
    inspection.bytes_after = inspection.header.file_size - fieldio::end_of_frame(inspection.data);
    if (data_damage.empty() && inspection.bytes_after > 0) {
      inspection.damage.push_back("after the data record: " + bytes(inspection.bytes_after) +
                                  " that belong to no record");
    }
  } else {
    return inspection;
  }
  if (inspection.header.leading >= fieldio::kHeaderCountsBytes) {
    inspection.failure = read_counts(unit, inspection);
    if (inspection.failure != fieldio::kSuccess) return inspection;
  }
  if (check_counts(inspection)) check_points(inspection);
  inspection.failure = fieldio::rewind_unit(unit, fieldio::kErrorsReturned);
  return inspection;
}

}  // namespace rec2col
