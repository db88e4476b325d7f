// POSIX platform layer.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#ifdef FIELDIO_FAULT_SEAM
#include "platform_posix.h"
#endif

namespace fieldio::platform {
#ifdef FIELDIO_FAULT_SEAM
// The fault seam (platform_fault_seam.cpp) stands in this layer's place and
// forwards to it here.
namespace posix {
#endif

namespace {

bool stat_stream(std::FILE* stream, struct stat* info) { return fstat(fileno(stream), info) == 0; }

int errno_or(int fallback) { return errno != 0 ? errno : fallback; }

// The flags of the C modes "r", "r+" and "w" ("b" changes nothing here).
int open_flags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'w') return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  return update ? O_RDWR : O_RDONLY;
}

// Why an opened file is refused, or 0. A FIFO open for update would be its
// own writer, and its reads would never meet the end.
int refusal_of(int descriptor, int flags) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return 0;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (S_ISFIFO(info.st_mode) && (flags & O_ACCMODE) == O_RDWR) return ESPIPE;
  return 0;
}

// A regular file is read and written in blocks of this many bytes: a large
// conversion then makes few system calls. Its first kEarlyOutput bytes of
// output still reach the file in pieces of kEarlyPiece, as with the C
// library's usual buffer, so that a short output is on its file as soon as
// before (and a run that cannot end its statement leaves it there). A
// terminal, pipe or device keeps the C library's own buffering.
constexpr std::size_t kFileBlock = std::size_t{1} << 16;
constexpr std::size_t kEarlyOutput = std::size_t{1} << 15;
constexpr std::size_t kEarlyPiece = std::size_t{1} << 12;

// The block areas given to streams, each freed once its stream is closed,
// and the output handed to a stream while it is early.
struct BlockArea {
  std::FILE* stream = nullptr;
  char* area = nullptr;
  bool early = false;
  std::size_t handed = 0;  // while early: bytes handed to the stream
  std::size_t sent = 0;    // of them, written out
};
constexpr int kMostBlockAreas = 64;
BlockArea block_areas[kMostBlockAreas];
int early_streams = 0;  // the areas whose stream is early
// The stream found last not to be early: its writes need no look-up.
std::FILE* settled_stream = nullptr;

bool is_regular_descriptor(int descriptor) {
  struct stat info;
  return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// Gives a regular file's stream a block area; without a free slot or memory
// the stream keeps the default buffer.
void give_block_area(std::FILE* stream, int flags) {
  if (!is_regular_descriptor(fileno(stream))) return;
  for (BlockArea& slot : block_areas) {
    if (slot.stream != nullptr) continue;
    char* area = static_cast<char*>(std::malloc(kFileBlock));
    if (area == nullptr) return;
    if (setvbuf(stream, area, _IOFBF, kFileBlock) != 0) {
      std::free(area);
      return;
    }
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    slot = {stream, area, writes, 0, 0};
    if (writes) ++early_streams;
    return;
  }
}

// Frees the block area of a stream that has been closed.
void free_block_area(std::FILE* stream) {
  if (settled_stream == stream) settled_stream = nullptr;  // its address may come again
  for (BlockArea& slot : block_areas) {
    if (slot.stream != stream) continue;
    if (slot.early) --early_streams;
    std::free(slot.area);
    slot = {};
    return;
  }
}

// Output handed to an early stream: written out in pieces; 0 or the error.
int pass_on_early_output(std::FILE* stream, std::size_t count) {
  if (stream == settled_stream) return 0;
  for (BlockArea& slot : block_areas) {
    if (slot.stream != stream || !slot.early) continue;
    slot.handed += count;
    if (slot.handed >= kEarlyOutput) {
      slot.early = false;
      --early_streams;
    }
    if (slot.handed - slot.sent < kEarlyPiece && slot.early) return 0;
    slot.sent = slot.handed;
    errno = 0;
    return std::fflush(stream) == 0 ? 0 : errno_or(EIO);
  }
  settled_stream = stream;
  return 0;
}

}  // namespace

