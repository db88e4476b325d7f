// Sequential record files: the record write, the record read and the rewind.
// A record is its length as a 4-byte marker, its items, and the marker again;
// every marker and item is little-endian on disk, whatever the host.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fieldio/platform.h"
#include "fieldio/records.h"
#include "fieldio/statement.h"
#include "fieldio/units.h"

namespace fieldio {

namespace {

constexpr int kMarkerSize = 4;
constexpr IoStatus kBadItemSize = 117;  // "bad variable type"
// Stands in for the leading marker until the end of the write fills it in: a
// record whose end never reaches the file cannot pass for a complete one.
constexpr std::int32_t kUnfinishedMarker = -1;

// Bytes of written items gathered before they are handed to the stream, so
// that a record of many items costs a stream call per run of items, not per
// item. They go on in file order like the stream's own buffer.
constexpr int kStagedBytes = 512;

// The record statement under way; only one exists at a time.
struct RecordStatement {
  int unit = -1;
  bool error_handling = kUnhandled;
  bool end_handling = kUnhandled;
  std::int64_t record_length = 0;  // reading: the leading marker; writing: bytes so far
  std::int64_t bytes_taken = 0;    // reading only
  std::int64_t record_start = 0;   // writing only: where the leading marker goes
  int staged_count = 0;            // writing only: bytes in `staged`
  unsigned char staged[kStagedBytes];
};
RecordStatement record_statement;

// Byte order: a value of `size` bytes (4 or 8) as its little-endian bytes.
// Each size has a loop of its own, which the compiler turns into one move.
template <int kSize>
void encode_bytes(std::uint64_t value, unsigned char* bytes) {
  for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <int kSize>
std::uint64_t decode_bytes(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < kSize; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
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
// which leaves its system error number in *error (0 at the end of the file).
int read_bytes(UnitState& slot, unsigned char* bytes, int count, int* error) {
  const bool may_block = slot.may_block;
  const int depth = may_block ? internal::guard_suspend() : 0;
  std::FILE* const stream = slot.stream;
  int got = 0;
  while (got < count) {
    const int c = platform::read_char(stream);
    if (c == EOF) break;
    bytes[got++] = static_cast<unsigned char>(c);
  }
  *error = got < count && platform::stream_failed(stream) ? platform::last_error() : 0;
  if (may_block) internal::guard_resume(depth);
  return got;
}

int write_marker(std::FILE* stream, std::int64_t length) {
  unsigned char bytes[kMarkerSize];
  encode_little_endian(static_cast<std::uint32_t>(length), kMarkerSize, bytes);
  return platform::write_bytes(stream, bytes, kMarkerSize);
}

// The unit checks of every record statement; 0 or the status of the failure.
IoStatus check_record_unit(int unit, bool error_handling) {
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, "startio");
  run_state.current_unit = unit;
  const UnitState& slot = unit_table[unit];
  // A unit without a connection is no binary record unit either.
  if (slot.stream == nullptr || slot.formatted || !slot.positionable) {
    return fail_io(error_handling, kUnformattedIoNotAllowed, "sue");
  }
  return kSuccess;
}

IoStatus fail_with_system_error(bool error_handling, int error, const char* label) {
  return fail_io(error_handling, system_error_status(error), label);
}

// A fresh statement; the staging area needs no clearing.
void start_statement(int unit, bool error_handling, bool end_handling) {
  RecordStatement& statement = record_statement;
  statement.unit = unit;
  statement.error_handling = error_handling;
  statement.end_handling = end_handling;
  statement.record_length = 0;
  statement.bytes_taken = 0;
  statement.record_start = 0;
  statement.staged_count = 0;
}

// Hands the gathered item bytes to the stream; 0 or the system error.
int hand_over_staged(RecordStatement& statement) {
  const int count = statement.staged_count;
  statement.staged_count = 0;
  return platform::write_bytes(unit_table[statement.unit].stream, statement.staged, static_cast<std::size_t>(count));
}

}  // namespace

IoStatus begin_record_write(int unit, bool error_handling) {
  internal::begin_transfer();
  internal::set_transfer_kind(run_state.reading, true, false, true);
  IoStatus status = check_record_unit(unit, error_handling);
  if (status != kSuccess) return status;
  run_state.reading = false;
  UnitState& slot = unit_table[unit];
  if (slot.last_operation != LastOperation::kWrite && prepare_for_writing(unit) != kSuccess) {
    return fail_io(error_handling, kCannotWriteFile, "write start");
  }
  start_statement(unit, error_handling, kUnhandled);
  record_statement.record_start = platform::tell(slot.stream);
  if (record_statement.record_start < 0) {
    return fail_with_system_error(error_handling, platform::last_error(), "write start");
  }
  int error = write_marker(slot.stream, kUnfinishedMarker);
  if (error != 0) return fail_with_system_error(error_handling, error, "write start");
  return kSuccess;
}

IoStatus put_record_item(int count, const void* address, int item_size) {
  RecordStatement& statement = record_statement;
  if (!valid_item_size(item_size)) return fail_io(statement.error_handling, kBadItemSize, "do_us");
  statement.record_length += list_bytes(count, item_size);
  if (statement.record_length > std::numeric_limits<std::int32_t>::max()) {
    // The length markers could not hold the record's length.
    return fail_io(statement.error_handling, kOffEndOfRecord, "do_us");
  }
  const auto* item = static_cast<const unsigned char*>(address);
  for (int i = 0; i < count; ++i, item += item_size) {
    if (statement.staged_count + item_size > kStagedBytes) {
      const int error = hand_over_staged(statement);
      if (error != 0) return fail_with_system_error(statement.error_handling, error, "do_us");
    }
    encode_little_endian(load_item(item, item_size), item_size, statement.staged + statement.staged_count);
    statement.staged_count += item_size;
  }
  return kSuccess;
}

// Buffered output may fail only when it is written out, which the moves do:
// every write and move is checked, so a record that did not reach the file
// is reported.
IoStatus end_record_write() {
  RecordStatement& statement = record_statement;
  std::FILE* stream = unit_table[statement.unit].stream;
  // The last items reach the stream as the items before them did.
  int error = hand_over_staged(statement);
  if (error != 0) return fail_with_system_error(statement.error_handling, error, "do_us");
  error = write_marker(stream, statement.record_length);
  if (error != 0) return fail_with_system_error(statement.error_handling, error, "end");
  const std::int64_t after_record = platform::tell(stream);
  if (after_record < 0 || platform::seek(stream, statement.record_start, SEEK_SET) != 0) {
    return fail_with_system_error(statement.error_handling, platform::last_error(), "end");
  }
  error = write_marker(stream, statement.record_length);
  if (error != 0) return fail_with_system_error(statement.error_handling, error, "end");
  if (platform::seek(stream, after_record, SEEK_SET) != 0) {
    return fail_with_system_error(statement.error_handling, platform::last_error(), "end");
  }
  internal::end_transfer();
  return kSuccess;
}

IoStatus begin_record_read(int unit, bool error_handling, bool end_handling) {
  internal::begin_transfer();
  internal::set_transfer_kind(true, true, false, true);
  IoStatus status = check_record_unit(unit, error_handling);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  if (slot.last_operation != LastOperation::kNoneOrRead && prepare_for_reading(unit) != kSuccess) {
    return fail_io(error_handling, kCannotReadFile, "read start");
  }
  start_statement(unit, error_handling, end_handling);
  // An earlier end of file does not count: the file is tried again.
  platform::clear_stream_state(slot.stream);
  unsigned char marker[kMarkerSize];
  int error = 0;
  if (read_bytes(slot, marker, kMarkerSize, &error) < kMarkerSize) {
    if (error != 0) return fail_with_system_error(error_handling, error, "start");
    slot.at_end = true;
    return fail_io(end_handling, kEndOfFile, "start");
  }
  record_statement.record_length =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(decode_little_endian(marker, kMarkerSize)));
  return kSuccess;
}

IoStatus get_record_item(int count, void* address, int item_size) {
  RecordStatement& statement = record_statement;
  if (!valid_item_size(item_size)) return fail_io(statement.error_handling, kBadItemSize, "do_us");
  statement.bytes_taken += list_bytes(count, item_size);
  if (statement.bytes_taken > statement.record_length) {
    return fail_io(statement.error_handling, kOffEndOfRecord, "do_us");
  }
  UnitState& slot = unit_table[statement.unit];
  auto* item = static_cast<unsigned char*>(address);
  for (int i = 0; i < count; ++i, item += item_size) {
    unsigned char bytes[8];
    int error = 0;
    if (read_bytes(slot, bytes, item_size, &error) < item_size) {
      if (error != 0) return fail_with_system_error(statement.error_handling, error, "do_us");
      return fail_io(statement.end_handling, kEndOfFile, "do_us");
    }
    store_item(decode_little_endian(bytes, item_size), item_size, item);
  }
  return kSuccess;
}

IoStatus end_record_read() {
  const RecordStatement& statement = record_statement;
  // A negative length holds no data: the reader stays where it is and is
  // never moved backwards.
  if (statement.record_length >= 0) {
    const std::int64_t rest = statement.record_length - statement.bytes_taken + kMarkerSize;
    if (platform::seek(unit_table[statement.unit].stream, rest, SEEK_CUR) != 0) {
      return fail_with_system_error(statement.error_handling, platform::last_error(), "end");
    }
  }
  internal::end_transfer();
  return kSuccess;
}

IoStatus rewind_unit(int unit, bool error_handling) {
  internal::GuardScope guard;
  internal::check_no_transfer();
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, "rewind");
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr || slot.last_operation == LastOperation::kRewoundAfterCut) {
    return kSuccess;
  }
  if (!slot.positionable) return fail_io(error_handling, kCannotBackspace, "rewind");
  if (slot.last_operation == LastOperation::kWrite) {
    IoStatus status = cut_at_current_position(unit, error_handling);
    if (status != kSuccess) return status;
    slot.last_operation = LastOperation::kRewoundAfterCut;
  }
  slot.pushed_back = -1;
  if (platform::seek(slot.stream, 0, SEEK_SET) != 0) {
    return fail_with_system_error(error_handling, platform::last_error(), "rewind");
  }
  platform::clear_stream_state(slot.stream);
  slot.at_end = false;
  return kSuccess;
}

}  // namespace fieldio
