#include "record_layout.h"

#include "fieldio/units.h"

namespace {

std::string bytes(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The damage of one record's framing, in plain words; empty when it is whole.
std::string damage_of(const fieldio::RecordFrame& frame, const char* record) {
  const std::string name = record;
  if (frame.leading_bytes < 4) {
    return name + ": cut short inside its leading length marker (" + bytes(frame.leading_bytes) + " of 4)";
  }
  if (frame.leading < 0) return name + ": its length marker holds " + std::to_string(frame.leading) + ", a negative length";
  if (frame.data_bytes < frame.leading) {
    const std::int64_t room = frame.file_size - frame.start - 8;
    if (frame.leading > room + 1024) {
      return name + ": its length marker holds " + std::to_string(frame.leading) + ", more than the file's " +
             bytes(frame.file_size) + ": not a record file, or one cut short";
    }
    return name + ": cut short: " + std::to_string(frame.data_bytes) + " of its " + bytes(frame.leading) +
           " are in the file";
  }
  if (frame.trailing_bytes < 4) {
    return name + ": cut short inside its trailing length marker (" + bytes(frame.trailing_bytes) + " of 4)";
  }
  if (frame.trailing != frame.leading) {
    return name + ": its length markers differ: " + std::to_string(frame.leading) + " before the data, " +
           std::to_string(frame.trailing) + " after it (no record file, or a damaged one)";
  }
  return "";
}

FieldKind kind_of_length(std::int32_t length) {
  if (length == kBFieldHeaderBytes) return FieldKind::kBField;
  if (length == kTrajectoryHeaderBytes) return FieldKind::kTrajectory;
  return FieldKind::kUnknown;
}

void read_counts(int unit, FileLayout& layout) {
  if (fieldio::rewind_unit(unit, fieldio::kErrorsReturned) != fieldio::kSuccess) return;
  layout.counts_read = fieldio::read_field_header_counts(unit, layout.counts, fieldio::kErrorsReturned,
                                                         fieldio::kEndReturned) == fieldio::kSuccess;
  if (layout.counts_read) layout.point_count = fieldio::field_point_count(layout.counts.nper, layout.counts.npts);
}

void check_points(FileLayout& layout) {
  if (!layout.counts_read || !layout.has_data_record || !fieldio::is_complete(layout.data)) return;
  const std::int64_t point_bytes = layout.kind == FieldKind::kTrajectory ? kTrajectoryPointBytes : kBFieldPointBytes;
  const std::int64_t needed = layout.point_count > 0 ? layout.point_count * point_bytes : 0;
  if (layout.data.leading < needed) {
    layout.damage.push_back("data record: " + bytes(layout.data.leading) + " hold " +
                            std::to_string(layout.data.leading / point_bytes) + " points of " + bytes(point_bytes) +
                            ", the header promises " + std::to_string(layout.point_count));
  }
}

}  // namespace

FileLayout inspect_record_file(int unit, FieldKind kind) {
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
  const FieldKind by_length = kind_of_length(layout.header.leading);
  layout.kind = kind == FieldKind::kUnknown ? by_length : kind;
  if (layout.kind == FieldKind::kUnknown) {
    layout.damage.push_back("header record: " + bytes(layout.header.leading) +
                            ", neither a b-field file's (24) nor a trajectory file's (32)");
  } else if (layout.header.leading < (layout.kind == FieldKind::kTrajectory ? kTrajectoryHeaderBytes : kBFieldHeaderBytes)) {
    layout.damage.push_back("header record: " + bytes(layout.header.leading) + ", too short for a " +
                            (layout.kind == FieldKind::kTrajectory ? "trajectory file's (32)" : "b-field file's (24)"));
  }
  layout.has_data_record = fieldio::end_of_frame(layout.header) < layout.header.file_size;
  if (!layout.has_data_record) {
    layout.damage.push_back("data record: missing; the file ends after the header record");
  } else if ((layout.failure = fieldio::read_record_frame(unit, layout.data, fieldio::kErrorsReturned)) ==
             fieldio::kSuccess) {
    const std::string data_damage = damage_of(layout.data, "data record");
    if (!data_damage.empty()) layout.damage.push_back(data_damage);
    layout.bytes_after = layout.header.file_size - fieldio::end_of_frame(layout.data);
    if (data_damage.empty() && layout.bytes_after > 0) {
      layout.damage.push_back("after the data record: " + bytes(layout.bytes_after) + " that belong to no record");
    }
  } else {
    return layout;
  }
  if (layout.header.leading >= 16) read_counts(unit, layout);
  check_points(layout);
  fieldio::rewind_unit(unit, fieldio::kErrorsReturned);
  return layout;
}
