// The fault seam (FIELDIO_FAULT_SEAM, tests only): the calls of platform.h,
// each counted by its kind and forwarded to the POSIX layer, except the
// armed call, which fails the way the system fails such a call. The
// forwards are made from FIELDIO_PLATFORM_CALLS; only the character read is
// written here, as it is counted where it refills the stream's buffer.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "fault_seam.h"
#include "platform.h"

// The POSIX layer under the names of platform.h, in a namespace of its own.
namespace fieldio::platform::posix {
FIELDIO_PLATFORM_CALLS(FIELDIO_DECLARE_PLATFORM_CALL)
FIELDIO_PLATFORM_ENDS(FIELDIO_DECLARE_PLATFORM_CALL)
}  // namespace fieldio::platform::posix

namespace fieldio::fault_seam {

namespace {

struct SeamState {
  int calls[kCallKindCount] = {};
  bool armed = false;
  CallKind armed_kind = CallKind::kOpen;
  int armed_call = 0;
  int armed_error = 0;
  bool injected = false;
  const char* injection_mark = nullptr;
};
SeamState seam;

// The file that tells a run's caller that the armed call failed.
void leave_injection_mark() {
  if (seam.injection_mark == nullptr) return;
  const int descriptor = open(seam.injection_mark, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (descriptor >= 0) close(descriptor);
}

// Counts a call of `kind`; true when it is the armed call.
bool fails_now(CallKind kind) {
  if (kind == CallKind::kNone) return false;
  const int count = ++seam.calls[static_cast<int>(kind)];
  if (!seam.armed || seam.injected || kind != seam.armed_kind || count != seam.armed_call)
    return false;
  seam.injected = true;
  leave_injection_mark();
  return true;
}

// The armed error, also left in errno as the failed system call leaves it.
int injected_error() {
  errno = seam.armed_error;
  return seam.armed_error;
}

// A read or a write that failed: the stream's own failure indication set,
// as the C library sets it; output that could not be written out is
// dropped from the stream.
void fail_stream(std::FILE* stream, bool output) {
  if (output) __fpurge(stream);
  stream->_flags |= _IO_ERR_SEEN;
}

// Whether a call of `kind` with these arguments makes a system call, and so
// is counted: a write of nothing and a flush with nothing pending make none.
template <CallKind kind, typename... Arguments>
bool reaches_system(const Arguments&... arguments) {
  const auto given = std::forward_as_tuple(arguments...);
  if constexpr (kind == CallKind::kWrite) return std::get<2>(given) > 0;
  if constexpr (kind == CallKind::kFlush) return __fpending(std::get<0>(given)) > 0;
  return true;
}

// What the call of `kind` gives back when it fails, having done what the
// failed system call leaves done; the call itself is made only by a close,
// which releases its stream all the same.
template <CallKind kind, typename Result, typename Call, typename... Arguments>
Result injected_failure(Call call, Arguments... arguments) {
  const auto given = std::forward_as_tuple(arguments...);
  if constexpr (kind == CallKind::kClose) static_cast<void>(call(arguments...));
  if constexpr (kind == CallKind::kRead || kind == CallKind::kWrite || kind == CallKind::kFlush) {
    fail_stream(std::get<0>(given), kind != CallKind::kRead);
  }
  const int error = injected_error();
  if constexpr (std::is_same_v<Result, std::FILE*>) {
    *std::get<sizeof...(Arguments) - 1>(given) = error;  // an open's last parameter
    return nullptr;
  } else if constexpr (std::is_same_v<Result, int>) {
    return error;
  } else if constexpr (std::is_same_v<Result, bool>) {
    return false;  // the file is not what was asked, as a failed stat tells it
  } else if constexpr (std::is_same_v<Result, std::int64_t>) {
    return -1;
  } else if constexpr (std::is_same_v<Result, std::size_t>) {
    return 0;  // nothing read
  } else {
    static_assert(kind == CallKind::kNone, "no failure is known for this result");
    return Result();
  }
}

}  // namespace

const char* call_kind_name(CallKind kind) {
  static const char* const kNames[] = {
#define FIELDIO_FAULT_KIND_TEXT(kind, name) name,
      FIELDIO_FAULT_KINDS(FIELDIO_FAULT_KIND_TEXT)
#undef FIELDIO_FAULT_KIND_TEXT
  };
  const int index = static_cast<int>(kind);
  return index < kCallKindCount ? kNames[index] : "?";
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

void mark_injection_in(const char* file_name) { seam.injection_mark = file_name; }

}  // namespace fieldio::fault_seam

// The arguments of a row without their parentheses; with a comma before
// them when there are any.
#define FIELDIO_SEAM_ARGUMENTS(...) __VA_ARGS__
#define FIELDIO_SEAM_MORE_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__

// A row's forward: counted by its kind, failed when it is the armed call.
#define FIELDIO_SEAM_FORWARD(mark, result, name, parameters, arguments, kind)    \
  mark result name parameters {                                                  \
    if constexpr (fault_seam::CallKind::kind != fault_seam::CallKind::kNone) {   \
      if (fault_seam::reaches_system<fault_seam::CallKind::kind>(                \
              FIELDIO_SEAM_ARGUMENTS arguments) &&                               \
          fault_seam::fails_now(fault_seam::CallKind::kind)) {                   \
        return fault_seam::injected_failure<fault_seam::CallKind::kind, result>( \
            posix::name FIELDIO_SEAM_MORE_ARGUMENTS arguments);                  \
      }                                                                          \
    }                                                                            \
    return posix::name arguments;                                                \
  }
// An end's forward, which returns nothing: it never returns.
#define FIELDIO_SEAM_END(mark, result, name, parameters, arguments, kind) \
  mark result name parameters { posix::name arguments; }

namespace fieldio::platform {

FIELDIO_PLATFORM_CALLS(FIELDIO_SEAM_FORWARD)
FIELDIO_PLATFORM_ENDS(FIELDIO_SEAM_END)

// Only a read that finds the buffer empty calls the system: a read served
// from the buffer is the release build's own, uncounted. A stream at its
// end reads nothing more (the end is kept), so it is not counted either.
int read_char(std::FILE* stream) {
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  stream_window(stream, &next, &end);
  if (next == end && !stream_ended(stream) && fault_seam::fails_now(fault_seam::CallKind::kRead)) {
    fault_seam::fail_stream(stream, false);
    fault_seam::injected_error();
    return EOF;
  }
  return inline_calls::read_char(stream);
}

}  // namespace fieldio::platform
