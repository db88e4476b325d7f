// The one line buffer of the output statements. Internal to the library.
#pragma once

#include <cstddef>

namespace fieldio::internal {

struct UnitState;

inline constexpr std::size_t kFixedLineArea = 400;
inline constexpr std::size_t kFirstGrownLineArea = 1024;

// The line being built. Ordinary lines stay in the fixed area; a longer one
// moves to an allocated area that is kept for the rest of the run.
struct LineBuffer {
  char fixed_area[kFixedLineArea];
  char* bytes = fixed_area;
  std::size_t capacity = kFixedLineArea;
  std::size_t length = 0;
};
extern LineBuffer line_buffer;

// Empties the line: position 0.
inline void start_line() { line_buffer.length = 0; }
// Moves the line to a larger area that holds `count` more bytes.
char* grow_line_room(std::size_t count);
// Room for `count` more bytes behind the line; returns where they go. The
// caller then adds them with `extend_line`. No memory: 113, always fatal.
inline char* line_room(std::size_t count) {
  if (count <= line_buffer.capacity - line_buffer.length)
    return line_buffer.bytes + line_buffer.length;
  return grow_line_room(count);
}
inline void extend_line(std::size_t count) { line_buffer.length += count; }
void append_to_line(const char* bytes, std::size_t count);
void append_blanks(std::size_t count);

// Hands the line to the unit's stream in one call, with the line end byte 10
// unless it is a prompt line, which is flushed at once; then empties it.
// A failed hand-over is kept on the unit and reported when it closes.
void write_line(UnitState& unit, bool prompt);

}  // namespace fieldio::internal
