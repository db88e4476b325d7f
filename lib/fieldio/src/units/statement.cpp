// The statement in progress: the guard, the transfer protocol, and the start
// of every data transfer statement from one row of rules per kind.
#include "statement.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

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
  // The wait out of line: a start that finds the guard free needs no room for it.
  void lock() {
    if (!try_lock()) [[unlikely]]
      wait_for_lock();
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
  [[gnu::noinline]] void wait_for_lock() {
    while (!try_lock()) std::this_thread::sleep_for(kPause);
  }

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
  kAfterFormCheck,  // the statement's own layout, once the unit is known to be a text unit
};

struct StatementRules {
  // The words of the transfer kind are set before the unit checks, except
  // those a kind sets only once its unit has passed them: a report of a
  // failed check then still shows the direction of the statement before.
  TransferKindChange kind_change_before_checks;
  TransferKindChange kind_change_after_checks;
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

constexpr TransferKind kChangesNothing{};  // every word kept
constexpr const char* kListIoText = "list io";

constexpr StatementRules kRules[] = {
    // kLineRead
    {.kind_change_before_checks = transfer_kind_change(
         {Direction::kReading, Access::kSequential, Form::kFormatted, Medium::kExternal}),
     .kind_change_after_checks = transfer_kind_change(kChangesNothing),
     .unit_number_label = label::kTransferUnitNumber,
     .not_connected_error = kCannotReadFile,
     .not_connected_label = label::kReadStart,
     .unit_kind = UnitKind::kText,
     .wrong_kind_error = kFormattedIoNotAllowed,
     .wrong_kind_label = label::kFormattedUnitChecks,
     .layout_text = LayoutTextRule::kAfterFormCheck,
     .reads = true,
     .switch_label = label::kReadStart,
     .stops_at_end_flag = true,
     .clears_layout_text_at_end = true},
    // kListRead
    {.kind_change_before_checks = transfer_kind_change(
         {Direction::kReading, Access::kKeep, Form::kFormatted, Medium::kExternal}),
     .kind_change_after_checks = transfer_kind_change(kChangesNothing),
     .unit_number_label = label::kListUnitNumber,
     .not_connected_error = kCannotReadFile,
     .not_connected_label = label::kReadStart,
     .unit_kind = UnitKind::kText,
     .wrong_kind_error = kUnformattedIoNotAllowed,
     .wrong_kind_label = label::kListUnitChecks,
     .layout_text = LayoutTextRule::kListIo,
     .reads = true,
     .switch_label = label::kReadStart,
     .stops_at_end_flag = true,
     .clears_layout_text_at_end = false},
    // kLayoutWrite
    {.kind_change_before_checks = transfer_kind_change(
         {Direction::kWriting, Access::kSequential, Form::kFormatted, Medium::kExternal}),
     .kind_change_after_checks = transfer_kind_change(kChangesNothing),
     .unit_number_label = label::kTransferUnitNumber,
     .not_connected_error = kUnitNotConnected,
     .not_connected_label = label::kFormattedUnitChecks,
     .unit_kind = UnitKind::kText,
     .wrong_kind_error = kFormattedIoNotAllowed,
     .wrong_kind_label = label::kFormattedUnitChecks,
     .layout_text = LayoutTextRule::kAfterFormCheck,
     .reads = false,
     .switch_label = label::kWriteStart,
     .stops_at_end_flag = false,
     .clears_layout_text_at_end = true},
    // kListWrite: the direction, form and medium follow the unit checks.
    {.kind_change_before_checks = transfer_kind_change(kChangesNothing),
     .kind_change_after_checks = transfer_kind_change(
         {Direction::kWriting, Access::kKeep, Form::kFormatted, Medium::kExternal}),
     .unit_number_label = label::kListUnitNumber,
     .not_connected_error = kUnitNotConnected,
     .not_connected_label = label::kListUnitChecks,
     .unit_kind = UnitKind::kText,
     .wrong_kind_error = kUnformattedIoNotAllowed,
     .wrong_kind_label = label::kListUnitChecks,
     .layout_text = LayoutTextRule::kListIo,
     .reads = false,
     .switch_label = label::kListOutputStart,
     .stops_at_end_flag = false,
     .clears_layout_text_at_end = false},
    // kRecordRead
    {.kind_change_before_checks = transfer_kind_change(
         {Direction::kReading, Access::kSequential, Form::kUnformatted, Medium::kExternal}),
     .kind_change_after_checks = transfer_kind_change(kChangesNothing),
     .unit_number_label = label::kTransferUnitNumber,
     .not_connected_error = kUnformattedIoNotAllowed,
     .not_connected_label = label::kRecordUnitChecks,
     .unit_kind = UnitKind::kRecord,
     .wrong_kind_error = kUnformattedIoNotAllowed,
     .wrong_kind_label = label::kRecordUnitChecks,
     .layout_text = LayoutTextRule::kUnchanged,
     .reads = true,
     .switch_label = label::kReadStart,
     .stops_at_end_flag = false,
     .clears_layout_text_at_end = false},
    // kRecordWrite: the direction follows the unit checks.
    {.kind_change_before_checks = transfer_kind_change(
         {Direction::kKeep, Access::kSequential, Form::kUnformatted, Medium::kExternal}),
     .kind_change_after_checks =
         transfer_kind_change({Direction::kWriting, Access::kKeep, Form::kKeep, Medium::kKeep}),
     .unit_number_label = label::kTransferUnitNumber,
     .not_connected_error = kUnformattedIoNotAllowed,
     .not_connected_label = label::kRecordUnitChecks,
     .unit_kind = UnitKind::kRecord,
     .wrong_kind_error = kUnformattedIoNotAllowed,
     .wrong_kind_label = label::kRecordUnitChecks,
     .layout_text = LayoutTextRule::kUnchanged,
     .reads = false,
     .switch_label = label::kWriteStart,
     .stops_at_end_flag = false,
     .clears_layout_text_at_end = false},
};
static_assert(sizeof kRules / sizeof kRules[0] == kStatementKinds);

// What a report shows after "last format: ": a fixed text, or else a layout.
void record_last_format(const char* text, const Layout& layout) {
  run_state.last_layout_text = text;
  run_state.last_layout = layout;
}

bool has_unit_kind(const UnitState& slot, UnitKind kind) {
  // A binary record unit must be positionable too: its leading marker is
  // filled in by moving back to it (unless its records come with their lengths).
  return kind == UnitKind::kText ? slot.formatted
                                 : !slot.formatted && (slot.positionable || slot.streams_records);
}

// The thread that ends the run for a signal never gives way to itself.
thread_local bool ending_the_run = false;

}  // namespace

