// The bash completion and the manual page's option headings, made from a
// program's option table (for the test that checks them and the tool that
// writes them; the programs do not carry them).
#include <string>
#include <vector>

#include "option_table.h"

namespace converter {

// Renders a program's option table as two texts, a bash completion script and the roff headings of
// a manual page. Both functions walk the rows in table order and share the letter, value and word
// helpers of the option table with the help, so the three agree on what an option takes.
// bash_completion first gathers its case branches and the list of option names, then assembles the
// script around them, leaving out a case statement that would have no branches.
std::string bash_completion(const CommandText& text) {
  const std::string program = text.program;
  std::string free_values;  // "-p | --period | ...": options whose value is anything
  std::string by_previous;  // "--z-unit) COMPREPLY=...": the words after an option
  std::string by_current;   // "--z-unit=*) COMPREPLY=...": the words after its '='
  std::string all_options;  // "-p --period= ... --report"
  for (const OptionRow& row : text.options) {
    const std::string names =
        (letter(row) != 0 ? std::string("-") + letter(row) + " | " : std::string()) + "--" +
        row.name;
    if (letter(row) != 0)
      all_options += std::string(all_options.empty() ? "" : " ") + "-" + letter(row);
    // The '=' marks a name that still needs its value; the script tests for it to keep bash from
    // adding a blank.
    all_options += std::string(all_options.empty() ? "" : " ") + "--" + row.name +
                   (takes_value(row) ? "=" : "");
    if (!takes_value(row)) continue;
    if (row.words.empty()) {
      // Lines within about 80 characters, "    " before the first.
      constexpr std::size_t kLineWidth = 80 - 4 - 2;
      // Without a line end rfind gives npos, and adding 1 wraps it to 0, the start of the text.
      const std::size_t line_start = free_values.rfind('\n') + 1;
      if (free_values.empty()) {
        free_values = names;
      } else if (free_values.size() - line_start + 3 + names.size() > kLineWidth) {
        // The six blanks become part of free_values and count toward the new line's width; the
        // first line's four are added only when the script is put together.
        free_values += " | \\\n      " + names;
      } else {
        free_values += " | " + names;
      }
      continue;
    }
    // The words stand between single quotes and compgen splits them at blanks, so a word must hold
    // neither a blank nor a single quote.
    const std::string words = joined_words(row.words, " ");
    by_previous +=
        "    " + names + ") COMPREPLY=($(compgen -W '" + words + "' -- \"$current\")); return ;;\n";
    // This branch matches name and value in one word; ${current#*=} strips everything through the
    // first '=' and leaves the part to complete.
    by_current += std::string("    --") + row.name + "=*) COMPREPLY=($(compgen -W '" + words +
                  "' -- \"${current#*=}\")); return ;;\n";
  }
  std::string script = "# bash completion for " + program +
                       "                              -*- shell-script -*-\n"
                       "# Made from " +
                       program + "'s option table (apps/" + program +
                       "/command.cpp); the test\n"
                       "# OptionTables checks it, and `build/tests/option_docs completion " +
                       program +
                       "`\n"
                       "# writes it anew.\n"
                       "_" +
                       program +
                       "() {\n"
                       "  local current=${COMP_WORDS[COMP_CWORD]} "
                       "previous=${COMP_WORDS[COMP_CWORD-1]}\n";
  if (!free_values.empty() || !by_previous.empty()) {
    script += "  case $previous in\n";
    // Returning without filling COMPREPLY proposes nothing for a free value, ahead of the file
    // names at the script's end.
    if (!free_values.empty()) script += "    " + free_values + ") return ;;  # any value\n";
    script += by_previous + "  esac\n";
  }
  if (!by_current.empty()) script += "  case $current in\n" + by_current + "  esac\n";
  script +=
      "  if [[ $current == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W '" +
      all_options +
      "' -- \"$current\"))\n"
      "    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
      "    return\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -f -- \"$current\"))\n"
      "} && complete -o filenames -F _" +
      program + " " + program + "\n";
  return script;
}

std::vector<std::string> manual_headings(std::span<const OptionRow> options) {
  // roff: every minus sign \-, the value's name in italics.
  auto roff = [](std::string_view text) {
    std::string written;
    for (char c : text) written += c == '-' ? std::string("\\-") : std::string(1, c);
    return written;
  };
  std::vector<std::string> headings;
  for (const OptionRow& row : options) {
    // The quoted ", " is an argument of its own, so .BR sets the letter bold, the comma roman and
    // the long name bold again.
    std::string names = letter(row) != 0 ? std::string("\\-") + letter(row) + " \", \" " : "";
    names += "\\-\\-" + roff(row.name);
    // With no letter there are just two arguments, the bold name with its '=' and the italic
    // value, which .BI alternates. A letter adds arguments and would upset that order, so the next
    // branch uses .BR and switches to italics by hand.
    if (row.value_name != nullptr && letter(row) == 0) {
      headings.push_back(".BI " + names + "= " + roff(row.value_name));
    } else if (row.value_name != nullptr) {
      headings.push_back(".BR " + names + " = \\fI" + roff(row.value_name) + "\\fR");
    } else if (!row.words.empty()) {
      // The blanks around each bar separate macro arguments and are not printed: .BR sets the
      // words bold and the bars roman, close together.
      headings.push_back(".BR " + names + " = " + roff(joined_words(row.words, " | ")));
    } else {
      headings.push_back((letter(row) != 0 ? ".BR " : ".B ") + names);
    }
  }
  return headings;
}

}  // namespace converter
