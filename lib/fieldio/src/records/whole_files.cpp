// Whole b-field and trajectory files by name: a unit of their own, the
// framing of both records checked before anything is read, then the field
// files' record statements, then the close. Every call is made with its
// failures returned, so that nothing ends the caller's run.
#include "fieldio/whole_files.h"

#include <cstdint>
#include <initializer_list>
#include <new>

#include "fieldio/records.h"
#include "fieldio/units.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

namespace {

// The highest unit that is not connected: the programs that use these calls
// may keep low numbers of their own, and the console's are 0, 5 and 6.
// -1 when every one is taken.
int free_unit() {
  internal::GuardScope guard;
  for (int unit = kUnitCount - 1; unit > kConsoleOutput; --unit) {
    const internal::UnitState& slot = internal::unit_table[unit];
    // A slot can keep the name of a unit that failed, for its report.
    if (slot.stream == nullptr && slot.name == nullptr) return unit;
  }
  return -1;
}

// Connects a free unit to the named record file; `status` as open_unit takes it.
IoStatus open_record_file(const char* name, const char* status, int& unit) {
  unit = -1;
  // An empty name is refused before any unit is taken.
  if (name == nullptr || *name == '\0') return kNullFileName;
  const int chosen = free_unit();
  if (chosen < 0) return kNoFreeUnit;
  const IoStatus opened = open_unit(chosen, name, status, "unformatted", kErrorsReturned);
  if (opened == kSuccess) unit = chosen;
  return opened;
}

// The first failure of the call, the close's own failure (a write that did
// not reach the file) when there was none before.
IoStatus close_record_file(int unit, IoStatus status) {
  const IoStatus closed = close_unit(unit, kErrorsReturned);
  return status != kSuccess ? status : closed;
}

// What a record's framing says of the file, as a status.
IoStatus frame_status(const RecordFrame& frame) {
  if (frame.leading_bytes == kRecordMarkerBytes && frame.leading < 0) return kBadRecordMarkers;
  if (frame.leading_bytes < kRecordMarkerBytes || frame.data_bytes < frame.leading ||
      frame.trailing_bytes < kRecordMarkerBytes) {
    return kFileCutShort;
  }
  return frame.trailing == frame.leading ? kSuccess : kBadRecordMarkers;
}

// A header record of the kind's length, both records whole and nothing
// after the data record; the unit is then back at the file's start. The
// length comes first: any other file (a text file) is not of the kind,
// rather than cut short.
IoStatus check_records(int unit, std::int32_t header_bytes, RecordFrame& data) {
  RecordFrame header;
  IoStatus status = read_record_frame(unit, header, kErrorsReturned);
  const bool other_length =
      header.leading_bytes == kRecordMarkerBytes && header.leading != header_bytes;
  if (status == kSuccess) status = other_length ? kNotThatKindOfFile : frame_status(header);
  if (status == kSuccess) status = read_record_frame(unit, data, kErrorsReturned);
  if (status == kSuccess) status = frame_status(data);
  if (status == kSuccess && end_of_frame(data) != data.file_size) status = kBytesAfterDataRecord;
  if (status == kSuccess) status = rewind_unit(unit, kErrorsReturned);
  return status;
}

// The points the header promises, when the data record holds them. The
// count is exact in 64 bits, and the record's points are counted by a
// division, so that no product can overflow.
IoStatus promised_points(std::int32_t nper, std::int32_t npts, const RecordFrame& data,
                         std::int64_t point_bytes, std::size_t& points) {
  if (!field_counts_usable(nper, npts)) return kBadPointCount;
  const std::int64_t count = field_point_count(nper, npts);
  if (count > data.leading / point_bytes) return kTooFewPoints;
  points = static_cast<std::size_t>(count);
  return kSuccess;
}

// Each column sized to the points; the memory missing is a status, not an
// exception out of the library.
IoStatus size_columns(std::initializer_list<std::vector<double>*> columns, std::size_t points) {
  try {
    for (std::vector<double>* column : columns) column->assign(points, 0.0);
  } catch (const std::bad_alloc&) {
    return kOutOfFreeSpace;
  }
  return kSuccess;
}

// The points a write puts in the data record: nper * npts + 1 of them, of
// usable counts, no more than the record can hold, and as many in every column.
IoStatus points_to_write(std::int32_t nper, std::int32_t npts, std::int64_t most,
                         std::initializer_list<const std::vector<double>*> columns,
                         std::int64_t& count) {
  count = field_point_count(nper, npts);
  if (!field_counts_usable(nper, npts) || count > most) return kBadPointCount;
  for (const std::vector<double>* column : columns) {
    if (column->size() != static_cast<std::size_t>(count)) return kBadPointCount;
  }
  return kSuccess;
}

}  // namespace

