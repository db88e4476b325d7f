// List reads: the number forms, separators, null values, repeat counts, the
// slash, where the next read starts, Windows line ends, and every failure.
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "support/files.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

// Counts the allocations of the whole test binary, so that a test can show
// that reading numbers allocates nothing.
namespace {
// Only the difference between two readings of this counter is used, so whatever the test framework
// or earlier tests allocated before the first reading does not matter.
long allocations = 0;
}
// A request for no bytes is turned into one byte, because malloc(0) may return null and null is
// taken here to mean that memory ran out. The library's own array form of new calls this one, so
// arrays are counted too.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The pair is malloc and free throughout; g++ cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
// The compiler may pick the form with a size for a delete, so it is replaced as well. The size is
// not needed, since free finds the block by its address alone.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using test_support::seventeen_digits;
using test_support::with_crlf;

constexpr int kUnit = test_support::TextFileUnit::kUnit;
// A whole number that fits a 32-bit integer, so the same marker serves real and integer targets.
// No input in the tables reads as -777, and a new case must not either, or a kept target would
// look like a read one.
constexpr double kKept = -777.0;       // a target's value before the read
constexpr IoStatus kNotCalled = 9999;  // end_list_read not called
const std::string kEnd = "<end>";      // a line read met the end of the file

// Comparing bits tells 0.0 from -0.0, which == does not. The rows "-0" and "-0.0" expect 0.0, so
// they fail if a read returns a negative zero.
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class ListInput : public test_support::TextFileUnit {
 protected:
  // The next line of the unit as a line read finds it, trailing blanks removed.
  static std::string next_line() {
    char field[40];
    // The field starts full of question marks so that blanks found after the line must come from
    // the read itself. A tail left unfilled would show up in the returned string.
    std::memset(field, '?', sizeof field);
    IoStatus status = read_line_field(kUnit, field, sizeof field, kErrorsReturned, kEndReturned);
    // Whatever the failure is, it comes back as kEnd, so a test that expects kEnd does not by
    // itself tell the end of the file from a read error.
    if (status != kSuccess) return kEnd;
    std::string line(field, sizeof field);
    // For an empty line find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
    // the empty string.
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
};

// One list read statement; `kinds` has 'r' for a real item, 'i' for an
// integer item. Items are called while each returns 0, then the end.
struct Statement {
  // One entry for each item called, the failing one last. If the start itself fails, the start's
  // status is the single entry, so {-1} can mean either an end met at the start or an end met by
  // the first item.
  std::vector<IoStatus> statuses;
  // As long as `kinds` whatever happens. Items that were not reached, and null values, still hold
  // kKept.
  std::vector<double> values;
  IoStatus end_status = kNotCalled;
};

// Errors and the end are both returned, or both fatal.
Statement read_list(const std::string& kinds, ErrorHandling handling = kErrorsReturned) {
  Statement result;
  result.values.assign(kinds.size(), kKept);
  IoStatus status = begin_list_read(kUnit, handling, test_support::end_handling_for(handling));
  // The start's status is stored first so that an early return carries it. After a good start it
  // is cleared again, which leaves item statuses only.
  result.statuses.push_back(status);
  if (status != kSuccess) return result;
  result.statuses.clear();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == 'i') {
      std::int32_t target = static_cast<std::int32_t>(kKept);
      status = get_list_item(&target);
      // The target is copied out before the status is looked at, so a test can also see that a
      // failing item left its target alone.
      result.values[i] = target;
    } else {
      double target = kKept;
      status = get_list_item(&target);
      result.values[i] = target;
    }
    result.statuses.push_back(status);
    // After a failed item the statement is over and end_list_read is not called, so end_status
    // stays kNotCalled. The failing call has itself moved the reader on and cleared the
    // in-progress mark.
    if (status != kSuccess) return result;
  }
  result.end_status = end_list_read();
  return result;
}

// ---------------------------------------------------------------------------
// Accepted forms: each input alone on a line, read as a real and as an integer.

struct Form {
  const char* input;
  IoStatus real_status;
  // Looked at only when real_status is success. In rows that fail, the 0 is a filler and the
  // target is expected to hold kKept. The same goes for the integer column.
  double real;
  IoStatus integer_status;
  std::int32_t integer;
};

