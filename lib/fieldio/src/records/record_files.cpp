// Sequential record files: the record write, the record read and the record
// backspace. A record is its length as a 4-byte marker, its items, and the
// marker again; every marker and item is little-endian on disk, whatever
// the host.
#include "record_files.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fieldio/records.h"
#include "labels.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

using internal::fail_statement;
using internal::statement;
using internal::unit_table;
using internal::UnitState;

namespace {

// Stands in for the leading marker until the end of the write fills it in: a
// record whose end never reaches the file cannot pass for a complete one.
constexpr std::int32_t kUnfinishedMarker = -1;

// Bytes of written items gathered before they are handed to the stream, so
// that a record of many items costs a stream call per run of items, not per
// item. They go on in file order like the stream's own buffer.
constexpr int kStagedBytes = 512;
// The bytes of the reals that a column read or write moves at a time: a run
// of many points goes between the stream and the file in one system call,
// past the stream's buffer, and its bytes are moved once more, to or from
// the columns.
constexpr int kColumnRunBytes = 1 << 20;
// The columns of points are 8-byte reals.
constexpr int kRealSize = 8;

// The per-kind extras of the record statement under way.
struct RecordStatement {
  std::int64_t record_length = 0;  // reading: the leading marker; writing: bytes so far
  std::int64_t bytes_taken = 0;    // reading only
  std::int64_t record_start = 0;   // writing only: where the leading marker goes
  std::int64_t sized = -1;         // writing only: the length given first, or -1
  bool streamed = false;           // writing only: the leading marker holds `sized`
  int staged_count = 0;            // writing only: bytes in `staged`
  unsigned char staged[kStagedBytes];
  unsigned char column_run[kColumnRunBytes];  // a column read's or write's bytes
};
RecordStatement record_statement;

// Byte order: a value of `size` bytes (4 or 8) as its little-endian bytes.
// A little-endian host moves them as they are; another has a loop per size.
template <int kSize>
void encode_bytes(std::uint64_t value, unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (kSize == 8) {
      std::memcpy(bytes, &value, kSize);
    } else {
      const auto low = static_cast<std::uint32_t>(value);
      std::memcpy(bytes, &low, kSize);
    }
  } else {
    for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

template <int kSize>
std::uint64_t decode_bytes(const unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (kSize == 8) {
      std::uint64_t value;
      std::memcpy(&value, bytes, kSize);
      return value;
    } else {
      std::uint32_t value;
      std::memcpy(&value, bytes, kSize);
      return value;
    }
  } else {
    std::uint64_t value = 0;
    for (int i = 0; i < kSize; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
  }
}

void encode_little_endian(std::uint64_t value, int size, unsigned char* bytes) {
  if (size == 8) {
    encode_bytes<8>(value, bytes);
  } else {
    encode_bytes<4>(value, bytes);
  }
}

std::uint64_t decode_little_endian(const unsigned char* bytes, int size) {
  return size == 8 ? decode_bytes<8>(bytes) : decode_bytes<4>(bytes);
}

// An item's bits as the host holds them: a real's bits follow the byte order
// of the host's integers.
std::uint64_t load_item(const unsigned char* item, int size) {
  if (size == 4) {
    std::uint32_t bits;
    std::memcpy(&bits, item, sizeof bits);
    return bits;
  }
  std::uint64_t bits;
  std::memcpy(&bits, item, sizeof bits);
  return bits;
}

void store_item(std::uint64_t bits, int size, unsigned char* item) {
  if (size == 4) {
    const auto narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(item, &narrow, sizeof narrow);
    return;
  }
  std::memcpy(item, &bits, sizeof bits);
}

bool valid_item_size(int size) { return size == 4 || size == 8; }

std::int64_t list_bytes(int count, int item_size) {
  return count > 0 ? static_cast<std::int64_t>(count) * item_size : 0;
}

// Reads up to `count` bytes; fewer at the end of the file or on a read error,
// whose status it leaves in *failure (0 at the end of the file; a failed read
// is never the end, even when the system gives it no number). The error is
// the statement's to report: the stream's failure indication is cleared, so
// that the unit's close, having nothing to write out, reports nothing.
std::size_t read_bytes(UnitState& slot, unsigned char* bytes, std::size_t count,
                       IoStatus* failure) {
  const bool may_block = slot.may_block;
  const int depth = may_block ? internal::guard_suspend() : 0;
  const std::size_t got = platform::read_bytes(slot.stream, bytes, count);
  const bool failed = got < count && platform::stream_failed(slot.stream);
  *failure = failed ? system_error_status(platform::last_error()) : kSuccess;
  if (failed) platform::clear_stream_state(slot.stream);
  if (may_block) internal::guard_resume(depth);
  return got;
}

int write_marker(std::FILE* stream, std::int64_t length) {
  unsigned char bytes[internal::kMarkerSize];
  encode_little_endian(static_cast<std::uint32_t>(length), internal::kMarkerSize, bytes);
  return platform::write_bytes(stream, bytes, internal::kMarkerSize);
}

IoStatus fail_with_system_error(int error, const char* label) {
  return fail_statement(system_error_status(error), label);
}

// A fresh statement; the staging area needs no clearing.
void start_record_statement() {
  record_statement.record_length = 0;
  record_statement.bytes_taken = 0;
  record_statement.record_start = 0;
  record_statement.sized = -1;
  record_statement.streamed = false;
  record_statement.staged_count = 0;
}

// The most data bytes the record under way may hold.
std::int64_t record_room() {
  return record_statement.sized >= 0 ? record_statement.sized
                                     : std::numeric_limits<std::int32_t>::max();
}

// Hands the gathered item bytes to the stream; 0 or the system error.
int hand_over_staged() {
  internal::signal_checkpoint();
  const int count = record_statement.staged_count;
  record_statement.staged_count = 0;
  return platform::write_bytes(unit_table[statement.unit].stream, record_statement.staged,
                               static_cast<std::size_t>(count));
}

// Adds one item's little-endian bytes to the staging area, handed over first
// when it is full; 0 or the system error of the hand-over.
int stage_item(const unsigned char* item, int item_size) {
  if (record_statement.staged_count + item_size > kStagedBytes) {
    const int error = hand_over_staged();
    if (error != 0) return error;
  }
  encode_little_endian(load_item(item, item_size), item_size,
                       record_statement.staged + record_statement.staged_count);
  record_statement.staged_count += item_size;
  return 0;
}

}  // namespace

namespace internal {

std::int32_t decode_marker(const unsigned char* bytes) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(decode_little_endian(bytes, kMarkerSize)));
}

