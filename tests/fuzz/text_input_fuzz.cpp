// Arbitrary bytes as a text file, read by a mix of line reads, list reads
// of integers and reals, and backspaces, all with error and end handling.
// The first two bytes choose the mix; the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"
#include "input_file.h"
#include "run_state.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;

constexpr int kUnit = 50;
constexpr int kOperations = 48;
// Finite, so the not-a-number check in list_read can fail only on a value that get_list_item
// stored.
constexpr double kUntouched = -12345.0;

// Aborting is what makes the fuzzer report the current input as a crash and keep it.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

// Wider than the checks at the start and end of a list read, which accept only success or end of
// file.
bool is_list_status(IoStatus status) {
  return status == kSuccess || status == kEndOfFile || status == kIncomprehensibleListInput ||
         status == kReadUnexpectedCharacter;
}

void line_read(std::int32_t length) {
  // Taken before the read, because the check below concerns the state the read started from.
  const bool at_end = unit_table[kUnit].at_end;
  // Lengths reach at most 100, so at least 28 marker bytes stay behind the field to reveal an
  // overrun.
  char field[128];
  std::memset(field, '#', sizeof field);
  IoStatus status = read_line_field(kUnit, field, length, kErrorsReturned, kEndReturned);
  check(status == kSuccess || status == kEndOfFile, "line read status");
  if (at_end) check(status == kEndOfFile && field[0] == '#', "a read after the end took something");
  if (status == kSuccess) {
    for (std::int32_t i = 0; i < length; ++i) check(field[i] != '\n', "a line feed in the field");
  }
  for (std::size_t i = static_cast<std::size_t>(length); i < sizeof field; ++i) {
    check(field[i] == '#', "written beyond the field");
  }
}

void list_read(unsigned kinds, int count) {
  const bool at_end = unit_table[kUnit].at_end;
  IoStatus status = begin_list_read(kUnit, kErrorsReturned, kEndReturned);
  if (at_end) check(status == kEndOfFile, "a list read after the end started");
  if (status != kSuccess) {
    check(status == kEndOfFile, "list start status");
    return;
  }
  for (int item = 0; item < count; ++item) {
    // Bit `item` of `kinds` picks the type: kinds 5 with count 3 reads an integer, a real, then an
    // integer.
    if (kinds & (1u << item)) {
      std::int32_t value = -12345;
      status = get_list_item(&value);
    } else {
      double value = kUntouched;
      status = get_list_item(&value);
      check(!std::isnan(value), "a real item became not-a-number");
    }
    if (status != kSuccess) {
      check(is_list_status(status), "list item status");
      // A failed item must itself close the statement, which is why this path returns without
      // end_list_read.
      check(!run_state.io_in_progress, "a failed item left the statement open");
      return;
    }
    check(run_state.io_in_progress, "the statement ended before its end");
  }
  status = end_list_read();
  check(status == kSuccess || status == kEndOfFile, "list end status");
}

void backspace() {
  IoStatus status = backspace_unit(kUnit, kErrorsReturned);
  check(status == kSuccess || status == kEndOfFile, "backspace status");
  // Required on both accepted statuses, so the next read is not held to the after-end checks.
  check(!unit_table[kUnit].at_end, "backspace left the at-end flag");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: every input is written as a file.
  if (!fuzz_input::make_scratch_file("text_input_fuzz")) broken("no temporary file");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t mix = fuzz_input::take_seed(0x9E3779B9u, data, size);
  if (!fuzz_input::write_input(data, size)) broken("cannot write the input file");
  if (fuzz_input::open_unit_on_file(kUnit, nullptr) != kSuccess) {
    broken("cannot open the input file");
  }

  for (int operation = 0; operation < kOperations; ++operation) {
    // Unsigned arithmetic wraps modulo 2^32, so the same input always replays the same operations.
    mix = mix * 1664525u + 1013904223u;  // a small generator for the mix
    // The top four bits give 0 to 15: five values lead to a line read, nine to a list read, two to
    // a backspace.
    const unsigned choice = mix >> 28;
    const unsigned detail = (mix >> 12) & 0xFFFF;
    if (choice < 5) {
      line_read(static_cast<std::int32_t>(detail % 101));
    } else if (choice < 14) {
      // The count uses the low two bits and the kinds start at bit 4, so they vary independently:
      // detail 0x52 gives kinds 5 and count 3.
      list_read(detail >> 4, static_cast<int>(detail % 4) + 1);
    } else {
      backspace();
    }
    check(!run_state.io_in_progress, "a statement is still in progress");
  }
  (void)close_unit(kUnit, kErrorsReturned);  // each input starts with a fresh open
  return 0;
}