constexpr IoStatus k112 = kIncomprehensibleListInput;
constexpr IoStatus k115 = kReadUnexpectedCharacter;
const double kInf = std::numeric_limits<double>::infinity();

// A sign after digits starts an exponent without a letter: "12+3" is 12 times 10^3, or 12000, for
// both item types, and "5-1" is 0.5, which an integer item cuts to 0. An exponent of eight digits
// is taken and runs to infinity or zero, while one of nine digits is refused. Integers beyond the
// 32-bit range stop at its limits, so "2147483648" gives 2147483647. The lowest limit is spelled
// -2147483647 - 1 because 2147483648 does not fit an int.
const Form kForms[] = {
    {"42", 0, 42.0, 0, 42},
    {"+5", 0, 5.0, 0, 5},
    {"-3.5", 0, -3.5, k115, 0},
    {".5", 0, 0.5, k115, 0},
    {"1.e5", 0, 100000.0, k115, 0},
    {"1.5E3", 0, 1500.0, k115, 0},
    {"1.5e+3", 0, 1500.0, k115, 0},
    {"1.5d3", 0, 1500.0, k115, 0},
    {"1.5D-3", 0, 0.0015, k115, 0},
    {"1.5+3", 0, 1500.0, k115, 0},
    {"12+3", 0, 12000.0, 0, 12000},
    {"5-1", 0, 0.5, 0, 0},
    {"-0", 0, 0.0, 0, 0},
    {"-0.0", 0, 0.0, k115, 0},
    {"5e2", 0, 500.0, k115, 0},
    {"e5", k112, 0, k112, 0},
    {"1e", k112, 0, k115, 0},
    {"1e123456789", k112, 0, k115, 0},
    {"abc", k112, 0, k112, 0},
    {"2.5cm", 0, 2.5, k115, 0},
    {"007", 0, 7.0, 0, 7},
    {"0.000125", 0, 0.000125, k115, 0},
    {"-12.5e-1", 0, -1.25, k115, 0},
    {"1e99999999", 0, kInf, k115, 0},
    {"-1e99999999", 0, -kInf, k115, 0},
    {"1e-99999999", 0, 0.0, k115, 0},
    {"1+99999999", 0, kInf, 0, 2147483647},
    {"-1+99999999", 0, -kInf, 0, -2147483647 - 1},
    {"2147483647", 0, 2147483647.0, 0, 2147483647},
    {"-2147483648", 0, -2147483648.0, 0, -2147483647 - 1},
    {"2147483648", 0, 2147483648.0, 0, 2147483647},
    {"-99999999999", 0, -99999999999.0, 0, -2147483647 - 1},
    {"1.7976931348623157e308", 0, 1.7976931348623157e308, k115, 0},
    {"4.9e-324", 0, 4.9e-324, k115, 0},
    {"+", k112, 0, k112, 0},
    {".", k112, 0, k115, 0},
    {"1e+", k112, 0, k115, 0},
    {"--5", k112, 0, k112, 0},
};

TEST_F(ListInput, AcceptedFormsAsRealAndIntegerItems) {
  for (const char* line_end : {"\n", "\r\n"}) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string("input ") + form.input + (line_end[0] == '\r' ? " CR LF" : " LF"));
      // The second line holds 7 to show where the reader stands after the statement. The file is
      // opened afresh for the integer read, so neither read sees the position left by the other.
      ASSERT_EQ(open_text(std::string(form.input) + line_end + "7" + line_end), kSuccess);
      Statement real = read_list("r");
      ASSERT_EQ(real.statuses.back(), form.real_status);
      if (form.real_status == kSuccess) {
        EXPECT_EQ(bits_of(real.values[0]), bits_of(form.real)) << seventeen_digits(real.values[0]);
        EXPECT_EQ(real.end_status, kSuccess);
      } else {
        EXPECT_EQ(real.values[0], kKept);
      }
      // The failure pass and the end both leave the reader at the next line,
      // except after an exponent field that ended with the line end.
      if (std::strcmp(form.input, "1e") == 0 || std::strcmp(form.input, "1e+") == 0) {
        // The line end was already used up as the character that ended the exponent. Skipping to
        // the next line end then drops the line with the 7, and nothing is left to read.
        EXPECT_EQ(next_line(), kEnd);
      } else {
        EXPECT_EQ(next_line(), "7");
      }
      (void)close_unit(kUnit, kErrorsReturned);

      ASSERT_EQ(open_text(std::string(form.input) + line_end + "7" + line_end), kSuccess);
      Statement integer = read_list("i");
      ASSERT_EQ(integer.statuses.back(), form.integer_status);
      // The two branches have different types, so the integer is converted to double, which holds
      // every 32-bit integer exactly.
      EXPECT_EQ(integer.values[0], form.integer_status == kSuccess ? form.integer : kKept);
      (void)close_unit(kUnit, kErrorsReturned);
    }
  }
}

