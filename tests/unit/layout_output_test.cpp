// Layout writes: the walk through layouts, the fields in their lines, prompt
// lines, the shared console lines, the line buffer and the start checks.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "line_buffer.h"
#include "run_state.h"
#include "support/files.h"
#include "support/process.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using namespace fieldio::piece;
using test_support::open_output_unit;

using Value = std::variant<std::int32_t, double, std::string>;

// Picks the put_layout_value overload by the type the variant holds, so a row's values decide
// whether a field meets an integer, a real or characters. Strings go with their length, so zero
// bytes in them count as characters.
IoStatus put(const Value& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return put_layout_value(*integer);
  if (const auto* real = std::get_if<double>(&value)) return put_layout_value(*real);
  const std::string& bytes = std::get<std::string>(value);
  return put_layout_value(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Runs a whole statement and returns the first status that is not kSuccess. The end call is made
// only when the start and all values succeeded, because a failed call has already ended the
// statement; the tests check that io_in_progress is false after such a failure.
IoStatus write_layout(int unit, const std::vector<Piece>& pieces,
                      const std::vector<Value>& values) {
  const Layout layout{pieces.data(), static_cast<int>(pieces.size())};
  IoStatus status = begin_layout_write(unit, layout, kErrorsReturned);
  for (std::size_t i = 0; status == kSuccess && i < values.size(); ++i) status = put(values[i]);
  return status == kSuccess ? end_layout_write() : status;
}

// The report patterns below spell this unit as 60 and the tests use 61 and 62 beside it, so a
// change of the fixture's number has to be carried through to them.
constexpr int kUnit = test_support::WrittenTextUnit::kUnit;

using LayoutWrite = test_support::WrittenTextUnit;

// The count keeps zero bytes inside the text, where a string built from the pointer alone would
// end at the first one.
std::string bytes(const char* text, std::size_t count) { return std::string(text, count); }

TEST_F(LayoutWrite, WalksTheLayoutAsTheValuesCome) {
  // The length 3 is given outright so that it covers the zero byte; a length found by searching
  // for the terminator would be 1.
  const Piece text_with_zero{PieceKind::kText, 0, 0, 0, "a\0b", 3};
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Value> values;
    std::string expected;
  };
  // Exactly ten characters with the final blank, so the row shows that a character field without a
  // width writes the whole value, trailing blank included.
  const std::string ten_bytes = "ten bytes ";
  // In the restart row the first two values fill both passes of the group. The third starts a new
  // line at the group, not at 'R', and still prints as 3.000E+00 because scale factor 1 stays in
  // force. In the nested row, value 5 is followed by no ")" because the inner group's second pass
  // wants another value first. In the b-field row, 1.0E+100 loses its E to make room for a
  // three-digit exponent.
  const Row rows[] = {
      {"line break first and last",
       {line_break(), skip(1), literal("abc"), line_break()},
       {},
       "\n abc\n\n"},
      {"restart goes back to the group on a new line, scale factor kept",
       {literal("R"), scale_factor(1), group(2, 2), skip(1), exponent_field(11, 3)},
       {1.0, 2.0, 3.0, 4.0, 5.0},
       "R   1.000E+00   2.000E+00\n   3.000E+00   4.000E+00\n   5.000E+00\n"},
      {"b-field row",
       {skip(1), group(4, 2), scale_factor(1), exponent_field(15, 5)},
       {0.0, 1.5, -0.25, 1.0E+100},
       "     0.00000E+00    1.50000E+00   -2.50000E-01    1.00000+100\n"},
      {"pending skip dropped at a line break and at the end",
       {skip(3), line_break(), literal("a"), skip(5)},
       {},
       "\na\n"},
      {"character fields",
       {char_field(5), char_field(2), char_field()},
       {"abc", "xyz", ten_bytes},
       "  abcxyten bytes \n"},
      {"bytes 0 and 7 pass unchanged",
       {text_with_zero, char_field(1)},
       {"\a"},
       bytes("a\0b\a\n", 5)},
      {"nested groups restart at the outer group",
       {group(2, 4), literal("("), group(2, 1), integer_field(2), literal(")")},
       {1, 2, 3, 4, 5},
       "( 1 2)( 3 4)\n( 5\n"},
      {"end stops at the next field",
       {integer_field(3), literal("x"), integer_field(3), literal("y")},
       {1},
       "  1x\n"},
      {"without groups the layout restarts at its first piece",
       {literal("v"), integer_field(2)},
       {1, 2, 3},
       "v 1\nv 2\nv 3\n"},
      {"restart drops the pending skip", {integer_field(2), skip(2)}, {1, 2}, " 1\n 2\n"},
      {"integer and fixed fields in lines",
       {line_break(), skip(1), literal("and "), integer_field(4), literal(" lines."), line_break(),
        skip(1), literal("step "), fixed_field(6, 3), literal(" cm."), char_field(1)},
       {201, 3.3 / 20, "\a"},
       "\n and  201 lines.\n step  0.165 cm.\a\n"},
  };
  // All rows go to the same unit one after the other. Each expected text ends with a line feed, so
  // a row begins on a fresh line and the file is the plain concatenation checked below.
  for (const Row& row : rows) {
    EXPECT_EQ(write_layout(kUnit, row.pieces, row.values), kSuccess) << row.name;
  }
  std::string expected;
  for (const Row& row : rows) expected += row.expected;
  EXPECT_EQ(written(), expected);
}

// A layout too long to repeat out is walked piece by piece, with its groups
// open: the same lines as a short one gives, the restart on a new line too.
TEST_F(LayoutWrite, LongLayoutWalkedWithItsGroupsOpen) {
  std::string expected;
  // Three values more than the group has passes force one restart. With 100 passes, values 0 to 99
  // fill the first line after "L", and the last three print as " 0, 1, 2," on a line without "L",
  // since the restart goes to the group.
  for (const std::int32_t passes : {100, 200}) {  // 200 and 400 steps
    std::vector<Value> values;
    std::string line_one, line_two;
    for (std::int32_t i = 0; i < passes + 3; ++i) {
      // The remainder keeps each value within the two columns of i2; value 100 is written as 0 and
      // padded with a blank.
      values.emplace_back(i % 100);
      (i < passes ? line_one : line_two) +=
          (i % 100 < 10 ? " " : "") + std::to_string(i % 100) + ",";
    }
    EXPECT_EQ(write_layout(kUnit, {literal("L"), group(passes, 2), integer_field(2), literal(",")},
                           values),
              kSuccess);
    expected += "L" + line_one + "\n" + line_two + "\n";
  }
  EXPECT_EQ(written(), expected);
}

TEST_F(LayoutWrite, TrajectoryRowsFiveValuesToALine) {
  // One pass is a blank and a 15-wide field, so 16 characters per value, the length of field1 and
  // field2.
  const std::vector<Piece> rows = {group(5, 3), skip(1), scale_factor(1), exponent_field(15, 5)};
  const std::string field1 = "     1.00000E+00";
  const std::string field2 = "     2.00000E+00";
  struct Row {
    std::vector<Value> values;
    std::string expected;
  };
  // Without values the walk stops at the first field with only a skip pending, which is dropped,
  // so the line is empty. The sixth value finds the five passes used up and opens a second line.
  const Row cases[] = {
      {{}, "\n"},
      {{1.0}, field1 + "\n"},
      {{1.0, 1.0, 1.0, 1.0, 1.0, 2.0},
       field1 + field1 + field1 + field1 + field1 + "\n" + field2 + "\n"},
  };
  std::string expected;
  for (const Row& row : cases) {
    EXPECT_EQ(write_layout(kUnit, rows, row.values), kSuccess);
    expected += row.expected;
  }
  EXPECT_EQ(written(), expected);
}

// A row through a plan is the row of begin_layout_write, a put_layout_value
// for each value and end_layout_write: layouts written without a walk (real
// fields after blanks and scale factors), rows of five-digit exponent fields
// with their blanks counted in fields wide enough for every text, and
// layouts that need the walk.
TEST_F(LayoutWrite, RowsThroughAPlanAreTheRowsOfTheValuesPutOneByOne) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The two flags are what plan_layout_rows should find: direct when the row can be written
  // without walking the layout, five_digit_exponents when in addition its fields all have five
  // digits after the point and room for any value.
  struct Row {
    std::vector<Piece> pieces;
    bool direct;
    bool five_digit_exponents;
  };
  // Each layout takes four values, as the plans are made for four. Width 12 holds "-1.00000E+06"
  // exactly, so width 11 turns off five_digit_exponents but leaves the layout direct. The last
  // three layouts are not direct because of literal text, a restart after two values, and a line
  // break after the fourth.
  const Row cases[] = {
      {{skip(1), group(4, 2), scale_factor(1), exponent_field(15, 5)}, true, true},
      {{group(4, 3), skip(1), scale_factor(1), exponent_field(15, 5)}, true, true},
      // Exactly wide enough for a minus; one too narrow: asterisks after the blanks.
      {{group(4, 3), skip(2), scale_factor(1), exponent_field(12, 5)}, true, true},
      {{group(4, 3), skip(2), scale_factor(1), exponent_field(11, 5)}, true, false},
      {{skip(3), scale_factor(1), exponent_field(12, 5), exponent_field(15, 4),
        exponent_field(24, 16), exponent_field(30, 20)},
       true,
       false},
      {{group(4, 2), skip(1), exponent_field(15, 5)}, true, false},  // scale factor 0
      {{group(4, 2), skip(1), shortest_field(24)}, true, false},
      {{skip(2), fixed_field(9, 3), exponent_field(12, 3), scale_factor(2), exponent_field(14, 4),
        skip(3), exponent_field(11, 6)},
       true,
       false},
      {{literal("z="), exponent_field(15, 5), group(3, 1), fixed_field(10, 2)}, false, false},
      {{group(2, 1), exponent_field(15, 5)}, false, false},  // a restart within the row
      {{group(4, 1), exponent_field(15, 5), line_break()}, false, false},  // after the last value
  };
  // Among them values whose rounding the product leaves to the conversion
  // (exact ties), a carry to the next power and the least subnormal.
  const double values[][4] = {{0.0, -0.0, 1.5, -2.25e-7},
                              {9.999996, 1e100, -1.5e-120, 123456.5},
                              {kInfinity, -kInfinity, 5e-324, 1.7976931348623157e308},
                              {kNaN, -kNaN, 100000.5, -999999.5}};
  // The planned rows go to kUnit and the rows put value by value to this unit, in the same order,
  // so the two files can be compared whole.
  constexpr int kOneByOneUnit = kUnit + 1;
  const std::string one_by_one = dir_.file("one-by-one.txt");
  ASSERT_EQ(open_output_unit(kOneByOneUnit, one_by_one), kSuccess);
  for (const Row& row : cases) {
    const Layout layout{row.pieces.data(), static_cast<int>(row.pieces.size())};
    LayoutRows rows;
    // A plan depends on the layout and the number of values, not on the values, so one plan serves
    // all the value rows below.
    plan_layout_rows(layout, 4, &rows);
    EXPECT_EQ(rows.direct, row.direct);
    EXPECT_EQ(rows.five_digit_exponents, row.five_digit_exponents);
    for (const auto& row_values : values) {
      EXPECT_EQ(write_layout_row(kUnit, rows, row_values, kErrorsReturned), kSuccess);
      EXPECT_EQ(write_layout(kOneByOneUnit, row.pieces,
                             {row_values[0], row_values[1], row_values[2], row_values[3]}),
                kSuccess);
    }
  }
  // Ordinary lines are not flushed as they are written, so the unit has to be closed before its
  // file is read back.
  ASSERT_EQ(close_unit(kOneByOneUnit, kErrorsReturned), kSuccess);
  const std::string text = written();
  EXPECT_EQ(text, test_support::read_file(one_by_one));
  // Equal files could still be equally wrong, so some texts are looked for by themselves. 9.999996
  // rounds up to the next power as 1.00000E+01, the tie 100000.5 goes to 1.00000E+05, and the
  // field of width 11 shows two blanks and eleven asterisks.
  for (const char* shown : {"1.00000E+01", "1.00000E+05", "-1.00000E+06", "  ***********"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
}

// The file is read while the unit is still open, so it shows only what has been handed over. The
// prompt is there at once, while "plain" appears only in the final text, on the prompt's own line
// because $ left out the line feed.
TEST_F(LayoutWrite, OnlyAPromptLineIsFlushed) {
  ASSERT_EQ(write_layout(kUnit, {skip(1), literal("Name ? "), no_line_end()}, {}), kSuccess);
  EXPECT_EQ(test_support::read_file(path_), " Name ? ");
  ASSERT_EQ(write_layout(kUnit, {literal("plain")}, {}), kSuccess);
  EXPECT_EQ(test_support::read_file(path_), " Name ? ");
  EXPECT_EQ(written(), " Name ? plain\n");
}

TEST_F(LayoutWrite, LongLinesMoveToAnAllocatedAreaThatStays) {
  std::string long_line(5000, 'x');
  // Marks every seventh byte with a changing letter, so that bytes lost, repeated or moved while
  // the area grows would show in the comparison.
  for (std::size_t i = 0; i < long_line.size(); i += 7)
    long_line[i] = static_cast<char>('a' + i % 26);
  const std::vector<Piece> layout = {char_field()};
  ASSERT_EQ(write_layout(kUnit, layout, {long_line.substr(0, 401)}), kSuccess);
  // The line buffer is shared by all statements of the process and keeps its size. A test that ran
  // earlier in the same process and wrote a line of more than 1024 bytes would break this
  // expectation.
  EXPECT_EQ(internal::line_buffer.capacity, 1024u);
  ASSERT_EQ(write_layout(kUnit, layout, {long_line}), kSuccess);
  // 5000 bytes do not fit in 4096, so the area becomes 8192. The short line that follows shows
  // that it does not shrink again.
  EXPECT_EQ(internal::line_buffer.capacity, 8192u);
  ASSERT_EQ(write_layout(kUnit, layout, {std::string("short")}), kSuccess);
  EXPECT_EQ(internal::line_buffer.capacity, 8192u);
  EXPECT_EQ(written(), long_line.substr(0, 401) + "\n" + long_line + "\nshort\n");
}

TEST_F(LayoutWrite, StateOfTheStatementForTheReport) {
  const Piece pieces[] = {integer_field(3)};
  const Layout layout = make_layout(pieces);
  // Set to values a layout write would not leave, so the checks can tell what the failed start
  // changed: the direction is already writing, but the earlier layout text is kept.
  run_state.last_transfer.direction = Direction::kReading;
  run_state.last_layout_text = "list io";
  // A unit number outside the table fails before the layout text is taken.
  EXPECT_EQ(begin_layout_write(100, layout, kErrorsReturned), kIllegalUnitNumber);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_EQ(run_state.last_transfer.direction, Direction::kWriting);
  EXPECT_STREQ(run_state.last_layout_text, "list io");
  EXPECT_EQ(run_state.last_layout.pieces, nullptr);

  ASSERT_EQ(begin_layout_write(kUnit, layout, kErrorsReturned), kSuccess);
  EXPECT_TRUE(run_state.io_in_progress);
  EXPECT_EQ(run_state.current_unit, kUnit);
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kWriting, Access::kSequential,
                                                   Form::kFormatted, Medium::kExternal}));
  EXPECT_EQ(run_state.last_layout_text, nullptr);
  // The state holds the caller's own pointer, not a copy of the pieces, so a layout's pieces must
  // stay alive until its statement ends. The end call clears the pointer again.
  EXPECT_EQ(run_state.last_layout.pieces, pieces);
  EXPECT_EQ(run_state.last_layout.piece_count, 1);
  EXPECT_EQ(put_layout_value(std::int32_t{7}), kSuccess);
  EXPECT_EQ(end_layout_write(), kSuccess);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_EQ(run_state.last_layout_text, nullptr);
  EXPECT_EQ(run_state.last_layout.pieces, nullptr);
  EXPECT_EQ(written(), "  7\n");
}

