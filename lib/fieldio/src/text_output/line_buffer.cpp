// The line buffer: growth and the hand-over of a line to a unit's stream.
#include "line_buffer.h"

#include <cstdlib>
#include <cstring>

#include "fieldio/run_frame.h"
#include "labels.h"
#include "platform.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio::internal {

LineBuffer line_buffer;

namespace {

constexpr std::size_t kLargestArea = static_cast<std::size_t>(-1) / 2;

// Moves the line to an area of 1024 bytes, doubled until `needed` fits.
void grow_line_area(std::size_t needed) {
  std::size_t capacity =
      line_buffer.capacity < kFirstGrownLineArea ? kFirstGrownLineArea : line_buffer.capacity;
  while (capacity < needed && capacity <= kLargestArea / 2) capacity *= 2;
  char* area = capacity < needed ? nullptr : static_cast<char*>(std::malloc(capacity));
  if (area == nullptr) report_fatal_io(kOutOfFreeSpace, label::kMallocFailure);
  std::memcpy(area, line_buffer.bytes, line_buffer.length);
  if (line_buffer.bytes != line_buffer.fixed_area) std::free(line_buffer.bytes);
  line_buffer.bytes = area;
  line_buffer.capacity = capacity;
}

}  // namespace

char* grow_line_room(std::size_t count) {
  grow_line_area(line_buffer.length + count);
  return line_buffer.bytes + line_buffer.length;
}

void append_to_line(const char* bytes, std::size_t count) {
  if (count == 0) return;
  std::memcpy(line_room(count), bytes, count);
  extend_line(count);
}

void append_blanks(std::size_t count) {
  if (count == 0) return;
  std::memset(line_room(count), ' ', count);
  extend_line(count);
}

void write_line(UnitState& unit, bool prompt) {
  signal_checkpoint();
  if (!prompt) {
    *line_room(1) = '\n';
    extend_line(1);
  }
  // A stream that has lost output takes no more, so that what it passed on
  // is the start of the output, with no hole; its close reports the failure.
  if (unit.write_error == 0) {
    int error = platform::write_bytes(unit.stream, line_buffer.bytes, line_buffer.length);
    if (error == 0 && prompt) error = platform::flush(unit.stream);
    if (error != 0) note_write_error(unit, error);
  }
  start_line();
}

}  // namespace fieldio::internal