IoStatus read_bfield_file(const char* name, BFieldFile& file) {
  file = BFieldFile{};
  int unit = -1;
  IoStatus status = open_record_file(name, "old", unit);
  if (status != kSuccess) return status;
  RecordFrame data;
  std::size_t points = 0;
  status = check_records(unit, kBFieldHeaderBytes, data);
  if (status == kSuccess) {
    status = read_bfield_header(unit, file.header, kErrorsReturned, kEndReturned);
  }
  if (status == kSuccess) {
    status = promised_points(file.header.nper, file.header.npts, data, kBFieldPointBytes, points);
  }
  if (status == kSuccess) status = size_columns({&file.ampl, &file.phserr}, points);
  if (status == kSuccess) {
    status = read_bfield_data(unit, static_cast<std::int64_t>(points), file.ampl.data(),
                              file.phserr.data(), kErrorsReturned, kEndReturned);
  }
  status = close_record_file(unit, status);
  if (status != kSuccess) file = BFieldFile{};
  return status;
}

IoStatus read_trajectory_file(const char* name, TrajectoryFile& file) {
  file = TrajectoryFile{};
  int unit = -1;
  IoStatus status = open_record_file(name, "old", unit);
  if (status != kSuccess) return status;
  RecordFrame data;
  std::size_t points = 0;
  status = check_records(unit, kTrajectoryHeaderBytes, data);
  if (status == kSuccess) {
    status = read_trajectory_header(unit, file.header, kErrorsReturned, kEndReturned);
  }
  if (status == kSuccess) {
    status =
        promised_points(file.header.nper, file.header.npts, data, kTrajectoryPointBytes, points);
  }
  if (status == kSuccess) {
    status = size_columns({&file.ct, &file.x, &file.betax, &file.betaz}, points);
  }
  if (status == kSuccess) {
    status =
        read_trajectory_data(unit, static_cast<std::int64_t>(points), file.ct.data(), file.x.data(),
                             file.betax.data(), file.betaz.data(), kErrorsReturned, kEndReturned);
  }
  status = close_record_file(unit, status);
  if (status != kSuccess) file = TrajectoryFile{};
  return status;
}

IoStatus write_bfield_file(const char* name, const BFieldFile& file) {
  std::int64_t count = 0;
  IoStatus status = points_to_write(file.header.nper, file.header.npts, max_bfield_points(),
                                    {&file.ampl, &file.phserr}, count);
  int unit = -1;
  if (status == kSuccess) status = open_record_file(name, "unknown", unit);
  if (status != kSuccess) return status;
  status = write_bfield_header(unit, file.header, kErrorsReturned);
  if (status == kSuccess) {
    status = write_bfield_data(unit, count, file.ampl.data(), file.phserr.data(), kErrorsReturned);
  }
  // The close cuts a longer file that was there before at the end of the new records.
  return close_record_file(unit, status);
}

IoStatus write_trajectory_file(const char* name, const TrajectoryFile& file) {
  std::int64_t count = 0;
  IoStatus status = points_to_write(file.header.nper, file.header.npts, max_trajectory_points(),
                                    {&file.ct, &file.x, &file.betax, &file.betaz}, count);
  int unit = -1;
  if (status == kSuccess) status = open_record_file(name, "unknown", unit);
  if (status != kSuccess) return status;
  status = write_trajectory_header(unit, file.header, kErrorsReturned);
  if (status == kSuccess) {
    status = write_trajectory_data(unit, count, file.ct.data(), file.x.data(), file.betax.data(),
                                   file.betaz.data(), kErrorsReturned);
  }
  return close_record_file(unit, status);
}

}  // namespace fieldio