// Back over the record that ends at the position: its trailing length
// marker gives the length n, the record starts n + 8 bytes earlier.
IoStatus back_one_record(UnitState& slot, ErrorHandling error_handling) {
  const std::int64_t end = logical_position(slot);
  if (end == 0) return kSuccess;
  if (end < kMarkerSize || platform::seek(slot.stream, end - kMarkerSize, SEEK_SET) != 0) {
    return fail_io(error_handling, kCannotBackspace, label::kBackspace);
  }
  unsigned char marker[kMarkerSize];
  if (platform::read_bytes(slot.stream, marker, kMarkerSize) < kMarkerSize) {
    // A read that failed is reported here, not kept on the stream for the close.
    platform::clear_stream_state(slot.stream);
    return fail_io(error_handling, kCannotBackspace, label::kBackspace);
  }
  const std::int64_t record_start = end - decode_marker(marker) - 2 * kMarkerSize;
  if (record_start < 0 || platform::seek(slot.stream, record_start, SEEK_SET) != 0) {
    return fail_io(error_handling, kCannotBackspace, label::kBackspace);
  }
  return kSuccess;
}

}  // namespace internal

IoStatus begin_record_write(int unit, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordWrite, unit,
                                              error_handling, kEndFatal);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  start_record_statement();
  record_statement.record_start = platform::tell(slot.stream);
  if (record_statement.record_start < 0)
    return fail_with_system_error(platform::last_error(), label::kWriteStart);
  int error = write_marker(slot.stream, kUnfinishedMarker);
  if (error != 0) return fail_with_system_error(error, label::kWriteStart);
  return kSuccess;
}

