// Arbitrary bytes read as a record file: the header and data item lists of
// the b-field and trajectory files, rewinds and backspaces, all with error
// and end handling. A small model of the framing says what each statement
// must return, which values it must assign and where the next one starts.
// The first two bytes choose the operations; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fieldio/field_files.h"
#include "fieldio/records.h"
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
constexpr int kOperations = 12;
constexpr int kMostPoints = 40;
constexpr std::uint64_t kUntouched = 0x7FF4DEADBEEF0001u;  // a signalling NaN nobody writes
constexpr std::int32_t kUntouchedInteger = -123456789;

[[noreturn]] void broken(const char* what, long long expected, long long got) {
  std::fprintf(stderr, "broken invariant: %s (expected %lld, got %lld)\n", what, expected, got);
  std::abort();
}

void check_equal(long long expected, long long got, const char* what) {
  if (expected != got) broken(what, expected, got);
}

// The file as the reader must see it.
struct Model {
  const std::uint8_t* bytes = nullptr;
  std::int64_t size = 0;
  std::int64_t position = 0;
  bool at_end = false;

  std::uint64_t value_at(std::int64_t at, int item_size) const {
    std::uint64_t value = 0;
    for (int i = 0; i < item_size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
  }
};

// One item of a list: where the statement stores it and its size.
struct Item {
  void* address;
  int size;
};

std::uint64_t stored_bits(const Item& item) {
  if (item.size == 4) {
    std::uint32_t bits;
    std::memcpy(&bits, item.address, sizeof bits);
    return bits;
  }
  std::uint64_t bits;
  std::memcpy(&bits, item.address, sizeof bits);
  return bits;
}

void mark_untouched(const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.size == 4) {
      std::memcpy(item.address, &kUntouchedInteger, sizeof kUntouchedInteger);
    } else {
      std::memcpy(item.address, &kUntouched, sizeof kUntouched);
    }
  }
}

std::uint64_t untouched_bits(int size) {
  return size == 4 ? static_cast<std::uint32_t>(kUntouchedInteger) : kUntouched;
}

// What a record read of `items` must give: its status, the values it assigns
// (the first `assigned` items, from `first_item_at` on), the next position.
struct Expected {
  IoStatus status = kSuccess;
  int assigned = 0;
  std::int64_t first_item_at = 0;
};

Expected expected_read(Model& model, const std::vector<Item>& items) {
  Expected expected;
  std::int64_t& position = model.position;
  if (position + 4 > model.size) {
    if (position < model.size) position = model.size;
    model.at_end = true;
    expected.status = kEndOfFile;
    return expected;
  }
  const auto length =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(model.value_at(position, 4)));
  position += 4;
  expected.first_item_at = position;
  std::int64_t taken = 0;
  for (const Item& item : items) {
    taken += item.size;
    if (taken > length) {
      expected.status = kOffEndOfRecord;
      return expected;
    }
    if (position + item.size > model.size) {
      if (position < model.size) position = model.size;
      expected.status = kEndOfFile;
      return expected;
    }
    position += item.size;
    ++expected.assigned;
  }
  if (length >= 0) position += length - taken + 4;
  return expected;
}

void check_read(Model& model, IoStatus status, const std::vector<Item>& items, const char* what) {
  Expected expected = expected_read(model, items);
  check_equal(expected.status, status, what);
  check_equal(0, run_state.io_in_progress, "a statement is still in progress");
  std::int64_t at = expected.first_item_at;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const Item& item = items[static_cast<std::size_t>(i)];
    const std::uint64_t bits = stored_bits(item);
    if (i < expected.assigned) {
      if (bits != model.value_at(at, item.size))
        broken("an item holds other bytes than the file", i, 0);
      at += item.size;
    } else if (bits != untouched_bits(item.size)) {
      broken("an item beyond the failure was assigned", i, 0);
    }
  }
}

// The reader's position, compared once the statement has ended.
void check_position(const Model& model) {
  const std::int64_t position = std::ftell(unit_table[kUnit].stream);
  check_equal(model.position, position, "position after the statement");
}

int point_count_from(std::uint8_t choice) { return choice % (kMostPoints + 1); }

struct Arrays {
  double a[kMostPoints], b[kMostPoints], c[kMostPoints], d[kMostPoints];
};
Arrays arrays;