TEST_F(LayoutWrite, ValueNoFieldCanTakeFailsTheStatement) {
  // Neither direction is converted: a real is refused by an integer field and an integer by a
  // fixed field. No line had been finished, so nothing of these two reaches the file.
  EXPECT_EQ(write_layout(kUnit, {integer_field(3)}, {2.5}), 117);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_EQ(write_layout(kUnit, {fixed_field(6, 3)}, {std::int32_t{1}}), 117);
  // A layout without a field could restart for ever without using up the value, so the walk gives
  // up. It had finished the line "x" by then.
  EXPECT_EQ(write_layout(kUnit, {literal("x")}, {std::int32_t{1}}), kErrorInFormat);
  // Value 1 fits the field, but the restart for value 2 goes to the last group, which holds only
  // text. That fails even though the layout has a field further left.
  EXPECT_EQ(write_layout(kUnit, {integer_field(3), group(1, 1), literal("x")}, {1, 2}),
            kErrorInFormat);
  EXPECT_FALSE(run_state.io_in_progress);
  // A group whose body runs past its enclosing group or the layout.
  EXPECT_EQ(write_layout(kUnit, {group(2, 2), integer_field(3)}, {}), kErrorInFormat);
  EXPECT_EQ(write_layout(kUnit, {group(2, 2), group(2, 2), integer_field(3), literal("x")}, {}),
            kErrorInFormat);
  EXPECT_EQ(write_layout(kUnit, {literal("after")}, {}), kSuccess);
  // The lines that the failed walks had finished stay written.
  EXPECT_EQ(written(), "x\n  1x\nafter\n");
}

