// The steps of each kind of field file on its member of FieldColumns, and
// the kinds' words listed.
#include "field_kinds.h"

#include "fieldio/run_frame.h"

namespace rec2col {

// The signature has to match its function pointer in FieldKindRow, as with the other steps here.
// Each passes on only its own kind's member, so callers can go through kFieldKinds without a
// switch on the kind.
void read_bfield_kind(int unit, std::int64_t count, FieldColumns& columns) {
  read_bfield_columns(unit, count, columns.bfield);
}

void write_bfield_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                       const FieldColumns& columns, ColumnFormat format) {
  write_bfield_text(unit, counts, columns.bfield, format);
}

// Point first + i lands at place i of the columns, not at place first + i; write_bfield_kind_rows
// takes the same first and count to write those rows.
void read_bfield_kind_block(int unit, std::int64_t first, std::int64_t count,
                            FieldColumns& columns) {
  read_bfield_block(unit, first, count, columns.bfield);
}

void write_bfield_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                            const FieldColumns& columns, std::int64_t first, std::int64_t count,
                            ColumnFormat format) {
  write_bfield_rows(unit, counts, columns.bfield, first, count, format);
}

namespace {

// A record file read for the figures a block at a time: each walk from the
// first point starts again at the data record, after the header record.
struct BlockReading {
  int unit;
  // Filled anew by each read, so the spans handed out for one block are good only until the next
  // block is read.
  FieldColumns block;
};

// The counts are read only to move the unit past the header record, and their values are dropped.
// Both statuses can be ignored because errors and an early end are fatal here.
void start_data_record(int unit) {
  fieldio::FieldHeaderCounts counts;
  (void)fieldio::rewind_unit(unit, fieldio::kErrorsFatal);
  (void)fieldio::read_field_header_counts(unit, counts, fieldio::kErrorsFatal, fieldio::kEndFatal);
}

// A view, not a copy. The count must lie between 0 and the column's size, as neither bound is
// checked and a negative count would turn into a huge size.
std::span<const double> first_values(const Column& column, std::int64_t count) {
  return {column.data(), static_cast<std::size_t>(count)};
}

fieldphysics::BFieldBlock read_bfield_source_block(void* context, std::int64_t first,
                                                   std::int64_t count) {
  BlockReading& reading = *static_cast<BlockReading*>(context);
  // A first of 0 marks the start of a new walk. With 10 points in blocks of 4 the reads start at
  // 0, 4 and 8, and only the one at 0 rewinds; the later ones rely on read_bfield_block leaving
  // the unit at the data record's start.
  if (first == 0) start_data_record(reading.unit);
  read_bfield_block(reading.unit, first, count, reading.block.bfield);
  // Both spans have the same type, so swapping them would still compile: ampl goes first, then
  // phserr.
  return {first_values(reading.block.bfield.ampl, count),
          first_values(reading.block.bfield.phserr, count)};
}

// Reads the header from where the unit stands, without a rewind, so the unit must be at the file's
// start on entry. The walks rewind for themselves later.
fieldphysics::BFieldBlockSource bfield_source(BlockReading& reading, std::int64_t points,
                                              std::int64_t block_points, std::int32_t threads) {
  fieldio::BFieldHeader header;
  (void)fieldio::read_bfield_header(reading.unit, header, fieldio::kErrorsFatal,
                                    fieldio::kEndFatal);
  fieldphysics::BFieldBlockSource source;
  source.counts = {header.period, header.nper, header.npts};
  source.bmin = header.bmin;
  source.points = points;
  source.block_points = block_points;
  source.threads = threads;
  // The walk's threads are born with the write signals blocked: those belong to this thread.
  source.hold_for_threads = fieldio::hold_signals_for_workers;
  // Only the address is kept, so the reading must outlive the source and must not be moved while
  // the source is in use.
  source.context = &reading;
  source.read = read_bfield_source_block;
  return source;
}

}  // namespace

fieldphysics::FiguresStatus bfield_kind_figures(int unit, std::int64_t points,
                                                std::int64_t block_points, std::int32_t threads,
                                                std::vector<fieldphysics::Figure>& figures) {
  // Lives in this frame for the whole call, which keeps the source's context valid through every
  // walk.
  BlockReading reading{unit, {}};
  return fieldphysics::bfield_figures(bfield_source(reading, points, block_points, threads),
                                      figures);
}

// Builds the same source as bfield_kind_figures and so reads the header again: after a figures
// call the unit has to be put back at the file's start first.
fieldphysics::PolesStatus bfield_kind_poles(int unit, std::int64_t points,
                                            std::int64_t block_points, std::int32_t threads,
                                            const fieldphysics::PoleRowSink& sink) {
  BlockReading reading{unit, {}};
  return fieldphysics::bfield_pole_rows(bfield_source(reading, points, block_points, threads),
                                        sink);
}

