// The inspection of a record file for rec2col's command line: its kind,
// the framing of its two records and the damage told in words.
#include "record_layout.h"

#include "fieldio/units.h"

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
fieldio::IoStatus read_counts(int unit, FileLayout& layout) {
  fieldio::IoStatus status = fieldio::rewind_unit(unit, fieldio::kErrorsReturned);
  if (status != fieldio::kSuccess) return status;
  status = fieldio::read_field_header_counts(unit, layout.counts, fieldio::kErrorsReturned,
                                             fieldio::kEndReturned);
  if (status != fieldio::kSuccess) return status;
  layout.counts_read = true;
  layout.point_count = fieldio::field_point_count(layout.counts.nper, layout.counts.npts);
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
bool check_counts(FileLayout& layout) {
  if (!layout.counts_read || (layout.counts.nper >= 1 && layout.counts.npts >= 1)) return true;
  layout.damage.push_back("header record: nper " + std::to_string(layout.counts.nper) +
                          " and npts " + std::to_string(layout.counts.npts) +
                          ": each must be 1 or more");
  return false;
}

// The points the data record holds are counted by division: a product of
// the header's counts and the point's bytes could pass the 64 bits.
void check_points(FileLayout& layout) {
  if (!layout.counts_read || !layout.has_data_record || !fieldio::is_complete(layout.data)) return;
  // A header of no kind's length has its points counted as b-field points,
  // as they always have been: the header's damage is told first all the same.
  const std::int64_t point_bytes =
      field_kind_row(layout.kind.value_or(FieldKind::kBField)).point_bytes;
  const std::int64_t points_held = layout.data.leading / point_bytes;
  if (points_held < layout.point_count) {
    layout.damage.push_back("data record: " + bytes(layout.data.leading) + " hold " +
                            std::to_string(points_held) + " points of " + bytes(point_bytes) +
                            ", the header promises " + std::to_string(layout.point_count));
  }
}

}  // namespace

FileLayout inspect_record_file(int unit, std::optional<FieldKind> kind) {
  FileLayout layout;
  layout.failure = fieldio::read_record_frame(unit, layout.header, fieldio::kErrorsReturned);
  if (layout.failure != fieldio::kSuccess) return layout;
  if (layout.header.file_size == 0) {
    layout.damage.push_back("the file is empty: it holds no record");
    return layout;
  }
  std::string header_damage = damage_of(layout.header, "header record");
  if (!header_damage.empty()) {
    layout.damage.push_back(header_damage);
    return layout;
  }
  const std::optional<FieldKind> by_length = kind_of_length(layout.header.leading);
  layout.kind = kind.has_value() ? kind : by_length;
  if (by_length.has_value() && by_length != layout.kind) {
    // The header's length tells the kind: the file is read as what it is.
    layout.damage.push_back("header record: " + bytes(layout.header.leading) + ", " +
                            header_words_of(*by_length) + ", not " + header_words_of(*kind));
    layout.kind = by_length;
  } else if (!layout.kind.has_value()) {
    std::vector<std::string> kinds;
    for (const FieldKindRow& row : kFieldKinds) kinds.push_back(header_words_of(row.kind));
    layout.damage.push_back("header record: " + bytes(layout.header.leading) + ", neither " +
                            listed(kinds, " nor "));
  } else if (layout.header.leading < field_kind_row(*layout.kind).header_bytes) {
    layout.damage.push_back("header record: " + bytes(layout.header.leading) + ", too short for " +
                            header_words_of(*layout.kind));
  }
  layout.has_data_record = fieldio::end_of_frame(layout.header) < layout.header.file_size;
  if (!layout.has_data_record) {
    layout.damage.push_back("data record: missing; the file ends after the header record");
  } else if ((layout.failure = fieldio::read_record_frame(
                  unit, layout.data, fieldio::kErrorsReturned)) == fieldio::kSuccess) {
    const std::string data_damage = damage_of(layout.data, "data record");
    if (!data_damage.empty()) layout.damage.push_back(data_damage);
    layout.bytes_after = layout.header.file_size - fieldio::end_of_frame(layout.data);
    if (data_damage.empty() && layout.bytes_after > 0) {
      layout.damage.push_back("after the data record: " + bytes(layout.bytes_after) +
                              " that belong to no record");
    }
  } else {
    return layout;
  }
  if (layout.header.leading >= fieldio::kHeaderCountsBytes) {
    layout.failure = read_counts(unit, layout);
    if (layout.failure != fieldio::kSuccess) return layout;
  }
  if (check_counts(layout)) check_points(layout);
  layout.failure = fieldio::rewind_unit(unit, fieldio::kErrorsReturned);
  return layout;
}