// The report spells the statement's layout from its pieces, whole however
// long it is.
TEST_F(LayoutWrite, ReportShowsTheLayoutsNotation) {
  const std::string long_text(300, 'x');
  const Piece pieces[] = {literal(long_text.c_str()), integer_field(2)};
  // The statement runs in a child process, so its abort and its changes to the run state do not
  // touch this one. The value 2.5 does not suit i2, which ends the run while the layout is still
  // the current one.
  EXPECT_EXIT(
      {
        (void)begin_layout_write(kUnit, make_layout(pieces), kErrorsFatal);
        (void)put_layout_value(2.5);
      },
      testing::KilledBySignal(SIGABRT),
      "^fmt: bad variable type\napparent state: unit 60 named [^\n]*\nlast format: \\('" +
          long_text + "',i2\\)\nlately writing sequential formatted external IO\n$");
}

TEST_F(LayoutWrite, FailedHandOverIsKeptForTheClose) {
  ASSERT_EQ(open_output_unit(61, "/dev/full"), kSuccess);
  // On Linux, each write to /dev/full fails for lack of space. A prompt line is handed over within
  // its own statement, so the failure happens here, yet the statement reports success and the
  // error waits in the unit's slot until the close returns it.
  ASSERT_EQ(write_layout(61, {literal("Name ? "), no_line_end()}, {}), kSuccess);
  EXPECT_EQ(unit_table[61].write_error, ENOSPC);
  EXPECT_EQ(close_unit(61, kErrorsReturned), ENOSPC);
}

