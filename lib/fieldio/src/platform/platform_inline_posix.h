// The POSIX platform layer's inline part: the calls made for every
// character, which must stay inline for speed, and the stream's read-ahead
// window where the C library (glibc) shows it. Included by platform.h only.
#pragma once

#include <cstdio>

namespace fieldio::platform {

inline constexpr bool kBackslashSeparates = false;  // a backslash is a name's byte

namespace inline_calls {
// One character from a stream, without the stream's lock: only the thread
// that holds the statement guard touches a unit's stream.
inline int read_char(std::FILE* stream) { return getc_unlocked(stream); }
}  // namespace inline_calls

// The bytes a stream has read ahead and not yet given out, [*next, *end), so
// that a reader can scan them without a call per byte; take_window tells how
// far it went. Empty where the C library does not show them: the reader then
// takes its bytes one at a time.
#if defined(__GLIBC__)
inline void stream_window(std::FILE* stream, const unsigned char** next,
                          const unsigned char** end) {
  *next = reinterpret_cast<const unsigned char*>(stream->_IO_read_ptr);
  *end = reinterpret_cast<const unsigned char*>(stream->_IO_read_end);
}
inline void take_window(std::FILE* stream, const unsigned char* next) {
  if (next != nullptr)
    stream->_IO_read_ptr = const_cast<char*>(reinterpret_cast<const char*>(next));
}
#else
inline void stream_window(std::FILE*, const unsigned char** next, const unsigned char** end) {
  *next = nullptr;
  *end = nullptr;
}
inline void take_window(std::FILE*, const unsigned char*) {}
#endif

}  // namespace fieldio::platform
