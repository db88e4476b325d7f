// option_docs completion|headings col2rec|rec2col: what a program's option
// table makes, on standard output: its bash completion (the file in
// completions/) or its manual page's option headings, a line each.
//   build/tests/option_docs completion col2rec > completions/col2rec
#include <cstdio>
#include <cstring>
#include <string>

#include "col2rec/command.h"
#include "option_table.h"
#include "rec2col/command.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: option_docs completion|headings col2rec|rec2col\n", stderr);
    return 2;
  }
  const bool col2rec = std::strcmp(argv[2], "col2rec") == 0;
  if (!col2rec && std::strcmp(argv[2], "rec2col") != 0) {
    std::fprintf(stderr, "option_docs: no program '%s'\n", argv[2]);
    return 2;
  }
  const converter::CommandText& text = col2rec ? col2rec::command_text() : rec2col::command_text();
  std::string made;
  if (std::strcmp(argv[1], "completion") == 0) {
    made = converter::bash_completion(text);
  } else if (std::strcmp(argv[1], "headings") == 0) {
    for (const std::string& heading : converter::manual_headings(text.options))
      made += heading + "\n";
  } else {
    std::fprintf(stderr, "option_docs: no kind '%s'\n", argv[1]);
    return 2;
  }
  return std::fwrite(made.data(), 1, made.size(), stdout) == made.size() ? 0 : 1;
}
