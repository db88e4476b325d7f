// POSIX platform layer.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform_common.h"

FIELDIO_SYSTEM_LAYER_BEGIN

using shared::errno_or;

namespace {

bool stat_stream(std::FILE* stream, struct stat* info) { return fstat(fileno(stream), info) == 0; }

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

// A regular file is read and written in blocks of this many bytes, and
// every other output (a pipe, a FIFO, a device, a terminal) written in them:
// a large conversion then makes few system calls. Its first kEarlyOutput
// bytes of output still go out in pieces of kEarlyPiece, as with the C
// library's usual buffer, so that a short output is on its file or with the
// pipe's reader as soon as before (and a run that cannot end its statement
// leaves it there). A terminal passes on each hand-over while early, as a
// line-buffered one would show each line, and is early again after each
// flush (a prompt): every line between an answer and the next prompt, such
// as the one before the work, is on the screen at once.
constexpr std::size_t kFileBlock = std::size_t{1} << 16;
constexpr std::size_t kEarlyOutput = std::size_t{1} << 15;
constexpr std::size_t kEarlyPiece = std::size_t{1} << 12;

// The block areas given to streams, each freed once its stream is closed,
// and the output handed to a stream while it is early.
struct BlockArea {
  std::FILE* stream = nullptr;
  char* area = nullptr;
  bool early = false;
  bool terminal = false;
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

// Gives a stream a block area: a regular file's for reading and writing,
// any other's for writing only (reads of a pipe or a terminal keep the C
// library's buffer, which hands over what has come). Without a free slot or
// memory the stream keeps the default buffer.
void give_block_area(std::FILE* stream, int flags) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) return;
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  if (!S_ISREG(info.st_mode) && !writes) return;
  for (BlockArea& slot : block_areas) {
    if (slot.stream != nullptr) continue;
    char* area = static_cast<char*>(std::malloc(kFileBlock));
    if (area == nullptr) return;
    if (setvbuf(stream, area, _IOFBF, kFileBlock) != 0) {
      std::free(area);
      return;
    }
    const bool terminal = !S_ISREG(info.st_mode) && isatty(fileno(stream)) != 0;
    slot = {stream, area, writes, terminal, 0, 0};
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
    if (!slot.terminal && slot.handed - slot.sent < kEarlyPiece && slot.early) return 0;
    slot.sent = slot.handed;
    errno = 0;
    return std::fflush(stream) == 0 ? 0 : errno_or(EIO);
  }
  settled_stream = stream;
  return 0;
}