namespace {

// The guard's entry and the transfer's start, inline in the statement
// start: a repeated start then calls nothing.
[[gnu::always_inline]] inline void enter_guard() {
  if (guard_depth++ == 0) {
    stream_guard.lock();
    signal_checkpoint();
  }
}

[[gnu::always_inline]] inline void enter_transfer() {
  enter_guard();
  if (!run_state.initialised) init_units();
  check_no_transfer();
  run_state.io_in_progress = true;
}

}  // namespace

void guard_enter() { enter_guard(); }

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

void begin_transfer() { enter_transfer(); }

void end_transfer() {
  run_state.io_in_progress = false;
  guard_leave();
}

namespace {

// The kind and unit of the last start that passed every check. Only
// statement starts set the words of the transfer kind (an open sets the
// medium, to what every kind sets), so a start of the same kind on the same
// unit finds them as its own rules would set them: it looks only at what
// the unit may have changed since, and at every other step takes the way
// the full start would take.
struct PassedStart {
  StatementKind kind = StatementKind::kLineRead;
  int unit = -1;  // -1: none
};
PassedStart passed_start;

[[gnu::always_inline]] inline bool unit_ready_for_repeat(const UnitState& slot,
                                                         const StatementRules& rules) {
  const LastOperation ready = rules.reads ? LastOperation::kNoneOrRead : LastOperation::kWrite;
  return slot.stream != nullptr && has_unit_kind(slot, rules.unit_kind) &&
         slot.last_operation == ready && !(rules.stops_at_end_flag && slot.at_end);
}

// Out of line, so that a repeated start needs no room for its steps.
[[gnu::noinline]] IoStatus start_statement_fully(const StatementRules& rules, StatementKind kind,
                                                 int unit, ErrorHandling error_handling,
                                                 EndHandling end_handling, const Layout* layout) {
  passed_start.unit = -1;
  apply_transfer_kind_change(run_state.last_transfer, rules.kind_change_before_checks);
  if (rules.layout_text == LayoutTextRule::kListIo) record_last_format(kListIoText, {});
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
  apply_transfer_kind_change(run_state.last_transfer, rules.kind_change_after_checks);
  if (rules.layout_text == LayoutTextRule::kAfterFormCheck) record_last_format(nullptr, *layout);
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
  passed_start = {kind, unit};
  statement.active = true;
  return kSuccess;
}

// The start once the transfer has begun: the full start, or for a repeat of
// the last start that passed, only what each start records. Made for each
// kind, so that its rules are constants there.
template <StatementKind kKind>
[[gnu::always_inline]] inline IoStatus start_begun_statement_of(int unit,
                                                                ErrorHandling error_handling,
                                                                EndHandling end_handling,
                                                                const Layout* layout) {
  constexpr const StatementRules& rules = kRules[static_cast<int>(kKind)];
  statement = Statement{kKind, false, unit, error_handling, end_handling};
  if (unit < 0 || unit != passed_start.unit || kKind != passed_start.kind ||
      !unit_ready_for_repeat(unit_table[unit], rules)) {
    return start_statement_fully(rules, kKind, unit, error_handling, end_handling, layout);
  }
  if (rules.layout_text == LayoutTextRule::kListIo) record_last_format(kListIoText, {});
  run_state.current_unit = unit;
  if (rules.layout_text == LayoutTextRule::kAfterFormCheck) record_last_format(nullptr, *layout);
  statement.active = true;
  return kSuccess;
}

// The start in its order of steps: the guard (waiting for it if need be),
// the transfer, then the statement.
template <StatementKind kKind>
[[gnu::noinline]] IoStatus start_statement_in_order(int unit, ErrorHandling error_handling,
                                                    EndHandling end_handling,
                                                    const Layout* layout) {
  enter_transfer();
  return start_begun_statement_of<kKind>(unit, error_handling, end_handling, layout);
}

// As start_statement_in_order, for a start that has just taken the guard.
template <StatementKind kKind>
[[gnu::noinline]] IoStatus start_statement_after_guard(int unit, ErrorHandling error_handling,
                                                       EndHandling end_handling,
                                                       const Layout* layout) {
  signal_checkpoint();
  if (!run_state.initialised) init_units();
  check_no_transfer();
  run_state.io_in_progress = true;
  return start_begun_statement_of<kKind>(unit, error_handling, end_handling, layout);
}

// The usual start takes the free guard, finds no signal waiting, the units
// set up and no transfer under way; any other start goes on out of line,
// called last, so that the usual one keeps no registers for it.
template <StatementKind kKind>
IoStatus start_statement_of_kind(int unit, ErrorHandling error_handling, EndHandling end_handling,
                                 const Layout* layout) {
  if (guard_depth != 0 || !stream_guard.try_lock())
    return start_statement_in_order<kKind>(unit, error_handling, end_handling, layout);
  guard_depth = 1;
  if (signal_waiting.load(std::memory_order_relaxed) || !run_state.initialised ||
      run_state.io_in_progress) {
    return start_statement_after_guard<kKind>(unit, error_handling, end_handling, layout);
  }
  run_state.io_in_progress = true;
  return start_begun_statement_of<kKind>(unit, error_handling, end_handling, layout);
}

// The starts of the kinds, made in the kinds' order.
template <std::size_t... kKinds>
constexpr std::array<StartOfKind, sizeof...(kKinds)> starts_of_kinds(
    std::index_sequence<kKinds...>) {
  return {start_statement_of_kind<static_cast<StatementKind>(kKinds)>...};
}

}  // namespace

const std::array<StartOfKind, kStatementKinds> kStartOfKind =
    starts_of_kinds(std::make_index_sequence<kStatementKinds>{});

namespace {

// The kinds whose normal end forgets the statement's text, one bit each.
constexpr std::uint32_t kinds_clearing_layout_text() {
  std::uint32_t kinds = 0;
  for (int kind = 0; kind < kStatementKinds; ++kind) {
    if (kRules[kind].clears_layout_text_at_end) kinds |= std::uint32_t{1} << kind;
  }
  return kinds;
}

}  // namespace

void finish_statement() {
  constexpr std::uint32_t kClearingKinds = kinds_clearing_layout_text();
  if ((kClearingKinds >> static_cast<int>(statement.kind)) & 1) record_last_format(nullptr, {});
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
