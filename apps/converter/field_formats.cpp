// The field tools' formats looked up by name.
#include "field_formats.h"

#include <vector>

namespace converter {

namespace {

// Looks up the table of text formats for one direction at a time: `written` true takes the rows
// that can be written, false those that can be read. Both functions below filter through
// goes_that_way.
bool goes_that_way(const FieldFormatRow& row, bool written) {
  return written ? row.written : row.read;
}

}  // namespace

const FieldFormatRow* find_field_format(std::string_view name, bool written) {
  for (const FieldFormatRow& row : kFieldFormats)
    if (goes_that_way(row, written) && name == row.name) return &row;
  return nullptr;
}

std::string field_format_names(bool written) {
  std::vector<const char*> names;
  for (const FieldFormatRow& row : kFieldFormats)
    if (goes_that_way(row, written)) names.push_back(row.name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "or": the written formats give "csv, srw or sdds".
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace converter
