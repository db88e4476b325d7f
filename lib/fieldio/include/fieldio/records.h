// Sequential record files: each record is its length as a 4-byte marker, its
// items, and the marker again.
#pragma once

#include <cstdint>

#include "fieldio/errors.h"

namespace fieldio {

// The bytes of each of a record's two length markers.
inline constexpr int kRecordMarkerBytes = 4;

// One record statement: a begin, one item call per item, the end.
// Items are counted runs of 4- or 8-byte values, stored little-endian.
[[nodiscard]] IoStatus begin_record_write(int unit, ErrorHandling error_handling);
[[nodiscard]] IoStatus put_record_item(int count, const void* address, int item_size);
[[nodiscard]] IoStatus end_record_write();
// A record whose length in bytes is known before its items, so that it can
// stream to a unit that cannot move back (a pipe, a FIFO, a device): there
// its leading marker holds the length at once and the end writes the
// trailing one where the items end; a file's record is written as
// begin_record_write writes it. Items beyond the length fail as they come
// (off end of record), and so does the end of a shorter record.
[[nodiscard]] IoStatus begin_sized_record_write(int unit, std::int64_t length,
                                                ErrorHandling error_handling);

// A record written in pieces, each piece a statement of its own, so that
// statements on other units (the reads of what the record holds) run
// between them: suspend_record_write ends the statement and keeps the
// record open, resume_record_write starts one that goes on with it, and an
// end_record_write after the last piece ends the record as usual. Its
// leading marker says "unfinished" until then. The unit takes no other
// statement meanwhile.
struct RecordPlace {
  int unit = -1;
  std::int64_t start = -1;  // where its leading marker stands
  std::int64_t length = 0;  // the data bytes written so far
  std::int64_t sized = -1;  // the length given first (begin_sized_record_write), or -1
  bool streamed = false;    // its leading marker holds that length: nothing moves back
};
[[nodiscard]] IoStatus suspend_record_write(RecordPlace& record);
[[nodiscard]] IoStatus resume_record_write(const RecordPlace& record, ErrorHandling error_handling);
// end_record_write that tells where the record stands, for a rewrite.
[[nodiscard]] IoStatus end_record_write(RecordPlace& record);
// Writes `count` items over those at byte `offset` of the record's data,
// which the record holds already; the unit then goes on where it stood. A
// streamed record cannot be written over (can't backspace file).
[[nodiscard]] IoStatus rewrite_record_items(const RecordPlace& record, std::int64_t offset,
                                            int count, const void* address, int item_size,
                                            ErrorHandling error_handling);

[[nodiscard]] IoStatus begin_record_read(int unit, ErrorHandling error_handling,
                                         EndHandling end_handling);
[[nodiscard]] IoStatus get_record_item(int count, void* address, int item_size);
[[nodiscard]] IoStatus end_record_read();
// Points of `column_count` 8-byte reals each, one per column array, as that
// many items a point in turn: the same bytes and the same failures as the
// item calls one real at a time, in runs. A read takes at most
// kMostRecordColumns columns (more: the status kBadVariableType).
inline constexpr int kMostRecordColumns = 8;
[[nodiscard]] IoStatus get_record_columns(std::int64_t points, double* const* columns,
                                          int column_count);
[[nodiscard]] IoStatus put_record_columns(std::int64_t points, const double* const* columns,
                                          int column_count);

// The framing of the record at a unit's position, read without an item list:
// what of its two markers and its data the file holds. The unit moves past
// what was read; the next record follows a complete one.
struct RecordFrame {
  std::int64_t file_size = 0;
  std::int64_t start = 0;       // where its leading marker begins
  int leading_bytes = 0;        // of the leading marker, 0 to 4
  std::int32_t leading = 0;     // its value, when all four bytes are there
  std::int64_t data_bytes = 0;  // present, up to the length the marker gives
  int trailing_bytes = 0;       // of the trailing marker, 0 to 4
  std::int32_t trailing = 0;
};
// Whether the frame is a whole record: both markers there and equal, the data all there.
bool is_complete(const RecordFrame& frame);
// Where the frame's bytes end.
std::int64_t end_of_frame(const RecordFrame& frame);
[[nodiscard]] IoStatus read_record_frame(int unit, RecordFrame& frame,
                                         ErrorHandling error_handling);

// Points [first, first + points) of the record at a unit's position, of
// `column_count` 8-byte reals each, one per column array (the block's first
// point at index 0): one record read statement of its own, with the bytes,
// the statuses and the failures of reading the record's points from its
// start that far. The unit must be able to move (a file): it stays at the
// record's start, so that the next block can follow.
[[nodiscard]] IoStatus read_record_column_block(int unit, std::int64_t first, std::int64_t points,
                                                double* const* columns, int column_count,
                                                ErrorHandling error_handling,
                                                EndHandling end_handling);

}  // namespace fieldio