// A terminal's stream just written out is early again.
void restart_early_output(std::FILE* stream) {
  for (BlockArea& slot : block_areas) {
    if (slot.stream != stream || !slot.terminal) continue;
    if (!slot.early) ++early_streams;
    slot.early = true;
    slot.handed = 0;
    slot.sent = 0;
    if (settled_stream == stream) settled_stream = nullptr;
    return;
  }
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

// A FIFO that no writer has opened yet shows nothing to poll: the wait
// ends once a writer has written or gone again.
int wait_for_writer(std::FILE* stream) {
  const int descriptor = fileno(stream);
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return 0;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return 0;
  struct pollfd wait = {descriptor, POLLIN, 0};
  for (;;) {
    errno = 0;
    if (poll(&wait, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno_or(EIO);
  }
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

std::FILE* open_temporary_file(int* error) {
  errno = 0;
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) {
    *error = errno_or(EIO);
    return nullptr;
  }
  give_block_area(stream, O_RDWR);
  return stream;
}

void read_bytes_as_they_are(std::FILE*) {}

int test_exists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? 0 : errno_or(ENOENT);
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
  restart_early_output(stream);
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

void write_error_output(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = write(STDERR_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

namespace {

void (*signal_handler)(SignalKind) = nullptr;

SignalKind kind_of(int signal_number) {
  switch (signal_number) {
    case SIGFPE: return SignalKind::kFloatingPoint;
    case SIGABRT: return SignalKind::kAbort;
    case SIGINT: return SignalKind::kInterrupt;
    case SIGTERM: return SignalKind::kTermination;
    default: return SignalKind::kOther;
  }
}

sigset_t handled_signals;
// The signal of kind kOther being served, for the end by that signal.
std::atomic<int> other_signal{SIGTERM};

// The signals are blocked in every thread and taken here, so the handler
// runs as ordinary code, never inside an interrupted stream call. This
// thread never writes, and is started with the two write signals blocked
// (see start_signal_handling): one sent to the process goes to the thread
// that writes, which may hold them back.
void* wait_for_signals(void*) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&handled_signals, &signal_number) != 0) continue;
    if (kind_of(signal_number) == SignalKind::kOther) other_signal.store(signal_number);
    signal_handler(kind_of(signal_number));
  }
}

// Beyond the four that every run serves, the signals whose default action
// ends the process. The two that a write raises in the writing thread
// itself are not among them (see on_write_signal), nor are those of a fault
// in the program (SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGSYS): a crash ends at
// once, with the report of a sanitizer or a debugger that catches it.
constexpr int kOtherEndingSignals[] = {
    SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A broken pipe and a file size limit come to the thread whose write met
// them, which may be inside a stream call: only the removal of the named
// file is done here, then the signal ends the process as it would have.
std::atomic<const char*> write_signal_file{nullptr};

void on_write_signal(int signal_number) {
  if (const char* name = write_signal_file.load()) unlink(name);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered once this handler returns
}

bool was_ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

namespace {

// As many links as the system itself follows in one name.
constexpr int kMostLinks = 40;

// The length of the folder part of a name, its last slash included.
std::size_t folder_part(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? static_cast<std::size_t>(slash - name) + 1 : 0;
}

// Whether the link `path` is one of the proc file system's: the name of an
// open descriptor (/proc/self/fd/N, which /dev/stdout and /dev/fd/N lead
// to), whose file a shell has opened for this run, perhaps at its end.
bool is_descriptor_link(const char* path) {
#ifdef __linux__
  char folder[PATH_MAX + 1];
  const std::size_t length = folder_part(path);
  if (length == 0 || length >= sizeof folder) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  struct statfs info;
  return statfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
#else
  static_cast<void>(path);
  return false;
#endif
}

int inspect_descriptor(const char* name, OutputFile* output) {
  struct stat info;
  if (stat(name, &info) != 0) return errno_or(ENOENT);
  if (S_ISDIR(info.st_mode)) return EISDIR;
  output->kind = S_ISREG(info.st_mode) ? OutputKind::kDescriptor : OutputKind::kOther;
  return 0;
}

// A file that was created and cannot be used is removed again.
std::FILE* give_up_created(int descriptor, const char* name, int error, int* reported) {
  close(descriptor);
  unlink(name);
  *reported = error;
  return nullptr;
}

}  // namespace

int inspect_output(const char* name, OutputFile* output, char* file, std::size_t capacity) {
  *output = OutputFile{};
  std::size_t length = std::strlen(name);
  if (length + 1 > capacity) return ENAMETOOLONG;
  std::memcpy(file, name, length + 1);
  for (int link = 0; link <= kMostLinks; ++link) {
    struct stat info;
    if (lstat(file, &info) != 0) {
      // A name of nothing, or a link to nothing: the file is made there.
      if (errno == ENOENT) return 0;
      return errno_or(EIO);
    }
    if (S_ISLNK(info.st_mode)) {
      if (is_descriptor_link(file)) return inspect_descriptor(name, output);
      char target[PATH_MAX + 1];
      const ssize_t got = readlink(file, target, sizeof target);
      if (got < 0) return errno_or(EIO);
      const auto target_length = static_cast<std::size_t>(got);
      if (target_length >= sizeof target) return ENAMETOOLONG;
      // A relative link is read from the link's own folder.
      const std::size_t folder = target[0] == '/' ? 0 : folder_part(file);
      if (folder + target_length + 1 > capacity) return ENAMETOOLONG;
      std::memcpy(file + folder, target, target_length);
      file[folder + target_length] = '\0';
      continue;
    }
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) {
      output->kind = OutputKind::kOther;
      return 0;
    }
    output->kind = OutputKind::kRegularFile;
    output->permissions = static_cast<unsigned>(info.st_mode) & 0777U;
    output->owner = static_cast<long long>(info.st_uid);
    output->group = static_cast<long long>(info.st_gid);
    // Refused as a shell's redirection would refuse it.
    if (faccessat(AT_FDCWD, file, W_OK, AT_EACCESS) != 0) return errno_or(EACCES);
    return 0;
  }
  return ELOOP;
}

// Not in append mode, which would send a record's leading marker, filled in
// by moving back to it, to the end.
std::FILE* open_for_writing(const char* name, bool at_end, bool binary, int* error) {
  errno = 0;
  const int descriptor = open(name, O_WRONLY | (at_end ? 0 : O_TRUNC));
  if (descriptor < 0) {
    *error = errno_or(EIO);
    return nullptr;
  }
  int refusal = refusal_of(descriptor, O_WRONLY);
  if (refusal == 0 && at_end && lseek(descriptor, 0, SEEK_END) < 0) refusal = errno_or(EIO);
  std::FILE* stream = refusal == 0 ? fdopen(descriptor, binary ? "wb" : "w") : nullptr;
  if (stream == nullptr) {
    *error = refusal != 0 ? refusal : errno_or(EIO);
    close(descriptor);
    return nullptr;
  }
  give_block_area(stream, O_WRONLY);
  return stream;
}

std::FILE* duplicate_standard_output(bool binary, int* error) {
  // A file opened for appending is opened again at its end, without that
  // mode (see open_for_writing).
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  struct stat info;
  if (flags >= 0 && (flags & O_APPEND) != 0 && fstat(STDOUT_FILENO, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    return open_for_writing("/dev/fd/1", true, binary, error);
  }
  errno = 0;
  const int descriptor = dup(STDOUT_FILENO);
  std::FILE* stream = descriptor >= 0 ? fdopen(descriptor, binary ? "wb" : "w") : nullptr;
  if (stream == nullptr) {
    *error = errno_or(EIO);
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  give_block_area(stream, O_WRONLY);
  return stream;
}

void give_output_blocks(std::FILE* stream) { give_block_area(stream, O_WRONLY); }

std::FILE* create_file_stream(const char* name, bool binary, const OutputFile& like, int* error) {
  errno = 0;
  const int descriptor = open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (descriptor < 0) {
    *error = errno_or(EIO);
    return nullptr;
  }
  if (like.kind == OutputKind::kRegularFile) {
    // The owner first, whose change may clear bits; kept only where the
    // system lets this process give it.
    static_cast<void>(
        fchown(descriptor, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)));
    if (fchmod(descriptor, static_cast<mode_t>(like.permissions)) != 0) {
      return give_up_created(descriptor, name, errno_or(EIO), error);
    }
  }
  // "w+" on a descriptor empties nothing: the file is new.
  std::FILE* stream = fdopen(descriptor, binary ? "w+b" : "w+");
  if (stream == nullptr) return give_up_created(descriptor, name, errno_or(EIO), error);
  give_block_area(stream, O_RDWR);
  return stream;
}

namespace {

// A file system that cannot write a file out to its storage by itself says
// so with these; it has nothing more to do.
bool sync_not_offered(int error) { return error == EINVAL || error == ENOTSUP || error == EROFS; }

int synced(int descriptor) {
  for (;;) {
    errno = 0;
    if (fsync(descriptor) == 0) return 0;
    const int error = errno_or(EIO);
    if (error == EINTR) continue;
    return sync_not_offered(error) ? 0 : error;
  }
}

}  // namespace

int sync_file(std::FILE* stream) {
  const int flushed = flush(stream);
  if (flushed != 0) return flushed;
  if (!is_regular_descriptor(fileno(stream))) return 0;
  return synced(fileno(stream));
}

int sync_folder(const char* name) {
  const std::size_t length = folder_part(name);
  char folder[PATH_MAX + 1];
  if (length >= sizeof folder) return 0;
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, name, length);
    folder[length] = '\0';
  }
  const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return 0;  // a folder this process may not read
  const int error = synced(descriptor);
  close(descriptor);
  return error;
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

bool stream_is_file(std::FILE* stream, const char* name) {
  struct stat stream_info;
  struct stat name_info;
  return stat_stream(stream, &stream_info) && stat(name, &name_info) == 0 &&
         S_ISREG(stream_info.st_mode) && stream_info.st_dev == name_info.st_dev &&
         stream_info.st_ino == name_info.st_ino;
}

bool streams_share_file(std::FILE* first, std::FILE* second) {
  struct stat first_info;
  struct stat second_info;
  return stat_stream(first, &first_info) && stat_stream(second, &second_info) &&
         S_ISREG(first_info.st_mode) && S_ISREG(second_info.st_mode) &&
         first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void reserve_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    shared::note_closed_at_start(descriptor);
    // The lowest free number is the closed one.
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device >= 0 && null_device != descriptor) {
      dup2(null_device, descriptor);
      close(null_device);
    }
  }
}

