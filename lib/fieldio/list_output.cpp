// List writes: texts, integers and reals in their fixed forms, lines kept
// within 80 characters where an item allows.
#include "fieldio/line_buffer.h"
#include "fieldio/number_fields.h"
#include "fieldio/statement.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"

namespace fieldio {

namespace {

constexpr IoStatus kUnitNotConnected = 109;
constexpr std::size_t kLineLimit = 80;

// The statement in progress. One list write runs at a time.
struct ListWrite {
  bool active = false;
  int unit = -1;
  std::size_t line_limit = kLineLimit;
};
ListWrite list_write;

// An item whose counted length takes the line to the limit starts a new
// line, unless the line is still empty: an item is never split.
void make_room_for_item(std::size_t counted_length) {
  const std::size_t position = internal::line_buffer.length;
  if (position > 0 && position + counted_length >= list_write.line_limit) {
    internal::write_line(unit_table[list_write.unit], false);
  }
}

}  // namespace

IoStatus begin_list_write(int unit, bool error_handling) {
  internal::begin_transfer();
  list_write.active = false;
  run_state.last_layout_text = "list io";
  if (!valid_unit(unit)) return fail_io(error_handling, kIllegalUnitNumber, "stler");
  run_state.current_unit = unit;
  const UnitState& slot = unit_table[unit];
  if (slot.stream == nullptr) return fail_io(error_handling, kUnitNotConnected, "lio");
  if (!slot.formatted) return fail_io(error_handling, kUnformattedIoNotAllowed, "lio");
  internal::set_transfer_kind(false, run_state.sequential, true, true);
  if (slot.last_operation != LastOperation::kWrite && prepare_for_writing(unit) != kSuccess) {
    return fail_io(error_handling, kCannotWriteFile, "list output start");
  }
  list_write.active = true;
  list_write.unit = unit;
  list_write.line_limit = kLineLimit;
  internal::start_line();
  return kSuccess;
}

IoStatus put_list_item(const char* bytes, std::int32_t count) {
  if (!list_write.active) return kSuccess;
  const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  make_room_for_item(length);
  if (internal::line_buffer.length == 0) internal::append_blanks(1);
  internal::append_to_line(bytes, length);
  return kSuccess;
}

IoStatus put_list_item(std::int32_t value) {
  if (!list_write.active) return kSuccess;
  make_room_for_item(static_cast<std::size_t>(internal::list_integer_digit_count(value)));
  char* out = internal::line_room(internal::kListIntegerMaxLength);
  internal::extend_line(static_cast<std::size_t>(internal::append_list_integer(out, value) - out));
  return kSuccess;
}

IoStatus put_list_item(float value) {
  if (!list_write.active) return kSuccess;
  char item[internal::kListRealMaxLength];
  const std::size_t length =
      static_cast<std::size_t>(internal::append_list_real(item, static_cast<double>(value)) - item);
  make_room_for_item(length);
  internal::append_to_line(item, length);
  return kSuccess;
}

IoStatus end_list_write() {
  if (!list_write.active) return kSuccess;
  internal::write_line(unit_table[list_write.unit], false);
  list_write.active = false;
  internal::end_transfer();
  return kSuccess;
}

}  // namespace fieldio
