// The kinds of field file that rec2col converts, one row each: the word that
// names a kind on the command line and the words that tell it, its records'
// sizes, its text's columns and comment lines, and its steps (the columns
// read, the text written, the figures and poles, the header's values). The help, the
// dialogue, the inspection, --header, --summary and --poles go by these rows alone.
// completions/rec2col and man/rec2col.1 list the kinds by hand: they follow
// this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "columns.h"
#include "fieldio/errors.h"
#include "fieldio/field_files.h"
#include "fieldphysics/figures.h"
#include "fieldphysics/poles.h"

namespace rec2col {

enum class FieldKind : std::uint8_t { kBField, kTrajectory };

// The columns of either kind: a kind's steps fill and use its own member.
struct FieldColumns {
  BFieldColumns bfield;
  TrajectoryColumns trajectory;
};

// A column of the text: "name(unit)" in its comment line, or the name alone.
struct ColumnName {
  const char* name;
  const char* unit;  // nullptr: none
};

// A header value that --header tells after the counts: "<label>: <value><after>".
struct HeaderValue {
  const char* label;
  const char* after;
};
inline constexpr std::size_t kMostHeaderValues = 2;

struct FieldKindRow {
  FieldKind kind;
  const char* option_word;    // --type's value
  const char* display_word;   // in messages, --header, --summary and the dialogue
  std::int32_t header_bytes;  // the header record's length, which tells the kind
  std::int64_t point_bytes;   // of one point of the data record
  std::span<const ColumnName> columns;
  const char* columns_note;  // the comment line after the columns' one; nullptr: none
  std::span<const HeaderValue> header_values;
  // `count` points of the data record, after the header, into the columns;
  // a failure ends the run.
  void (*read_columns)(int unit, std::int64_t count, FieldColumns& columns);
  // The comment lines, the header line and a row per point.
  void (*write_text)(int unit, const fieldio::FieldHeaderCounts& counts,
                     const FieldColumns& columns, ColumnFormat format);
  // The conversion a block at a time: points [first, first + count) of the
  // data record at the unit's position into the columns' first places (the
  // unit stays at the record's start), and their rows after write_text_heading.
  void (*read_block)(int unit, std::int64_t first, std::int64_t count, FieldColumns& columns);
  void (*write_rows)(int unit, const fieldio::FieldHeaderCounts& counts,
                     const FieldColumns& columns, std::int64_t first, std::int64_t count,
                     ColumnFormat format);
  // The figures of the whole file of `points` points after its kind's
  // (fieldphysics/figures.h), its records read from the unit's start a block
  // of `block_points` at a time, as often as the figures walk them; their
  // arithmetic on `threads` threads (the same figures for every count).
  fieldphysics::FiguresStatus (*figures)(int unit, std::int64_t points, std::int64_t block_points,
                                         std::int32_t threads,
                                         std::vector<fieldphysics::Figure>& figures);
  // The poles of the whole file likewise (fieldphysics/poles.h), a row each
  // to the sink in order, and the name with its unit of the value told at
  // each pole in rec2col --poles.
  fieldphysics::PolesStatus (*poles)(int unit, std::int64_t points, std::int64_t block_points,
                                     std::int32_t threads, const fieldphysics::PoleRowSink& sink);
  const char* pole_value_name;
  // The header record read again, its values as header_values names them;
  // 0 or the failure returned.
  fieldio::IoStatus (*read_header_values)(int unit, double* values);
};

// Each kind's steps, on its member of FieldColumns (field_kinds.cpp).
void read_bfield_kind(int unit, std::int64_t count, FieldColumns& columns);
void write_bfield_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                       const FieldColumns& columns, ColumnFormat format);
void read_bfield_kind_block(int unit, std::int64_t first, std::int64_t count,
                            FieldColumns& columns);
void write_bfield_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                            const FieldColumns& columns, std::int64_t first, std::int64_t count,
                            ColumnFormat format);
fieldphysics::FiguresStatus bfield_kind_figures(int unit, std::int64_t points,
                                                std::int64_t block_points, std::int32_t threads,
                                                std::vector<fieldphysics::Figure>& figures);
fieldphysics::PolesStatus bfield_kind_poles(int unit, std::int64_t points,
                                            std::int64_t block_points, std::int32_t threads,
                                            const fieldphysics::PoleRowSink& sink);
fieldio::IoStatus read_bfield_header_values(int unit, double* values);
void read_trajectory_kind(int unit, std::int64_t count, FieldColumns& columns);
void write_trajectory_kind(int unit, const fieldio::FieldHeaderCounts& counts,
                           const FieldColumns& columns, ColumnFormat format);
void read_trajectory_kind_block(int unit, std::int64_t first, std::int64_t count,
                                FieldColumns& columns);
void write_trajectory_kind_rows(int unit, const fieldio::FieldHeaderCounts& counts,
                                const FieldColumns& columns, std::int64_t first, std::int64_t count,
                                ColumnFormat format);