// ---------------------------------------------------------------------------
// A number's text alone (read_number_text), and the number a text starts
// with (read_leading_number): the same forms, the whole text one number.

struct NumberText {
  const char* text;
  NumberItem item;
  IoStatus status;
  double value;
};

// These functions know no repeat counts and want the number to fill the text, so "3*2.5" and
// "2.5cm" fail here although a list read takes both. A carriage return is no part of a number
// either. The value counts only in rows with status 0.
const NumberText kNumberTexts[] = {
    {"42", NumberItem::kReal, 0, 42.0},
    {"-3.5", NumberItem::kReal, 0, -3.5},
    {"1.5d-3", NumberItem::kReal, 0, 0.0015},
    {"12+3", NumberItem::kReal, 0, 12000.0},
    {"-0.0", NumberItem::kReal, 0, 0.0},
    {"0.26275768", NumberItem::kReal, 0, 0.26275768},
    {"5.178854E-04", NumberItem::kReal, 0, 5.178854E-04},
    {"1e99999999", NumberItem::kReal, 0, kInf},
    {"11417981541647680316116887983825362587765178369", NumberItem::kReal, 0, 0x1p153},
    {"1.00000000000000011102230246251565404236316680908203126", NumberItem::kReal, 0, 1.0},
    {"007", NumberItem::kInteger, 0, 7.0},
    {"4.5", NumberItem::kInteger, k115, 0},
    {"1e5", NumberItem::kInteger, k115, 0},
    {"2.5cm", NumberItem::kReal, k112, 0},
    {"3*2.5", NumberItem::kReal, k112, 0},
    {"1e", NumberItem::kReal, k112, 0},
    {"1e+", NumberItem::kReal, k112, 0},
    {"1.5-", NumberItem::kReal, k112, 0},
    {"+", NumberItem::kReal, k112, 0},
    {"1\r", NumberItem::kReal, k112, 0},
    {"", NumberItem::kReal, k112, 0},
};

TEST(NumberTexts, WholeTextOrTheStartOfOne) {
  for (const NumberText& row : kNumberTexts) {
    SCOPED_TRACE(std::string("text \"") + row.text + "\"");
    const std::size_t length = std::strlen(row.text);
    double value = kKept;
    EXPECT_EQ(read_number_text(row.text, length, row.item, &value), row.status);
    EXPECT_EQ(bits_of(value), bits_of(row.status == kSuccess ? row.value : kKept))
        << seventeen_digits(value);
    // Ended by a blank, a tab, a comma or the end, the number is the start of a text.
    for (const char* after : {"", " 9", "\t9", ",9", "  x"}) {
      const std::string text = row.text + std::string(after);
      value = kKept;
      // The result is the number of characters the number takes up, and 0 means that no number was
      // found and the value was left alone.
      const std::size_t taken = read_leading_number(text.data(), text.size(), row.item, &value);
      EXPECT_EQ(taken, row.status == kSuccess ? length : 0) << "after \"" << after << "\"";
      EXPECT_EQ(bits_of(value), bits_of(row.status == kSuccess ? row.value : kKept))
          << seventeen_digits(value);
    }
  }
  double value = kKept;
  // The same three characters go to both functions: as a whole text "1 2" is refused, while as the
  // start of a text it gives 1 and one character taken.
  EXPECT_EQ(read_number_text("1 2", 3, NumberItem::kReal, &value), k112);
  EXPECT_EQ(read_leading_number("1 2", 3, NumberItem::kReal, &value), 1u);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(read_leading_number(",2", 2, NumberItem::kReal, &value), 0u);
}

// ---------------------------------------------------------------------------
// Statements of several items: separators, nulls, repeats, the slash, the
// end of the stream, and where the next read starts.

