// The platform layer: every call to the operating system that fieldio makes,
// listed once in FIELDIO_PLATFORM_CALLS. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The calls made for every character, inline, and what differs between
// systems at compile time.
#ifdef _WIN32
#include "platform_inline_windows.h"
#else
#include "platform_inline_posix.h"
#endif

namespace fieldio::platform {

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

// Signals. The handler runs on a dedicated thread, never inside an
// interrupted stream call.
// kOther: any other signal that ends a process by default and can be
// caught, served only when asked for (a command line, whose part file must
// go); end_by_signal ends the process by that same signal.
enum class SignalKind : std::uint8_t { kFloatingPoint, kAbort, kInterrupt, kTermination, kOther };

// The calls of the layer, one row each:
//   ROW(mark, result, name, (parameters), (arguments), fault kind)
// `mark` is an attribute of the declaration or nothing; the fault kind is
// the fault seam's kind of the call (fault_seam.h: kOpen, kRead, ...), or
// kNone for a call that the seam only forwards. From this list (and
// FIELDIO_PLATFORM_ENDS) come the declarations below, the seam's forwards
// and its counters.
#define FIELDIO_PLATFORM_CALLS(ROW)                                                                \
  /* Opens a named file with a C mode ("r+", "rb", "w", ...). A directory is refused with the      \
     platform's "is a directory" error, a FIFO in update mode with the "illegal seek" error (it    \
     would be its own writer); the open never waits for the other end of a FIFO. On failure        \
     nullptr, *error the system error number. */                                                   \
  ROW(, std::FILE*, open_file, (const char* name, const char* mode, int* error),                   \
      (name, mode, error), kOpen)                                                                  \
  /* A FIFO open for reading only: waits until a writer has opened its other end (as the           \
     open of `cat` waits), so that it is not read as empty before; at once for any other           \
     stream. 0 or the system error of the wait. */                                                 \
  ROW([[nodiscard]], int, wait_for_writer, (std::FILE * stream), (stream), kRead)                  \
  /* Closes a stream; 0 or the system error of writing out / closing. */                           \
  ROW([[nodiscard]], int, close_file, (std::FILE * stream), (stream), kClose)                      \
  /* A new, empty file for reading and writing bytes that no name reaches: it is gone once         \
     closed, or when the process ends. On failure nullptr and *error. */                           \
  ROW(, std::FILE*, open_temporary_file, (int* error), (error), kOpen)                             \
  /* The stream's reads give its bytes as they are (Windows: no line-end or Ctrl+Z                 \
     translation of a console stream); POSIX reads do so always. */                                \
  ROW(, void, read_bytes_as_they_are, (std::FILE * stream), (stream), kNone)                       \
  /* 0 when the name exists, else the system error of the existence test. */                       \
  ROW([[nodiscard]], int, test_exists, (const char* name), (name), kStat)                          \
  /* 0 when the `length` bytes can be a file name, else the system error for a name no file        \
     can have (one that holds a null byte: the system would see only the bytes before it, and      \
     name another file). */                                                                        \
  ROW([[nodiscard]], int, check_name, (const char* name, std::size_t length), (name, length),      \
      kNone)                                                                                       \
  ROW(, bool, is_terminal_or_device, (std::FILE * stream), (stream), kFstat)                       \
  /* The size of the stream's file in bytes; -1 when it cannot be told. */                         \
  ROW(, std::int64_t, file_size, (std::FILE * stream), (stream), kFstat)                           \
  ROW(, bool, is_regular_file, (std::FILE * stream), (stream), kFstat)                             \
  /* Position and moves; -1 / non-zero on failure with errno set. */                               \
  ROW(, std::int64_t, tell, (std::FILE * stream), (stream), kTell)                                 \
  ROW([[nodiscard]], int, seek, (std::FILE * stream, std::int64_t offset, int whence),             \
      (stream, offset, whence), kSeek)                                                             \
  /* Writes out buffered output; 0 or the system error. */                                         \
  ROW([[nodiscard]], int, flush, (std::FILE * stream), (stream), kFlush)                           \
  /* Cuts the open file to its first `size` bytes (after writing out its buffer); 0 or the         \
     system error. */                                                                              \
  ROW([[nodiscard]], int, truncate_file, (std::FILE * stream, std::int64_t size), (stream, size),  \
      kCut)                                                                                        \
  /* Cuts the file where its descriptor stands, without touching the stream (which another         \
     thread may be inside); what is still buffered is dropped. */                                  \
  ROW(, void, cut_at_descriptor_offset, (std::FILE * stream), (stream), kNone)                     \
  /* Up to `count` bytes from a stream; fewer at its end or on a failure. */                       \
  ROW(, std::size_t, read_bytes, (std::FILE * stream, void* bytes, std::size_t count),             \
      (stream, bytes, count), kRead)                                                               \
  /* Bytes to a stream; 0 or the system error. */                                                  \
  ROW([[nodiscard]], int, write_bytes, (std::FILE * stream, const void* bytes, std::size_t count), \
      (stream, bytes, count), kWrite)                                                              \
  /* Room for `count` bytes of output in the stream's own buffer, where a writer may build         \
     them in place, or nullptr (the stream shows no room: it is not writing, is line buffered,     \
     or is full; write_bytes then does the work). The bytes built are handed over by               \
     output_built, up to `end`, before any other call on the stream; 0 or the system error. */     \
  ROW(, char*, output_room, (std::FILE * stream, std::size_t count), (stream, count), kNone)       \
  ROW([[nodiscard]], int, output_built, (std::FILE * stream, char* end), (stream, end), kNone)     \
  /* Bytes straight to the standard error descriptor (no buffering, no locks). */                  \
  ROW(, void, write_error_output, (const char* bytes, std::size_t count), (bytes, count), kNone)   \
  ROW(, int, last_error, (), (), kNone)                                                            \
  ROW(, const char*, error_text, (int errno_value), (errno_value), kNone)                          \
  /* Looks at the output `name`: what it is, and in `file` (of `capacity` bytes) the name of       \
     the file that replacing it replaces, a symbolic link followed to the file it points to.       \
     An existing regular file that this process may not write is refused with the system's         \
     error (EACCES, EROFS). 0 or the system error. */                                              \
  ROW(, int, inspect_output,                                                                       \
      (const char* name, OutputFile* output, char* file, std::size_t capacity),                    \
      (name, output, file, capacity), kInspect)                                                    \
  /* Opens `name` for writing only, as a shell's redirection does: emptied, or standing at         \
     its end when `at_end`; the open of a FIFO waits for its reader. On failure nullptr and        \
     *error. */                                                                                    \
  ROW(, std::FILE*, open_for_writing, (const char* name, bool at_end, bool binary, int* error),    \
      (name, at_end, binary, error), kOpen)                                                        \
  /* Creates `name` as a new file (never an existing one: EEXIST), open for reading and            \
     writing through the descriptor that created it; with the permission bits (and, where the      \
     system lets it, the owner) of `like` when that is an existing regular file, else those        \
     any new file gets. */                                                                         \
  ROW(, std::FILE*, create_file_stream,                                                            \
      (const char* name, bool binary, const OutputFile& like, int* error),                         \
      (name, binary, like, error), kCreate)                                                        \
  /* A stream of its own on the standard output's file, for writing (binary or text);              \
     nullptr and *error on failure. */                                                             \
  ROW(, std::FILE*, duplicate_standard_output, (bool binary, int* error), (binary, error), kOpen)  \
  /* The standard output's stream written in the blocks of a file's output, whatever it is on      \
     (POSIX: a terminal still shows each line of its first output, and after each flush); before   \
     the stream's first output. */                                                                 \
  ROW(, void, give_output_blocks, (std::FILE * stream), (stream), kNone)                           \
  /* Writes out the stream's buffer, then, for a regular file, its data to the storage itself      \
     (fsync, FlushFileBuffers), so that a crash or power cut keeps them; a file system that        \
     cannot do so is taken as done. 0 or the system error. */                                      \
  ROW([[nodiscard]], int, sync_file, (std::FILE * stream), (stream), kSync)                        \
  /* The same for the folder of the file `name` (the folder part of the name, or the current       \
     one), so that a file just renamed there keeps its new name after a crash; nothing where the   \
     system keeps no folder that way (Windows: the rename itself writes through). A folder that    \
     cannot be opened to be read, or does not take it, is left as it is. 0 or the system error. */ \
  ROW([[nodiscard]], int, sync_folder, (const char* name), (name), kSync)                          \
  /* Renames `from` to `to`, replacing a file `to` that exists; 0 or the system error. */          \
  ROW([[nodiscard]], int, rename_file, (const char* from, const char* to), (from, to), kRename)    \
  ROW([[nodiscard]], int, remove_file, (const char* name), (name), kRemove)                        \
  /* Whether two names are one file (the same device and file number); false when either           \
     does not exist. */                                                                            \
  ROW(, bool, same_file, (const char* first, const char* second), (first, second), kStat)          \
  /* Whether a stream's file is the regular file of that name. */                                  \
  ROW(, bool, stream_is_file, (std::FILE * stream, const char* name), (stream, name), kFstat)      \
  /* Whether two streams are on one regular file (a terminal both are on is no file). */           \
  ROW(, bool, streams_share_file, (std::FILE * first, std::FILE * second), (first, second),        \
      kFstat)                                                                                      \
  ROW(, bool, is_terminal, (std::FILE * stream), (stream), kNone)                                  \
  /* A number that differs between processes running at once. */                                   \
  ROW(, unsigned long, process_number, (), (), kNone)                                              \
  /* The cores this process may run on (its affinity), at least 1. */                              \
  ROW(, int, usable_cores, (), (), kNone)                                                          \
  /* Opens the null device on each of the standard descriptors 0, 1 and 2 that is closed, so       \
     that no file opened later takes its number. */                                                \
  ROW(, void, reserve_standard_descriptors, (), (), kNone)                                         \
  /* 0, or the error of using a standard descriptor (0, 1, 2) that was closed when the run         \
     began (EBADF): it holds the null device now. */                                               \
  ROW(, int, closed_at_start, (int descriptor), (descriptor), kNone)                               \
  ROW(, void, start_signal_handling, (void (*handler)(SignalKind), bool every_ending_signal),      \
      (handler, every_ending_signal), kNone)                                                       \
  /* The file that a signal raised by a write of this thread (a broken pipe, a file size           \
     limit) removes before it ends the process; nullptr for none. The name must stay until it      \
     is replaced. */                                                                               \
  ROW(, void, remove_at_write_signal, (const char* name), (name), kNone)                           \
  /* Holds back those two signals in the calling thread while `held`, so that a file's             \
     creation and its naming above are one step to them: sent to the process meanwhile, they       \
     come once released. */                                                                        \
  ROW(, void, hold_write_signals, (bool held), (held), kNone)

// The ends of a run, rows of the same shape: they never return, and the
// seam only forwards them.
#define FIELDIO_PLATFORM_ENDS(ROW)                                                         \
  /* Ends the process now with this status; nothing more is written out. */                \
  ROW([[noreturn]], void, exit_now, (int status), (status), kNone)                         \
  /* Ends the process by the signal itself, with its default action, so that the parent (a \
     shell running a loop) sees how it ended. */                                           \
  ROW([[noreturn]], void, end_by_signal, (SignalKind kind), (kind), kNone)                 \
  /* Abnormal end by the platform's abort, with the abort signal's default action. */      \
  ROW([[noreturn]], void, abort_run, (), (), kNone)

// A row's declaration.
#define FIELDIO_DECLARE_PLATFORM_CALL(mark, result, name, parameters, arguments, kind) \
  mark result name parameters;
FIELDIO_PLATFORM_CALLS(FIELDIO_DECLARE_PLATFORM_CALL)
FIELDIO_PLATFORM_ENDS(FIELDIO_DECLARE_PLATFORM_CALL)

// The character calls of every system, inline (the C library's own).
// Gives back the character just read (one at most); the position follows.
inline void unread_char(std::FILE* stream, int c) { std::ungetc(c, stream); }
inline bool stream_failed(std::FILE* stream) { return std::ferror(stream) != 0; }
inline bool stream_ended(std::FILE* stream) { return std::feof(stream) != 0; }
inline void clear_stream_state(std::FILE* stream) { std::clearerr(stream); }

// The character read: inline, or in the fault seam's build (FIELDIO_FAULT_SEAM,
// for tests) through the seam, which counts and fails the reads that refill
// the stream's buffer. Every other character call is inline in both builds.
#ifdef FIELDIO_FAULT_SEAM
int read_char(std::FILE* stream);
#else
using inline_calls::read_char;
#endif

}  // namespace fieldio::platform