fieldphysics::FiguresStatus trajectory_kind_figures(int unit, std::int64_t points,
                                                    std::int64_t block_points, std::int32_t threads,
                                                    std::vector<fieldphysics::Figure>& figures);
fieldphysics::PolesStatus trajectory_kind_poles(int unit, std::int64_t points,
                                                std::int64_t block_points, std::int32_t threads,
                                                const fieldphysics::PoleRowSink& sink);
fieldio::IoStatus read_trajectory_header_values(int unit, double* values);

// The comment lines and the header line that open either kind's text
// (columns.cpp); always the counts of the file.
void write_text_heading(int unit, FieldKind kind, const fieldio::FieldHeaderCounts& counts);

inline constexpr ColumnName kZColumn{"z", "cm"};  // every text's first column
inline constexpr ColumnName kBFieldColumns[] = {
    kZColumn, {"ampl", "tesla"}, {"phserr", nullptr}, {"total", "tesla"}};
inline constexpr ColumnName kTrajectoryColumns[] = {
    kZColumn, {"ct", "cm"}, {"x", "cm"}, {"betax", "cm"}, {"betaz", "cm"}};
inline constexpr HeaderValue kBFieldHeaderValues[] = {{"bmin", " tesla"}};
inline constexpr HeaderValue kTrajectoryHeaderValues[] = {{"lorentz factor", " (read, not used)"},
                                                          {"undulator K", " (read, not used)"}};

// In FieldKind's order, which is also the order the help, the messages and
// the dialogue ([1], [2], ...) list them in.
inline constexpr FieldKindRow kFieldKinds[] = {
    {.kind = FieldKind::kBField,
     .option_word = "bfield",
     .display_word = "b-field",
     .header_bytes = fieldio::kBFieldHeaderBytes,
     .point_bytes = fieldio::kBFieldPointBytes,
     .columns = kBFieldColumns,
     .columns_note = "# total = ampl * sin ( twopi/period*z + phserr )",
     .header_values = kBFieldHeaderValues,
     .read_columns = read_bfield_kind,
     .write_text = write_bfield_kind,
     .read_block = read_bfield_kind_block,
     .write_rows = write_bfield_kind_rows,
     .figures = bfield_kind_figures,
     .poles = bfield_kind_poles,
     .pole_value_name = "field_T",
     .read_header_values = read_bfield_header_values},
    {.kind = FieldKind::kTrajectory,
     .option_word = "trajectory",
     .display_word = "trajectory",
     .header_bytes = fieldio::kTrajectoryHeaderBytes,
     .point_bytes = fieldio::kTrajectoryPointBytes,
     .columns = kTrajectoryColumns,
     .columns_note = nullptr,
     .header_values = kTrajectoryHeaderValues,
     .read_columns = read_trajectory_kind,
     .write_text = write_trajectory_kind,
     .read_block = read_trajectory_kind_block,
     .write_rows = write_trajectory_kind_rows,
     .figures = trajectory_kind_figures,
     .poles = trajectory_kind_poles,
     .pole_value_name = "x_cm",
     .read_header_values = read_trajectory_header_values},
};

// Whether a number is a FieldKind. The switch has no default: a kind added
// to FieldKind is a compile error here (-Wswitch) until it is a case, and
// then the checks below want its row.
constexpr bool is_field_kind(FieldKind kind) {
  switch (kind) {
    case FieldKind::kBField:
    case FieldKind::kTrajectory: return true;
  }
  return false;
}

constexpr const FieldKindRow& field_kind_row(FieldKind kind) {
  return kFieldKinds[static_cast<std::size_t>(kind)];
}

namespace field_kind_checks {

constexpr std::size_t kind_count() {
  std::size_t count = 0;
  while (is_field_kind(static_cast<FieldKind>(count))) ++count;
  return count;
}

// A row for every kind, at its kind's place, whole: words, sizes and
// columns. The header's length tells the kind, so no two share one. (A
// step left out is met by the tests of its kind: whether a function's
// address is null is no constant expression in a sanitized build.)
constexpr bool rows_are_whole() {
  if (std::size(kFieldKinds) != kind_count()) return false;
  for (std::size_t place = 0; place < std::size(kFieldKinds); ++place) {
    const FieldKindRow& row = kFieldKinds[place];
    if (static_cast<std::size_t>(row.kind) != place || row.option_word == nullptr ||
        row.display_word == nullptr || row.header_bytes < fieldio::kHeaderCountsBytes ||
        row.point_bytes <= 0 || row.columns.empty() ||
        row.header_values.size() > kMostHeaderValues) {
      return false;
    }
    for (std::size_t other = 0; other < place; ++other)
      if (kFieldKinds[other].header_bytes == row.header_bytes) return false;
  }
  return true;
}
static_assert(rows_are_whole(), "every FieldKind has one whole row in kFieldKinds, in order");

}  // namespace field_kind_checks

// Words listed as "a, b or c", with `last_join` (" or ", " nor ") before the last.
std::string listed(const std::vector<std::string>& words, const char* last_join);

}  // namespace rec2col
