// Both programs' option tables: well formed, and the completions and the
// manual pages' option headings made from them as the files hold them; the
// nearest names a mistyped option is told.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "col2rec/command.h"
#include "option_table.h"
#include "rec2col/command.h"
#include "support/files.h"

namespace {

using converter::CommandText;
using converter::OptionRow;

// Walks the option tables of col2rec and rec2col, checks their rows, and compares the help text,
// bash completion and manual headings made from them with what the programs show and the source
// tree holds. A table changed without its files therefore fails here. Most tests loop over
// programs(), whose entries refer to the command texts without owning them, so those texts must
// outlive the list. The last test gives misspelt names to nearest_options and compares the
// suggestions in order.
struct Program {
  const char* name;
  const CommandText& text;
};

std::vector<Program> programs() {
  return {{"col2rec", col2rec::command_text()}, {"rec2col", rec2col::command_text()}};
}

std::string source_file(const std::string& name) {
  return test_support::read_file(std::string(SOURCE_DIR) + "/" + name);
}

// The line after each .TP in the page's COMMAND LINE section.
std::vector<std::string> option_headings(const std::string& page) {
  std::vector<std::string> headings;
  // The newline in front ties the match to the start of a line, so the same words inside running
  // text are not taken for the section.
  const std::size_t section = page.find("\n.SH \"COMMAND LINE\"\n");
  if (section == std::string::npos) return headings;
  // Searching from section + 1 passes over this section's own heading. For the last section the
  // result is npos, which leaves the loop below unbounded up to the end of the page.
  const std::size_t section_end = page.find("\n.SH ", section + 1);
  std::size_t at = section;
  while ((at = page.find("\n.TP\n", at)) != std::string::npos && at < section_end) {
    // The matched text is five characters long, so at now stands on the first character of the
    // heading line, and the next search goes on from there.
    at += 5;
    headings.push_back(page.substr(at, page.find('\n', at) - at));
  }
  return headings;
}

TEST(OptionTables, NamesLettersAndIdsAreEachOnce) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    std::set<std::string> names;
    std::set<int> ids;
    std::set<char> letters;
    for (const OptionRow& row : program.text.options) {
      SCOPED_TRACE(row.name);
      // insert gives false in second when the value is already in the set, which is how a
      // duplicate shows.
      EXPECT_TRUE(names.insert(row.name).second);
      EXPECT_TRUE(ids.insert(row.id).second);
      // A letter is one getopt_long can give back ('?' and ':' are its own).
      if (row.id < converter::kFirstLongOnly) {
        EXPECT_NE(std::isalnum(row.id), 0);
        EXPECT_TRUE(letters.insert(letter(row)).second);
      }
      EXPECT_NE(std::string(row.help), "");
      for (const char* word : row.words)
        EXPECT_EQ(std::string(word).find_first_of(" '|="), std::string::npos) << word;
    }
    // The two lines below index back from the end, so a table of fewer than two rows has to stop
    // the test here.
    ASSERT_GE(program.text.options.size(), 2u);
    EXPECT_EQ(std::string(program.text.options.end()[-2].name), "help");
    EXPECT_EQ(std::string(program.text.options.end()[-1].name), "version");
  }
}

// Every row is one line of the help (more when its help goes on), its
// names at the start and its help at the program's column.
TEST(OptionTables, HelpHasALineForEveryRow) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const std::string help = converter::help_text(program.text);
    const std::size_t column = static_cast<std::size_t>(program.text.help_column);
    for (const OptionRow& row : program.text.options) {
      SCOPED_TRACE(row.name);
      // Both forms are six characters wide, so long names line up whether or not the row has a
      // letter.
      std::string names = letter(row) != 0 ? std::string("  -") + letter(row) + ", " : "      ";
      names += converter::option_with_value(row);
      const std::string first_help_line =
          std::string(row.help).substr(0, std::string(row.help).find('\n'));
      // The newline and the space enclose the names: a row is found at the start of a line, and
      // not inside a longer entry that begins with the same text.
      const std::size_t at = help.find("\n" + names + " ");
      ASSERT_NE(at, std::string::npos);
      const std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
      // substr throws when its start lies beyond the end of the string, so a line too short must
      // stop the test first.
      ASSERT_GE(line.size(), column);
      EXPECT_EQ(line.substr(column), first_help_line);
      EXPECT_EQ(line.substr(names.size(), column - names.size()),
                std::string(column - names.size(), ' '));
    }
  }
}

