// The help, getopt_long's tables and the nearest names, made from a
// program's option table.
#include "option_table.h"

#include <algorithm>
#include <cstddef>

namespace converter {

namespace {

// The option's names as the help shows them: "  -p, --period=CM", "      --skip=N".
std::string help_names(const OptionRow& row) {
  std::string names = letter(row) != 0 ? std::string("  -") + letter(row) + ", " : "      ";
  return names + option_with_value(row);
}

// Letters left out, added, changed or two neighbours swapped between a and b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table of distances between the prefixes of a and b.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), now(b.size() + 1);
  // Reaching the first j letters of b from an empty prefix takes j additions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      now[j] = std::min({last[j] + 1, now[j - 1] + 1, changed});
      // Two swapped neighbours cost one edit on top of the row two back: "ab" against "ba" gives
      // before[0] + 1 = 1, where changing both letters would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        now[j] = std::min(now[j], before[j - 2] + 1);
    }
    // The rows move up by one without copying; now receives the oldest row, which the next pass
    // overwrites from its first place.
    before.swap(last);
    last.swap(now);
  }
  // The finished row was swapped into last. For an empty a the loop never ran, and this is the
  // length of b.
  return last[b.size()];
}

}  // namespace

std::string joined_words(std::span<const char* const> words, std::string_view between) {
  std::string text;
  for (const char* word : words) {
    if (!text.empty()) text += between;
    text += word;
  }
  return text;
}

char letter(const OptionRow& row) {
  // Ids from kFirstLongOnly up belong to options without a letter; the null character tells
  // callers so. Below it the id is the letter itself.
  return row.id < kFirstLongOnly ? static_cast<char>(row.id) : '\0';
}

bool takes_value(const OptionRow& row) { return row.value_name != nullptr || !row.words.empty(); }

std::string option_with_value(const OptionRow& row) {
  std::string text = std::string("--") + row.name;
  // A value_name takes precedence over the words when a row has both.
  if (row.value_name != nullptr) return text + "=" + row.value_name;
  if (!row.words.empty()) return text + "=" + joined_words(row.words, "|");
  return text;
}

std::string help_text(const CommandText& text) {
  std::string help(text.usage);
  const std::string indent(static_cast<std::size_t>(text.help_column), ' ');
  for (const OptionRow& row : text.options) {
    std::string line = help_names(row);
    // At least one blank follows the names even when they pass the help column. With a column of
    // 24, "  -p, --period=CM" (17 characters) is padded to 24, while names of 30 get 31.
    line.resize(std::max(line.size() + 1, indent.size()), ' ');
    std::string_view lines = row.help;
    for (;;) {
      const std::size_t end = lines.find('\n');
      help += line;
      help += lines.substr(0, end);
      help += '\n';
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
      line = indent;
    }
  }
  return help + std::string(text.notes);
}

GetoptTables getopt_tables(std::span<const OptionRow> options) {
  GetoptTables tables;
  tables.short_options.push_back(':');  // a missing value returns ':'
  for (const OptionRow& row : options) {
    const int has_arg = takes_value(row) ? required_argument : no_argument;
    // The null flag makes getopt_long return row.id. The entry keeps the row's name pointer, so
    // the names must outlive these tables.
    tables.long_options.push_back(option{row.name, has_arg, nullptr, row.id});
    if (letter(row) != 0) {
      tables.short_options += letter(row);
      if (has_arg == required_argument) tables.short_options += ':';
    }
  }
  // getopt_long finds the end of the list by this entry of zeros.
  tables.long_options.push_back(option{nullptr, 0, nullptr, 0});
  return tables;
}

int next_option(const GetoptTables& tables, int argc, char** argv) {
  // getopt_long keeps its place in the global optind between calls and returns -1 when the options
  // are used up.
  return getopt_long(argc, argv, tables.short_options.c_str(), tables.long_options.data(), nullptr);
}

const OptionRow* row_named(std::span<const OptionRow> options, std::string_view name) {
  for (const OptionRow& row : options) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::vector<const OptionRow*> nearest_options(std::span<const OptionRow> options,
                                              std::string_view name) {
  constexpr std::size_t kMostEdits = 2;
  std::vector<const OptionRow*> nearest;
  std::size_t least = kMostEdits + 1;
  for (const OptionRow& row : options) {
    const std::size_t distance = edit_distance(name, row.name);
    // The edits must also be fewer than half the letters typed: two letters get no suggestion for
    // one edit (2 >= 2), three letters allow one, and two edits need five.
    if (distance > kMostEdits || 2 * distance >= name.size() || distance > least) continue;
    // A closer name drops those found so far, while equally close ones are all kept in table
    // order.
    if (distance < least) nearest.clear();
    least = distance;
    nearest.push_back(&row);
  }
  return nearest;
}

}  // namespace converter
