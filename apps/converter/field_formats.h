// The text formats of other field tools that the programs write and read:
// rec2col --to=FORMAT writes them from a record file, col2rec --measured
// --from=FORMAT reads a field of them. The names, what each holds and which
// program goes which way live here; the writers are rec2col's
// (format_writers.cpp), the readers col2rec's (format_readers.cpp), each a
// table in this table's order. The help, man pages and completions list
// these names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace converter {

enum class FieldFormat : std::uint8_t { kCsv, kSrw, kSdds, kFieldmap };

struct FieldFormatRow {
  FieldFormat format;
  const char* name;  // --to's and --from's value
  bool written;      // rec2col --to writes it
  bool read;         // col2rec --from reads it
};

inline constexpr FieldFormatRow kFieldFormats[] = {
    {FieldFormat::kCsv, "csv", true, true},
    {FieldFormat::kSrw, "srw", true, true},
    {FieldFormat::kSdds, "sdds", true, true},
    {FieldFormat::kFieldmap, "fieldmap", false, true},
};

constexpr const FieldFormatRow& field_format_row(FieldFormat format) {
  return kFieldFormats[static_cast<std::size_t>(format)];
}

// Every row at its format's place, and the names different.
constexpr bool field_formats_are_whole() {
  for (std::size_t place = 0; place < std::size(kFieldFormats); ++place) {
    if (static_cast<std::size_t>(kFieldFormats[place].format) != place) return false;
    for (std::size_t other = 0; other < place; ++other)
      if (std::string_view(kFieldFormats[other].name) == kFieldFormats[place].name) return false;
  }
  return true;
}
static_assert(field_formats_are_whole(), "one row per FieldFormat, in its order");

// srw's tabulated field: the title line, then the mesh's nine lines
// "#<value> #<words>", X, Y and Z each its first position, step and points.
inline constexpr const char* kSrwTitle =
    "#Bx [T], By [T], Bz [T] on 3D mesh: inmost loop vs X (horizontal transverse position), "
    "outmost loop vs Z (longitudinal position)";
inline constexpr int kSrwMeshLines = 9;
inline constexpr const char* kSrwMeshWords[kSrwMeshLines] = {
    "initial X position [m]", "step of X [m]", "number of points vs X",
    "initial Y position [m]", "step of Y [m]", "number of points vs Y",
    "initial Z position [m]", "step of Z [m]", "number of points vs Z"};
// The field components of srw's rows and fieldmap's columns, in their order.
inline constexpr const char* kFieldComponents[] = {"Bx", "By", "Bz"};
inline constexpr int kAxisFieldComponent = 1;  // By

// The names going either way, in the table's order: --to's and --from's
// words.
template <bool kWritten>
constexpr std::size_t field_format_count() {
  std::size_t count = 0;
  for (const FieldFormatRow& row : kFieldFormats)
    count += (kWritten ? row.written : row.read) ? 1 : 0;
  return count;
}
template <bool kWritten>
constexpr std::array<const char*, field_format_count<kWritten>()> field_format_words() {
  std::array<const char*, field_format_count<kWritten>()> words{};
  std::size_t at = 0;
  for (const FieldFormatRow& row : kFieldFormats)
    if (kWritten ? row.written : row.read) words[at++] = row.name;
  return words;
}
inline constexpr std::array kWrittenFormatNames = field_format_words<true>();
inline constexpr std::array kReadFormatNames = field_format_words<false>();

// The format of that name going the program's way (written or read), or nullptr.
const FieldFormatRow* find_field_format(std::string_view name, bool written);
// The names going that way, listed "a, b or c".
std::string field_format_names(bool written);

}  // namespace converter
