// The platform layer: every call to the operating system that fieldio makes.
// Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fieldio::platform {

// Opens a named file with a C mode ("r+", "rb", "w", ...). A directory is
// refused with the platform's "is a directory" error, a FIFO in update mode
// with the "illegal seek" error (it would be its own writer); the open never
// waits for the other end of a FIFO. On failure returns nullptr and sets
// *error to the system error number.
std::FILE* open_file(const char* name, const char* mode, int* error);
// Closes a stream; 0 or the system error of writing out / closing.
int close_file(std::FILE* stream);
// 0 when the name exists, else the system error of the existence test.
int test_exists(const char* name);
// 0 when the `length` bytes can be a file name, else the system error for a
// name no file can have (one that holds a null byte: the system would see
// only the bytes before it, and name another file).
int check_name(const char* name, std::size_t length);

bool is_terminal_or_device(std::FILE* stream);
// The size of the stream's file in bytes; -1 when it cannot be told.
std::int64_t file_size(std::FILE* stream);
bool is_regular_file(std::FILE* stream);

// Position and moves; -1 / non-zero on failure with errno set.
std::int64_t tell(std::FILE* stream);
int seek(std::FILE* stream, std::int64_t offset, int whence);
// Writes out buffered output; 0 or the system error.
int flush(std::FILE* stream);
// Cuts the open file to its first `size` bytes (after writing out its
// buffer); 0 or the system error.
int truncate_file(std::FILE* stream, std::int64_t size);
// Cuts the file where its descriptor stands, without touching the stream
// (which another thread may be inside); what is still buffered is dropped.
void cut_at_descriptor_offset(std::FILE* stream);

// Up to `count` bytes from a stream; fewer at its end or on a failure.
std::size_t read_bytes(std::FILE* stream, void* bytes, std::size_t count);
// Bytes to a stream; 0 or the system error.
int write_bytes(std::FILE* stream, const void* bytes, std::size_t count);
// Room for `count` bytes of output in the stream's own buffer, where a
// writer may build them in place, or nullptr (the stream shows no room: it
// is not writing, is line buffered, or is full; write_bytes then does the
// work). The bytes built are handed over by output_built, up to `end`, before
// any other call on the stream; 0 or the system error.
char* output_room(std::FILE* stream, std::size_t count);
int output_built(std::FILE* stream, char* end);
// Bytes straight to the standard error descriptor (no buffering, no locks).
void write_error_output(const char* bytes, std::size_t count);

#ifdef _WIN32
// Windows: the end of a read, told apart from a console Ctrl+C; EOF.
int read_char_after_end(std::FILE* stream);
#endif

// The calls made for every character, inline. The fault seam's build of the
// library (FIELDIO_FAULT_SEAM, for tests) sends them through the seam like
// every other call of this layer; the normal build calls these directly.
namespace character_calls {
// One character from a stream, without the stream's lock: only the thread
// that holds the statement guard touches a unit's stream.
inline int read_char(std::FILE* stream) {
#ifdef _WIN32
  int c = _getc_nolock(stream);
  return c != EOF ? c : read_char_after_end(stream);
#else
  return getc_unlocked(stream);
#endif
}
// Gives back the character just read (one at most); the position follows.
inline void unread_char(std::FILE* stream, int c) { std::ungetc(c, stream); }
inline bool stream_failed(std::FILE* stream) { return std::ferror(stream) != 0; }
inline bool stream_ended(std::FILE* stream) { return std::feof(stream) != 0; }
inline void clear_stream_state(std::FILE* stream) { std::clearerr(stream); }
}  // namespace character_calls

// The bytes a stream has read ahead and not yet given out, [*next, *end), so
// that a reader can scan them without a call per byte; take_window tells how
// far it went. Empty where the C library does not show them, and in the
// fault seam's build, whose reads all go through read_char: the reader then
// takes its bytes one at a time.
#if defined(__GLIBC__) && !defined(FIELDIO_FAULT_SEAM)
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

#ifdef FIELDIO_FAULT_SEAM
int read_char(std::FILE* stream);
void unread_char(std::FILE* stream, int c);
bool stream_failed(std::FILE* stream);
bool stream_ended(std::FILE* stream);
void clear_stream_state(std::FILE* stream);
#else
using character_calls::clear_stream_state;
using character_calls::read_char;
using character_calls::stream_ended;
using character_calls::stream_failed;
using character_calls::unread_char;
#endif

int last_error();
const char* error_text(int errno_value);

// Files by name. Each returns 0 or the system error.
// Creates `name` as a new, empty file; fails when it exists.
int create_new_file(const char* name);
// Renames `from` to `to`, replacing a file `to` that exists.
int rename_file(const char* from, const char* to);
int remove_file(const char* name);
// Whether two names are one file (the same device and file number); false
// when either does not exist.
bool same_file(const char* first, const char* second);
// Whether a backslash separates folders in a name, as a slash does.
#ifdef _WIN32
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr bool kBackslashSeparates = false;
#endif
// A number that differs between processes running at once.
unsigned long process_number();

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed, so that no file opened later takes its number.
void reserve_standard_descriptors();

// Signals. The handler runs on a dedicated thread, never inside an
// interrupted stream call.
enum class SignalKind : std::uint8_t { kFloatingPoint, kAbort, kInterrupt, kTermination };
void start_signal_handling(void (*handler)(SignalKind));

// Ends the process now with this status; nothing more is written out.
[[noreturn]] void exit_now(int status);
// Ends the process by the signal itself, with its default action, so that
// the parent (a shell running a loop) sees how it ended.
[[noreturn]] void end_by_signal(SignalKind kind);
// Abnormal end by the platform's abort, with the abort signal's default action.
[[noreturn]] void abort_run();

}  // namespace fieldio::platform
