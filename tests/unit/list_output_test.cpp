// List writes: the item forms, the line limit of 80 characters, the header
// lines of the text files and the start checks.
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fieldio/run_frame.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "support/files.h"
#include "support/process.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using test_support::open_output_unit;

using Item = std::variant<std::string, std::int32_t, float>;

// Picks the overload that fits the type held. The float is fetched last, when it is the only type
// left, so std::get cannot throw for a wrong type.
IoStatus put(const Item& item) {
  if (const auto* text = std::get_if<std::string>(&item)) {
    return put_list_item(text->data(), static_cast<std::int32_t>(text->size()));
  }
  if (const auto* integer = std::get_if<std::int32_t>(&item)) return put_list_item(*integer);
  return put_list_item(std::get<float>(item));
}

// Stops at the first status that is not success and returns it without calling the end. With no
// items the start and the end still run, and they write an empty line.
IoStatus write_list(int unit, const std::vector<Item>& items) {
  IoStatus status = begin_list_write(unit, kErrorsReturned);
  for (std::size_t i = 0; status == kSuccess && i < items.size(); ++i) status = put(items[i]);
  return status == kSuccess ? end_list_write() : status;
}

constexpr int kUnit = test_support::WrittenTextUnit::kUnit;

using ListWrite = test_support::WrittenTextUnit;

// Nine significant digits are written and zeros at the end dropped, so 2.8f shows as 2.79999995. A
// minus takes the place of the second blank, which keeps the digits in the same column. Zero and
// nan are written without a sign even when the sign bit is set. 123456789 becomes 123456792, the
// nearest value a float can hold.
TEST_F(ListWrite, FourByteRealItems) {
  struct Row {
    float value;
    const char* text;
  };
  const Row rows[] = {
      {2.8f, "  2.79999995"},
      {3.3f, "  3.29999995"},
      {-2.8f, " -2.79999995"},
      {0.0f, "  0."},
      {-0.0f, "  0."},
      {3.0f, "  3."},
      {12.5f, "  12.5"},
      {100000.0f, "  100000."},
      {123456789.0f, "  123456792."},
      {0.001f, "  0.00100000005"},
      {1.0E-05f, "  9.99999975E-06"},
      {1.0E+09f, "  1.E+09"},
      {1.0E+10f, "  1.E+10"},
      {std::numeric_limits<float>::infinity(), "  inf"},
      {-std::numeric_limits<float>::infinity(), " -inf"},
      {std::bit_cast<float>(std::uint32_t{0xFFC00000}), "  nan"},
  };
  std::string expected;
  for (const Row& row : rows) {
    EXPECT_EQ(write_list(kUnit, {row.value}), kSuccess);
    expected += std::string(row.text) + "\n";
  }
  EXPECT_EQ(written(), expected);
}

// A text brings no blank except at the start of a line, so the two blanks before nper= belong to
// the item itself. A real adds two places in front and an integer one blank. The longest of these
// header lines has 64 characters, so none of them is broken.
TEST_F(ListWrite, HeaderLines) {
  struct Row {
    float period;
    std::int32_t nper;
    std::int32_t npts;
    const char* line;
  };
  const Row rows[] = {
      {2.8f, 10, 20, " # period=  2.79999995  nper= 10  npts= 20"},
      {3.3f, 10, 20, " # period=  3.29999995  nper= 10  npts= 20"},
      {1.0E-05f, 10, 20, " # period=  9.99999975E-06  nper= 10  npts= 20"},
      {1.0E+10f, 10, 20, " # period=  1.E+10  nper= 10  npts= 20"},
      {-2.8f, 10, 20, " # period= -2.79999995  nper= 10  npts= 20"},
      {0.0f, -1, 1, " # period=  0.  nper= -1  npts= 1"},
      {-1.17549435E-38f, std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::min(),
       " # period= -1.17549435E-38  nper= -2147483648  npts= -2147483648"},
  };
  std::string expected;
  for (const Row& row : rows) {
    EXPECT_EQ(write_list(kUnit, {std::string("# period="), row.period, std::string("  nper="),
                                 row.nper, std::string("  npts="), row.npts}),
              kSuccess);
    expected += std::string(row.line) + "\n";
  }
  const std::string comment = "# Columns: z(cm), ampl(tesla), phserr, total(tesla)";
  ASSERT_EQ(comment.size(), 51u);
  EXPECT_EQ(write_list(kUnit, {comment}), kSuccess);
  expected += " " + comment + "\n";
  EXPECT_EQ(written(), expected);
}