IoStatus begin_sized_record_write(int unit, std::int64_t length, ErrorHandling error_handling) {
  const bool fits = length >= 0 && length <= std::numeric_limits<std::int32_t>::max();
  // A file's record moves back to its leading marker, as any record does: a length too
  // large for the markers fails at the item beyond them, as it would there.
  if (internal::valid_unit(unit) && unit_table[unit].stream != nullptr &&
      !unit_table[unit].may_block) {
    const IoStatus status = begin_record_write(unit, error_handling);
    if (status == kSuccess && fits) record_statement.sized = length;
    return status;
  }
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordWrite, unit,
                                              error_handling, kEndFatal);
  if (status != kSuccess) return status;
  start_record_statement();
  if (!fits) return fail_statement(kOffEndOfRecord, label::kWriteStart);
  record_statement.sized = length;
  record_statement.streamed = true;
  const int error = write_marker(unit_table[unit].stream, length);
  if (error != 0) return fail_with_system_error(error, label::kWriteStart);
  return kSuccess;
}

IoStatus put_record_item(int count, const void* address, int item_size) {
  if (!valid_item_size(item_size)) return fail_statement(kBadVariableType, label::kRecordItem);
  record_statement.record_length += list_bytes(count, item_size);
  if (record_statement.record_length > record_room()) {
    // The length markers could not hold the record's length, or it is longer than given.
    return fail_statement(kOffEndOfRecord, label::kRecordItem);
  }
  const auto* item = static_cast<const unsigned char*>(address);
  for (int i = 0; i < count; ++i, item += item_size) {
    const int error = stage_item(item, item_size);
    if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  }
  return kSuccess;
}

// Buffered output may fail only when it is written out, which the moves do:
// every write and move is checked, so a record that did not reach the file
// is reported.
IoStatus end_record_write() {
  std::FILE* stream = unit_table[statement.unit].stream;
  const std::int64_t length = record_statement.record_length;
  // The last items reach the stream as the items before them did.
  int error = hand_over_staged();
  if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  if (record_statement.sized >= 0 && length != record_statement.sized)
    return fail_statement(kOffEndOfRecord, label::kRecordEnd);
  error = write_marker(stream, length);
  if (error != 0) return fail_with_system_error(error, label::kRecordEnd);
  if (record_statement.streamed) {
    internal::finish_statement();
    return kSuccess;
  }
  const std::int64_t after_record = platform::tell(stream);
  if (after_record < 0 || platform::seek(stream, record_statement.record_start, SEEK_SET) != 0) {
    return fail_with_system_error(platform::last_error(), label::kRecordEnd);
  }
  error = write_marker(stream, length);
  if (error != 0) return fail_with_system_error(error, label::kRecordEnd);
  if (platform::seek(stream, after_record, SEEK_SET) != 0) {
    return fail_with_system_error(platform::last_error(), label::kRecordEnd);
  }
  internal::finish_statement();
  return kSuccess;
}

namespace {

void keep_place(RecordPlace& record) {
  record.unit = statement.unit;
  record.start = record_statement.record_start;
  record.length = record_statement.record_length;
  record.sized = record_statement.sized;
  record.streamed = record_statement.streamed;
}

}  // namespace

IoStatus end_record_write(RecordPlace& record) {
  keep_place(record);
  return end_record_write();
}

IoStatus suspend_record_write(RecordPlace& record) {
  const int error = hand_over_staged();
  if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  keep_place(record);
  internal::finish_statement();
  return kSuccess;
}

