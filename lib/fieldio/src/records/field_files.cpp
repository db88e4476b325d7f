// The two field files, b-field and trajectory: a header record, then a data
// record of nper * npts + 1 points. This is the one place that knows their
// item lists; each record goes through one record statement, the points of a
// data record in runs.
#include "fieldio/field_files.h"

#include <cstdint>
#include <limits>

#include "fieldio/records.h"

namespace fieldio {

namespace {

// Each takes the status so far and transfers only after a success; a failure
// has already ended the statement.
IoStatus get_real(IoStatus status, double& value) {
  return status == kSuccess ? get_record_item(1, &value, kRealBytes) : status;
}

IoStatus get_integer(IoStatus status, std::int32_t& value) {
  return status == kSuccess ? get_record_item(1, &value, kIntegerBytes) : status;
}

// The first three items of either header record.
IoStatus get_counts(IoStatus status, double& period, std::int32_t& nper, std::int32_t& npts) {
  // Once a step fails, the later ones pass its status through and leave their targets untouched,
  // so counts can be half filled after a failure. Nothing here checks the values read;
  // field_counts_usable does that.
  status = get_real(status, period);
  status = get_integer(status, nper);
  return get_integer(status, npts);
}

IoStatus put_real(IoStatus status, double value) {
  // The address is that of a local copy, which is enough: put_record_item stages the bytes before
  // it returns and keeps no pointer.
  return status == kSuccess ? put_record_item(1, &value, kRealBytes) : status;
}

IoStatus put_integer(IoStatus status, std::int32_t value) {
  return status == kSuccess ? put_record_item(1, &value, kIntegerBytes) : status;
}

IoStatus put_counts(IoStatus status, double period, std::int32_t nper, std::int32_t npts) {
  status = put_real(status, period);
  status = put_integer(status, nper);
  return put_integer(status, npts);
}

IoStatus end_read(IoStatus status) { return status == kSuccess ? end_record_read() : status; }
IoStatus end_write(IoStatus status) { return status == kSuccess ? end_record_write() : status; }

}  // namespace

// The product is widened before it is taken, so large counts cannot overflow 32 bits. With nper
// 100 and npts 20 the result is 2001.
std::int64_t field_point_count(std::int32_t nper, std::int32_t npts) {
  return static_cast<std::int64_t>(nper) * npts + 1;
}

// Each count is tested by itself because the product can mislead: -2 and -3 would give a plausible
// 7 points.
bool field_counts_usable(std::int32_t nper, std::int32_t npts) { return nper >= 1 && npts >= 1; }

// A record's length must fit its signed 4-byte marker. The division rounds down to whole points:
// at two 8-byte reals a point, 2147483647 / 16 gives 134217727.
std::int64_t max_bfield_points() {
  return std::numeric_limits<std::int32_t>::max() / kBFieldPointBytes;
}

std::int64_t max_trajectory_points() {
  return std::numeric_limits<std::int32_t>::max() / kTrajectoryPointBytes;
}

// An empty span gives kNoSmallestAmpl, the value the fold starts from.
double smallest_ampl(std::span<const double> ampl) {
  double bmin = kNoSmallestAmpl;
  for (double value : ampl) bmin = smaller_ampl(bmin, value);
  return bmin;
}

// Works on either file's header, since both begin with these three items. The items after them are
// left unread, and end_record_read passes over them: in a b-field header it moves 8 bytes for bmin
// and 4 for the trailing marker.
IoStatus read_field_header_counts(int unit, FieldHeaderCounts& counts, ErrorHandling error_handling,
                                  EndHandling end_handling) {
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  status = get_counts(status, counts.period, counts.nper, counts.npts);
  return end_read(status);
}

IoStatus read_bfield_header(int unit, BFieldHeader& header, ErrorHandling error_handling,
                            EndHandling end_handling) {
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  status = get_counts(status, header.period, header.nper, header.npts);
  status = get_real(status, header.bmin);
  return end_read(status);
}

// Both columns need room for count points. A count below the record's own reads the leading points
// and skips the rest; a larger one fills what the record holds, then fails with kOffEndOfRecord.
IoStatus read_bfield_data(int unit, std::int64_t count, double* ampl, double* phserr,
                          ErrorHandling error_handling, EndHandling end_handling) {
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  // The order here is the order on disk, where the reals alternate point by point: ampl[0],
  // phserr[0], ampl[1], phserr[1].
  double* const columns[] = {ampl, phserr};
  if (status == kSuccess) status = get_record_columns(count, columns, 2);
  return end_read(status);
}

IoStatus read_trajectory_header(int unit, TrajectoryHeader& header, ErrorHandling error_handling,
                                EndHandling end_handling) {
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  status = get_counts(status, header.period, header.nper, header.npts);
  status = get_real(status, header.lorentz_factor);
  status = get_real(status, header.undulator_k);
  return end_read(status);
}

IoStatus read_trajectory_data(int unit, std::int64_t count, double* ct, double* x, double* betax,
                              double* betaz, ErrorHandling error_handling,
                              EndHandling end_handling) {
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  double* const columns[] = {ct, x, betax, betaz};
  if (status == kSuccess) status = get_record_columns(count, columns, 4);
  return end_read(status);
}

// Reads count points after skipping the first `first` of them; 1000 skips 16000 bytes. Success
// leaves the unit back at the record's start, so another block of the same record can follow, but
// moving on to the next record takes a separate read.
IoStatus read_bfield_data_block(int unit, std::int64_t first, std::int64_t count, double* ampl,
                                double* phserr, ErrorHandling error_handling,
                                EndHandling end_handling) {
  double* const columns[] = {ampl, phserr};
  return read_record_column_block(unit, first, count, columns, 2, error_handling, end_handling);
}

IoStatus read_trajectory_data_block(int unit, std::int64_t first, std::int64_t count, double* ct,
                                    double* x, double* betax, double* betaz,
                                    ErrorHandling error_handling, EndHandling end_handling) {
  double* const columns[] = {ct, x, betax, betaz};
  return read_record_column_block(unit, first, count, columns, 4, error_handling, end_handling);
}

namespace {

// A data record's length in bytes for `count` points of `point_bytes` each
// (none when count <= 0).
std::int64_t data_bytes(std::int64_t count, std::int32_t point_bytes) {
  // A product too large for the markers is passed on as it is; the record write then fails it with
  // kOffEndOfRecord.
  return count > 0 ? count * point_bytes : 0;
}

}  // namespace

// Each record gives its length first: a file streams to any unit.
IoStatus write_bfield_header(int unit, const BFieldHeader& header, ErrorHandling error_handling) {
  // The length given must equal the bytes of the items put below, or end_record_write fails. A
  // change to the item list therefore needs the same change in kBFieldHeaderBytes.
  IoStatus status = begin_sized_record_write(unit, kBFieldHeaderBytes, error_handling);
  status = put_counts(status, header.period, header.nper, header.npts);
  status = put_real(status, header.bmin);
  return end_write(status);
}

IoStatus write_bfield_data(int unit, std::int64_t count, const double* ampl, const double* phserr,
                           ErrorHandling error_handling) {
  IoStatus status =
      begin_sized_record_write(unit, data_bytes(count, kBFieldPointBytes), error_handling);
  const double* const columns[] = {ampl, phserr};
  if (status == kSuccess) status = put_record_columns(count, columns, 2);
  return end_write(status);
}

IoStatus write_trajectory_header(int unit, const TrajectoryHeader& header,
                                 ErrorHandling error_handling) {
  IoStatus status = begin_sized_record_write(unit, kTrajectoryHeaderBytes, error_handling);
  status = put_counts(status, header.period, header.nper, header.npts);
  status = put_real(status, header.lorentz_factor);
  status = put_real(status, header.undulator_k);
  return end_write(status);
}

IoStatus write_trajectory_data(int unit, std::int64_t count, const double* ct, const double* x,
                               const double* betax, const double* betaz,
                               ErrorHandling error_handling) {
  IoStatus status =
      begin_sized_record_write(unit, data_bytes(count, kTrajectoryPointBytes), error_handling);
  const double* const columns[] = {ct, x, betax, betaz};
  if (status == kSuccess) status = put_record_columns(count, columns, 4);
  return end_write(status);
}

// The header's items before bmin, which rewrite_record_items puts in place.
constexpr std::int64_t kBminOffset = kHeaderCountsBytes;

IoStatus begin_bfield_pieces(int unit, const FieldHeaderCounts& counts, BFieldPieces& file,
                             ErrorHandling error_handling) {
  IoStatus status = begin_record_write(unit, error_handling);
  status = put_counts(status, counts.period, counts.nper, counts.npts);
  status = put_real(status, 0.0);  // bmin, known at the end
  // Keeps the header's place before closing it, for the later rewrite of bmin.
  if (status == kSuccess) status = end_record_write(file.header);
  if (status == kSuccess) status = begin_record_write(unit, error_handling);
  // Suspending hands over the staged bytes and finishes the statement, so other statements can run
  // between pieces.
  return status == kSuccess ? suspend_record_write(file.data) : status;
}

// Here bmin and count are known beforehand, so nothing has to be rewritten and the unit need not
// seek. The pieces put afterwards must add up to exactly count points, or the end of the record
// fails.
IoStatus begin_bfield_stream(int unit, const BFieldHeader& header, std::int64_t count,
                             BFieldPieces& file, ErrorHandling error_handling) {
  // Also clears a place left from earlier use of the same object, which end_bfield_pieces would
  // otherwise rewrite.
  file.header = RecordPlace{};  // nothing to put in place at the end
  IoStatus status = write_bfield_header(unit, header, error_handling);
  if (status == kSuccess)
    status = begin_sized_record_write(unit, data_bytes(count, kBFieldPointBytes), error_handling);
  return status == kSuccess ? suspend_record_write(file.data) : status;
}

IoStatus put_bfield_points(BFieldPieces& file, std::int64_t count, const double* ampl,
                           const double* phserr, ErrorHandling error_handling) {
  // Resuming restores the record's length and start but does not move the file, so the unit must
  // still stand where the last piece ended.
  IoStatus status = resume_record_write(file.data, error_handling);
  const double* const columns[] = {ampl, phserr};
  if (status == kSuccess) status = put_record_columns(count, columns, 2);
  // Saves the new length for the next piece: 100 points and then 50 take it from 1600 to 2400
  // bytes.
  return status == kSuccess ? suspend_record_write(file.data) : status;
}

IoStatus end_bfield_pieces(BFieldPieces& file, double bmin, ErrorHandling error_handling) {
  IoStatus status = resume_record_write(file.data, error_handling);
  // The data record is closed first, since the rewrite is a statement of its own and returns to
  // the position it found, here the end of the data.
  status = end_write(status);
  // A negative start marks a header that already holds its bmin, as begin_bfield_stream leaves it.
  if (status != kSuccess || file.header.start < 0) return status;
  return rewrite_record_items(file.header, kBminOffset, 1, &bmin, kRealBytes, error_handling);
}

}  // namespace fieldio
