// Statement starts: a start of the kind and unit of the last start that
// passed takes a short road, which must still refuse what the full start
// refuses (a unit closed or reopened in the other form meanwhile), see a
// rewind, leave another kind to the full start, end the run for a transfer
// under way, and give way to a signal that waits.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fieldio/records.h"
#include "fieldio/text_input.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "statement.h"
#include "support/files.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using namespace fieldio::piece;

constexpr int kUnit = 50;

constexpr Piece kRowPieces[] = {skip(1), group(2, 2), scale_factor(1), exponent_field(15, 5)};
constexpr Layout kRowLayout = make_layout(kRowPieces);
constexpr Piece kValuePieces[] = {integer_field(4)};
constexpr Layout kValueLayout = make_layout(kValuePieces);

// One whole statement of each kind on the unit, errors and ends returned.
// The row's plan is made once, before any test sets a signal waiting.
const LayoutRows& row_plan() {
  static const LayoutRows rows = [] {
    LayoutRows planned;
    plan_layout_rows(kRowLayout, 2, &planned);
    return planned;
  }();
  return rows;
}

IoStatus layout_row(int unit) {
  const double values[] = {1.5, -2.25e-7};
  return write_layout_row(unit, row_plan(), values, kErrorsReturned);
}

IoStatus layout_write(int unit) {
  IoStatus status = begin_layout_write(unit, kValueLayout, kErrorsReturned);
  if (status == kSuccess) status = put_layout_value(std::int32_t{42});
  return status == kSuccess ? end_layout_write() : status;
}

IoStatus list_write(int unit) {
  IoStatus status = begin_list_write(unit, kErrorsReturned);
  if (status == kSuccess) status = put_list_item(std::int32_t{7});
  return status == kSuccess ? end_list_write() : status;
}

IoStatus record_write(int unit) {
  const double value = 2.5;
  IoStatus status = begin_record_write(unit, kErrorsReturned);
  if (status == kSuccess) status = put_record_item(1, &value, 8);
  return status == kSuccess ? end_record_write() : status;
}

IoStatus list_read(int unit) {
  double values[3];
  return read_list_reals(unit, values, 3, kErrorsReturned, kEndReturned);
}

IoStatus line_read(int unit) {
  char field[8];
  return read_line_field(unit, field, sizeof field, kErrorsReturned, kEndReturned);
}

IoStatus record_read(int unit) {
  IoStatus status = begin_record_read(unit, kErrorsReturned, kEndReturned);
  double value = 0;
  if (status == kSuccess) status = get_record_item(1, &value, 8);
  return status == kSuccess ? end_record_read() : status;
}

struct KindCase {
  const char* name;
  IoStatus (*statement)(int unit);
  const char* form;          // the unit's form word; nullptr: formatted
  const char* other_form;    // the form it is reopened in
  IoStatus closed_status;    // the start's status on the unit closed
  IoStatus refused_status;   // on the unit reopened in the other form
  std::string read_content;  // the file of a read; empty: a file written
};

const std::string kRecords = test_support::record(test_support::le_double(1)) +
                             test_support::record(test_support::le_double(2)) +
                             test_support::record(test_support::le_double(3)) +
                             test_support::record(test_support::le_double(4));

// Every kind: two statements (the second a repeat), then the unit closed,
// then reopened in the other form, then in its own again: the repeat of the
// last start that passed must see each change as the full start sees it.
TEST(RepeatedStart, SeesTheUnitClosedOrReopenedMeanwhile) {
  const KindCase cases[] = {
      {"layout row", layout_row, nullptr, "unformatted", kUnitNotConnected, kFormattedIoNotAllowed,
       ""},
      {"layout write", layout_write, nullptr, "unformatted", kUnitNotConnected,
       kFormattedIoNotAllowed, ""},
      {"list write", list_write, nullptr, "unformatted", kUnitNotConnected,
       kUnformattedIoNotAllowed, ""},
      {"record write", record_write, "unformatted", nullptr, kUnformattedIoNotAllowed,
       kUnformattedIoNotAllowed, ""},
      {"list read", list_read, nullptr, "unformatted", kCannotReadFile, kUnformattedIoNotAllowed,
       "1 2 3\n4 5 6\n7 8 9\n1 2 3\n"},
      {"line read", line_read, nullptr, "unformatted", kCannotReadFile, kFormattedIoNotAllowed,
       "one\ntwo\nthree\nfour\n"},
      {"record read", record_read, "unformatted", nullptr, kUnformattedIoNotAllowed,
       kUnformattedIoNotAllowed, kRecords},
  };
  for (const KindCase& kind : cases) {
    SCOPED_TRACE(kind.name);
    test_support::TempDir dir;
    const std::string path = dir.file("unit-file");
    const char* status = "unknown";
    if (!kind.read_content.empty()) {
      test_support::write_file(path, kind.read_content);
      status = "old";
    }
    ASSERT_EQ(test_support::open_named_unit(kUnit, path, status, kind.form), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kSuccess);
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kind.closed_status);
    EXPECT_FALSE(run_state.io_in_progress);
    ASSERT_EQ(test_support::open_named_unit(kUnit, path, "old", kind.other_form), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kind.refused_status);
    EXPECT_EQ(kind.statement(kUnit), kind.refused_status);
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
    ASSERT_EQ(test_support::open_named_unit(kUnit, path, "old", kind.form), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kSuccess);
    EXPECT_EQ(kind.statement(kUnit), kSuccess);
    EXPECT_FALSE(run_state.io_in_progress);
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  }
}