void read_headers(Model& model, unsigned kind) {
  if (kind == 0) {
    FieldHeaderCounts counts;
    std::vector<Item> items = {{&counts.period, 8}, {&counts.nper, 4}, {&counts.npts, 4}};
    mark_untouched(items);
    check_read(model, read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), items,
               "counts");
  } else if (kind == 1) {
    BFieldHeader header;
    std::vector<Item> items = {
        {&header.period, 8}, {&header.nper, 4}, {&header.npts, 4}, {&header.bmin, 8}};
    mark_untouched(items);
    check_read(model, read_bfield_header(kUnit, header, kErrorsReturned, kEndReturned), items,
               "b-field header");
  } else {
    TrajectoryHeader header;
    std::vector<Item> items = {{&header.period, 8},
                               {&header.nper, 4},
                               {&header.npts, 4},
                               {&header.lorentz_factor, 8},
                               {&header.undulator_k, 8}};
    mark_untouched(items);
    check_read(model, read_trajectory_header(kUnit, header, kErrorsReturned, kEndReturned), items,
               "trajectory header");
  }
}

void read_data(Model& model, bool bfield, int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    items.push_back({&arrays.a[i], 8});
    items.push_back({&arrays.b[i], 8});
    if (!bfield) {
      items.push_back({&arrays.c[i], 8});
      items.push_back({&arrays.d[i], 8});
    }
  }
  mark_untouched(items);
  IoStatus status =
      bfield ? read_bfield_data(kUnit, count, arrays.a, arrays.b, kErrorsReturned, kEndReturned)
             : read_trajectory_data(kUnit, count, arrays.a, arrays.b, arrays.c, arrays.d,
                                    kErrorsReturned, kEndReturned);
  check_read(model, status, items, bfield ? "b-field data" : "trajectory data");
}

void rewind(Model& model) {
  check_equal(kSuccess, rewind_unit(kUnit, kErrorsReturned), "rewind status");
  check_equal(0, unit_table[kUnit].at_end, "rewind left the at-end flag");
  model.position = 0;
  model.at_end = false;
}

// A failed backspace leaves the position undefined: the reads after it go
// on from wherever it stands.
void resynchronise(Model& model) { model.position = std::ftell(unit_table[kUnit].stream); }

// Back over the record that ends at the position: its trailing marker n
// says the record started n + 8 bytes earlier.
void backspace(Model& model) {
  IoStatus status = backspace_unit(kUnit, kErrorsReturned);
  check_equal(0, unit_table[kUnit].at_end, "backspace left the at-end flag");
  if (model.at_end || model.position == 0) {
    model.at_end = false;
    check_equal(kSuccess, status, "backspace at the start or the end");
    return;
  }
  const std::int64_t end = model.position;
  if (end < 4 || end > model.size) {
    check_equal(kCannotBackspace, status, "backspace without a marker before it");
    resynchronise(model);
    return;
  }
  const auto length =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(model.value_at(end - 4, 4)));
  const std::int64_t start = end - length - 8;
  if (start < 0) {
    check_equal(kCannotBackspace, status, "backspace before the file start");
    resynchronise(model);
    return;
  }
  check_equal(kSuccess, status, "backspace status");
  model.position = start;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzz_input::make_scratch_file("record_reader_fuzz")) broken("no temporary file", 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t mix = fuzz_input::take_seed(0x2545F491u, data, size);
  if (!fuzz_input::write_input(data, size)) broken("cannot write the input file", 0, 0);
  check_equal(kSuccess, fuzz_input::open_unit_on_file(kUnit, "unformatted"), "open");

  Model model;
  model.bytes = data;
  model.size = static_cast<std::int64_t>(size);
  // The programs' own order first: counts, rewind, then a whole file.
  read_headers(model, 0);
  check_position(model);
  rewind(model);
  for (int operation = 0; operation < kOperations; ++operation) {
    mix = mix * 1664525u + 1013904223u;
    const unsigned choice = mix >> 28;
    const auto detail = static_cast<std::uint8_t>(mix >> 16);
    if (choice < 5) {
      read_headers(model, detail % 3);
    } else if (choice < 11) {
      read_data(model, (detail & 1) != 0, point_count_from(detail >> 1));
    } else if (choice < 13) {
      rewind(model);
    } else {
      backspace(model);
    }
    check_position(model);
  }
  check_equal(kSuccess, close_unit(kUnit, kErrorsReturned), "close");
  return 0;
}
