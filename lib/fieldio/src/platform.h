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
[[nodiscard]] int close_file(std::FILE* stream);
// A new, empty file for reading and writing bytes that no name reaches: it
// is gone once closed, or when the process ends. On failure returns nullptr
// and sets *error to the system error number.
std::FILE* open_temporary_file(int* error);
// The stream's reads give its bytes as they are (Windows: no line-end or
// Ctrl+Z translation of a console stream); POSIX reads do so always.
void read_bytes_as_they_are(std::FILE* stream);
// 0 when the name exists, else the system error of the existence test.
[[nodiscard]] int test_exists(const char* name);
// 0 when the `length` bytes can be a file name, else the system error for a
// name no file can have (one that holds a null byte: the system would see
// only the bytes before it, and name another file).
[[nodiscard]] int check_name(const char* name, std::size_t length);

bool is_terminal_or_device(std::FILE* stream);
// The size of the stream's file in bytes; -1 when it cannot be told.
std::int64_t file_size(std::FILE* stream);
bool is_regular_file(std::FILE* stream);

// Position and moves; -1 / non-zero on failure with errno set.
std::int64_t tell(std::FILE* stream);
[[nodiscard]] int seek(std::FILE* stream, std::int64_t offset, int whence);
// Writes out buffered output; 0 or the system error.
[[nodiscard]] int flush(std::FILE* stream);
// Cuts the open file to its first `size` bytes (after writing out its
// buffer); 0 or the system error.
[[nodiscard]] int truncate_file(std::FILE* stream, std::int64_t size);
// Cuts the file where its descriptor stands, without touching the stream
// (which another thread may be inside); what is still buffered is dropped.
void cut_at_descriptor_offset(std::FILE* stream);

// Up to `count` bytes from a stream; fewer at its end or on a failure.
std::size_t read_bytes(std::FILE* stream, void* bytes, std::size_t count);
// Bytes to a stream; 0 or the system error.
[[nodiscard]] int write_bytes(std::FILE* stream, const void* bytes, std::size_t count);
// Room for `count` bytes of output in the stream's own buffer, where a
// writer may build them in place, or nullptr (the stream shows no room: it
// is not writing, is line buffered, or is full; write_bytes then does the
// work). The bytes built are handed over by output_built, up to `end`, before
// any other call on the stream; 0 or the system error.
char* output_room(std::FILE* stream, std::size_t count);
[[nodiscard]] int output_built(std::FILE* stream, char* end);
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

// What a command line's output name stands for, its links followed.
enum class OutputKind : std::uint8_t {
  kNewFile,      // no file of that name: one is made
  kRegularFile,  // an existing file, replaced whole
  kFolder,
  kOther,       // a FIFO, a device, a socket: written directly
  kDescriptor,  // the name of an open descriptor's regular file (/dev/stdout, /dev/fd/N):
                // written directly at its end, as the descriptor itself would be
};
struct OutputFile {
  OutputKind kind = OutputKind::kNewFile;
  // Of an existing regular file, which its replacement takes over.
  unsigned permissions = 0;
  long long owner = -1;
  long long group = -1;
};
// Looks at the output `name`: what it is, and in `file` (of `capacity` bytes)
// the name of the file that replacing it replaces, a symbolic link followed
// to the file it points to. An existing regular file that this process may
// not write is refused with the system's error (EACCES, EROFS). 0 or the
// system error.
int inspect_output(const char* name, OutputFile* output, char* file, std::size_t capacity);
// Opens `name` for writing only, as a shell's redirection does: emptied, or
// standing at its end when `at_end`; the open of a FIFO waits for its
// reader. On failure nullptr and *error.
std::FILE* open_for_writing(const char* name, bool at_end, bool binary, int* error);
// Creates `name` as a new file (never an existing one: EEXIST), open for
// reading and writing through the descriptor that created it; with the
// permission bits (and, where the system lets it, the owner) of `like` when
// that is an existing regular file, else those any new file gets.
std::FILE* create_file_stream(const char* name, bool binary, const OutputFile& like, int* error);

// A stream of its own on the standard output's file, for writing (binary
// or text); nullptr and *error on failure.
std::FILE* duplicate_standard_output(bool binary, int* error);

// Files by name. Each returns 0 or the system error.
// Renames `from` to `to`, replacing a file `to` that exists.
[[nodiscard]] int rename_file(const char* from, const char* to);
[[nodiscard]] int remove_file(const char* name);
// Whether two names are one file (the same device and file number); false
// when either does not exist.
bool same_file(const char* first, const char* second);
// Whether a stream's file is the regular file of that name.
bool stream_is_file(std::FILE* stream, const char* name);
bool is_terminal(std::FILE* stream);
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
// 0, or the error of using a standard descriptor (0, 1, 2) that was closed
// when the run began (EBADF): it holds the null device now.
int closed_at_start(int descriptor);

// Signals. The handler runs on a dedicated thread, never inside an
// interrupted stream call.
// kOther: any other signal that ends a process by default and can be
// caught, served only when asked for (a command line, whose part file must
// go); end_by_signal ends the process by that same signal.
enum class SignalKind : std::uint8_t { kFloatingPoint, kAbort, kInterrupt, kTermination, kOther };
void start_signal_handling(void (*handler)(SignalKind), bool every_ending_signal);
// The file that a signal raised by a write of this thread (a broken pipe, a
// file size limit) removes before it ends the process; nullptr for none.
// The name must stay until it is replaced.
void remove_at_write_signal(const char* name);
// Holds back those two signals in the calling thread while `held`, so that
// a file's creation and its naming above are one step to them: sent to the
// process meanwhile, they come once released.
void hold_write_signals(bool held);

// Ends the process now with this status; nothing more is written out.
[[noreturn]] void exit_now(int status);
// Ends the process by the signal itself, with its default action, so that
// the parent (a shell running a loop) sees how it ended.
[[noreturn]] void end_by_signal(SignalKind kind);
// Abnormal end by the platform's abort, with the abort signal's default action.
[[noreturn]] void abort_run();

}  // namespace fieldio::platform