struct ListCase {
  const char* name;
  std::string input;
  std::string kinds;
  // Ends with the first status that is not 0, so it is shorter than `kinds` when an item fails.
  // `values` still needs one entry for each item.
  std::vector<IoStatus> statuses;
  std::vector<double> values;
  // It can be -1 although each item was read, when the end call has to skip leftover text and
  // meets the end of the stream, as with "1 2 3 x". With "1 2 3", or with only blanks and a tab
  // after it, it is 0.
  IoStatus end_status;
  std::string next;    // the line the next read finds
  // False for inputs that have no line feed to replace and for those that bring carriage returns
  // of their own.
  bool has_crlf_twin;  // the same input with CR LF line ends gives the same
};

// (2^53 + 1) * 2^100 + 1, 47 digits: rounded whole it would be 2^153 + 2^101;
// its first 40 digits times ten to the seventh round to 2^153.
const char* const k47Digits = "11417981541647680316116887983825362587765178369";
// Just above 1 + 2^-53: whole it rounds up, its first 40 digits round to 1.
const char* const k55DigitFraction = "1.00000000000000011102230246251565404236316680908203126";

// The table is built on the first call and kept, so the reference stays valid for the whole run.
// Some rows need tracing. In "1.2.3" the second point cannot belong to 1.2, so it starts .3. In
// "1.5-2.5" the first item takes 1.5-2 as 1.5 times 10^-2, or 0.015, and leaves .5 for the second.
const std::vector<ListCase>& list_cases() {
  // In "1\n,2" the line end finishes the 1, so the comma on the next line encloses a null and 2
  // goes to the third item. In "3*4*5" three items get 4, and the rest of the line is dropped by
  // the end call. A slash gives the items after it nulls with status 0, so "5/ 7" never delivers
  // the 7.
  static const std::vector<ListCase> cases = {
      {"repeat of a value", "3*2.5\nnext\n", "rrr", {0, 0, 0}, {2.5, 2.5, 2.5}, 0, "next", true},
      {"repeat of a value into integers",
       "2*7 9\nnext\n",
       "iii",
       {0, 0, 0},
       {7, 7, 9},
       0,
       "next",
       true},
      {"repeat at a line end gives nulls",
       "3*\nnext\n",
       "rrr",
       {0, 0, 0},
       {kKept, kKept, kKept},
       0,
       "next",
       true},
      {"repeated null before a comma",
       "2*,5\nnext\n",
       "rrr",
       {0, 0, 0},
       {kKept, kKept, 5},
       0,
       "next",
       true},
      {"repeated null before a blank",
       "2* 5\nnext\n",
       "rrr",
       {0, 0, 0},
       {kKept, kKept, 5},
       0,
       "next",
       true},
      {"asterisk after a repeat is ordinary",
       "3*4*5\nnext\n",
       "rrr",
       {0, 0, 0},
       {4, 4, 4},
       0,
       "next",
       true},
      {"two commas give a null", "1,,3\nnext\n", "rrr", {0, 0, 0}, {1, kKept, 3}, 0, "next", true},
      {"comma at the start of the next line",
       "1\n,2\nnext\n",
       "rrr",
       {0, 0, 0},
       {1, kKept, 2},
       0,
       "next",
       true},
      {"list goes on over empty lines",
       "1\n\n\n2 3\nnext\n",
       "rrr",
       {0, 0, 0},
       {1, 2, 3},
       0,
       "next",
       true},
      {"second point starts a value", "1.2.3\nnext\n", "rr", {0, 0}, {1.2, 0.3}, 0, "next", true},
      {"sign after digits is an exponent",
       "1.5-2.5\nnext\n",
       "rr",
       {0, 0},
       {0.015, 0.5},
       0,
       "next",
       true},
      {"slash keeps the rest",
       "5/ 7\nnext\n",
       "rrr",
       {0, 0, 0},
       {5, kKept, kKept},
       0,
       "next",
       true},
      {"slash at once", "/ 7\nnext\n", "ii", {0, 0}, {kKept, kKept}, 0, "next", true},
      {"lone minus at a line end",
       "-\nnext\n",
       "rr",
       {k112},
       {kKept, kKept},
       kNotCalled,
       "next",
       true},
      {"lone minus before a comma is null",
       "-,4\nnext\n",
       "rr",
       {0, 0},
       {kKept, 4},
       0,
       "next",
       true},
      {"repeat at the end of the stream",
       "2*",
       "rr",
       {k112},
       {kKept, kKept},
       kNotCalled,
       kEnd,
       false},
      {"zero repeat count", "0*5\nnext\n", "r", {k112}, {kKept}, kNotCalled, "next", true},
      {"bare asterisk", "*5\nnext\n", "r", {k112}, {kKept}, kNotCalled, "next", true},
      {"negative repeat count", "-2*5\nnext\n", "r", {k112}, {kKept}, kNotCalled, "next", true},
      {"47 significant digits",
       std::string(k47Digits) + "\nnext\n",
       "r",
       {0},
       {std::ldexp(1.0, 153)},
       0,
       "next",
       true},
      {"digits past 40 in the fraction",
       std::string(k55DigitFraction) + "\nnext\n",
       "r",
       {0},
       {1.0},
       0,
       "next",
       true},
      {"one integer, more on the line", "1 2\nnext\n", "i", {0}, {1}, 0, "next", true},
      {"value with a unit after it", "2.5cm\nnext\n", "r", {0}, {2.5}, 0, "next", true},
      {"bad line, then a good one", "x\n5\n", "r", {k112}, {kKept}, kNotCalled, "5", true},
      {"exponent at a line end loses the next line",
       "1e\n2\nnext\n",
       "r",
       {k112},
       {kKept},
       kNotCalled,
       "next",
       true},
      {"failed item keeps the earlier ones",
       "1 2 x 4\nnext\n",
       "rrrr",
       {0, 0, k112},
       {1, 2, kKept, kKept},
       kNotCalled,
       "next",
       true},
      {"integer item with a point",
       "4 4.5\nnext\n",
       "ii",
       {0, k115},
       {4, kKept},
       kNotCalled,
       "next",
       true},
      {"end after an empty line",
       "1.0\n\n",
       "rrr",
       {0, -1},
       {1.0, kKept, kKept},
       kNotCalled,
       kEnd,
       true},
      {"empty stream", "", "r", {-1}, {kKept}, kNotCalled, kEnd, false},
      {"last row without a line feed", "1 2 3", "rrr", {0, 0, 0}, {1, 2, 3}, 0, kEnd, false},
      {"last row with blanks after it", "1 2 3 \t", "rrr", {0, 0, 0}, {1, 2, 3}, 0, kEnd, false},
      {"last row with more after it", "1 2 3 x", "rrr", {0, 0, 0}, {1, 2, 3}, -1, kEnd, false},
      {"the end ends later items", "1", "rr", {0, -1}, {1, kKept}, kNotCalled, kEnd, false},
      {"carriage return between values",
       "1\r2\nnext\n",
       "rr",
       {0, k112},
       {1, kKept},
       kNotCalled,
       "next",
       false},
      {"carriage return after blanks between values",
       "1 \r 2\nnext\n",
       "rr",
       {0, k112},
       {1, kKept},
       kNotCalled,
       "next",
       false},
      {"carriage return after the last value",
       "1 2\r 9\nnext\n",
       "rr",
       {0, 0},
       {1, 2},
       0,
       "next",
       false},
      {"carriage return ends the stream", "1 2\r", "rr", {0, 0}, {1, 2}, -1, kEnd, false},
      {"CR LF between values", "1\r\n2\r\nnext\r\n", "rr", {0, 0}, {1, 2}, 0, "next", false},
      {"CR LF after a repeat count",
       "3*\r\nnext\r\n",
       "rrr",
       {0, 0, 0},
       {kKept, kKept, kKept},
       0,
       "next",
       false},
      {"CR CR LF: the first is ordinary",
       "1\r\r\n2\n",
       "rr",
       {0, k112},
       {1, kKept},
       kNotCalled,
       "2",
       false},
  };
  return cases;
}