// Unlike the header read in bfield_source, a failure here comes back to the caller instead of
// ending the run. The value is copied whatever the status, so it counts only when the status is 0.
fieldio::IoStatus read_bfield_header_values(int unit, double* values) {
  fieldio::BFieldHeader header;
  const fieldio::IoStatus status =
      fieldio::read_bfield_header(unit, header, fieldio::kErrorsReturned, fieldio::kEndReturned);
  values[0] = header.bmin;
  return status;
}

void read_trajectory_kind(int unit, std::int64_t count, FieldColumns& columns) {
  read_trajectory_columns(unit, count, columns.trajectory);
}

void write_trajectory_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                           const FieldColumns& columns, ColumnFormat format) {
  write_trajectory_text(unit, counts, columns.trajectory, format);
}

void read_trajectory_kind_block(int unit, std::int64_t first, std::int64_t count,
                                FieldColumns& columns) {
  read_trajectory_block(unit, first, count, columns.trajectory);
}

void write_trajectory_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                                const FieldColumns& columns, std::int64_t first, std::int64_t count,
                                ColumnFormat format) {
  write_trajectory_rows(unit, counts, columns.trajectory, first, count, format);
}

namespace {

// The counterpart of read_bfield_source_block, with the same restart at first 0. Of the
// trajectory's columns, betaz is not handed on.
fieldphysics::TrajectoryBlock read_trajectory_source_block(void* context, std::int64_t first,
                                                           std::int64_t count) {
  BlockReading& reading = *static_cast<BlockReading*>(context);
  if (first == 0) start_data_record(reading.unit);
  read_trajectory_block(reading.unit, first, count, reading.block.trajectory);
  const TrajectoryColumns& block = reading.block.trajectory;
  return {first_values(block.ct, count), first_values(block.x, count),
          first_values(block.betax, count)};
}

// As with bfield_source, the unit must stand at the header record and the reading must outlive the
// result. It takes no thread count.
fieldphysics::TrajectoryBlockSource trajectory_source(BlockReading& reading, std::int64_t points,
                                                      std::int64_t block_points) {
  fieldio::TrajectoryHeader header;
  (void)fieldio::read_trajectory_header(reading.unit, header, fieldio::kErrorsFatal,
                                        fieldio::kEndFatal);
  fieldphysics::TrajectoryBlockSource source;
  source.counts = {header.period, header.nper, header.npts};
  source.lorentz_factor = header.lorentz_factor;
  source.undulator_k = header.undulator_k;
  source.points = points;
  source.block_points = block_points;
  source.context = &reading;
  source.read = read_trajectory_source_block;
  return source;
}

}  // namespace

// The thread count is accepted only so that the signature fits FieldKindRow; it has no effect on
// this kind.
fieldphysics::FiguresStatus trajectory_kind_figures(
    int unit, std::int64_t points, std::int64_t block_points,
    std::int32_t /*threads: a trajectory's walks are one*/,
    std::vector<fieldphysics::Figure>& figures) {
  BlockReading reading{unit, {}};
  return fieldphysics::trajectory_figures(trajectory_source(reading, points, block_points),
                                          figures);
}

fieldphysics::PolesStatus trajectory_kind_poles(
    int unit, std::int64_t points, std::int64_t block_points,
    std::int32_t /*threads: a trajectory's walks are one*/, const fieldphysics::PoleRowSink& sink) {
  BlockReading reading{unit, {}};
  return fieldphysics::trajectory_pole_rows(trajectory_source(reading, points, block_points), sink);
}

// Fills two places, in the order of kTrajectoryHeaderValues, so the caller's array needs room for
// kMostHeaderValues.
fieldio::IoStatus read_trajectory_header_values(int unit, double* values) {
  fieldio::TrajectoryHeader header;
  const fieldio::IoStatus status = fieldio::read_trajectory_header(
      unit, header, fieldio::kErrorsReturned, fieldio::kEndReturned);
  values[0] = header.lorentz_factor;
  values[1] = header.undulator_k;
  return status;
}

// No words give an empty string and a single word comes back without a join; "bfield" and
// "trajectory" with " or " give "bfield or trajectory".
std::string listed(const std::vector<std::string>& words, const char* last_join) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The join goes before each word but the first. For three words, i = 1 adds a comma and i = 2,
    // the last, adds last_join: "a, b or c".
    if (i > 0) list += i + 1 == words.size() ? last_join : ", ";
    list += words[i];
  }
  return list;
}

}  // namespace rec2col
