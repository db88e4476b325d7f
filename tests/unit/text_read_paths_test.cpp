// The two ways text is read: a file's bytes scanned in the stream's buffer
// (numbers of the plain form read there in one pass), and a pipe's taken one
// character at a time. Random list-syntax texts go through both, the same
// statements on each, and every status, value, field, at-end flag and what
// the next statement finds must agree. Whole lines read alike both ways. And
// the exact conversion of numbers of at most 19 digits against std::from_chars.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "support/files.h"
#include "support/number_texts.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;

constexpr int kFileUnit = 50;
constexpr int kPipeUnit = 51;

// Pieces of list input, well formed or not, that the reader has rules for.
const char* const kPieces[] = {
    "12",
    "-3.5",
    ".5",
    "1.e5",
    "1.5E3",
    "1.5e+3",
    "1.5d-3",
    "1.5+3",
    "12+3",
    "5-1",
    "-0",
    "-0.0",
    "e5",
    "1e",
    "abc",
    "3*2.5",
    "3*",
    "2*,5",
    "2*",
    "0*5",
    ",",
    "/",
    " ",
    "\t",
    "\n",
    "\r\n",
    "\r",
    "# z B",
    "x",
    "1.2.3",
    "007",
    "0.000",
    "2.5cm",
    "+",
    "-",
    ".",
    "1e123456789",
    "9.99999999999999999999e-5",
    "123456789012345678901234567890",
    "0.000000000000000000001234",
    "4503599627370497",
    "1e22",
    "1e23",
    "1.7976931348623157e308",
    "5e-324",
    "49237.65000",
    "-0.84999999",
    "2.038012E-02",
};

std::string random_text(std::mt19937& random, std::size_t pieces) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  for (std::size_t i = 0; i < pieces; ++i) {
    text += kPieces[pick(random)];
    if (random() % 3 != 0) text += random() % 5 == 0 ? "\n" : " ";
  }
  return text;
}

// What one statement gave: every status, the values' bits, the field, the flag.
struct Outcome {
  std::vector<IoStatus> statuses;
  std::vector<std::uint64_t> values;
  std::string field;
  bool at_end = false;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "statuses";
  for (IoStatus status : outcome.statuses) *out << ' ' << status;
  *out << ", values";
  for (std::uint64_t bits : outcome.values) *out << ' ' << std::hex << bits << std::dec;
  *out << ", field \"" << outcome.field << "\", at end " << outcome.at_end;
}

constexpr double kUntouched = -12345.678;

// A list read of the kinds ("r" real, "i" integer) or, for an empty list, a
// line read into `field_length` positions.
Outcome run_statement(int unit, const std::string& kinds, std::int32_t field_length) {
  Outcome outcome;
  if (kinds.empty()) {
    outcome.field.assign(static_cast<std::size_t>(field_length), '?');
    outcome.statuses.push_back(
        read_line_field(unit, outcome.field.data(), field_length, kErrorsReturned, kEndReturned));
  } else {
    IoStatus status = begin_list_read(unit, kErrorsReturned, kEndReturned);
    outcome.statuses.push_back(status);
    for (char kind : kinds) {
      if (status != kSuccess) break;
      if (kind == 'r') {
        double value = kUntouched;
        status = get_list_item(&value);
        outcome.values.push_back(std::bit_cast<std::uint64_t>(value));
      } else {
        std::int32_t value = -7;
        status = get_list_item(&value);
        outcome.values.push_back(static_cast<std::uint32_t>(value));
      }
      outcome.statuses.push_back(status);
    }
    if (status == kSuccess) outcome.statuses.push_back(end_list_read());
  }
  outcome.at_end = internal::unit_table[unit].at_end;
  return outcome;
}

