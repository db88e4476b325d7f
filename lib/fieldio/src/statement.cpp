// The statement in progress: the guard, the transfer protocol, and the start
// of every data transfer statement from one row of rules per kind.
#include "statement.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "fieldio/run_frame.h"
#include "labels.h"
#include "run_state.h"
#include "unit_table.h"

namespace fieldio::internal {

Statement statement;
std::atomic<bool> signal_waiting{false};

namespace {

// The guard is taken by the main thread for every statement and waited for
// only by the thread that ends the run for a signal: one atomic exchange
// when it is free, a short sleep between tries when it is not.
class StatementGuard {
 public:
  bool try_lock() { return !taken_.exchange(true, std::memory_order_acquire); }
  void lock() {
    while (!try_lock()) std::this_thread::sleep_for(kPause);
  }
  bool try_lock_for(std::chrono::milliseconds patience) {
    for (auto waited = std::chrono::milliseconds::zero(); !try_lock(); waited += kPause) {
      if (waited >= patience) return false;
      std::this_thread::sleep_for(kPause);
    }
    return true;
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  static constexpr std::chrono::milliseconds kPause{1};
  std::atomic<bool> taken_{false};
};
StatementGuard stream_guard;
thread_local int guard_depth = 0;

// What the start of each kind of statement checks, records and reports.
enum class UnitKind : std::uint8_t { kText, kRecord };
enum class LayoutTextRule : std::uint8_t {
  kUnchanged,
  kListIo,          // "list io", recorded before the unit checks
  kAfterFormCheck,  // the statement's own text, once the unit is known to be a text unit
};

struct StatementRules {
  // The words of the transfer kind are recorded before the unit checks,
  // except those a kind records only once its unit has passed them: a report
  // of a failed check then still shows the direction of the statement before.
  WordChange words_before_checks;
  WordChange words_after_checks;
  const char* unit_number_label;
  IoStatus not_connected_error;
  const char* not_connected_label;
  UnitKind unit_kind;
  IoStatus wrong_kind_error;
  const char* wrong_kind_label;
  LayoutTextRule layout_text;
  bool reads;
  const char* switch_label;        // switching the unit's direction failed
  bool stops_at_end_flag;          // a unit at its end ends the statement at its start
  bool clears_layout_text_at_end;  // a normal end forgets the statement's text
};

constexpr TransferKind kNoWords{};
constexpr const char* kListIoText = "list io";

constexpr StatementRules kRules[] = {
    // kLineRead
    {change_of({Direction::kReading, Access::kSequential, Form::kFormatted, Medium::kExternal}),
     change_of(kNoWords), label::kStartio, kCannotReadFile, label::kReadStart, UnitKind::kText,
     kFormattedIoNotAllowed, label::kSfe, LayoutTextRule::kAfterFormCheck, true, label::kReadStart,
     true, true},
    // kListRead
    {change_of({Direction::kReading, Access::kKeep, Form::kFormatted, Medium::kExternal}),
     change_of(kNoWords), label::kStler, kCannotReadFile, label::kReadStart, UnitKind::kText,
     kUnformattedIoNotAllowed, label::kLio, LayoutTextRule::kListIo, true, label::kReadStart, true,
     false},
    // kLayoutWrite
    {change_of({Direction::kWriting, Access::kSequential, Form::kFormatted, Medium::kExternal}),
     change_of(kNoWords), label::kStartio, kUnitNotConnected, label::kSfe, UnitKind::kText,
     kFormattedIoNotAllowed, label::kSfe, LayoutTextRule::kAfterFormCheck, false,
     label::kWriteStart, false, true},
    // kListWrite: the direction, form and medium follow the unit checks.
    {change_of(kNoWords),
     change_of({Direction::kWriting, Access::kKeep, Form::kFormatted, Medium::kExternal}),
     label::kStler, kUnitNotConnected, label::kLio, UnitKind::kText, kUnformattedIoNotAllowed,
     label::kLio, LayoutTextRule::kListIo, false, label::kListOutputStart, false, false},
    // kRecordRead
    {change_of({Direction::kReading, Access::kSequential, Form::kUnformatted, Medium::kExternal}),
     change_of(kNoWords), label::kStartio, kUnformattedIoNotAllowed, label::kSue, UnitKind::kRecord,
     kUnformattedIoNotAllowed, label::kSue, LayoutTextRule::kUnchanged, true, label::kReadStart,
     false, false},
    // kRecordWrite: the direction follows the unit checks.
    {change_of({Direction::kKeep, Access::kSequential, Form::kUnformatted, Medium::kExternal}),
     change_of({Direction::kWriting, Access::kKeep, Form::kKeep, Medium::kKeep}), label::kStartio,
     kUnformattedIoNotAllowed, label::kSue, UnitKind::kRecord, kUnformattedIoNotAllowed,
     label::kSue, LayoutTextRule::kUnchanged, false, label::kWriteStart, false, false},
};
static_assert(sizeof kRules / sizeof kRules[0] ==
              static_cast<int>(StatementKind::kRecordWrite) + 1);

const StatementRules& rules_of(StatementKind kind) { return kRules[static_cast<int>(kind)]; }

bool has_unit_kind(const UnitState& slot, UnitKind kind) {
  // A binary record unit must be positionable too: its leading marker is
  // filled in by moving back to it.
  return kind == UnitKind::kText ? slot.formatted : !slot.formatted && slot.positionable;
}

// The thread that ends the run for a signal never gives way to itself.
thread_local bool ending_the_run = false;

}  // namespace

void guard_enter() {
  if (guard_depth++ == 0) {
    stream_guard.lock();
    signal_checkpoint();
  }
}

void guard_leave() {
  if (guard_depth > 0 && --guard_depth == 0) stream_guard.unlock();
}

int guard_suspend() {
  int depth = guard_depth;
  if (depth > 0) {
    guard_depth = 0;
    stream_guard.unlock();
  }
  return depth;
}

void guard_resume(int depth) {
  if (depth > 0) {
    stream_guard.lock();
    guard_depth = depth;
    signal_checkpoint();
  }
}

bool enter_guard_within(std::chrono::milliseconds patience) {
  ending_the_run = true;
  if (!stream_guard.try_lock_for(patience)) return false;
  guard_depth = 1;
  return true;
}

void give_way_to_signal() {
  if (ending_the_run) return;
  guard_suspend();  // never resumed: the signal thread ends the run
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void check_no_transfer() {
  if (run_state.io_in_progress) report_fatal_io(kIoRecursion, label::kIoRecursion);
}

void begin_transfer() {
  guard_enter();
  if (!run_state.initialised) init_units();
  check_no_transfer();
  run_state.io_in_progress = true;
}

void end_transfer() {
  run_state.io_in_progress = false;
  guard_leave();
}

IoStatus start_statement(StatementKind kind, int unit, ErrorHandling error_handling,
                         EndHandling end_handling, const char* layout_text) {
  begin_transfer();
  const StatementRules& rules = rules_of(kind);
  statement = Statement{kind, false, unit, error_handling, end_handling};
  record_words(run_state.words, rules.words_before_checks);
  if (rules.layout_text == LayoutTextRule::kListIo) run_state.last_layout_text = kListIoText;
  if (!valid_unit(unit))
    return fail_io(error_handling, kIllegalUnitNumber, rules.unit_number_label);
  run_state.current_unit = unit;
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) {
    return fail_io(error_handling, rules.not_connected_error, rules.not_connected_label);
  }
  if (!has_unit_kind(slot, rules.unit_kind)) {
    return fail_io(error_handling, rules.wrong_kind_error, rules.wrong_kind_label);
  }
  record_words(run_state.words, rules.words_after_checks);
  if (rules.layout_text == LayoutTextRule::kAfterFormCheck)
    run_state.last_layout_text = layout_text;
  if (rules.reads) {
    if (slot.last_operation != LastOperation::kNoneOrRead &&
        prepare_for_reading(unit) != kSuccess) {
      return fail_io(error_handling, kCannotReadFile, rules.switch_label);
    }
  } else if (slot.last_operation != LastOperation::kWrite &&
             prepare_for_writing(unit) != kSuccess) {
    return fail_io(error_handling, kCannotWriteFile, rules.switch_label);
  }
  if (rules.stops_at_end_flag && slot.at_end)
    return fail_io(end_handling, kEndOfFile, label::kReadStart);
  statement.active = true;
  return kSuccess;
}

void finish_statement() {
  if (rules_of(statement.kind).clears_layout_text_at_end) run_state.last_layout_text = nullptr;
  statement.active = false;
  end_transfer();
}

IoStatus fail_statement(IoStatus error, const char* label) {
  statement.active = false;
  return fail_io(statement.error_handling, error, label);
}

IoStatus end_statement_at_end(const char* label) {
  statement.active = false;
  return fail_io(statement.end_handling, kEndOfFile, label);
}

}  // namespace fieldio::internal
