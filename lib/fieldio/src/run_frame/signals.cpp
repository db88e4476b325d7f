// The end of a run by a signal: the statement under way given time to give
// way, the units closed or their files cut, then the end that the kind of run
// and the signal call for.
#include <atomic>
#include <chrono>

#include "fieldio/units.h"
#include "platform.h"
#include "run_end.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio::internal {

namespace {

// How long the end of a run by a signal waits for the statement under way.
// A statement gives way at its next item, so this is reached only by a
// system call that does not return: a write to a terminal nobody reads, a
// stalled disk. Long enough for a slow disk to take one buffer.
constexpr std::chrono::seconds kSignalPatience{3};

const char* signal_message(platform::SignalKind kind) {
  switch (kind) {
    case platform::SignalKind::kFloatingPoint: return "Floating Exception\n";
    case platform::SignalKind::kAbort: return "IOT Trap\n";
    case platform::SignalKind::kInterrupt: return "Interrupt\n";
    case platform::SignalKind::kTermination:
    case platform::SignalKind::kOther: break;
  }
  return "Killed\n";
}

// A dialogue ends with exit status 1 after an interrupt or a termination
// request, by the abort after the two others.
[[noreturn]] void end_dialogue_by_signal(platform::SignalKind kind) {
  if (kind == platform::SignalKind::kInterrupt || kind == platform::SignalKind::kTermination) {
    platform::exit_now(1);
  }
  platform::abort_run();
}

// A statement that does not give way keeps the units' streams: each written
// file is cut where its descriptor stands, the point its data have reached.
void cut_written_files_where_they_stand() {
  for (const UnitState& slot : unit_table) {
    if (slot.stream != nullptr && slot.name != nullptr && slot.positionable &&
        slot.last_operation == LastOperation::kWrite) {
      platform::cut_at_descriptor_offset(slot.stream);
    }
  }
}

}  // namespace

void end_run_by_signal(platform::SignalKind kind) {
  signal_waiting.store(true);
  const bool entered = enter_guard_within(kSignalPatience);
  if (!claim_run_end()) wait_for_the_other_end();
  const bool command = run_state.command_program != nullptr;
  if (!command) write_error_text(signal_message(kind));
  if (entered) {
    close_all_units();
  } else {
    cut_written_files_where_they_stand();
  }
  if (command) {
    discard_replacement_telling();
    platform::end_by_signal(kind);
  }
  end_dialogue_by_signal(kind);
}

}  // namespace fieldio::internal