// The open never waits: a FIFO without a process at its other end would
// hold it for ever, with the statement guard taken, so that not even an
// interrupt could end the run. Reads and writes wait as usual.
std::FILE* open_file(const char* name, const char* mode, int* error) {
  const int flags = open_flags(mode);
  errno = 0;
  const int descriptor = open(name, flags | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    *error = errno_or(EIO);
    return nullptr;
  }
  int refusal = refusal_of(descriptor, flags);
  if (refusal == 0 && fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = errno_or(EIO);
  }
  std::FILE* stream = refusal == 0 ? fdopen(descriptor, mode) : nullptr;
  if (stream == nullptr) {
    if (refusal == 0) refusal = errno_or(EIO);
    close(descriptor);
    *error = refusal;
    return nullptr;
  }
  give_block_area(stream, flags);
  return stream;
}

int close_file(std::FILE* stream) {
  // A write that failed earlier leaves the error flag set and nothing to flush.
  bool failed_before = platform::stream_failed(stream);
  errno = 0;
  int flushed = std::fflush(stream);
  int flush_error = flushed != 0 ? errno_or(EIO) : (failed_before ? EIO : 0);
  errno = 0;
  int closed = std::fclose(stream);
  free_block_area(stream);
  if (flush_error != 0) return flush_error;
  return closed != 0 ? errno_or(EIO) : 0;
}

int test_exists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? 0 : errno_or(ENOENT);
}

int check_name(const char* name, std::size_t length) {
  return std::memchr(name, '\0', length) != nullptr ? EINVAL : 0;
}

bool is_terminal_or_device(std::FILE* stream) {
  int descriptor = fileno(stream);
  if (isatty(descriptor)) return true;
  struct stat info;
  return stat_stream(stream, &info) && S_ISCHR(info.st_mode);
}

std::int64_t file_size(std::FILE* stream) {
  struct stat info;
  return stat_stream(stream, &info) ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool is_regular_file(std::FILE* stream) {
  struct stat info;
  return stat_stream(stream, &info) && S_ISREG(info.st_mode);
}

std::int64_t tell(std::FILE* stream) { return ftello(stream); }

int seek(std::FILE* stream, std::int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence);
}

int flush(std::FILE* stream) {
  bool failed_before = platform::stream_failed(stream);
  errno = 0;
  if (std::fflush(stream) != 0) return errno_or(EIO);
  return failed_before ? EIO : 0;
}

int truncate_file(std::FILE* stream, std::int64_t size) {
  int error = flush(stream);
  if (error != 0) return error;
  errno = 0;
  return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0 ? 0 : errno_or(EIO);
}

void cut_at_descriptor_offset(std::FILE* stream) {
  const int descriptor = fileno(stream);
  const off_t reached = lseek(descriptor, 0, SEEK_CUR);
  if (reached >= 0) static_cast<void>(ftruncate(descriptor, reached));
}

std::size_t read_bytes(std::FILE* stream, void* bytes, std::size_t count) {
  return fread_unlocked(bytes, 1, count, stream);
}

int write_bytes(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count == 0) return 0;
#if defined(__GLIBC__)
  // Room in the stream's buffer that it is writing into: the bytes go there
  // at once, as fwrite would put them. A stream that is not writing, or is
  // line buffered, shows no room, and fwrite does its work.
  char* const room = stream->_IO_write_ptr;
  if (room != nullptr && static_cast<std::size_t>(stream->_IO_write_end - room) >= count) {
    std::memcpy(room, bytes, count);
    stream->_IO_write_ptr = room + count;
    return early_streams == 0 ? 0 : pass_on_early_output(stream, count);
  }
#endif
  errno = 0;
  if (fwrite_unlocked(bytes, 1, count, stream) != count) return errno_or(EIO);
  return early_streams == 0 ? 0 : pass_on_early_output(stream, count);
}