// A list read of `count` reals: by read_list_reals when `whole`, else item
// by item; the last status and every target (untouched where no item
// reached it).
Outcome run_row_statement(int unit, int count, bool whole) {
  std::vector<double> targets(static_cast<std::size_t>(count), kUntouched);
  IoStatus status = kSuccess;
  if (whole) {
    status = read_list_reals(unit, targets.data(), count, kErrorsReturned, kEndReturned);
  } else {
    status = begin_list_read(unit, kErrorsReturned, kEndReturned);
    for (double& target : targets) {
      if (status == kSuccess) status = get_list_item(&target);
    }
    if (status == kSuccess) status = end_list_read();
  }
  Outcome outcome;
  outcome.statuses.push_back(status);
  for (double value : targets) outcome.values.push_back(std::bit_cast<std::uint64_t>(value));
  outcome.at_end = internal::unit_table[unit].at_end;
  return outcome;
}

// Rows of plain numbers, mostly well formed, with now and then a piece that
// the one-pass read leaves to the item reads.
std::string random_rows(std::mt19937& random, std::size_t rows) {
  const char* const separators[] = {" ", "  ", "\t", ", ", " ,", ",", "   "};
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t values = 1 + random() % 4;
    for (std::size_t i = 0; i < values; ++i) {
      text += separators[random() % std::size(separators)];
      if (random() % 40 == 0) {
        text += kPieces[random() % std::size(kPieces)];
        continue;
      }
      if (random() % 3 == 0) text += '-';
      text += std::to_string(random() % 100000);
      if (random() % 4 != 0) text += "." + std::to_string(random() % 100000000);
      if (random() % 3 == 0) text += "E-0" + std::to_string(random() % 10);
    }
    text += random() % 30 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The text through a pipe: its reader waits for input, and is read a
// character at a time.
class PipeFeed {
 public:
  explicit PipeFeed(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) return;
    read_end_ = ends[0];
    writer_ = std::thread([text, write_end = ends[1]] {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t count = write(write_end, text.data() + done, text.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
      close(write_end);
    });
  }
  ~PipeFeed() {
    if (writer_.joinable()) writer_.join();
    if (read_end_ >= 0) close(read_end_);
  }
  std::string name() const { return "/proc/self/fd/" + std::to_string(read_end_); }

 private:
  int read_end_ = -1;
  std::thread writer_;
};

TEST(TextReadPaths, FileAndPipeReadAlike) {
  std::mt19937 random(19730613);
  test_support::TempDir dir;
  const std::string path = dir.file("text");
  for (int round = 0; round < 400; ++round) {
    // Some texts span several of the stream's buffers.
    const std::size_t pieces = round % 10 == 0 ? 3000 : 60;
    const std::string text = random_text(random, pieces);
    SCOPED_TRACE(round);
    test_support::write_file(path, text);
    ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
    PipeFeed feed(text);
    ASSERT_EQ(test_support::open_named_unit(kPipeUnit, feed.name(), "old"), kSuccess);
    ASSERT_TRUE(internal::unit_table[kPipeUnit].may_block);
    ASSERT_FALSE(internal::unit_table[kFileUnit].may_block);
    for (int statement = 0; statement < 4000; ++statement) {
      std::string kinds;
      const std::uint32_t choice = random() % 8;
      std::int32_t field_length = 0;
      if (choice == 0) {
        field_length = static_cast<std::int32_t>(random() % 12);
      } else {
        for (std::uint32_t i = 0; i <= random() % 4; ++i) kinds += random() % 3 == 0 ? 'i' : 'r';
      }
      const Outcome from_file = run_statement(kFileUnit, kinds, field_length);
      const Outcome from_pipe = run_statement(kPipeUnit, kinds, field_length);
      ASSERT_EQ(from_file, from_pipe) << "statement " << statement << " (" << kinds << ")";
      if (from_file.statuses.front() == kEndOfFile) break;  // both at the end already
    }
    (void)close_unit(kFileUnit, kErrorsReturned);
    (void)close_unit(kPipeUnit, kErrorsReturned);
  }
}

// A row read in one pass over a file's buffer (read_list_reals) gives what
// the item reads give through a pipe: statuses, values, flags and what the
// next statement finds.
TEST(TextReadPaths, RowsReadInOnePassReadAsItemByItem) {
  std::mt19937 random(20240917);
  test_support::TempDir dir;
  const std::string path = dir.file("rows");
  for (int round = 0; round < 60; ++round) {
    // Rows enough to span several of the stream's buffers.
    const std::string text = random_rows(random, round % 6 == 0 ? 20000 : 300);
    SCOPED_TRACE(round);
    test_support::write_file(path, text);
    ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
    PipeFeed feed(text);
    ASSERT_EQ(test_support::open_named_unit(kPipeUnit, feed.name(), "old"), kSuccess);
    for (int statement = 0; statement < 30000; ++statement) {
      const int count = 1 + static_cast<int>(random() % 4);
      const Outcome from_file = run_row_statement(kFileUnit, count, true);
      const Outcome from_pipe = run_row_statement(kPipeUnit, count, false);
      ASSERT_EQ(from_file, from_pipe) << "statement " << statement << " (" << count << ")";
      if (from_file.statuses.front() == kEndOfFile && from_file.at_end) break;
    }
    (void)close_unit(kFileUnit, kErrorsReturned);
    (void)close_unit(kPipeUnit, kErrorsReturned);
  }
}

// Whole lines, from a file and through a pipe: each line end (LF, CR LF, a
// CR alone) ends a line, and a line longer than the limit comes back with
// one byte more than the limit, the rest left for the next read.
TEST(TextReadPaths, WholeLinesEndAtEveryLineEndAndStopBeyondTheLimit) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t longest;
    std::vector<std::string> lines;  // then the end of the file
  };
  const std::string long_run(70000, 'x');  // beyond a stream buffer
  const Case cases[] = {
      {"LF", "a b\n\nc\n", 100, {"a b", "", "c"}},
      {"CR LF", "a b\r\n\r\nc\r\n", 100, {"a b", "", "c"}},
      {"CR alone", "a b\r\rc\r", 100, {"a b", "", "c"}},
      {"mixed ends", "1\r2\n3\r\n4", 100, {"1", "2", "3", "4"}},
      {"CR then CR LF", "1\r\r\n2\n", 100, {"1", "", "2"}},
      {"a NUL byte within", std::string("a\0b\n", 4), 100, {std::string("a\0b", 3)}},
      {"exactly the limit", "abcd\nefgh\n", 4, {"abcd", "efgh"}},
      {"a long line within the limit", long_run + "\nz\n", 70000, {long_run, "z"}},
      {"a long line beyond the limit",
       long_run + "\n",
       65536,
       {long_run.substr(0, 65537), long_run.substr(65537)}},
      {"no line end at all",
       std::string(5000, 'y'),
       1000,
       {std::string(1001, 'y'), std::string(1001, 'y')}},
  };
  test_support::TempDir dir;
  const std::string path = dir.file("text");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    test_support::write_file(path, test.text);
    ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
    PipeFeed feed(test.text);
    ASSERT_EQ(test_support::open_named_unit(kPipeUnit, feed.name(), "old"), kSuccess);
    for (int unit : {kFileUnit, kPipeUnit}) {
      SCOPED_TRACE(unit == kFileUnit ? "file" : "pipe");
      TextLine line;
      for (const std::string& expected : test.lines) {
        ASSERT_EQ(read_whole_line(unit, line, test.longest, kErrorsReturned, kEndReturned),
                  kSuccess);
        EXPECT_EQ(std::string(line.bytes, line.length), expected);
      }
      // A line beyond the limit leaves the rest unread; the cases stop there.
      if (test.lines.back().size() <= test.longest) {
        EXPECT_EQ(read_whole_line(unit, line, test.longest, kErrorsReturned, kEndReturned),
                  kEndOfFile);
      }
    }
    EXPECT_EQ(close_unit(kFileUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(close_unit(kPipeUnit, kErrorsReturned), kSuccess);
  }
}