// The number is checked first, then whether the unit is connected, then whether it takes formatted
// transfers. The number has to come first because the later checks depend on the unit's entry in
// the table.
TEST(LayoutWriteStart, ChecksTheUnitInOrder) {
  test_support::TempDir dir;
  const Piece pieces[] = {literal("x")};
  const Layout layout = make_layout(pieces);
  EXPECT_EQ(begin_layout_write(-1, layout, kErrorsReturned), kIllegalUnitNumber);
  EXPECT_EQ(begin_layout_write(100, layout, kErrorsReturned), kIllegalUnitNumber);
  EXPECT_EXIT((void)begin_layout_write(100, layout, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^startio: illegal unit number\n");
  EXPECT_EQ(begin_layout_write(62, layout, kErrorsReturned), 109);  // not connected
  // Connected but unformatted, so the first two checks pass and only the last one can refuse the
  // write.
  ASSERT_EQ(open_output_unit(61, dir.file("records"), "unformatted"), kSuccess);
  EXPECT_EQ(begin_layout_write(61, layout, kErrorsReturned), kFormattedIoNotAllowed);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_EXIT((void)begin_layout_write(61, layout, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^sfe: formatted io not allowed\napparent state: unit 61 named .*/records\n");
  EXPECT_EQ(close_unit(61, kErrorsReturned), kSuccess);
}

TEST(LayoutWriteStart, FileThatCanOnlyBeReadCannotBeWritten) {
  test_support::TempDir dir;
  const std::string path = test_support::write_read_only_file(dir.file("read-only"), "old");
  const Piece pieces[] = {literal("x")};
  const Layout layout = make_layout(pieces);
  // Privileges are dropped in the child alone, because root could write the file despite its mode.
  // Exit code 2 means the open failed and 1 that the start gave another status, so only the
  // expected refusal ends with 0.
  EXPECT_EXIT(
      {
        test_support::become_unprivileged();
        if (open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
        std::_Exit(begin_layout_write(kUnit, layout, kErrorsReturned) == kCannotWriteFile ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The same refusal with fatal errors. The report already names the layout 'x', so the layout has
  // been taken by the time the file is found not to be writable.
  EXPECT_EXIT(
      {
        test_support::become_unprivileged();
        if (open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
        (void)begin_layout_write(kUnit, layout, kErrorsFatal);
      },
      testing::KilledBySignal(SIGABRT),
      "^write start: can't write file\napparent state: unit 60 .*\n"
      "last format: \\('x'\\)\nlately writing sequential formatted external IO\n");
  // The old content shows that neither opening the unit nor the refused writes emptied the file.
  EXPECT_EQ(test_support::read_file(path), "old");
}

// A line of a gigabyte under an address space limit of 512 MiB, with
// error handling: the statement still ends the run.
void write_line_beyond_the_memory_limit(const std::string& path) {
  if (open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
  // The width makes the line long, not the value: one character in a field of 1 << 30 needs a
  // gigabyte of line, mostly blanks.
  const Piece pieces[] = {char_field(1 << 30)};
  rlimit limit;
  // Lowered only after the unit is open. The limit holds for the rest of the process, so this
  // function must run in a death test's child.
  limit.rlim_cur = limit.rlim_max = rlim_t{512} << 20;
  setrlimit(RLIMIT_AS, &limit);
  (void)begin_layout_write(kUnit, make_layout(pieces), kErrorsReturned);
  (void)put_layout_value("x", 1);
  // Reached only if the put returns, which makes the death test fail because the child exits
  // instead of being killed by SIGABRT.
  std::_Exit(3);
}

TEST(LayoutWriteStart, NoMemoryForALongLineIsAlwaysFatal) {
  if (test_support::built_with_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's allocator ignores the limit";
  }
  test_support::TempDir dir;
  const std::string path = dir.file("out.txt");
  EXPECT_EXIT(write_line_beyond_the_memory_limit(path), testing::KilledBySignal(SIGABRT),
              "^malloc failure: out of free space\n");
}

TEST(ConsoleLines, RetryMessageAndDoneLine) {
  test_support::TempDir dir;
  const std::string path = dir.file("console");
  // Standard output is turned to the file before init_units sets up the units. std::_Exit does not
  // flush streams, so the explicit fflush is what brings the text into the file.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(2);
        init_units();
        converter::write_retry_message();
        converter::write_done_line();
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The retry message begins with a line break, which puts it below whatever prompt stands on the
  // console; the done line has none and follows directly.
  EXPECT_EQ(test_support::read_file(path), "\n Fumble fingers!  Try again!\a\n Done.\a\n");
}

}  // namespace
