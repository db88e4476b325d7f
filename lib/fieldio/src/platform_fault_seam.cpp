// The fault seam (FIELDIO_FAULT_SEAM, tests only): the calls of platform.h,
// each counted by its kind and forwarded to the POSIX layer, except the
// armed call, which fails the way the system fails such a call.
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "fault_seam.h"
#include "platform.h"
#include "platform_posix.h"

namespace fieldio::fault_seam {

namespace {

// Room for every stream a run can have open: a failure indication is set on
// a few at most, and each is cleared at the stream's close.
constexpr int kFailedStreamRoom = 128;

struct SeamState {
  int calls[kCallKindCount] = {};
  bool armed = false;
  CallKind armed_kind = CallKind::kOpen;
  int armed_call = 0;
  int armed_error = 0;
  bool injected = false;
  // The streams whose failure indication the seam has set: the C library
  // offers no way to set a stream's own.
  std::FILE* failed_streams[kFailedStreamRoom] = {};
};
SeamState seam;

// Counts a call of `kind`; true when it is the armed call.
bool fails_now(CallKind kind) {
  const int count = ++seam.calls[static_cast<int>(kind)];
  if (!seam.armed || seam.injected || kind != seam.armed_kind || count != seam.armed_call)
    return false;
  seam.injected = true;
  return true;
}

// The armed error, also left in errno as the failed system call leaves it.
int injected_error() {
  errno = seam.armed_error;
  return seam.armed_error;
}

bool marked_failed(std::FILE* stream) {
  for (std::FILE* failed : seam.failed_streams) {
    if (failed == stream) return true;
  }
  return false;
}

void mark_failed(std::FILE* stream) {
  if (marked_failed(stream)) return;
  for (std::FILE*& failed : seam.failed_streams) {
    if (failed == nullptr) {
      failed = stream;
      return;
    }
  }
}

void unmark_failed(std::FILE* stream) {
  for (std::FILE*& failed : seam.failed_streams) {
    if (failed == stream) failed = nullptr;
  }
}

// Output that could not be written out: the C library drops what the
// stream held and sets its failure indication.
void fail_output(std::FILE* stream) {
  __fpurge(stream);
  mark_failed(stream);
}

}  // namespace

const char* call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen: return "open";
    case CallKind::kClose: return "close";
    case CallKind::kRead: return "read";
    case CallKind::kWrite: return "write";
    case CallKind::kFlush: return "flush";
    case CallKind::kSeek: return "seek";
    case CallKind::kTell: return "tell";
    case CallKind::kCut: return "cut";
    case CallKind::kInspect: return "inspect";
    case CallKind::kRename: return "rename";
    case CallKind::kRemove: return "remove";
  }
  return "?";
}