TEST_F(ListInput, StatementsOfSeveralItems) {
  for (const ListCase& row : list_cases()) {
    for (bool crlf : {false, true}) {
      // Rows without a twin run once, with the input exactly as written.
      if (crlf && !row.has_crlf_twin) continue;
      SCOPED_TRACE(std::string(row.name) + (crlf ? " (CR LF)" : ""));
      ASSERT_EQ(open_text(crlf ? with_crlf(row.input) : row.input), kSuccess);
      Statement result = read_list(row.kinds);
      EXPECT_EQ(result.statuses, row.statuses);
      // The sizes must agree before the loop indexes both vectors, hence the assertion that stops
      // the test.
      ASSERT_EQ(result.values.size(), row.values.size());
      for (std::size_t i = 0; i < row.values.size(); ++i) {
        EXPECT_EQ(bits_of(result.values[i]), bits_of(row.values[i]))
            << "item " << i << ": " << seventeen_digits(result.values[i]) << ", expected "
            << seventeen_digits(row.values[i]);
      }
      EXPECT_EQ(result.end_status, row.end_status);
      // This read takes place after the statement has ended or failed, so it checks that the rest
      // of the statement's last line was skipped and that no further line was lost.
      EXPECT_EQ(next_line(), row.next);
      (void)close_unit(kUnit, kErrorsReturned);
    }
  }
}

