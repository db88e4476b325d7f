// Layout writes: the walk through a constant layout and its fields.
#include <cstring>
#include <limits>

#include "fieldio/text_output.h"
#include "labels.h"
#include "line_buffer.h"
#include "number_fields.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

namespace fieldio {

using internal::statement;

namespace {

// A layout whose groups, repeated out, come to at most this many pieces is
// walked as that flat list: a row's values then cost a step or two each.
constexpr int kMaxFlatSteps = 256;

struct OpenGroup {
  int first;      // index of the group's first inner piece
  int end;        // index behind its last inner piece
  int remaining;  // passes still to make, this one included
};

// How a layout is walked, made once for a layout and kept while the same
// layout is written again (the rows of a file). Flat: its pieces with every
// group repeated out, so that a restart goes back to the restart group's
// first pass; otherwise the pieces as they stand, with the open groups.
// From a flat step to the next field: where it is, and when only skips and
// scale factors stand before it (as between the fields of a row), what they
// come to, so that the walk takes them in one step.
struct RunToField {
  int field_at;  // the field's step, or the step count at the end
  bool simple;   // only skips and scale factors before it
  int skip;      // their blanks
  int scale;     // the last scale factor among them, or kNoScale
};
constexpr int kNoScale = std::numeric_limits<int>::min();

struct LayoutPlan {
  const Piece* pieces = nullptr;
  int piece_count = 0;
  int restart_group = -1;  // index of the restart group; -1: none
  bool flat = false;
  int step_count = 0;
  int restart_step = 0;  // flat: where a restart goes on
  const Piece* steps[kMaxFlatSteps];
  RunToField runs[kMaxFlatSteps + 1];
  Piece pieces_seen[kMaxFlatSteps];  // a flat layout's pieces, as the plan was made of them
};
LayoutPlan plan;

// The per-kind extras of the layout write in progress: the walk.
struct LayoutWrite {
  int next = 0;  // the step (flat) or piece the walk stands before
  OpenGroup groups[kMaxGroupDepth];
  int depth = 0;
  int pending_skip = 0;
  int scale = 0;
  bool prompt = false;
};
LayoutWrite layout_write;

enum class ValueKind : std::uint8_t { kInteger, kReal, kCharacter };

bool is_field(PieceKind kind) {
  return kind == PieceKind::kIntegerField || kind == PieceKind::kFixedField ||
         kind == PieceKind::kExponentField || kind == PieceKind::kShortestField ||
         kind == PieceKind::kCharField;
}

// Checks that every group body lies inside its enclosing body and that
// nesting stays bounded, and finds the restart group: the last group that
// stands directly in the layout (-1: none).
bool inspect_layout(const Piece* pieces, int count, int* restart_group) {
  int ends[kMaxGroupDepth];
  int depth = 0;
  *restart_group = -1;
  for (int index = 0; index < count; ++index) {
    while (depth > 0 && index == ends[depth - 1]) --depth;
    if (pieces[index].kind != PieceKind::kGroup) continue;
    const int end = index + 1 + pieces[index].length;
    const int limit = depth > 0 ? ends[depth - 1] : count;
    if (pieces[index].length < 0 || end > limit || depth == kMaxGroupDepth) return false;
    if (depth == 0) *restart_group = index;
    ends[depth++] = end;
  }
  return true;
}

void apply_pending_skip() {
  const int skip = layout_write.pending_skip;
  if (skip <= 0) return;
  const auto count = static_cast<std::size_t>(skip);
  char* blanks = internal::line_room(count);
  if (count == 1) {
    *blanks = ' ';  // the blank before a row's field: no call for it
  } else {
    std::memset(blanks, ' ', count);
  }
  internal::extend_line(count);
  layout_write.pending_skip = 0;
}

void write_layout_line(bool prompt) {
  internal::write_line(internal::unit_table[statement.unit], prompt);
  layout_write.pending_skip = 0;
}

void enter_group(int index) {
  const Piece& group = plan.pieces[index];
  layout_write.groups[layout_write.depth++] = {index + 1, index + 1 + group.length, group.count};
}

void carry_out(const Piece& piece) {
  switch (piece.kind) {
    case PieceKind::kLineBreak: write_layout_line(false); break;
    case PieceKind::kSkip: layout_write.pending_skip += piece.count; break;
    case PieceKind::kText:
      apply_pending_skip();
      internal::append_to_line(piece.text, static_cast<std::size_t>(piece.length));
      break;
    case PieceKind::kScaleFactor: layout_write.scale = piece.count; break;
    case PieceKind::kNoLineEnd: layout_write.prompt = true; break;
    // The fields take the values, the groups are entered: neither is carried out here.
    case PieceKind::kIntegerField:
    case PieceKind::kFixedField:
    case PieceKind::kExponentField:
    case PieceKind::kShortestField:
    case PieceKind::kCharField:
    case PieceKind::kGroup: break;
  }
}

// Pieces [first, end) repeated out into the plan's steps; false when they
// come to more than it holds. The restart group's first pass is noted.
bool flatten(const Piece* pieces, int first, int end) {
  for (int index = first; index < end; ++index) {
    const Piece& piece = pieces[index];
    if (piece.kind != PieceKind::kGroup) {
      if (plan.step_count == kMaxFlatSteps) return false;
      plan.steps[plan.step_count++] = &piece;
      continue;
    }
    if (index == plan.restart_group) plan.restart_step = plan.step_count;
    const int passes = piece.count > 1 ? piece.count : 1;
    for (int pass = 0; pass < passes; ++pass) {
      if (!flatten(pieces, index + 1, index + 1 + piece.length)) return false;
    }
    index += piece.length;
  }
  return true;
}

// The run from each step to the next field, made from the end backwards.
void note_runs_to_fields() {
  const int count = plan.step_count;
  plan.runs[count] = {count, true, 0, kNoScale};
  for (int step = count - 1; step >= 0; --step) {
    const Piece& piece = *plan.steps[step];
    if (is_field(piece.kind)) {
      plan.runs[step] = {step, true, 0, kNoScale};
      continue;
    }
    RunToField run = plan.runs[step + 1];
    if (piece.kind == PieceKind::kSkip) {
      run.skip += piece.count;
    } else if (piece.kind == PieceKind::kScaleFactor) {
      if (run.scale == kNoScale) run.scale = piece.count;  // a later one wins
    } else {
      run.simple = false;
    }
    plan.runs[step] = run;
  }
}

// Makes the plan of a layout; false when the layout cannot be walked.
bool make_plan(const Layout& layout) {
  // The same pieces in the same place: the plan stands. (A caller's layout
  // may be made anew where another stood: its pieces tell.)
  if (layout.pieces == plan.pieces && layout.piece_count == plan.piece_count && plan.flat &&
      std::memcmp(plan.pieces_seen, layout.pieces,
                  sizeof(Piece) * static_cast<std::size_t>(plan.piece_count)) == 0) {
    return true;
  }
  plan.pieces = nullptr;
  if (!inspect_layout(layout.pieces, layout.piece_count, &plan.restart_group)) return false;
  plan.step_count = 0;
  plan.restart_step = 0;
  plan.flat = layout.piece_count <= kMaxFlatSteps && flatten(layout.pieces, 0, layout.piece_count);
  if (plan.flat) {
    note_runs_to_fields();
    std::memcpy(plan.pieces_seen, layout.pieces,
                sizeof(Piece) * static_cast<std::size_t>(layout.piece_count));
  }
  plan.pieces = layout.pieces;
  plan.piece_count = layout.piece_count;
  return true;
}

const Piece& current_piece() {
  return plan.flat ? *plan.steps[layout_write.next] : plan.pieces[layout_write.next];
}

inline bool walk_flat_to_field() {
  int next = layout_write.next;
  const int count = plan.step_count;
  const RunToField& run = plan.runs[next];
  if (run.simple) {
    layout_write.pending_skip += run.skip;
    if (run.scale != kNoScale) layout_write.scale = run.scale;
    layout_write.next = run.field_at;
    return run.field_at < count;
  }
  for (; next < count && !is_field(plan.steps[next]->kind); ++next) carry_out(*plan.steps[next]);
  layout_write.next = next;
  return next < count;
}

// The walk of a layout too large to be flat: its groups opened and closed.
// The walk's place stays in locals, written back where a piece needs it.
[[gnu::noinline]] bool walk_nested_to_field() {
  LayoutWrite& walk = layout_write;
  const Piece* const pieces = plan.pieces;
  int next = walk.next;
  int depth = walk.depth;
  int group_end = depth > 0 ? walk.groups[depth - 1].end : -1;
  bool found = false;
  for (;;) {
    if (next == group_end) {
      OpenGroup& group = walk.groups[depth - 1];
      if (--group.remaining > 0) {
        next = group.first;
      } else {
        --depth;
        group_end = depth > 0 ? walk.groups[depth - 1].end : -1;
      }
      continue;
    }
    if (next == plan.piece_count) break;
    const Piece& piece = pieces[next];
    if (is_field(piece.kind)) {
      found = true;
      break;
    }
    if (piece.kind == PieceKind::kGroup) {
      walk.groups[depth++] = {next + 1, next + 1 + piece.length, piece.count};
      group_end = next + 1 + piece.length;
    } else {
      carry_out(piece);
    }
    ++next;
  }
  walk.next = next;
  walk.depth = depth;
  return found;
}

// Carries out the pieces up to the next field; false at the end of the layout.
[[gnu::always_inline]] inline bool walk_to_field() {
  return plan.flat ? walk_flat_to_field() : walk_nested_to_field();
}

// The end of the layout with a value waiting: a new line, and the walk goes
// on at the restart group with its counter afresh. The scale factor stays.
void restart_layout() {
  write_layout_line(false);
  layout_write.depth = 0;
  if (plan.flat) {
    layout_write.next = plan.restart_step;
  } else if (plan.restart_group < 0) {
    layout_write.next = 0;
  } else {
    enter_group(plan.restart_group);
    layout_write.next = plan.restart_group + 1;
  }
}

bool takes(ValueKind kind, PieceKind field) {
  switch (kind) {
    case ValueKind::kInteger: return field == PieceKind::kIntegerField;
    case ValueKind::kReal:
      return field == PieceKind::kFixedField || field == PieceKind::kExponentField ||
             field == PieceKind::kShortestField;
    case ValueKind::kCharacter: break;
  }
  return field == PieceKind::kCharField;
}

// The failures of reach_field, and its restart, out of the way of its walk.
[[gnu::noinline]] const Piece* refuse_value(IoStatus error, IoStatus* status) {
  *status = internal::fail_statement(error, label::kFormattedField);
  return nullptr;
}
[[gnu::noinline]] bool restart_to_field() {
  restart_layout();
  return walk_to_field();
}

// Walks to the field that takes the next value, restarting once if needed,
// and takes it; nullptr, with the failure's status in *status, when none can.
[[gnu::always_inline]] inline const Piece* reach_field(ValueKind kind, IoStatus* status) {
  // A restart part without a field could never place the value.
  if (!walk_to_field() && !restart_to_field()) [[unlikely]]
    return refuse_value(kErrorInFormat, status);
  const Piece& piece = current_piece();
  if (!takes(kind, piece.kind)) [[unlikely]]
    return refuse_value(kBadVariableType, status);
  apply_pending_skip();
  ++layout_write.next;
  return &piece;
}

std::size_t room_for(int width) { return width > 0 ? static_cast<std::size_t>(width) : 0; }

}  // namespace

IoStatus begin_layout_write(int unit, const Layout& layout, ErrorHandling error_handling) {
  IoStatus status = internal::start_statement(internal::StatementKind::kLayoutWrite, unit,
                                              error_handling, kEndFatal, &layout);
  if (status != kSuccess) return status;
  if (!make_plan(layout)) return internal::fail_statement(kErrorInFormat, label::kFormattedField);
  layout_write.next = 0;
  layout_write.depth = 0;
  layout_write.pending_skip = 0;
  layout_write.scale = 0;
  layout_write.prompt = false;
  internal::start_line();
  return kSuccess;
}

IoStatus put_layout_value(std::int32_t value) {
  if (!statement.active) return kSuccess;
  IoStatus status = kSuccess;
  const Piece* const reached = reach_field(ValueKind::kInteger, &status);
  if (reached == nullptr) return status;
  const Piece& field = *reached;
  const std::size_t width = room_for(field.width);
  internal::append_integer_field(internal::line_room(width), field.width, value);
  internal::extend_line(width);
  return kSuccess;
}

IoStatus put_layout_value(double value) {
  if (!statement.active) return kSuccess;
  IoStatus status = kSuccess;
  const Piece* const reached = reach_field(ValueKind::kReal, &status);
  if (reached == nullptr) return status;
  const Piece& field = *reached;
  const std::size_t width = room_for(field.width);
  char* out = internal::line_room(width);
  if (field.kind == PieceKind::kFixedField) {
    internal::append_fixed_field(out, field.width, field.digits, value);
  } else if (field.kind == PieceKind::kShortestField) {
    internal::append_shortest_field(out, field.width, value);
  } else {
    internal::append_exponent_field(out, field.width, field.digits, layout_write.scale, value);
  }
  internal::extend_line(width);
  return kSuccess;
}

IoStatus put_layout_value(const char* bytes, std::int32_t count) {
  if (!statement.active) return kSuccess;
  IoStatus status = kSuccess;
  const Piece* const reached = reach_field(ValueKind::kCharacter, &status);
  if (reached == nullptr) return status;
  const Piece& field = *reached;
  const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (field.width <= 0) {
    internal::append_to_line(bytes, length);
    return kSuccess;
  }
  // Wider than the value: blanks first; narrower: the value's first bytes.
  const std::size_t width = static_cast<std::size_t>(field.width);
  if (width > length) internal::append_blanks(width - length);
  internal::append_to_line(bytes, width < length ? width : length);
  return kSuccess;
}

IoStatus end_layout_write() {
  if (!statement.active) return kSuccess;
  walk_to_field();
  write_layout_line(layout_write.prompt);
  internal::finish_statement();
  return kSuccess;
}

namespace {

bool is_real_field(PieceKind kind) {
  return kind == PieceKind::kFixedField || kind == PieceKind::kExponentField ||
         kind == PieceKind::kShortestField;
}

// The direct plan of a row, from the flat walk of the layout: each value's
// field is reached by a run of blanks and scale factors only, and so is the
// layout's end after the last one (trailing blanks are never written).
bool plan_direct_row(LayoutRows& rows) {
  if (!make_plan(rows.layout) || !plan.flat) return false;
  int next = 0;
  int scale = 0;
  int line_length = 0;
  bool five_digit_exponents = true;
  for (int value = 0; value < rows.value_count; ++value) {
    const RunToField& run = plan.runs[next];
    if (!run.simple || run.field_at == plan.step_count) return false;
    const Piece& field = *plan.steps[run.field_at];
    if (!is_real_field(field.kind)) return false;
    if (run.scale != kNoScale) scale = run.scale;
    RowField& row_field = rows.fields[value];
    row_field = {run.skip, field.kind, field.width, field.digits, scale};
    line_length += run.skip + static_cast<int>(room_for(field.width));
    if (internal::exponent_field_always_fits(row_field)) {
      row_field.width += row_field.blanks;
      row_field.blanks = 0;
    } else {
      five_digit_exponents = false;
    }
    if (row_field.digits != 5) five_digit_exponents = false;
    next = run.field_at + 1;
  }
  if (!plan.runs[next].simple) return false;
  rows.line_length = line_length;
  rows.five_digit_exponents = five_digit_exponents;
  return true;
}

// The row by the statement's own calls.
IoStatus write_row_by_values(int unit, const LayoutRows& rows, const double* values,
                             ErrorHandling error_handling) {
  IoStatus status = begin_layout_write(unit, rows.layout, error_handling);
  for (int value = 0; value < rows.value_count && status == kSuccess; ++value)
    status = put_layout_value(values[value]);
  if (status == kSuccess) status = end_layout_write();
  return status;
}

}  // namespace

void plan_layout_rows(const Layout& layout, int value_count, LayoutRows* rows) {
  internal::GuardScope guard;  // the layout plan is the statements' own
  rows->layout = layout;
  rows->value_count = value_count;
  rows->line_length = 0;
  rows->five_digit_exponents = false;
  rows->direct = value_count >= 1 && value_count <= kMaxRowValues && plan_direct_row(*rows);
}

IoStatus write_layout_row(int unit, const LayoutRows& rows, const double* values,
                          ErrorHandling error_handling) {
  if (!rows.direct) return write_row_by_values(unit, rows, values, error_handling);
  const IoStatus status = internal::start_statement(internal::StatementKind::kLayoutWrite, unit,
                                                    error_handling, kEndFatal, &rows.layout);
  if (status != kSuccess) return status;
  internal::UnitState& slot = internal::unit_table[unit];
  const auto length = static_cast<std::size_t>(rows.line_length);
  // The line is built in the stream's buffer when it has room, else in the
  // line buffer; a signal is served before it is handed over. A stream
  // that has lost output shows no room: write_line passes the line over.
  internal::signal_checkpoint();
  char* const room =
      slot.write_error == 0 ? platform::output_room(slot.stream, length + 1) : nullptr;
  char* out = room;
  if (room == nullptr) {
    internal::start_line();
    out = internal::line_room(length);
  }
  out =
      rows.five_digit_exponents
          ? internal::append_five_digit_exponent_fields(out, rows.fields, values, rows.value_count)
          : internal::append_real_fields(out, rows.fields, values, rows.value_count);
  if (room != nullptr) {
    *out++ = '\n';
    const int error = platform::output_built(slot.stream, out);
    if (error != 0) internal::note_write_error(slot, error);
  } else {
    internal::extend_line(length);
    internal::write_line(slot, false);
  }
  internal::finish_statement();
  return kSuccess;
}

}  // namespace fieldio
