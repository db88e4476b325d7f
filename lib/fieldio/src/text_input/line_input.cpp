// Line reads into fixed-length fields, and backspace by a line or a record.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "labels.h"
#include "plain_rows.h"
#include "platform.h"
#include "record_files.h"
#include "run_state.h"
#include "statement.h"
#include "text_reader.h"
#include "unit_table.h"

namespace fieldio {

using internal::fail_io;
using internal::LastOperation;
using internal::unit_table;
using internal::UnitState;

namespace {

// A report shows a line read as the layout of one character field, "(a)".
constexpr Piece kLinePieces[] = {piece::char_field()};
constexpr Layout kLineLayout = make_layout(kLinePieces);
// Backspace searches a text file backward in windows of this many bytes.
constexpr std::int64_t kBackspaceWindow = 64;

// The end of a line read: the rest of the line is passed over unless its
// line feed has been taken already. The end of the stream met here is
// returned without a report; a read that fails is the statement's failure.
IoStatus end_line_read(UnitState& slot, bool line_taken) {
  const IoStatus status = line_taken ? kSuccess : internal::pass_rest_of_line(slot);
  if (status > kSuccess) return internal::fail_statement(status, label::kFormattedField);
  internal::finish_statement();
  return status;
}

// The bytes of the whole line read last; the area grows as lines need and
// is kept for the run.
struct WholeLine {
  char* bytes = nullptr;
  std::size_t capacity = 0;
};
WholeLine whole_line;

constexpr std::size_t kFirstWholeLineArea = 256;

// Room for one more byte behind `length`; no memory is the fatal report.
char* whole_line_room(std::size_t length) {
  if (length < whole_line.capacity) return whole_line.bytes;
  std::size_t capacity = whole_line.capacity == 0 ? kFirstWholeLineArea : whole_line.capacity;
  while (capacity <= length && capacity <= SIZE_MAX / 2) capacity *= 2;
  char* bytes =
      capacity > length ? static_cast<char*>(std::realloc(whole_line.bytes, capacity)) : nullptr;
  if (bytes == nullptr) report_fatal_io(kOutOfFreeSpace, label::kMallocFailure);
  whole_line.bytes = bytes;
  whole_line.capacity = capacity;
  return bytes;
}

// The first line feed or carriage return in [from, to), or `to`: one pass,
// sixteen bytes a step where the processor has the vector instructions.
const unsigned char* find_line_end(const unsigned char* from, const unsigned char* to) {
#if defined(__SSE2__)
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  for (; to - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feeds), _mm_cmpeq_epi8(bytes, returns)));
    if (found != 0) return from + std::countr_zero(static_cast<unsigned>(found));
  }
#endif
  while (from != to && *from != '\n' && *from != '\r') ++from;
  return from;
}

struct WindowScan {
  bool failed = false;                 // the move or a read failed
  bool line_end_before_start = false;  // the byte before the start position is a line feed
  std::int64_t last_line_start = -1;   // just after the last earlier line feed, or -1
};

// Reads the bytes from `from` up to `to`, noting the line feeds met.
WindowScan scan_window(std::FILE* stream, std::int64_t from, std::int64_t to) {
  WindowScan scan;
  if (platform::seek(stream, from, SEEK_SET) != 0) {
    scan.failed = true;
    return scan;
  }
  for (std::int64_t position = from; position < to; ++position) {
    int c = platform::read_char(stream);
    if (c == EOF) {
      scan.failed = platform::stream_failed(stream);
      break;
    }
    if (c != '\n') continue;
    if (position + 1 == to) {
      scan.line_end_before_start = true;
    } else {
      scan.last_line_start = position + 1;
    }
  }
  return scan;
}

// A move or a read of the backward search failed: the backspace cannot
// move. The failure is reported here, not kept on the stream for the close.
IoStatus cannot_move(UnitState& slot, ErrorHandling error_handling) {
  platform::clear_stream_state(slot.stream);
  return fail_io(error_handling, kCannotBackspace, label::kBackspace);
}