// A text b-field file made on Windows reads like its LF twin, comment lines
// (line reads) and rows continued on the next line included.
TEST_F(ListInput, WindowsTextFileReadsLikeItsTwin) {
  // The empty line is passed over before the first row. The second row spans two lines: the comma
  // after 0.5 and the line end together make one separator, so no null comes between 0.5 and
  // -1.25. In the last row 2*0 fills two items.
  const std::string lf =
      "# undulator field\n"
      "#   z B phi\n"
      "\n"
      "0.0 1.25 0.0\n"
      "0.5,\n"
      "-1.25 , 3.0e-2\n"
      "1.0 2*0\n";
  for (const std::string& text : {lf, with_crlf(lf)}) {
    ASSERT_EQ(open_text(text), kSuccess);
    // Twelve characters are fewer than the first line has and one more than the second, so the two
    // reads show the cut and the filling with a blank. The cut part is dropped, since the next
    // read starts at the second line.
    char comment[12];
    ASSERT_EQ(read_line_field(kUnit, comment, sizeof comment, kErrorsReturned, kEndReturned),
              kSuccess);
    EXPECT_EQ(std::string(comment, sizeof comment), "# undulator ");
    ASSERT_EQ(read_line_field(kUnit, comment, sizeof comment, kErrorsReturned, kEndReturned),
              kSuccess);
    EXPECT_EQ(std::string(comment, sizeof comment), "#   z B phi ");
    std::vector<double> rows;
    for (int row = 0; row < 3; ++row) {
      Statement result = read_list("rrr");
      ASSERT_EQ(result.statuses, (std::vector<IoStatus>{0, 0, 0}));
      ASSERT_EQ(result.end_status, kSuccess);
      rows.insert(rows.end(), result.values.begin(), result.values.end());
    }
    EXPECT_EQ(rows, (std::vector<double>{0.0, 1.25, 0.0, 0.5, -1.25, 0.03, 1.0, 0.0, 0.0}));
    EXPECT_EQ(read_list("r").statuses, (std::vector<IoStatus>{-1}));
    (void)close_unit(kUnit, kErrorsReturned);
  }
}

// ---------------------------------------------------------------------------
// Start of a list read, the at-end flag, the state the report shows.

