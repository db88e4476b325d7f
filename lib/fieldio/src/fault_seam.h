// The fault seam, for tests: in the library's seam build (the target
// fieldio_fault_seam, FIELDIO_FAULT_SEAM, POSIX only) every call of the
// platform layer is counted by its kind and forwarded to the system's layer,
// except the one call armed to fail, which fails as the system would: with
// the chosen error number, and for a read or a write with the stream's
// failure indication set. Internal to the library.
#pragma once

#include <cstdint>

namespace fieldio::fault_seam {

// The kinds of calls that can be made to fail. A write of nothing and a
// flush with nothing pending make no system call: they are neither counted
// nor failed. The other calls of the layer (names, file kinds, the character
// given back, the stream's state, the console's error output, signals, the
// ends of a run) are forwarded only.
enum class CallKind : std::uint8_t {
  kOpen,   // open_file, open_temporary_file: nothing opened, the error number given back
  kClose,  // close_file: the stream is closed all the same
  kRead,   // read_bytes, read_char: nothing read
  kWrite,  // write_bytes: nothing written, the pending output dropped
  kFlush,  // flush: nothing written out, the pending output dropped
  kSeek,   // seek: no move
  kTell,   // tell: -1
  kCut,    // truncate_file: nothing cut
  // The calls of a command line's output; its opens (open_for_writing,
  // create_file_stream) are kOpen.
  kInspect,  // inspect_output: nothing learnt, the error given back
  kRename,   // rename_file: nothing renamed
  kRemove,   // remove_file: nothing removed
};
inline constexpr int kCallKindCount = 11;

// A kind's name ("open", "close", "read", "write", "flush", "seek", "tell",
// "cut", "inspect", "rename", "remove"); the kind of a name, false for any other text.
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

}  // namespace fieldio::fault_seam
