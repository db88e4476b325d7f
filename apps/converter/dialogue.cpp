// The dialogue steps both programs share.
#include "dialogue.h"

#include <cstddef>
#include <string_view>

#include "fieldio/text_input.h"
#include "fieldio/units.h"

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0 (or the end told below).
namespace converter {

namespace {

using namespace fieldio::piece;

constexpr fieldio::Piece kRetryPieces[] = {line_break(), skip(1),
                                           literal("Fumble fingers!  Try again!"), char_field(1)};
constexpr fieldio::Layout kRetryLines = fieldio::make_layout(kRetryPieces);

constexpr fieldio::Piece kDonePieces[] = {skip(1), literal("Done."), char_field(1)};
constexpr fieldio::Layout kDoneLine = fieldio::make_layout(kDonePieces);

constexpr fieldio::Piece kInputNamePieces[] = {line_break(), skip(1), literal("Input file name ? "),
                                               no_line_end()};
constexpr fieldio::Piece kWorkingPieces[] = {line_break(), skip(1), literal("Working...")};

// The name field lives for the run: the answers are read into it in turn.
char name_field[kFileNameLength];

}  // namespace

const fieldio::Layout kInputNameQuestion = fieldio::make_layout(kInputNamePieces);
const fieldio::Layout kWorkingLines = fieldio::make_layout(kWorkingPieces);

void write_console_lines(const fieldio::Layout& lines) {
  (void)fieldio::begin_layout_write(fieldio::kConsoleOutput, lines, fieldio::kErrorsFatal);
  (void)fieldio::end_layout_write();
}

void write_retry_message() { write_console_lines_with_bell(kRetryLines); }

void write_done_line() { write_console_lines_with_bell(kDoneLine); }

fieldio::IoStatus open_as(const FileRole& role, const char* name, int length) {
  // The answer fills the field with blanks after the name (code 32 only).
  while (length > 0 && name[length - 1] == ' ') --length;
  return fieldio::open_unit(role.unit, std::string_view(name, static_cast<std::size_t>(length)),
                            role.status, role.form, fieldio::kErrorsReturned);
}

bool ask_and_open(const fieldio::Layout& question, const FileRole& role) {
  write_console_lines(question);
  // The one status that comes back, the end met after a whole or an unended
  // last line, leaves a complete name.
  (void)fieldio::read_line_field(fieldio::kConsoleInput, name_field, kFileNameLength,
                                 fieldio::kErrorsFatal, fieldio::EndHandling::kTakeUnendedLine);
  return open_as(role, name_field, kFileNameLength) == fieldio::kSuccess;
}

void ask_until_open(const fieldio::Layout& question, const FileRole& role) {
  while (!ask_and_open(question, role)) write_retry_message();
}

}  // namespace converter