TEST_F(ListInput, StartChecks) {
  // The number is refused before any unit is used, and a refused start must not leave the mark of
  // a running statement behind.
  EXPECT_EQ(begin_list_read(100, kErrorsReturned, kEndReturned), kIllegalUnitNumber);
  EXPECT_FALSE(run_state.io_in_progress);

  ASSERT_EQ(open_text(test_support::record("12345678"), "unformatted"), kSuccess);
  EXPECT_EQ(begin_list_read(kUnit, kErrorsReturned, kEndReturned), kUnformattedIoNotAllowed);
  (void)close_unit(kUnit, kErrorsReturned);

  // Unit 6 is the console output: it cannot be switched to reading.
  EXPECT_EQ(begin_list_read(kConsoleOutput, kErrorsReturned, kEndReturned), kCannotReadFile);
  EXPECT_FALSE(run_state.io_in_progress);

  ASSERT_EQ(open_text("5\n"), kSuccess);
  ASSERT_EQ(begin_list_read(kUnit, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_TRUE(run_state.io_in_progress);
  EXPECT_EQ(run_state.current_unit, kUnit);
  EXPECT_STREQ(run_state.last_layout_text, "list io");
  EXPECT_EQ(run_state.last_transfer.direction, Direction::kReading);
  // The qualifier is needed because the struct Form declared above for the table hides the
  // library's Form in this file.
  EXPECT_EQ(run_state.last_transfer.form, internal::Form::kFormatted);
  EXPECT_EQ(run_state.last_transfer.medium, Medium::kExternal);
  double value = kKept;
  EXPECT_EQ(get_list_item(&value), kSuccess);
  EXPECT_EQ(value, 5.0);
  EXPECT_EQ(end_list_read(), kSuccess);
  EXPECT_FALSE(run_state.io_in_progress);
  // The layout text outlives the statement, and the fatal reports show it as the last format.
  EXPECT_STREQ(run_state.last_layout_text, "list io");
}

TEST_F(ListInput, AtEndFlagEndsLaterReadsWithoutReading) {
  ASSERT_EQ(open_text("1\n"), kSuccess);
  EXPECT_EQ(read_list("rr").statuses, (std::vector<IoStatus>{0, -1}));
  // The second item ran into the end and set the flag. From here on it is the flag, not the file,
  // that decides.
  EXPECT_TRUE(unit_table[kUnit].at_end);
  // What comes later is not read while the flag is set.
  test_support::write_file(path(), "1\n2\n");
  // Two tries show that a refused read does not clear the flag.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Statement result = read_list("r");
    EXPECT_EQ(result.statuses, (std::vector<IoStatus>{-1}));
    EXPECT_EQ(result.values[0], kKept);
  }
  EXPECT_FALSE(run_state.io_in_progress);
  ASSERT_EQ(backspace_unit(kUnit, kErrorsReturned), kSuccess);
  Statement result = read_list("r");
  EXPECT_EQ(result.statuses, (std::vector<IoStatus>{0}));
  // The value is 2 and not 1: after the backspace has lifted the flag, reading goes on behind the
  // first line, where the end had been met.
  EXPECT_EQ(result.values[0], 2.0);
}

// A stream that fails where a value should begin gives end of file, but
// leaves the at-end flag clear.
// A read that fails before a value is the system's error, never the end.
TEST_F(ListInput, StreamFailureBeforeAValueIsAReadError) {
  ASSERT_EQ(open_text("1\n"), kSuccess);
  // A failed ASSERT inside a helper leaves only that helper, so this wrapper is needed to stop the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(make_reads_fail());
  const UnitState& slot = unit_table[kUnit];
  // The system's error number comes back as the status itself. With the flag still clear, a later
  // read is not turned away as if the file had ended.
  EXPECT_EQ(read_list("r").statuses, (std::vector<IoStatus>{EBADF}));
  EXPECT_FALSE(slot.at_end);
  EXPECT_FALSE(run_state.io_in_progress);
}

TEST_F(ListInput, ReadingNumbersAllocatesNothing) {
  ASSERT_EQ(open_text(std::string("1.5 -2.25e-3 ") + k47Digits + "\n3*7\n"), kSuccess);
  double row[3];
  std::int32_t counts[3];
  // Taken after the file is open and the input string is built, as both may allocate. Until the
  // second reading there are no test macros, because they could allocate too, so the statuses are
  // gathered and checked afterwards.
  const long before = allocations;
  IoStatus status = begin_list_read(kUnit, kErrorsReturned, kEndReturned);
  // Success is 0, so the gathered value stays 0 only if each call succeeded.
  for (double& value : row) status |= get_list_item(&value);
  status |= end_list_read();
  status |= begin_list_read(kUnit, kErrorsReturned, kEndReturned);
  for (std::int32_t& count : counts) status |= get_list_item(&count);
  status |= end_list_read();
  const long during = allocations - before;
  EXPECT_EQ(status, kSuccess);
  EXPECT_EQ(during, 0);
  EXPECT_EQ(row[1], -2.25e-3);
  EXPECT_EQ(counts[2], 7);
}

// ---------------------------------------------------------------------------
// Without handling, every failure ends the run with its report.

struct FatalCase {
  const char* name;
  std::string input;
  std::string kinds;
  // Put into a regular expression as it stands, so characters with a special meaning there would
  // have to be escaped.
  const char* report;      // the report's first line
  bool after_end = false;  // a handled read has met the end first
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FatalCase& row, std::ostream* out) { *out << row.name; }

class ListInputFatal : public ListInput, public testing::WithParamInterface<FatalCase> {};

TEST_P(ListInputFatal, ReportNamesTheFailure) {
  const FatalCase& row = GetParam();
  ASSERT_EQ(open_text(row.input), kSuccess);
  // A line read first, as the programs make before any list read.
  char first[4];
  // Takes the "-" line that heads each input, so the list read starts at the second line.
  ASSERT_EQ(read_line_field(kUnit, first, sizeof first, kErrorsReturned, kEndReturned), kSuccess);
  // The unit is written out as 50, so this text must change along with kUnit. The path is used as
  // a pattern too, where a point matches any character.
  const std::string report =
      std::string("^") + row.report + "\napparent state: unit 50 named " + path() +
      "\nlast format: list io\nlately reading sequential formatted external IO\n";
  if (row.after_end) {
    ASSERT_EQ(read_list(row.kinds).statuses, (std::vector<IoStatus>{-1}));
  }
  // The read runs in a child process, so the abort ends the child and the other cases still run.
  EXPECT_EXIT(read_list(row.kinds, kErrorsFatal), testing::KilledBySignal(SIGABRT), report);
}

// The words before the colon name the stage that failed. "end_of_input" and "at_end_already" have
// the same input: the first meets the end while looking for a value, the second is refused at the
// start because of the flag set by the handled read.
INSTANTIATE_TEST_SUITE_P(
    Failures, ListInputFatal,
    testing::Values(
        FatalCase{"invalid_integer", "-\n1.5\n", "i", "invalid integer: read unexpected character"},
        FatalCase{"exponent_letter_in_integer", "-\n1e5\n", "i",
                  "invalid integer: read unexpected character"},
        FatalCase{"exponent_field", "-\n1e\n", "r", "exponent field: incomprehensible list input"},
        FatalCase{"exponent_too_large", "-\n1e123456789\n", "r",
                  "exponent field: incomprehensible list input"},
        FatalCase{"bad_repetition_count", "-\n0*5\n", "r",
                  "bad repetition count: incomprehensible list input"},
        FatalCase{"invalid_number", "-\nabc\n", "r", "invalid number: incomprehensible list input"},
        FatalCase{"end_of_input", "-\n", "r", "list in: end of file"},
        FatalCase{"end_within_the_statement", "-\n1", "rr", "list in: end of file"},
        FatalCase{"at_end_already", "-\n", "r", "read start: end of file", true}),
    [](const testing::TestParamInfo<FatalCase>& case_info) {
      // The test framework accepts only letters, digits and underscores in these names and wants
      // them unique, which is why the cases are not named with blanks.
      return std::string(case_info.param.name);
    });

TEST_F(ListInput, StartFailuresWithoutHandlingAreReported) {
  // The three reports begin differently, which shows which check turned the unit away: its number,
  // its form or its direction.
  EXPECT_EXIT((void)begin_list_read(100, kErrorsFatal, kEndFatal), testing::KilledBySignal(SIGABRT),
              "^stler: illegal unit number\n");
  ASSERT_EQ(open_text(test_support::record("x"), "unformatted"), kSuccess);
  EXPECT_EXIT((void)begin_list_read(kUnit, kErrorsFatal, kEndFatal),
              testing::KilledBySignal(SIGABRT), "^lio: unformatted io not allowed\n");
  EXPECT_EXIT((void)begin_list_read(kConsoleOutput, kErrorsFatal, kEndFatal),
              testing::KilledBySignal(SIGABRT), "^read start: can't read file\n");
}

TEST_F(ListInput, EndMeetingTheStreamEndIsReturnedWithoutReport) {
  ASSERT_EQ(open_text("4 x"), kSuccess);
  // The item takes 4, then the end call skips the x and finds no line end. Even with fatal
  // handling that end is only returned, unlike an end met by an item, but it sets the flag for the
  // next read.
  Statement result = read_list("i", kErrorsFatal);
  EXPECT_EQ(result.values[0], 4);
  EXPECT_EQ(result.end_status, kEndOfFile);
  EXPECT_TRUE(unit_table[kUnit].at_end);
}

}  // namespace