// The last move of a backspace, to the start of the line.
IoStatus move_to_line_start(UnitState& slot, std::int64_t line_start,
                            ErrorHandling error_handling) {
  if (platform::seek(slot.stream, line_start, SEEK_SET) != 0)
    return cannot_move(slot, error_handling);
  return kSuccess;
}

// Back to the start of the line read last; the line feed before the
// position ends that line, the one before it (or the file start) begins it.
IoStatus back_one_line(UnitState& slot, ErrorHandling error_handling) {
  const std::int64_t start = internal::logical_position(slot);
  if (start < 0) return fail_io(error_handling, kCannotBackspace, label::kBackspace);
  slot.pushed_back = -1;
  if (start == 0) return move_to_line_start(slot, 0, error_handling);
  std::int64_t window = start;
  do {
    window = window > kBackspaceWindow ? window - kBackspaceWindow : 0;
    WindowScan scan = scan_window(slot.stream, window, start);
    if (scan.failed) return cannot_move(slot, error_handling);
    if (!scan.line_end_before_start) return fail_io(error_handling, kEndOfFile, label::kBackspace);
    if (scan.last_line_start >= 0)
      return move_to_line_start(slot, scan.last_line_start, error_handling);
  } while (window > 0);
  return move_to_line_start(slot, 0, error_handling);
}

}  // namespace

IoStatus read_line_field(int unit, char* field, std::int32_t length, ErrorHandling error_handling,
                         EndHandling end_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kLineRead, unit,
                                              error_handling, end_handling, &kLineLayout);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  for (std::int32_t i = 0; i < length; ++i) {
    int c = internal::read_text_char(slot);
    if (c == '\n') {
      std::memset(field + i, ' ', static_cast<std::size_t>(length - i));
      return end_line_read(slot, true);
    }
    if (c == internal::kStreamFailure) {
      // A failed read is never the end of the line: nothing of it is taken.
      return internal::fail_statement(internal::take_stream_failure(slot), label::kFormattedField);
    }
    if (c < 0) {
      // The positions not reached keep their old content.
      slot.at_end = true;
      if (end_handling == EndHandling::kTakeUnendedLine && i > 0) {
        // The stream ended the line: it is whole, as after a line end.
        std::memset(field + i, ' ', static_cast<std::size_t>(length - i));
        internal::finish_statement();
        return kEndOfFile;
      }
      return internal::end_statement_at_end(label::kFormattedField);
    }
    field[i] = static_cast<char>(c);
  }
  return end_line_read(slot, false);
}

