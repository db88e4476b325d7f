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
