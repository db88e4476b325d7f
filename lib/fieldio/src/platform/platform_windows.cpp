// Windows platform layer, on the Microsoft C runtime (MinGW-w64 builds).
//
// A text file is opened in binary mode and its line ends are made here: each
// line feed written goes out as CR LF, and the reader of the library takes
// CR LF as one line end. The runtime's own text mode would do the same, but
// its positions cannot be trusted (ftell miscounts a file whose lines end
// with LF alone), and backspace and the cut at close work on byte
// positions. The console streams keep the runtime's text mode.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform_common.h"

FIELDIO_SYSTEM_LAYER_BEGIN

using shared::errno_or;

namespace {

bool stat_stream(std::FILE* stream, struct _stat64* info) {
  return _fstat64(_fileno(stream), info) == 0;
}

bool has_type(const struct _stat64& info, unsigned type) {
  return (static_cast<unsigned>(info.st_mode) & _S_IFMT) == type;
}

bool names_directory(const char* name) {
  struct _stat64 info;
  return _stat64(name, &info) == 0 && has_type(info, _S_IFDIR);
}

// The named text files now open: their line feeds are written as CR LF.
// Touched only by the thread that holds the statement guard.
struct TextFiles {
  static constexpr int kCapacity = 128;  // every unit, and a stream being replaced
  std::FILE* streams[kCapacity] = {};
};
TextFiles text_files;

bool is_text_file(std::FILE* stream) {
  for (std::FILE* text : text_files.streams) {
    if (text == stream) return true;
  }
  return false;
}

void set_text_file(std::FILE* stream, bool text) {
  for (std::FILE*& slot : text_files.streams) {
    if (text && slot == nullptr) {
      slot = stream;
      return;
    }
    if (!text && slot == stream) slot = nullptr;
  }
}

// The mode with "b" added: every named file is opened in binary mode.
void binary_mode(const char* mode, char* binary, std::size_t capacity) {
  std::size_t length = 0;
  bool has_b = false;
  for (; mode[length] != '\0' && length + 2 < capacity; ++length) {
    binary[length] = mode[length];
    has_b = has_b || mode[length] == 'b';
  }
  if (!has_b) binary[length++] = 'b';
  binary[length] = '\0';
}

}  // namespace

std::FILE* open_file(const char* name, const char* mode, int* error) {
  char binary[8];
  binary_mode(mode, binary, sizeof binary);
  const bool text = std::strchr(mode, 'b') == nullptr;
  errno = 0;
  std::FILE* stream = std::fopen(name, binary);
  if (stream == nullptr) {
    int open_error = errno_or(EIO);
    // The runtime refuses a directory as "permission denied"; it is named
    // for what it is, as on every other platform.
    if (open_error == EACCES && names_directory(name)) open_error = EISDIR;
    *error = open_error;
    return nullptr;
  }
  struct _stat64 info;
  if (stat_stream(stream, &info) && has_type(info, _S_IFDIR)) {
    std::fclose(stream);
    *error = EISDIR;
    return nullptr;
  }
  if (text) set_text_file(stream, true);
  return stream;
}

// A named pipe's reader is connected when it is opened: nothing to wait for.
int wait_for_writer(std::FILE*) { return 0; }

int close_file(std::FILE* stream) {
  set_text_file(stream, false);
  errno = 0;
  int flushed = std::fflush(stream);
  int flush_error = flushed != 0 ? errno_or(EIO) : 0;
  errno = 0;
  int closed = std::fclose(stream);
  if (flush_error != 0) return flush_error;
  return closed != 0 ? errno_or(EIO) : 0;
}

// A file in the user's temporary folder, deleted by the runtime at its
// close ("D") and kept in memory while it can be ("T").
std::FILE* open_temporary_file(int* error) {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "fio", 0, name) == 0) {
    *error = EACCES;
    return nullptr;
  }
  errno = 0;
  std::FILE* stream = std::fopen(name, "w+bTD");
  if (stream == nullptr) {
    *error = errno_or(EIO);
    DeleteFileA(name);
  }
  return stream;
}

