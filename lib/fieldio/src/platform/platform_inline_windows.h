// The Windows platform layer's inline part: the calls made for every
// character, which must stay inline for speed. Included by platform.h only.
#pragma once

#include <cstdio>

namespace fieldio::platform {

inline constexpr bool kBackslashSeparates = true;  // a backslash separates folders, as a slash does

// The end of a read, told apart from a console Ctrl+C; EOF.
int read_char_after_end(std::FILE* stream);

namespace inline_calls {
// One character from a stream, without the stream's lock: only the thread
// that holds the statement guard touches a unit's stream.
inline int read_char(std::FILE* stream) {
  int c = _getc_nolock(stream);
  return c != EOF ? c : read_char_after_end(stream);
}
}  // namespace inline_calls

// The runtime does not show the bytes a stream has read ahead: the window
// is empty, and a reader takes its bytes one at a time.
inline void stream_window(std::FILE*, const unsigned char** next, const unsigned char** end) {
  *next = nullptr;
  *end = nullptr;
}
inline void take_window(std::FILE*, const unsigned char*) {}

}  // namespace fieldio::platform
