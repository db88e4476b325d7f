// List writes: texts, integers and reals in their fixed forms, lines kept
// within 80 characters where an item allows.
#include "fieldio/text_output.h"
#include "line_buffer.h"
#include "number_fields.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

using internal::statement;

namespace {

constexpr std::size_t kLineLimit = 80;

// An item whose counted length takes the line to the limit starts a new
// line, unless the line is still empty: an item is never split.
void make_room_for_item(std::size_t counted_length) {
  internal::signal_checkpoint();
  const std::size_t position = internal::line_buffer.length;
  if (position > 0 && position + counted_length >= kLineLimit) {
    internal::write_line(internal::unit_table[statement.unit], false);
  }
}

}  // namespace

IoStatus begin_list_write(int unit, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kListWrite, unit,
                                              error_handling, kEndFatal);
  if (status == kSuccess) internal::start_line();
  return status;
}

IoStatus put_list_item(const char* bytes, std::int32_t count) {
  if (!statement.active) return kSuccess;
  const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  make_room_for_item(length);
  if (internal::line_buffer.length == 0) internal::append_blanks(1);
  internal::append_to_line(bytes, length);
  return kSuccess;
}

IoStatus put_list_item(std::int32_t value) {
  if (!statement.active) return kSuccess;
  make_room_for_item(static_cast<std::size_t>(internal::list_integer_digit_count(value)));
  char* out = internal::line_room(internal::kListIntegerMaxLength);
  internal::extend_line(static_cast<std::size_t>(internal::append_list_integer(out, value) - out));
  return kSuccess;
}

IoStatus put_list_item(float value) {
  if (!statement.active) return kSuccess;
  char item[internal::kListRealMaxLength];
  const std::size_t length =
      static_cast<std::size_t>(internal::append_list_real(item, static_cast<double>(value)) - item);
  make_room_for_item(length);
  internal::append_to_line(item, length);
  return kSuccess;
}

IoStatus end_list_write() {
  if (!statement.active) return kSuccess;
  internal::write_line(internal::unit_table[statement.unit], false);
  internal::finish_statement();
  return kSuccess;
}

}  // namespace fieldio