// A row line as read_row_line gives it: the line's text, whether its values
// were read, and then their bits.
struct RowLineOutcome {
  std::string line;
  bool read = false;
  std::vector<std::uint64_t> values;
};

RowLineOutcome read_row_once(int unit, std::size_t longest, int count, bool rest_passed_over) {
  std::vector<double> values(static_cast<std::size_t>(count), kUntouched);
  PlainRow row;
  row.values = values.data();
  row.count = count;
  row.rest_passed_over = rest_passed_over;
  TextLine line;
  RowLineOutcome outcome;
  EXPECT_EQ(read_row_line(unit, line, longest, row, kErrorsReturned, kEndReturned), kSuccess);
  outcome.line.assign(line.bytes, line.length);
  outcome.read = row.read;
  if (row.read) {
    for (double value : values) outcome.values.push_back(std::bit_cast<std::uint64_t>(value));
  }
  return outcome;
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double value : values) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

// A row line of plain numbers has its values read on the way to its line
// end; every other line comes as read_whole_line gives it, values not read.
// Each line stands between two others: "0 0 0", whose read fills the
// stream's buffer, and "7 8 9", which must read as the next line whatever
// the line's end was.
TEST(TextReadPaths, RowLinesReadThePlainFormAndLeaveTheRest) {
  struct Case {
    const char* what;
    std::string line;  // without its line end
    const char* line_end;
    int count;
    bool rest_passed_over;
    std::vector<double> values;  // empty: not read so
    std::size_t longest = 100;
  };
  const std::vector<double> one_two_three = {1, 2, 3};
  const std::vector<double> not_read;
  const Case cases[] = {
      {"padded columns",
       "     0.16500      0.26275768    5.178854E-04",
       "\n",
       3,
       false,
       {0.165, 0.26275768, 5.178854e-4}},
      {"CR LF", "1 2 3", "\r\n", 3, false, one_two_three},
      {"CR alone", "1 2 3", "\r", 3, false, one_two_three},
      {"a CR after blanks", "1 2 3  ", "\r\n", 3, false, one_two_three},
      {"signs", "+1.5 -2.5 -0", "\n", 3, false, {1.5, -2.5, 0.0}},
      {"tabs", "1\t2\t\t3", "\n", 3, false, one_two_three},
      {"commas", "1,2,3", "\n", 3, false, one_two_three},
      {"separators among blanks", "1 , 2 ; 3", "\n", 3, false, one_two_three},
      {"a comma after the last value", "1 2 3 ,  ", "\n", 3, false, one_two_three},
      {"a semicolon after the last value", "1 2 3;", "\n", 3, false, not_read},
      // A comma right after a value among other separators may be a decimal comma.
      {"a comma between digits among blanks", "0 1,5", "\n", 3, false, not_read},
      {"a comma between digits, blanks after the values", "0,1 5", "\n", 2, true, not_read},
      {"a comma between digits, a semicolon after", "1,5 ; 2,5 ; 3", "\n", 2, true, not_read},
      {"a comma between digits, a semicolon beyond the values", "0,1,5 ;3", "\n", 3, true,
       not_read},
      {"commas between digits alone", "1,2,3", "\n", 3, false, one_two_three},
      {"commas between digits and with blanks", "1 , 2,3  ", "\n", 3, false, one_two_three},
      {"a comma between digits, the rest after a comma", "1,2,3, x;y", "\n", 3, true,
       one_two_three},
      {"a comma right after a value among blanks", "1 2., 3", "\n", 3, false, not_read},
      {"a comma right after a value, a semicolon", "1.;2 , 3", "\n", 3, false, not_read},
      {"a semicolon right after a number", "1.0;2;3", "\n", 3, false, not_read},
      {"an empty field first", ",1,2,3", "\n", 3, false, not_read},
      {"an empty field between", "1,,2,3", "\n", 3, false, not_read},
      {"an empty field between semicolons", "1 ;; 2 3", "\n", 3, false, not_read},
      {"two commas after the last value", "1 2 3,,", "\n", 3, false, not_read},
      {"one value too many", "1 2 3 4", "\n", 3, false, not_read},
      {"one value too many, the rest passed over", "1 2 3 4", "\n", 3, true, one_two_three},
      {"text after the values, passed over", "1 2 3 # z x", "\n", 3, true, one_two_three},
      {"text after the values", "1 2 3 x", "\n", 3, false, not_read},
      {"a CR alone after text passed over", "1 2 3 x", "\r", 3, true, one_two_three},
      {"two values of three", "1 2", "\n", 3, false, not_read},
      {"two values of two", "1 2", "\n", 2, false, {1, 2}},
      {"blanks only", "     ", "\n", 3, false, not_read},
      {"an empty line", "", "\n", 3, false, not_read},
      {"a comment line", "# 1 2 3", "\n", 3, false, not_read},
      {"20 digits", "12345678901234567890 1 2", "\n", 3, false, not_read},
      {"beyond the doubles", "1e999 1 2", "\n", 3, false, not_read},
      {"an exponent of five digits", "1e00001 1 2", "\n", 3, false, not_read},
      {"a power of ten beyond the exact ones", "1e23 1 2", "\n", 3, false, not_read},
      {"exponent letters", "1.0d0 2.5D-1 25E-2", "\n", 3, false, {1.0, 0.25, 0.25}},
      {"an exponent sign without letter", "1.5+3 1.5-1 2", "\n", 3, false, {1500, 0.15, 2}},
      {"an exponent without digits", "1.5e 1 2", "\n", 3, false, not_read},
      {"no digit before the point", ".5 -.25 5.", "\n", 3, false, {0.5, -0.25, 5.0}},
      {"many digits after the point",
       "0.1234567890123456 1234567.12345678 0.0000000000000000001",
       "\n",
       3,
       false,
       {0.1234567890123456, 1234567.12345678, 1e-19}},
      {"19 digits beyond 2^53", "1234567.123456789012 1 2", "\n", 3, false, not_read},
      {"eight digits before the point", "12345678.5 1 2", "\n", 3, false, {12345678.5, 1, 2}},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "1 2 3",
       "\n", 3, false, not_read},
      {"a word glued to a number", "1 2 3x", "\n", 3, false, not_read},
      {"a word glued to the last number, the rest passed over", "1 2 3x", "\n", 3, true, not_read},
      {"a slash glued to a number", "1/ 2 3", "\n", 3, false, not_read},
      {"a repeat count", "2*1 2 3", "\n", 3, false, not_read},
      {"a second point", "1.5.3 1 2", "\n", 3, false, not_read},
      {"a slash", "1 2 3 /", "\n", 3, false, not_read},
      {"a NUL byte", std::string("1 2\0 3", 6), "\n", 3, false, not_read},
      {"the line as long as allowed", "1 2 3", "\n", 3, false, one_two_three, 5},
      {"a line longer than allowed", "1 2 3 ", "\n", 3, false, not_read, 5},
      {"a line longer than allowed, the rest passed over", "1 2 3 x", "\n", 3, true, not_read, 6},
  };
  test_support::TempDir dir;
  const std::string path = dir.file("rows");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string text = "0 0 0\n" + test.line + test.line_end + "7 8 9\n";
    test_support::write_file(path, text);
    ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
    PipeFeed feed(text);
    ASSERT_EQ(test_support::open_named_unit(kPipeUnit, feed.name(), "old"), kSuccess);
    for (int unit : {kFileUnit, kPipeUnit}) {
      SCOPED_TRACE(unit == kFileUnit ? "file" : "pipe");
      ASSERT_EQ(read_row_once(unit, test.longest, 3, false).line, "0 0 0");
      const RowLineOutcome first =
          read_row_once(unit, test.longest, test.count, test.rest_passed_over);
      const std::size_t shown = std::min(test.line.size(), test.longest + 1);
      EXPECT_EQ(first.line, test.line.substr(0, shown));
      // A pipe's lines are always read the general way.
      const bool read_so = unit == kFileUnit && !test.values.empty();
      EXPECT_EQ(first.read, read_so);
      if (read_so) {
        EXPECT_EQ(first.values, bits_of(test.values));
      }
      if (test.line.size() > test.longest) continue;  // the rest of the line is left unread
      const RowLineOutcome second = read_row_once(unit, test.longest, 3, false);
      EXPECT_EQ(second.line, "7 8 9");
      EXPECT_EQ(second.read, unit == kFileUnit);
      TextLine line;
      EXPECT_EQ(read_whole_line(unit, line, test.longest, kErrorsReturned, kEndReturned),
                kEndOfFile);
    }
    EXPECT_EQ(close_unit(kFileUnit, kErrorsReturned), kSuccess);
    EXPECT_EQ(close_unit(kPipeUnit, kErrorsReturned), kSuccess);
  }
}