void remove_at_write_signal(const char* name) { write_signal_file.store(name); }

namespace {

sigset_t write_signal_set() {
  sigset_t write_signals;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  return write_signals;
}

}  // namespace

void hold_write_signals(bool held) {
  const sigset_t write_signals = write_signal_set();
  pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &write_signals, nullptr);
}

void start_signal_handling(void (*handler)(SignalKind), bool every_ending_signal) {
  signal_handler = handler;
  sigemptyset(&handled_signals);
  sigaddset(&handled_signals, SIGFPE);
  sigaddset(&handled_signals, SIGABRT);
  sigaddset(&handled_signals, SIGTERM);
  // An interrupt ignored at start (a program started in the background) stays ignored.
  if (!was_ignored(SIGINT)) sigaddset(&handled_signals, SIGINT);
  if (every_ending_signal) {
    // So does every other signal ignored at start.
    for (const int signal_number : kOtherEndingSignals) {
      if (!was_ignored(signal_number)) sigaddset(&handled_signals, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      if (!was_ignored(signal_number)) sigaddset(&handled_signals, signal_number);
    }
    for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
      if (was_ignored(signal_number)) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = on_write_signal;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  }
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &handled_signals, &before);
  // The signal thread takes its mask from this one at its creation, the two
  // write signals blocked too: were it to block them itself, one sent before
  // it first ran would be served there, where the part's name may not yet
  // be set (its creation and naming are held back in the writing thread
  // only), and the part would stay.
  const sigset_t write_signals = write_signal_set();
  sigset_t handled_only;
  pthread_sigmask(SIG_BLOCK, &write_signals, &handled_only);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, wait_for_signals, nullptr) != 0) {
    // Without its thread a signal keeps its default action rather than
    // waiting unserved.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  pthread_sigmask(SIG_SETMASK, &handled_only, nullptr);  // this thread takes its write signals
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
    case SignalKind::kOther: signal_number = other_signal.load(); break;
  }
  restore_default_action(signal_number);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

void abort_run() {
  restore_default_action(SIGABRT);
  std::abort();
}

FIELDIO_SYSTEM_LAYER_END