namespace {

// A whole line, and with `row` the values of a row of plain reals in it;
// inline in each of its two callers, whose row is known there.
[[gnu::always_inline]] inline IoStatus read_line(int unit, TextLine& line, std::size_t longest,
                                                 PlainRow* row, ErrorHandling error_handling,
                                                 EndHandling end_handling) {
  if (row != nullptr) row->read = false;
  IoStatus status = internal::start_statement(internal::StatementKind::kLineRead, unit,
                                              error_handling, end_handling, &kLineLayout);
  if (status != kSuccess) return status;
  UnitState& slot = unit_table[unit];
  // One byte beyond `longest` tells a longer line.
  const std::size_t most = longest < SIZE_MAX ? longest + 1 : longest;
  if (slot.pushed_back < 0 && !slot.may_block) {
    // A line whose end lies in the stream's buffer is given where it stands
    // there: the buffer keeps it until the next read of the unit.
    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;
    platform::stream_window(slot.stream, &next, &end);
    const unsigned char* const limit =
        static_cast<std::size_t>(end - next) > most ? next + most : end;
    // A row's values are read on the way to its line end, which they leave
    // to be found only after text passed over.
    const unsigned char* stop = nullptr;
    if (row != nullptr) {
      stop = internal::scan_plain_row(next, limit, row->values, row->count, row->rest_passed_over);
      row->read = stop != nullptr;
      if (row->read && row->rest_passed_over) stop = find_line_end(stop, limit);
    }
    if (stop == nullptr) stop = find_line_end(next, limit);
    // A carriage return last in the buffer may begin CR LF: the reads below
    // tell.
    if (stop != limit && (*stop == '\n' || stop + 1 != end)) {
      const unsigned char* after = stop + 1;
      if (*stop == '\r' && *after == '\n') ++after;  // CR LF is one line end
      platform::take_window(slot.stream, after);
      line.bytes = reinterpret_cast<const char*>(next);
      line.length = static_cast<std::size_t>(stop - next);
      internal::finish_statement();
      return kSuccess;
    }
    if (row != nullptr) row->read = false;
  }
  char* bytes = whole_line_room(0);
  std::size_t length = 0;
  while (length < most) {
    if (slot.pushed_back < 0 && !slot.may_block) {
      // The bytes in the stream's buffer up to a line feed or a carriage
      // return, taken in one copy; the reads below tell how the line ends.
      const unsigned char* next = nullptr;
      const unsigned char* end = nullptr;
      platform::stream_window(slot.stream, &next, &end);
      if (next != end) {
        if (static_cast<std::size_t>(end - next) > most - length) end = next + (most - length);
        const unsigned char* stop = find_line_end(next, end);
        const auto count = static_cast<std::size_t>(stop - next);
        bytes = whole_line_room(length + count);
        std::memcpy(bytes + length, next, count);
        length += count;
        platform::take_window(slot.stream, stop);
        if (length == most) break;
      }
    }
    const int c = internal::read_text_char(slot);
    if (c == '\n' || c == '\r') break;  // CR LF comes as one line feed
    if (c == internal::kStreamFailure) {
      return internal::fail_statement(internal::take_stream_failure(slot), label::kFormattedField);
    }
    if (c == internal::kEndOfStream) {
      slot.at_end = true;
      if (length == 0) return internal::end_statement_at_end(label::kFormattedField);
      break;  // a last line without its line end is a line
    }
    if (length + 1 >= whole_line.capacity) bytes = whole_line_room(length + 1);
    bytes[length++] = static_cast<char>(c);
  }
  line.bytes = bytes;
  line.length = length;
  internal::finish_statement();
  return kSuccess;
}

}  // namespace

IoStatus read_whole_line(int unit, TextLine& line, std::size_t longest,
                         ErrorHandling error_handling, EndHandling end_handling) {
  return read_line(unit, line, longest, nullptr, error_handling, end_handling);
}

IoStatus read_row_line(int unit, TextLine& line, std::size_t longest, PlainRow& row,
                       ErrorHandling error_handling, EndHandling end_handling) {
  return read_line(unit, line, longest, &row, error_handling, end_handling);
}

IoStatus backspace_unit(int unit, ErrorHandling error_handling) {
  internal::GuardScope guard;
  internal::check_no_transfer();
  if (!internal::valid_unit(unit))
    return fail_io(error_handling, kIllegalUnitNumber, label::kBackspace);
  internal::run_state.current_unit = unit;
  UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) return kSuccess;  // connected to nothing: nothing to move
  if (!slot.positionable) return fail_io(error_handling, kCannotBackspace, label::kBackspace);
  if (slot.at_end) {
    // The position stays at the end; the stream is tried again by the next read.
    slot.at_end = false;
    platform::clear_stream_state(slot.stream);
    return kSuccess;
  }
  if (slot.last_operation != LastOperation::kNoneOrRead) {
    // A rewind after a write has made its cut already.
    if (slot.last_operation == LastOperation::kWrite) {
      const IoStatus cut = internal::cut_for_reading_back(unit, error_handling, label::kBackspace);
      if (cut != kSuccess) return cut;
    }
    if (internal::prepare_for_reading(unit) != kSuccess) {
      return fail_io(error_handling, kCannotReadFile, label::kBackspace);
    }
  }
  return slot.formatted ? back_one_line(slot, error_handling)
                        : internal::back_one_record(slot, error_handling);
}

}  // namespace fieldio
