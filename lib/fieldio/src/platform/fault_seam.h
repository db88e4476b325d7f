// The fault seam, for tests: in the library's seam build (the target
// fieldio_fault_seam, FIELDIO_FAULT_SEAM, POSIX only) every call of the
// platform layer is counted by its kind and forwarded to the system's layer,
// except the one call armed to fail, which fails as the system would: with
// the chosen error number, and for a read or a write with the stream's
// failure indication set. The seam stands between the library and the
// system only: the library reads and writes through the same buffers as in
// its normal build. Internal to the library.
#pragma once

#include <cstdint>

namespace fieldio::fault_seam {

// The kinds of calls that can be made to fail, one row each: the kind, its
// name (FIELDIO_FAIL_CALL), and how its call fails. Each call of the layer
// names its kind in FIELDIO_PLATFORM_CALLS (platform.h). A write of nothing,
// a flush with nothing pending and a character read served from the
// stream's buffer make no system call: they are neither counted nor failed.
#define FIELDIO_FAULT_KINDS(KIND)                                                    \
  KIND(kOpen, "open")       /* an open of a stream: nothing opened, *error set */    \
  KIND(kClose, "close")     /* the stream is closed all the same */                  \
  KIND(kRead, "read")       /* a read of bytes or a refill of the buffer: nothing */ \
  KIND(kWrite, "write")     /* nothing written, the pending output dropped */        \
  KIND(kFlush, "flush")     /* nothing written out, the pending output dropped */    \
  KIND(kSeek, "seek")       /* no move, -1 */                                        \
  KIND(kTell, "tell")       /* -1 */                                                 \
  KIND(kCut, "cut")         /* nothing cut */                                        \
  KIND(kCreate, "create")   /* a new file of a command line's output: not made */    \
  KIND(kInspect, "inspect") /* a command line's output looked at: nothing learnt */  \
  KIND(kStat, "stat")       /* a file looked up by name: none found */               \
  KIND(kFstat, "fstat")     /* an open stream's file looked at: nothing told */      \
  KIND(kRename, "rename")   /* nothing renamed */                                    \
  KIND(kRemove, "remove")   /* nothing removed */                                    \
  KIND(kSync, "sync")       /* nothing written out to the storage */

enum class CallKind : std::uint8_t {
#define FIELDIO_FAULT_KIND_NAME(kind, name) kind,
  FIELDIO_FAULT_KINDS(FIELDIO_FAULT_KIND_NAME)
#undef FIELDIO_FAULT_KIND_NAME
      kNone,  // a call that the seam only forwards (names, the character given
              // back, the stream's state, error texts, signals, the ends of a run)
};
inline constexpr int kCallKindCount = static_cast<int>(CallKind::kNone);

// A kind's name ("open", "close", ...); the kind of a name, false for any
// other text.
const char* call_kind_name(CallKind kind);
bool call_kind_named(const char* name, CallKind* kind);

// From now on, the `nth` call (1, 2, ...) of `kind` fails with the system
// error number `error`; the calls before and after it are the system's.
// Every kind's count starts again from 0.
void arm_fault(CallKind kind, int nth, int error);
// No call fails; every kind's count starts again from 0.
void disarm_fault();
// The calls of `kind` since the last arm_fault or disarm_fault.
int calls_seen(CallKind kind);
// Whether the armed call has been made, and so has failed.
bool fault_injected();
// When the armed call fails, the seam creates the file of this name (kept
// by the caller), so that a program's run tells whether it reached the
// call; nullptr for none.
void mark_injection_in(const char* file_name);

}  // namespace fieldio::fault_seam