bool call_kind_named(const char* name, CallKind* kind) {
  for (int i = 0; i < kCallKindCount; ++i) {
    const auto candidate = static_cast<CallKind>(i);
    if (std::strcmp(name, call_kind_name(candidate)) == 0) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

void arm_fault(CallKind kind, int nth, int error) {
  disarm_fault();
  seam.armed = true;
  seam.armed_kind = kind;
  seam.armed_call = nth;
  seam.armed_error = error;
}

void disarm_fault() {
  for (int& count : seam.calls) count = 0;
  seam.armed = false;
  seam.injected = false;
}

int calls_seen(CallKind kind) { return seam.calls[static_cast<int>(kind)]; }

bool fault_injected() { return seam.injected; }

}  // namespace fieldio::fault_seam

namespace fieldio::platform {

using fault_seam::CallKind;
using fault_seam::fails_now;
using fault_seam::injected_error;

std::FILE* open_file(const char* name, const char* mode, int* error) {
  if (fails_now(CallKind::kOpen)) {
    *error = injected_error();
    return nullptr;
  }
  return posix::open_file(name, mode, error);
}

// A close that fails has still released the stream, as fclose does.
int close_file(std::FILE* stream) {
  const bool fails = fails_now(CallKind::kClose);
  const int error = posix::close_file(stream);
  fault_seam::unmark_failed(stream);
  return fails ? injected_error() : error;
}

std::FILE* open_temporary_file(int* error) {
  if (fails_now(CallKind::kOpen)) {
    *error = injected_error();
    return nullptr;
  }
  return posix::open_temporary_file(error);
}

void read_bytes_as_they_are(std::FILE* stream) { posix::read_bytes_as_they_are(stream); }

int test_exists(const char* name) { return posix::test_exists(name); }

int check_name(const char* name, std::size_t length) { return posix::check_name(name, length); }

bool is_terminal_or_device(std::FILE* stream) { return posix::is_terminal_or_device(stream); }

bool is_regular_file(std::FILE* stream) { return posix::is_regular_file(stream); }

std::int64_t file_size(std::FILE* stream) { return posix::file_size(stream); }

std::int64_t tell(std::FILE* stream) {
  if (fails_now(CallKind::kTell)) {
    injected_error();
    return -1;
  }
  return posix::tell(stream);
}

int seek(std::FILE* stream, std::int64_t offset, int whence) {
  if (fails_now(CallKind::kSeek)) {
    injected_error();
    return -1;
  }
  return posix::seek(stream, offset, whence);
}

// Nothing pending makes no system call, so it cannot fail.
int flush(std::FILE* stream) {
  if (__fpending(stream) > 0 && fails_now(CallKind::kFlush)) {
    fault_seam::fail_output(stream);
    return injected_error();
  }
  return posix::flush(stream);
}

int truncate_file(std::FILE* stream, std::int64_t size) {
  if (fails_now(CallKind::kCut)) return injected_error();
  return posix::truncate_file(stream, size);
}

void cut_at_descriptor_offset(std::FILE* stream) { posix::cut_at_descriptor_offset(stream); }

std::size_t read_bytes(std::FILE* stream, void* bytes, std::size_t count) {
  if (fails_now(CallKind::kRead)) {
    fault_seam::mark_failed(stream);
    injected_error();
    return 0;
  }
  return posix::read_bytes(stream, bytes, count);
}

// Nothing to write makes no system call, so it cannot fail.
int write_bytes(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count > 0 && fails_now(CallKind::kWrite)) {
    fault_seam::fail_output(stream);
    return injected_error();
  }
  return posix::write_bytes(stream, bytes, count);
}

// No room is shown, so that every write is a counted write_bytes.
char* output_room(std::FILE*, std::size_t) { return nullptr; }
int output_built(std::FILE*, char*) { return 0; }

void write_error_output(const char* bytes, std::size_t count) {
  posix::write_error_output(bytes, count);
}

int read_char(std::FILE* stream) {
  if (fails_now(CallKind::kRead)) {
    fault_seam::mark_failed(stream);
    injected_error();
    return EOF;
  }
  return character_calls::read_char(stream);
}

void unread_char(std::FILE* stream, int c) { character_calls::unread_char(stream, c); }

bool stream_failed(std::FILE* stream) {
  return character_calls::stream_failed(stream) || fault_seam::marked_failed(stream);
}

bool stream_ended(std::FILE* stream) { return character_calls::stream_ended(stream); }

void clear_stream_state(std::FILE* stream) {
  fault_seam::unmark_failed(stream);
  character_calls::clear_stream_state(stream);
}

int last_error() { return posix::last_error(); }

const char* error_text(int errno_value) { return posix::error_text(errno_value); }

int inspect_output(const char* name, OutputFile* output, char* file, std::size_t capacity) {
  if (fails_now(CallKind::kInspect)) return injected_error();
  return posix::inspect_output(name, output, file, capacity);
}

std::FILE* open_for_writing(const char* name, bool at_end, bool binary, int* error) {
  if (fails_now(CallKind::kOpen)) {
    *error = injected_error();
    return nullptr;
  }
  return posix::open_for_writing(name, at_end, binary, error);
}

std::FILE* create_file_stream(const char* name, bool binary, const OutputFile& like, int* error) {
  if (fails_now(CallKind::kOpen)) {
    *error = injected_error();
    return nullptr;
  }
  return posix::create_file_stream(name, binary, like, error);
}

std::FILE* duplicate_standard_output(bool binary, int* error) {
  if (fails_now(CallKind::kOpen)) {
    *error = injected_error();
    return nullptr;
  }
  return posix::duplicate_standard_output(binary, error);
}

int rename_file(const char* from, const char* to) {
  if (fails_now(CallKind::kRename)) return injected_error();
  return posix::rename_file(from, to);
}

int remove_file(const char* name) {
  if (fails_now(CallKind::kRemove)) return injected_error();
  return posix::remove_file(name);
}

bool same_file(const char* first, const char* second) { return posix::same_file(first, second); }

bool stream_is_file(std::FILE* stream, const char* name) {
  return posix::stream_is_file(stream, name);
}

bool is_terminal(std::FILE* stream) { return posix::is_terminal(stream); }

unsigned long process_number() { return posix::process_number(); }

void reserve_standard_descriptors() { posix::reserve_standard_descriptors(); }

int closed_at_start(int descriptor) { return posix::closed_at_start(descriptor); }

void start_signal_handling(void (*handler)(SignalKind), bool every_ending_signal) {
  posix::start_signal_handling(handler, every_ending_signal);
}

void remove_at_write_signal(const char* name) { posix::remove_at_write_signal(name); }

void hold_write_signals(bool held) { posix::hold_write_signals(held); }

void exit_now(int status) { posix::exit_now(status); }

void end_by_signal(SignalKind kind) { posix::end_by_signal(kind); }

void abort_run() { posix::abort_run(); }

}  // namespace fieldio::platform