IoStatus resume_record_write(const RecordPlace& record, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordWrite, record.unit,
                                              error_handling, kEndFatal);
  if (status != kSuccess) return status;
  start_record_statement();
  record_statement.record_start = record.start;
  record_statement.record_length = record.length;
  record_statement.sized = record.sized;
  record_statement.streamed = record.streamed;
  return kSuccess;
}

IoStatus rewrite_record_items(const RecordPlace& record, std::int64_t offset, int count,
                              const void* address, int item_size, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordWrite, record.unit,
                                              error_handling, kEndFatal);
  if (status != kSuccess) return status;
  if (record.streamed) return fail_statement(kCannotBackspace, label::kRecordItem);
  if (!valid_item_size(item_size)) return fail_statement(kBadVariableType, label::kRecordItem);
  if (offset < 0 || offset + list_bytes(count, item_size) > record.length)
    return fail_statement(kOffEndOfRecord, label::kRecordItem);
  std::FILE* stream = unit_table[record.unit].stream;
  const std::int64_t after = platform::tell(stream);
  if (after < 0 ||
      platform::seek(stream, record.start + internal::kMarkerSize + offset, SEEK_SET) != 0) {
    return fail_with_system_error(platform::last_error(), label::kRecordItem);
  }
  start_record_statement();
  const auto* item = static_cast<const unsigned char*>(address);
  for (int i = 0; i < count; ++i, item += item_size) {
    const int error = stage_item(item, item_size);
    if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  }
  const int error = hand_over_staged();
  if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  if (platform::seek(stream, after, SEEK_SET) != 0)
    return fail_with_system_error(platform::last_error(), label::kRecordEnd);
  internal::finish_statement();
  return kSuccess;
}

IoStatus begin_record_read(int unit, ErrorHandling error_handling, EndHandling end_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordRead, unit,
                                              error_handling, end_handling);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  start_record_statement();
  // An earlier end of file does not count: the file is tried again.
  platform::clear_stream_state(slot.stream);
  unsigned char marker[internal::kMarkerSize];
  IoStatus failure = kSuccess;
  if (read_bytes(slot, marker, internal::kMarkerSize, &failure) < internal::kMarkerSize) {
    if (failure != kSuccess) return fail_statement(failure, label::kRecordLeadingMarker);
    slot.at_end = true;
    return internal::end_statement_at_end(label::kRecordLeadingMarker);
  }
  record_statement.record_length = internal::decode_marker(marker);
  return kSuccess;
}

IoStatus get_record_item(int count, void* address, int item_size) {
  internal::signal_checkpoint();
  if (!valid_item_size(item_size)) return fail_statement(kBadVariableType, label::kRecordItem);
  record_statement.bytes_taken += list_bytes(count, item_size);
  if (record_statement.bytes_taken > record_statement.record_length) {
    return fail_statement(kOffEndOfRecord, label::kRecordItem);
  }
  UnitState& slot = unit_table[statement.unit];
  auto* item = static_cast<unsigned char*>(address);
  const auto size = static_cast<std::size_t>(item_size);
  // The items come in runs through a staging area: a whole item or none
  // reaches the target, as when they come one at a time.
  unsigned char staged[kStagedBytes];
  for (int left = count; left > 0;) {
    const int run = std::min(left, kStagedBytes / item_size);
    const std::size_t wanted = static_cast<std::size_t>(run) * size;
    IoStatus failure = kSuccess;
    const std::size_t got = read_bytes(slot, staged, wanted, &failure);
    const std::size_t whole = got / size;
    for (std::size_t i = 0; i < whole; ++i, item += item_size) {
      store_item(decode_little_endian(staged + i * size, item_size), item_size, item);
    }
    if (got < wanted) {
      if (failure != kSuccess) return fail_statement(failure, label::kRecordItem);
      return internal::end_statement_at_end(label::kRecordItem);
    }
    left -= run;
  }
  return kSuccess;
}