// A list write keeps the access word and a layout write sets it: after
// list writes the report would still show the access word from before them,
// and a layout write on the same unit must set it, as only its full start does.
TEST(RepeatedStart, AnotherKindOnTheSameUnitTakesItsOwnStart) {
  test_support::TempDir dir;
  ASSERT_EQ(test_support::open_output_unit(kUnit, dir.file("out.txt")), kSuccess);
  run_state.last_transfer = {Direction::kWriting, Access::kDirect, Form::kUnformatted,
                             Medium::kInternal};
  EXPECT_EQ(list_write(kUnit), kSuccess);
  EXPECT_EQ(list_write(kUnit), kSuccess);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kWriting, Access::kDirect,
                                                   Form::kFormatted, Medium::kExternal}));
  EXPECT_STREQ(run_state.last_layout_text, "list io");

  ASSERT_EQ(begin_layout_write(kUnit, kValueLayout, kErrorsReturned), kSuccess);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kWriting, Access::kSequential,
                                                   Form::kFormatted, Medium::kExternal}));
  EXPECT_EQ(run_state.last_layout_text, nullptr);
  EXPECT_EQ(run_state.last_layout.pieces, kValuePieces);
  EXPECT_EQ(run_state.current_unit, kUnit);
  EXPECT_EQ(put_layout_value(std::int32_t{3}), kSuccess);
  EXPECT_EQ(end_layout_write(), kSuccess);

  // The repeat records the statement's own layout, and a list write after
  // it its "list io" again.
  ASSERT_EQ(begin_layout_write(kUnit, kRowLayout, kErrorsReturned), kSuccess);
  EXPECT_EQ(run_state.last_layout.pieces, kRowPieces);
  EXPECT_EQ(end_layout_write(), kSuccess);
  EXPECT_EQ(run_state.last_layout.pieces, nullptr);
  EXPECT_EQ(list_write(kUnit), kSuccess);
  EXPECT_STREQ(run_state.last_layout_text, "list io");
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(test_support::read_file(dir.file("out.txt")), " 7\n 7\n   3\n\n 7\n");
}

// A start while a transfer is under way ends the run, whether the guard is
// still held (a statement begun and not ended) or not.
TEST(RepeatedStart, ATransferUnderWayEndsTheRun) {
  test_support::TempDir dir;
  const std::string path = dir.file("out.txt");
  void (*const under_way[])() = {
      [] { (void)begin_layout_write(kUnit, kRowLayout, kErrorsReturned); },
      [] { run_state.io_in_progress = true; },
  };
  for (void (*const begin)() : under_way) {
    EXPECT_EXIT(
        {
          if (test_support::open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
          if (layout_row(kUnit) != kSuccess || layout_row(kUnit) != kSuccess) std::_Exit(3);
          begin();
          (void)layout_row(kUnit);
          std::_Exit(4);
        },
        testing::KilledBySignal(SIGABRT), "^I/O recursion: I/O started while already doing I/O\n");
  }
}

// A signal that waits when a repeated start takes the guard: the start gives
// way before it writes, and the thread that ends the run gets the guard
// with the second row unwritten.
TEST(RepeatedStart, GivesWayToASignalThatWaits) {
  test_support::TempDir dir;
  const std::string path = dir.file("out.txt");
  EXPECT_EXIT(
      {
        if (test_support::open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
        if (!row_plan().direct || layout_row(kUnit) != kSuccess) std::_Exit(3);
        const long one_row = std::ftell(unit_table[kUnit].stream);
        signal_waiting = true;
        std::thread ending([one_row] {
          if (!enter_guard_within(std::chrono::seconds(20))) std::_Exit(5);
          const bool unwritten = std::ftell(unit_table[kUnit].stream) == one_row &&
                                 !run_state.io_in_progress && !statement.active;
          std::_Exit(unwritten ? 0 : 6);
        });
        (void)layout_row(kUnit);
        std::_Exit(4);  // the start did not give way
      },
      testing::ExitedWithCode(0), "");
}

// Whether another thread can take the guard now (and leave it again).
bool guard_free_for_another_thread() {
  bool taken = false;
  std::thread other([&taken] {
    taken = enter_guard_within(std::chrono::milliseconds(20));
    if (taken) guard_leave();
  });
  other.join();
  return taken;
}

// A start inside a guard already held (a nested entry) takes the long road
// and leaves the guard as it found it: held inside, free after.
TEST(RepeatedStart, InsideAHeldGuardWritesTheSameRows) {
  test_support::TempDir dir;
  ASSERT_EQ(test_support::open_output_unit(kUnit, dir.file("out.txt")), kSuccess);
  EXPECT_EQ(layout_row(kUnit), kSuccess);
  EXPECT_TRUE(guard_free_for_another_thread());
  {
    GuardScope held;
    EXPECT_EQ(layout_row(kUnit), kSuccess);
    EXPECT_EQ(layout_row(kUnit), kSuccess);
    EXPECT_FALSE(guard_free_for_another_thread());
  }
  EXPECT_TRUE(guard_free_for_another_thread());
  EXPECT_EQ(layout_row(kUnit), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  const std::string row = "     1.50000E+00   -2.25000E-07\n";
  EXPECT_EQ(test_support::read_file(dir.file("out.txt")), row + row + row + row);
}

}  // namespace

// A rewind after rows cuts the file there and leaves the unit at its start:
// the next row's start must take the unit back to writing, from the start.
TEST(RepeatedStart, SeesTheUnitRewoundMeanwhile) {
  test_support::TempDir dir;
  ASSERT_EQ(test_support::open_output_unit(kUnit, dir.file("out.txt")), kSuccess);
  EXPECT_EQ(layout_row(kUnit), kSuccess);
  EXPECT_EQ(layout_row(kUnit), kSuccess);
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(layout_row(kUnit), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(test_support::read_file(dir.file("out.txt")), "     1.50000E+00   -2.25000E-07\n");
}