// The fault seam's build has its own: every write goes through write_bytes.
#ifndef FIELDIO_FAULT_SEAM
char* output_room(std::FILE* stream, std::size_t count) {
#if defined(__GLIBC__)
  char* const room = stream->_IO_write_ptr;
  if (room != nullptr && static_cast<std::size_t>(stream->_IO_write_end - room) >= count)
    return room;
#else
  static_cast<void>(stream);
  static_cast<void>(count);
#endif
  return nullptr;
}

int output_built(std::FILE* stream, char* end) {
#if defined(__GLIBC__)
  const auto count = static_cast<std::size_t>(end - stream->_IO_write_ptr);
  stream->_IO_write_ptr = end;
  return early_streams == 0 ? 0 : pass_on_early_output(stream, count);
#else
  static_cast<void>(stream);
  static_cast<void>(end);
  return 0;
#endif
}
#endif

void write_error_output(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = write(STDERR_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

int last_error() { return errno; }

const char* error_text(int errno_value) { return std::strerror(errno_value); }

namespace {

void (*signal_handler)(SignalKind) = nullptr;

SignalKind kind_of(int signal_number) {
  switch (signal_number) {
    case SIGFPE: return SignalKind::kFloatingPoint;
    case SIGABRT: return SignalKind::kAbort;
    case SIGINT: return SignalKind::kInterrupt;
    default: return SignalKind::kTermination;
  }
}

sigset_t handled_signals;

// The signals are blocked in every thread and taken here, so the handler
// runs as ordinary code, never inside an interrupted stream call.
void* wait_for_signals(void*) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&handled_signals, &signal_number) == 0) signal_handler(kind_of(signal_number));
  }
}

bool was_ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

int create_new_file(const char* name) {
  errno = 0;
  const int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (descriptor < 0) return errno_or(EIO);
  close(descriptor);
  return 0;
}

int rename_file(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno_or(EIO);
}

int remove_file(const char* name) { return unlink(name) == 0 ? 0 : errno_or(EIO); }

bool same_file(const char* first, const char* second) {
  struct stat first_info;
  struct stat second_info;
  return stat(first, &first_info) == 0 && stat(second, &second_info) == 0 &&
         first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

void reserve_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the closed one.
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device >= 0 && null_device != descriptor) {
      dup2(null_device, descriptor);
      close(null_device);
    }
  }
}

void start_signal_handling(void (*handler)(SignalKind)) {
  signal_handler = handler;
  sigemptyset(&handled_signals);
  sigaddset(&handled_signals, SIGFPE);
  sigaddset(&handled_signals, SIGABRT);
  sigaddset(&handled_signals, SIGTERM);
  // An interrupt ignored at start (a program started in the background) stays ignored.
  if (!was_ignored(SIGINT)) sigaddset(&handled_signals, SIGINT);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &handled_signals, &before);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, wait_for_signals, nullptr) != 0) {
    // Without its thread a signal keeps its default action rather than
    // waiting unserved.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  pthread_detach(thread);
}

void exit_now(int status) { _exit(status); }

namespace {

// The signal's default action, and this thread no longer blocking it: the
// signal raised next ends the process as the system ends it.
void restore_default_action(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void end_by_signal(SignalKind kind) {
  int signal_number = SIGTERM;
  switch (kind) {
    case SignalKind::kFloatingPoint: signal_number = SIGFPE; break;
    case SignalKind::kAbort: signal_number = SIGABRT; break;
    case SignalKind::kInterrupt: signal_number = SIGINT; break;
    case SignalKind::kTermination: break;
  }
  restore_default_action(signal_number);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

void abort_run() {
  restore_default_action(SIGABRT);
  std::abort();
}

#ifdef FIELDIO_FAULT_SEAM
}  // namespace posix
#endif
}  // namespace fieldio::platform