// Rows over the ends of the stream's buffers: a row that does not lie whole
// in the buffer (the first one, read before the buffer is filled, one that
// lies across a buffer's end, one that begins the next buffer) is read the
// general way, the others in one pass; and a last row without a line end the
// general way.
TEST(TextReadPaths, RowLinesAcrossTheBufferEnd) {
  constexpr std::size_t kBuffer = 65536;
  std::vector<std::string> lines;
  std::vector<bool> whole_in_buffer;
  std::string text;
  for (int row = 0; text.size() < 2 * kBuffer + 100; ++row) {
    const std::string line = std::to_string(row) + ".25 -" + std::to_string(row % 977) + ".5E-03 " +
                             std::to_string(row * 7) + "\t";
    const std::size_t start = text.size();
    const std::size_t line_end = start + line.size();
    whole_in_buffer.push_back(start / kBuffer == line_end / kBuffer && start % kBuffer != 0);
    lines.push_back(line);
    text += line + "\n";
  }
  text += "1 2 3";  // no line end
  lines.push_back("1 2 3");
  whole_in_buffer.push_back(false);
  test_support::TempDir dir;
  const std::string path = dir.file("rows");
  test_support::write_file(path, text);
  ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
  std::size_t not_read = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    SCOPED_TRACE(index);
    const RowLineOutcome outcome = read_row_once(kFileUnit, 1000, 3, false);
    ASSERT_EQ(outcome.line, lines[index]);
    EXPECT_EQ(outcome.read, whole_in_buffer[index]);
    if (!outcome.read) ++not_read;
    if (outcome.read) {
      const double row = static_cast<double>(index);
      const double field = -(static_cast<double>(index % 977) + 0.5) / 1000.0;
      EXPECT_EQ(outcome.values, bits_of({row + 0.25, field, row * 7}));
    }
  }
  EXPECT_GE(not_read, 4u);  // the first, one across each buffer's end, the last
  EXPECT_EQ(close_unit(kFileUnit, kErrorsReturned), kSuccess);
}