// The blank and text70 fill 71 columns. A blank and nine digits would make 81, so they move to a
// new line, while eight digits end at 80. With a minus the line gets 81 characters and still is
// not broken. After 12.5 the line has 77, and the four characters of "  3." would pass the limit.
TEST_F(ListWrite, ItemThatReachesColumnEightyStartsANewLine) {
  const std::string text70(70, 't');
  const std::string text90(90, 'n');
  struct Row {
    const char* name;
    std::vector<Item> items;
    std::string expected;
  };
  const Row rows[] = {
      {"nine digits go to a new line", {text70, 123456789}, " " + text70 + "\n 123456789\n"},
      {"eight digits make a line of 80", {text70, 12345678}, " " + text70 + " 12345678\n"},
      {"the sign is not counted", {text70, -12345678}, " " + text70 + " -12345678\n"},
      {"a real counts its whole text", {text70, 12.5f, 3.0f}, " " + text70 + "  12.5\n  3.\n"},
      {"a text too long for any line is written whole", {text90, 1}, " " + text90 + "\n 1\n"},
      {"a text item on a new line gets its blank",
       {text70, std::string("0123456789")},
       " " + text70 + "\n 0123456789\n"},
      {"texts are not separated", {std::string("ab"), std::string("cd  ")}, " abcd  \n"},
      {"no items: an empty line", {}, "\n"},
  };
  std::string expected;
  for (const Row& row : rows) {
    EXPECT_EQ(write_list(kUnit, row.items), kSuccess) << row.name;
    expected += row.expected;
  }
  EXPECT_EQ(written(), expected);
}

TEST_F(ListWrite, LastLayoutTextStaysListIo) {
  // Cleared first, so that the text found below must have been set by the start. The access word
  // is set by hand because the start leaves it alone, and the comparison below covers the whole
  // record.
  run_state.last_layout_text = nullptr;
  run_state.last_transfer.access = Access::kSequential;
  ASSERT_EQ(begin_list_write(kUnit, kErrorsReturned), kSuccess);
  EXPECT_STREQ(run_state.last_layout_text, "list io");
  EXPECT_EQ(run_state.last_transfer, (TransferKind{Direction::kWriting, Access::kSequential,
                                                   Form::kFormatted, Medium::kExternal}));
  EXPECT_EQ(end_list_write(), kSuccess);
  EXPECT_FALSE(run_state.io_in_progress);
  EXPECT_STREQ(run_state.last_layout_text, "list io");
}

TEST(ListWriteStart, ChecksTheUnitInOrder) {
  test_support::TempDir dir;
  EXPECT_EQ(begin_list_write(100, kErrorsReturned), kIllegalUnitNumber);
  EXPECT_FALSE(run_state.io_in_progress);
  // The number below the range is tried with fatal handling and the one above it with returned
  // errors, so both limits and both ways out are covered.
  EXPECT_EXIT((void)begin_list_write(-1, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^stler: illegal unit number\n");
  EXPECT_EQ(begin_list_write(62, kErrorsReturned), 109);  // not connected
  ASSERT_EQ(open_output_unit(61, dir.file("records"), "unformatted"), kSuccess);
  EXPECT_EQ(begin_list_write(61, kErrorsReturned), kUnformattedIoNotAllowed);
  EXPECT_FALSE(run_state.io_in_progress);
  // The directory differs from run to run, so the pattern fixes only the file name at the end of
  // the path.
  EXPECT_EXIT((void)begin_list_write(61, kErrorsFatal), testing::KilledBySignal(SIGABRT),
              "^lio: unformatted io not allowed\napparent state: unit 61 named .*/records\n");
  EXPECT_EQ(close_unit(61, kErrorsReturned), kSuccess);
}

TEST(ListWriteStart, FileThatCanOnlyBeReadCannotBeWritten) {
  test_support::TempDir dir;
  const std::string path = test_support::write_read_only_file(dir.file("read-only"), "old");
  // Privileges are dropped in the child only, since a privileged user could write the file despite
  // its mode. The exit codes keep the outcomes apart: 2 if the open failed, 1 for a wrong status,
  // 0 for the expected one.
  EXPECT_EXIT(
      {
        test_support::become_unprivileged();
        if (open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
        std::_Exit(begin_list_write(kUnit, kErrorsReturned) == kCannotWriteFile ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The direction is set to reading beforehand, yet the report must say writing, so the start has
  // to record the new direction before it finds that the file cannot be written.
  EXPECT_EXIT(
      {
        test_support::become_unprivileged();
        if (open_output_unit(kUnit, path) != kSuccess) std::_Exit(2);
        // As after the reads before it: the access word stays as it was.
        run_state.last_transfer.direction = Direction::kReading;
        run_state.last_transfer.access = Access::kSequential;
        (void)begin_list_write(kUnit, kErrorsFatal);
      },
      testing::KilledBySignal(SIGABRT),
      "^list output start: can't write file\napparent state: unit 60 .*\n"
      "last format: list io\nlately writing sequential formatted external IO\n");
  // Neither the opens nor the refused writes in the two children may have emptied or changed the
  // file.
  EXPECT_EQ(test_support::read_file(path), "old");
}

}  // namespace