IoStatus get_record_columns(std::int64_t points, double* const* columns, int column_count) {
  const std::int64_t reals = points > 0 ? points * column_count : 0;
  // The reals the record holds are read in runs; a real beyond them fails
  // as its own item call would.
  const std::int64_t unread = record_statement.record_length - record_statement.bytes_taken;
  const std::int64_t held = std::min(reals, unread > 0 ? unread / kRealSize : 0);
  UnitState& slot = unit_table[statement.unit];
  unsigned char* const staged = record_statement.column_run;
  // The columns' places held here, where no real written can change them.
  double* places[kMostRecordColumns];
  if (column_count > kMostRecordColumns)
    return fail_statement(kBadVariableType, label::kRecordItem);
  std::copy_n(columns, column_count, places);
  std::int64_t done = 0;
  // The next real's place: its point and its column, counted on rather
  // than divided out for every real.
  std::int64_t point = 0;
  int column = 0;
  while (done < held) {
    internal::signal_checkpoint();
    const auto run =
        static_cast<std::size_t>(std::min<std::int64_t>(held - done, kColumnRunBytes / kRealSize));
    IoStatus failure = kSuccess;
    const std::size_t got = read_bytes(slot, staged, run * kRealSize, &failure) / kRealSize;
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint64_t bits = decode_bytes<kRealSize>(staged + i * kRealSize);
      std::memcpy(places[column] + point, &bits, sizeof bits);
      if (++column == column_count) {
        column = 0;
        ++point;
      }
    }
    done += static_cast<std::int64_t>(got);
    record_statement.bytes_taken += static_cast<std::int64_t>(got) * kRealSize;
    if (got < run) {
      if (failure != kSuccess) return fail_statement(failure, label::kRecordItem);
      return internal::end_statement_at_end(label::kRecordItem);
    }
  }
  if (done < reals) {
    double unused = 0;
    return get_record_item(1, &unused, kRealSize);  // beyond the record: its failure
  }
  return kSuccess;
}

IoStatus put_record_columns(std::int64_t points, const double* const* columns, int column_count) {
  const std::int64_t reals = points > 0 ? points * column_count : 0;
  // As many reals as the length markers can count (or the record's given
  // length holds) go in runs; the one beyond them fails as its own item call
  // would.
  const std::int64_t room =
      std::max<std::int64_t>(record_room() - record_statement.record_length, 0) / kRealSize;
  const std::int64_t fitting = std::min(reals, room);
  // Bytes staged before go first; then the reals in runs straight to the stream.
  if (fitting > 0 && record_statement.staged_count > 0) {
    const int error = hand_over_staged();
    if (error != 0) return fail_with_system_error(error, label::kRecordItem);
  }
  const double* places[kMostRecordColumns];
  if (column_count > kMostRecordColumns)
    return fail_statement(kBadVariableType, label::kRecordItem);
  std::copy_n(columns, column_count, places);
  unsigned char* const run_bytes = record_statement.column_run;
  std::int64_t point = 0;
  int column = 0;
  for (std::int64_t done = 0; done < fitting;) {
    internal::signal_checkpoint();
    const std::int64_t run = std::min<std::int64_t>(fitting - done, kColumnRunBytes / kRealSize);
    for (std::int64_t i = 0; i < run; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, places[column] + point, sizeof bits);
      encode_bytes<kRealSize>(bits, run_bytes + i * kRealSize);
      if (++column == column_count) {
        column = 0;
        ++point;
      }
    }
    const int error = platform::write_bytes(unit_table[statement.unit].stream, run_bytes,
                                            static_cast<std::size_t>(run) * kRealSize);
    if (error != 0) return fail_with_system_error(error, label::kRecordItem);
    done += run;
    record_statement.record_length += run * kRealSize;
  }
  if (fitting < reals) {
    const double next = columns[fitting % column_count][fitting / column_count];
    return put_record_item(1, &next, kRealSize);
  }
  return kSuccess;
}

bool is_complete(const RecordFrame& frame) {
  return frame.leading_bytes == internal::kMarkerSize && frame.leading >= 0 &&
         frame.data_bytes == frame.leading && frame.trailing_bytes == internal::kMarkerSize &&
         frame.trailing == frame.leading;
}