// Numbers of the usual form are read by one word load per run of digits
// where the text goes on for some bytes after them: the same acceptance and
// value as for a text that ends with the number, which the short way does
// not reach; and for random numbers, the value std::from_chars gives.
TEST(TextReadPaths, UsualNumbersReadAlikeWithTextAfterThem) {
  std::vector<std::string> texts(std::begin(kPieces), std::end(kPieces));
  for (const char* text : {"0.26275768",
                           "5.178854E-04",
                           "-1.5",
                           "+1.5",
                           "1.",
                           "1.e5",
                           "1.5d-3",
                           "1.5D3",
                           "1.5+3",
                           "1.5e",
                           "1.5e+",
                           "1e1234",
                           "1e12345",
                           "-0.0",
                           "0e9999",
                           "1234567.123456789012",
                           "1234567.1234567890123",
                           "12345678.5",
                           "0.1234567890123456",
                           "0.12345678901234567",
                           "1.5.3",
                           "1.5*",
                           "9007199254740993",
                           "1234567.12345678",
                           "1.2345678E+05",
                           "7e-22",
                           "7e-23",
                           "0000000.000000001234567",
                           "-",
                           "+.",
                           "1e+-5"}) {
    texts.emplace_back(text);
  }
  std::mt19937_64 random(20240607);
  std::vector<std::string> random_texts;
  for (int i = 0; i < 200000; ++i) random_texts.push_back(test_support::random_number_text(random));
  texts.insert(texts.end(), random_texts.begin(), random_texts.end());
  const std::string after(40, 'x');
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    double alone = kUntouched;
    const std::size_t alone_taken =
        read_leading_number(text.data(), text.size(), NumberItem::kReal, &alone);
    for (const char* ending : {" ", "\t", ","}) {
      const std::string longer = text + ending + after;
      double value = kUntouched;
      const std::size_t taken =
          read_leading_number(longer.data(), longer.size(), NumberItem::kReal, &value);
      ASSERT_EQ(taken, alone_taken);
      if (taken != 0) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(alone));
      }
    }
  }
  // A list read from a file, which takes the character after the number as
  // the short way tells it: one number a line, of those read alone.
  std::vector<std::string> numbers;
  std::vector<double> values;
  for (const std::string& text : texts) {
    double value = kUntouched;
    if (read_number_text(text.data(), text.size(), NumberItem::kReal, &value) != kSuccess) continue;
    numbers.push_back(text);
    values.push_back(value);
  }
  std::string lines;
  for (const std::string& text : numbers) lines += text + "\n";
  test_support::TempDir dir;
  const std::string path = dir.file("numbers");
  test_support::write_file(path, lines);
  ASSERT_EQ(test_support::open_named_unit(kFileUnit, path, "old"), kSuccess);
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    SCOPED_TRACE(numbers[index]);
    double value = kUntouched;
    IoStatus status = begin_list_read(kFileUnit, kErrorsReturned, kEndReturned);
    if (status == kSuccess) status = get_list_item(&value);
    if (status == kSuccess) status = end_list_read();
    ASSERT_EQ(status, kSuccess);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(values[index]));
  }
  EXPECT_EQ(close_unit(kFileUnit, kErrorsReturned), kSuccess);
  for (const std::string& text : random_texts) {
    const std::string longer = text + " " + after;
    double value = kUntouched;
    ASSERT_EQ(read_leading_number(longer.data(), longer.size(), NumberItem::kReal, &value),
              text.size());
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value),
              std::bit_cast<std::uint64_t>(test_support::from_chars_value(text)))
        << text;
  }
}

// Numbers of at most 19 significant digits whose power of ten is exact take
// one multiplication or division: the same double as the standard
// conversion, checked over many texts near the edges of that way.
TEST(TextReadPaths, ExactConversionAgreesWithFromChars) {
  std::mt19937_64 random(20261230);
  int mismatches = 0;
  for (int i = 0; i < 2000000 && mismatches < 10; ++i) {
    const std::string text = test_support::random_number_text(random);
    const double expected = test_support::from_chars_value(text);
    double value = 0.0;
    ASSERT_EQ(read_number_text(text.data(), text.size(), NumberItem::kReal, &value), kSuccess)
        << text;
    if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(expected)) {
      ++mismatches;
      ADD_FAILURE() << text << " read as " << value << ", from_chars gives " << expected;
    }
  }
}

}  // namespace
