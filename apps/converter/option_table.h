// A program's options as one table: each row gives the option's names, its
// value, its help line and the words a shell completes for it. The help,
// the getopt_long tables, the "did you mean" of a mistyped option, the bash
// completion and the manual page's option headings are all made from it.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// What getopt_long returns for an option that has no letter: a number past
// every char, so that letters and these never meet.
inline constexpr int kFirstLongOnly = 256;

struct OptionRow {
  int id;                  // the option's letter ('p'), or kFirstLongOnly + n for one without
  const char* name;        // the long name, without its "--"
  const char* value_name;  // the value's name in the help ("CM"); nullptr: the words
                           // joined by '|' ("mm|cm|m"), or no value when there are none
  std::span<const char* const> words;  // the values a shell completes; empty: any
  const char* help;                    // the help, its lines separated by '\n'
};

// The option's letter, or 0 for none.
char letter(const OptionRow& row);
// "mm|cm|m": the words with `between` between each two.
std::string joined_words(std::span<const char* const> words, std::string_view between);
// Whether the option takes a value.
bool takes_value(const OptionRow& row);
// "--period=CM", "--z-unit=mm|cm|m", "--header": the option as the help shows it.
std::string option_with_value(const OptionRow& row);

// The options every program has, last in its table.
inline constexpr OptionRow kHelpRow{'h', "help", nullptr, {}, "show this help and exit"};
inline constexpr OptionRow kVersionRow{'V', "version", nullptr, {}, "show the version and exit"};

// A program's words for its command line.
struct CommandText {
  const char* program;                 // "col2rec"
  std::string_view usage;              // the help's lines before the options
  std::span<const OptionRow> options;  // in the order of the help
  int help_column;                     // where each option's help starts in its line
  std::string_view notes;              // the help's lines after the options
};

// The whole --help text, line ends included.
std::string help_text(const CommandText& text);

// The table in getopt_long's terms, made once per command line.
struct GetoptTables {
  std::vector<option> long_options;  // ended by a row of zeros
  std::string short_options;         // ":p:n:k:hV": a missing value returns ':'
};
GetoptTables getopt_tables(std::span<const OptionRow> options);
// The next option as getopt_long gives it (-1 after the last one).
int next_option(const GetoptTables& tables, int argc, char** argv);

// The row of a long name, or nullptr.
const OptionRow* row_named(std::span<const OptionRow> options, std::string_view name);
// The options whose long names are nearest to a mistyped one, counted in
// edits (a letter left out, added, changed, or two neighbours swapped): those
// of the fewest edits, in the table's order, when that is at most two and
// fewer than half the letters given; else none.
std::vector<const OptionRow*> nearest_options(std::span<const OptionRow> options,
                                              std::string_view name);

// The bash completion script of a program, made from its table.
std::string bash_completion(const CommandText& text);
// The manual page's heading line of each option (".BR \-p \", \" \-\-period = \fICM\fR"),
// in the order of the table.
std::vector<std::string> manual_headings(std::span<const OptionRow> options);

}  // namespace converter