std::int64_t end_of_frame(const RecordFrame& frame) {
  return frame.start + frame.leading_bytes + frame.data_bytes + frame.trailing_bytes;
}

IoStatus read_record_frame(int unit, RecordFrame& frame, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kRecordRead, unit,
                                              error_handling, kEndReturned);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  platform::clear_stream_state(slot.stream);
  frame = RecordFrame{};
  frame.file_size = platform::file_size(slot.stream);
  frame.start = platform::tell(slot.stream);
  if (frame.file_size < 0 || frame.start < 0)
    return fail_with_system_error(platform::last_error(), label::kRecordLeadingMarker);
  unsigned char marker[internal::kMarkerSize];
  IoStatus failure = kSuccess;
  frame.leading_bytes = static_cast<int>(read_bytes(slot, marker, internal::kMarkerSize, &failure));
  if (failure != kSuccess) return fail_statement(failure, label::kRecordLeadingMarker);
  if (frame.leading_bytes == internal::kMarkerSize) {
    frame.leading = internal::decode_marker(marker);
    // A negative length holds no data, and no trailing marker can be found.
    const std::int64_t after_marker = frame.start + internal::kMarkerSize;
    frame.data_bytes = frame.leading < 0
                           ? 0
                           : std::min<std::int64_t>(frame.leading, frame.file_size - after_marker);
    if (frame.data_bytes > 0 && platform::seek(slot.stream, frame.data_bytes, SEEK_CUR) != 0) {
      return fail_with_system_error(platform::last_error(), label::kRecordItem);
    }
    if (frame.leading >= 0 && frame.data_bytes == frame.leading) {
      frame.trailing_bytes =
          static_cast<int>(read_bytes(slot, marker, internal::kMarkerSize, &failure));
      if (failure != kSuccess) return fail_statement(failure, label::kRecordEnd);
      if (frame.trailing_bytes == internal::kMarkerSize)
        frame.trailing = internal::decode_marker(marker);
    }
  }
  if (end_of_frame(frame) >= frame.file_size) slot.at_end = true;
  internal::finish_statement();
  return kSuccess;
}

IoStatus end_record_read() {
  // A negative length holds no data: the reader stays where it is and is
  // never moved backwards.
  if (record_statement.record_length >= 0) {
    const std::int64_t rest =
        record_statement.record_length - record_statement.bytes_taken + internal::kMarkerSize;
    if (platform::seek(unit_table[statement.unit].stream, rest, SEEK_CUR) != 0) {
      return fail_with_system_error(platform::last_error(), label::kRecordEnd);
    }
  }
  internal::finish_statement();
  return kSuccess;
}

IoStatus read_record_column_block(int unit, std::int64_t first, std::int64_t points,
                                  double* const* columns, int column_count,
                                  ErrorHandling error_handling, EndHandling end_handling) {
  internal::signal_checkpoint();
  IoStatus status = begin_record_read(unit, error_handling, end_handling);
  if (status != kSuccess) return status;
  std::FILE* stream = unit_table[unit].stream;
  const std::int64_t record_start = platform::tell(stream) - internal::kMarkerSize;
  // The points before the block are passed over as far as the record holds
  // them; a block beyond the record then fails as its read from the start would.
  const std::int64_t before = first > 0 ? first * column_count * kRealSize : 0;
  const std::int64_t passed =
      std::min(before, std::max<std::int64_t>(record_statement.record_length, 0));
  if (record_start < 0 || (passed > 0 && platform::seek(stream, passed, SEEK_CUR) != 0))
    return fail_with_system_error(platform::last_error(), label::kRecordItem);
  record_statement.bytes_taken = passed;
  status = get_record_columns(points, columns, column_count);
  if (status != kSuccess) return status;
  if (platform::seek(stream, record_start, SEEK_SET) != 0)
    return fail_with_system_error(platform::last_error(), label::kRecordEnd);
  internal::finish_statement();
  return kSuccess;
}

}  // namespace fieldio
