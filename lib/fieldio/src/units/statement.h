// The statement in progress: the guard that keeps the signal thread out of
// stream work, the transfer protocol, and the one start routine of every
// data transfer statement. Internal to the library.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "fieldio/errors.h"
#include "fieldio/text_output.h"

namespace fieldio::internal {

// Every stream and unit-table access happens while the calling thread holds
// the guard. Nested entries on one thread only count.
void guard_enter();
void guard_leave();
// Around a read that may wait for input: lets the signal thread in.
int guard_suspend();
void guard_resume(int depth);

struct GuardScope {
  GuardScope() { guard_enter(); }
  ~GuardScope() { guard_leave(); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
};

// A signal that has arrived and waits for the guard. A long statement looks
// at it between items and gives way, so that the signal is served within an
// item, not after the statement.
extern std::atomic<bool> signal_waiting;
// Leaves the guard for the signal thread, which ends the run: never returns,
// except on the signal thread itself.
void give_way_to_signal();
inline void signal_checkpoint() {
  if (signal_waiting.load(std::memory_order_relaxed)) [[unlikely]]
    give_way_to_signal();
}

// For the thread that ends the run for a signal: takes the guard, waiting at
// most `patience`; false when the statement under way keeps it longer.
bool enter_guard_within(std::chrono::milliseconds patience);

// Start of a data transfer: init_units, no other transfer (131, fatal),
// then the in-progress flag, with the guard held until the transfer ends.
void begin_transfer();
void end_transfer();
// For open, close, rewind and backspace: a transfer in progress is 131, fatal.
void check_no_transfer();

enum class StatementKind : std::uint8_t {
  kLineRead,
  kListRead,
  kLayoutWrite,
  kListWrite,
  kRecordRead,
  kRecordWrite,
};
inline constexpr int kStatementKinds = static_cast<int>(StatementKind::kRecordWrite) + 1;

// The statement in progress; one exists at a time. The per-kind extras (the
// record staging area, the list read's repeat count, the layout walk) live
// in their own files.
struct Statement {
  StatementKind kind = StatementKind::kLineRead;
  bool active = false;  // started and not ended; a failed start leaves it clear
  int unit = -1;
  ErrorHandling error_handling = kErrorsFatal;
  EndHandling end_handling = kEndFatal;
};
extern Statement statement;

// Each kind has a start of its own, in which its rules are constants: the
// statement starts of the kinds in their order.
using StartOfKind = IoStatus (*)(int unit, ErrorHandling error_handling, EndHandling end_handling,
                                 const Layout* layout);
extern const std::array<StartOfKind, kStatementKinds> kStartOfKind;

// Starts a statement of `kind` on `unit`: the transfer protocol, the words of
// the transfer kind, the unit checks and the switch of direction, each with
// its error number and label. `layout` is the statement's own layout for
// the report (a layout write's, a line read's); the kinds with a fixed text
// ignore it. 0, or the failure's status (the statement is then not active).
[[nodiscard]] inline IoStatus start_statement(StatementKind kind, int unit,
                                              ErrorHandling error_handling,
                                              EndHandling end_handling,
                                              const Layout* layout = nullptr) {
  return kStartOfKind[static_cast<std::size_t>(kind)](unit, error_handling, end_handling, layout);
}

// The normal end of the statement in progress.
void finish_statement();
// A failure during the statement, under its error or its end handling.
[[nodiscard]] IoStatus fail_statement(IoStatus error, const char* label);
[[nodiscard]] IoStatus end_statement_at_end(const char* label);

}  // namespace fieldio::internal