void read_bytes_as_they_are(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

int test_exists(const char* name) {
  errno = 0;
  struct _stat64 info;
  return _stat64(name, &info) == 0 ? 0 : errno_or(ENOENT);
}

// The runtime's terminal test answers yes for every character device: the
// console, NUL, a serial port.
bool is_terminal_or_device(std::FILE* stream) {
  if (_isatty(_fileno(stream))) return true;
  struct _stat64 info;
  return stat_stream(stream, &info) && has_type(info, _S_IFCHR);
}

std::int64_t file_size(std::FILE* stream) {
  struct _stat64 info;
  return stat_stream(stream, &info) ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool is_regular_file(std::FILE* stream) {
  struct _stat64 info;
  return stat_stream(stream, &info) && has_type(info, _S_IFREG);
}

std::int64_t tell(std::FILE* stream) { return _ftelli64(stream); }

int seek(std::FILE* stream, std::int64_t offset, int whence) {
  return _fseeki64(stream, offset, whence);
}

int flush(std::FILE* stream) {
  errno = 0;
  return std::fflush(stream) == 0 ? 0 : errno_or(EIO);
}

int truncate_file(std::FILE* stream, std::int64_t size) {
  int error = flush(stream);
  if (error != 0) return error;
  // _chsize_s returns the error number itself.
  return _chsize_s(_fileno(stream), size);
}

void cut_at_descriptor_offset(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  const __int64 reached = _lseeki64(descriptor, 0, SEEK_CUR);
  if (reached >= 0) static_cast<void>(_chsize_s(descriptor, reached));
}

namespace {

int write_raw(std::FILE* stream, const char* bytes, std::size_t count) {
  if (count == 0) return 0;
  errno = 0;
#if __MSVCRT_VERSION__ >= 0x800
  std::size_t written = _fwrite_nolock(bytes, 1, count, stream);
#else
  // msvcrt.dll has no lock-free write; the stream's own lock is never
  // contended, since only the guard holder touches a stream.
  std::size_t written = std::fwrite(bytes, 1, count, stream);
#endif
  return written == count ? 0 : errno_or(EIO);
}

}  // namespace

std::size_t read_bytes(std::FILE* stream, void* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, stream);
}

// The text files' line ends are made by write_bytes: no room is shown.
char* output_room(std::FILE*, std::size_t) { return nullptr; }
int output_built(std::FILE*, char*) { return 0; }

int write_bytes(std::FILE* stream, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  if (!is_text_file(stream)) return write_raw(stream, next, count);
  const char* end = next + count;
  while (next < end) {
    const std::size_t rest = static_cast<std::size_t>(end - next);
    const char* line_feed = static_cast<const char*>(std::memchr(next, '\n', rest));
    const char* stop = line_feed != nullptr ? line_feed : end;
    int error = write_raw(stream, next, static_cast<std::size_t>(stop - next));
    if (error == 0 && line_feed != nullptr) error = write_raw(stream, "\r\n", 2);
    if (error != 0) return error;
    next = line_feed != nullptr ? line_feed + 1 : end;
  }
  return 0;
}

// Descriptor 2 is in text mode, so the report's line ends come out as CR LF
// like every other console line.
void write_error_output(const char* bytes, std::size_t count) {
  while (count > 0) {
    unsigned chunk = count > 65536 ? 65536u : static_cast<unsigned>(count);
    int written = _write(2, bytes, chunk);
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

namespace {

struct SignalState {
  void (*handler)(SignalKind) = nullptr;
  std::atomic<bool> interrupt_arrived{false};  // set before the handler waits for the guard
};
SignalState signal_state;

SignalKind kind_of(int signal_number) {
  switch (signal_number) {
    case SIGFPE: return SignalKind::kFloatingPoint;
    case SIGABRT: return SignalKind::kAbort;
    case SIGINT: return SignalKind::kInterrupt;
    default: return SignalKind::kTermination;
  }
}

// The runtime calls this on the thread the signal belongs to: a console
// Ctrl+C arrives on a thread of its own, an arithmetic trap or an abort on
// the thread that caused it. The given handler takes the statement guard
// before it touches anything, so it waits for a statement under way on
// another thread; it ends the run and never returns here.
void on_runtime_signal(int signal_number) {
  if (signal_number == SIGINT || signal_number == SIGTERM) signal_state.interrupt_arrived = true;
  signal_state.handler(kind_of(signal_number));
}

bool interrupt_within(int milliseconds) {
  for (int waited = 0; !signal_state.interrupt_arrived; waited += 10) {
    if (waited >= milliseconds) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace

int read_char_after_end(std::FILE* stream) {
  // A Ctrl+C ends a console read at once with nothing read, while the
  // interrupt itself comes on another thread a moment later: that end is
  // not the end of the input. A read that can wait holds no guard, so the
  // interrupt ends the run during the pause; should it not, the end stands.
  const bool aborted = GetLastError() == ERROR_OPERATION_ABORTED;
  if (!aborted && !signal_state.interrupt_arrived) return EOF;
  if (is_regular_file(stream)) return EOF;
  if (interrupt_within(250)) Sleep(10000);
  return EOF;
}

int inspect_output(const char* name, OutputFile* output, char* file, std::size_t capacity) {
  *output = OutputFile{};
  const std::size_t length = std::strlen(name);
  if (length + 1 > capacity) return ENAMETOOLONG;
  std::memcpy(file, name, length + 1);
  struct _stat64 info;
  if (_stat64(name, &info) != 0) return errno == ENOENT ? 0 : errno_or(EIO);
  if (has_type(info, _S_IFDIR)) return EISDIR;
  if (!has_type(info, _S_IFREG)) {
    output->kind = OutputKind::kOther;
    return 0;
  }
  output->kind = OutputKind::kRegularFile;
  output->permissions = static_cast<unsigned>(info.st_mode) & (_S_IREAD | _S_IWRITE);
  if (_access(name, 2) != 0) return errno_or(EACCES);
  return 0;
}

std::FILE* open_for_writing(const char* name, bool at_end, bool binary, int* error) {
  errno = 0;
  std::FILE* stream = std::fopen(name, at_end ? "ab" : "wb");
  if (stream == nullptr) {
    *error = errno_or(EIO);
    return nullptr;
  }
  if (!binary) set_text_file(stream, true);
  return stream;
}

std::FILE* duplicate_standard_output(bool binary, int* error) {
  errno = 0;
  const int descriptor = _dup(1);
  std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
  if (stream == nullptr) {
    *error = errno_or(EIO);
    if (descriptor >= 0) _close(descriptor);
    return nullptr;
  }
  if (!binary) set_text_file(stream, true);
  return stream;
}

// The C runtime's own buffering: the console shows each write as it comes.
void give_output_blocks(std::FILE*) {}

// The new file may be written: an existing one that may not is refused
// before, and the replacement keeps no bits of it here.
std::FILE* create_file_stream(const char* name, bool binary, const OutputFile&, int* error) {
  errno = 0;
  const int descriptor =
      _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    *error = errno_or(EIO);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "w+b");
  if (stream == nullptr) {
    *error = errno_or(EIO);
    _close(descriptor);
    std::remove(name);
    return nullptr;
  }
  if (!binary) set_text_file(stream, true);
  return stream;
}

int sync_file(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return errno_or(EIO);
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return 0;
  if (FlushFileBuffers(handle) != 0) return 0;
  const DWORD error = GetLastError();
  // A volume that cannot be flushed this way has nothing more to do.
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? 0 : EIO;
}

// The rename below writes through: the folder needs nothing more.
int sync_folder(const char*) { return 0; }

// Written through: the new name is on the storage once the call returns.
int rename_file(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

int remove_file(const char* name) { return std::remove(name) == 0 ? 0 : errno_or(EIO); }

namespace {

// The volume and file number of a named file; false when it cannot be opened.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool same_file(const char* first, const char* second) {
  BY_HANDLE_FILE_INFORMATION first_info;
  BY_HANDLE_FILE_INFORMATION second_info;
  return file_identity(first, &first_info) && file_identity(second, &second_info) &&
         first_info.dwVolumeSerialNumber == second_info.dwVolumeSerialNumber &&
         first_info.nFileIndexHigh == second_info.nFileIndexHigh &&
         first_info.nFileIndexLow == second_info.nFileIndexLow;
}

bool stream_is_file(std::FILE* stream, const char* name) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION stream_info;
  BY_HANDLE_FILE_INFORMATION name_info;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &stream_info) != 0 && file_identity(name, &name_info) &&
         stream_info.dwVolumeSerialNumber == name_info.dwVolumeSerialNumber &&
         stream_info.nFileIndexHigh == name_info.nFileIndexHigh &&
         stream_info.nFileIndexLow == name_info.nFileIndexLow;
}

bool streams_share_file(std::FILE* first, std::FILE* second) {
  const auto first_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(first)));
  const auto second_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(second)));
  BY_HANDLE_FILE_INFORMATION first_info;
  BY_HANDLE_FILE_INFORMATION second_info;
  return first_handle != INVALID_HANDLE_VALUE && second_handle != INVALID_HANDLE_VALUE &&
         GetFileType(first_handle) == FILE_TYPE_DISK &&
         GetFileType(second_handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(first_handle, &first_info) != 0 &&
         GetFileInformationByHandle(second_handle, &second_info) != 0 &&
         first_info.dwVolumeSerialNumber == second_info.dwVolumeSerialNumber &&
         first_info.nFileIndexHigh == second_info.nFileIndexHigh &&
         first_info.nFileIndexLow == second_info.nFileIndexLow;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

unsigned long process_number() { return GetCurrentProcessId(); }

int usable_cores() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void reserve_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (_get_osfhandle(descriptor) != -1) continue;
    shared::note_closed_at_start(descriptor);
    const int null_device = _open("NUL", _O_RDWR);
    if (null_device >= 0 && null_device != descriptor) {
      _dup2(null_device, descriptor);
      _close(null_device);
    }
  }
}

// The runtime knows no other signals that end a process, nor any that a
// write raises.
void remove_at_write_signal(const char*) {}

void hold_write_signals(bool) {}

void start_signal_handling(void (*handler)(SignalKind), bool) {
  signal_state.handler = handler;
  std::signal(SIGFPE, on_runtime_signal);
  std::signal(SIGABRT, on_runtime_signal);
  std::signal(SIGTERM, on_runtime_signal);
  // An interrupt that is ignored at start stays ignored.
  if (std::signal(SIGINT, on_runtime_signal) == SIG_IGN) std::signal(SIGINT, SIG_IGN);
}

void exit_now(int status) { _exit(status); }

// A console program ended by Ctrl+C or a termination request has this exit
// status; there is no death by a signal to show.
void end_by_signal(SignalKind kind) {
  if (kind == SignalKind::kFloatingPoint || kind == SignalKind::kAbort) abort_run();
  _exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// The runtime's abort writes a message first ("abnormal program
// termination") before it raises the abort signal; raising it with its
// default action is the runtime's abnormal end without that text: exit
// status 3, no dialog, no report.
void abort_run() {
#if __MSVCRT_VERSION__ >= 0x800
  _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
  _exit(3);
}

FIELDIO_SYSTEM_LAYER_END