TEST(OptionTables, CompletionsFollowTheTables) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(source_file(std::string("completions/") + program.name),
              converter::bash_completion(program.text))
        << "build/tests/option_docs completion " << program.name << " > completions/"
        << program.name << " writes it anew";
  }
}

TEST(OptionTables, ManualPagesHaveAHeadingForEveryOption) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    // The vectors are compared in order, so headings that are complete but arranged differently
    // from the table fail too.
    EXPECT_EQ(option_headings(source_file(std::string("man/") + program.name + ".1")),
              converter::manual_headings(program.text.options))
        << "build/tests/option_docs headings " << program.name
        << " prints the headings, in the order of the table";
  }
}

// The README's table of options, in its section on the command line, names
// every option of both tables.
TEST(OptionTables, ReadmeTableNamesEveryOption) {
  const std::string readme = source_file("README.md");
  const std::size_t section = readme.find("\n## The command line\n");
  ASSERT_NE(section, std::string::npos);
  const std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::string table;
  // Each table row is copied from its leading newline up to the next one. Stepping at by one then
  // lets that next newline begin the following match.
  for (std::size_t at = 0; (at = text.find("\n| `", at)) != std::string::npos; ++at)
    table += text.substr(at, text.find('\n', at + 1) - at);
  for (const Program& program : programs()) {
    for (const OptionRow& row : program.text.options) {
      SCOPED_TRACE(row.name);
      const std::string name = std::string("--") + row.name;
      bool named = false;
      for (std::size_t at = 0; (at = table.find(name, at)) != std::string::npos; ++at) {
        // A name must end where it was found: the "--period" in "--periods" is followed by a
        // letter and does not count. A match at the very end of the table gets a space as its
        // follower.
        const char after = at + name.size() < table.size() ? table[at + name.size()] : ' ';
        if (std::isalnum(static_cast<unsigned char>(after)) == 0 && after != '-') named = true;
      }
      EXPECT_TRUE(named);
    }
  }
}

TEST(OptionTables, AMistypedNameFindsTheNearest) {
  struct Case {
    const char* program;
    const char* given;
    std::vector<std::string> nearest;
  };
  const Case cases[] = {
      {"col2rec", "perod", {"period"}},
      {"col2rec", "z-units", {"z-unit"}},
      {"col2rec", "peroids", {"periods"}},  // two letters swapped
      {"col2rec", "periodz", {"period", "periods"}},
      {"col2rec", "bunit", {"b-unit"}},
      {"col2rec", "measure", {"measured"}},
      {"col2rec", "bogus", {}},
      {"col2rec", "x", {}},
      {"col2rec", "zz", {}},  // too short a name to guess from
      {"rec2col", "sumary", {"summary"}},
      {"rec2col", "formt", {"format"}},
      {"rec2col", "jsno", {"json"}},
      {"rec2col", "verbose", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.given);
    const CommandText& text =
        std::string(test.program) == "col2rec" ? col2rec::command_text() : rec2col::command_text();
    std::vector<std::string> names;
    for (const OptionRow* row : converter::nearest_options(text.options, test.given))
      names.push_back(row->name);
    // Order counts here, and an empty list means no suggestion. For "periodz" both "period" (one
    // letter dropped) and "periods" (one letter changed) are expected.
    EXPECT_EQ(names, test.nearest);
  }
}

}  // namespace
