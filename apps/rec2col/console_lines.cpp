// The layouts of rec2col's console lines and the line that says how many
// points are converted when the file holds too many.
#include "console_lines.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "dialogue.h"
#include "field_kinds.h"

namespace rec2col {

namespace {

using fieldio::make_layout;
using fieldio::Piece;
using namespace fieldio::piece;

constexpr Piece kBannerPieces[] = {
    line_break(), skip(1), literal("rec2col - convert an unformatted ORVU file to text format."),
    line_break()};
// The question lists every kind, "[1] for b-field file;" and so on, in the
// table's order: the answer is the kind's place from 1.
constexpr char kAnswerDigits[] = "123456789";
// The array's size is 10, since it counts the closing null, so the strict comparison admits at
// most nine kinds, answered by 1 to 9.
static_assert(std::size(kFieldKinds) < std::size(kAnswerDigits), "an answer is one digit");
// Two opening pieces, seven for each kind's line and four for the closing prompt: two kinds give 2
// + 14 + 4 = 20. A piece added to a loop below must be counted here: a write past the array stops
// the compilation, and a spare place stays in the layout as a default piece.
constexpr std::size_t kFileTypePieceCount = 2 + 7 * std::size(kFieldKinds) + 4;

constexpr std::array<Piece, kFileTypePieceCount> file_type_pieces() {
  std::array<Piece, kFileTypePieceCount> pieces{};
  std::size_t next = 0;
  for (const Piece& piece : {skip(1), literal("Please choose file type.  Enter :")})
    pieces[next++] = piece;
  for (std::size_t place = 0; place < std::size(kFieldKinds); ++place) {
    // Points at one character of kAnswerDigits, with a length of 1, so place 0 shows 1 and place 1
    // shows 2.
    const Piece digit{fieldio::PieceKind::kText, 0, 0, 0, &kAnswerDigits[place], 1};
    for (const Piece& piece : {line_break(), skip(5), literal("["), digit, literal("] for "),
                               literal(kFieldKinds[place].display_word), literal(" file;")})
      pieces[next++] = piece;
  }
  for (const Piece& piece : {line_break(), skip(1), literal("Then ? "), no_line_end()})
    pieces[next++] = piece;
  return pieces;
}
constexpr std::array<Piece, kFileTypePieceCount> kFileTypePieces = file_type_pieces();
constexpr Piece kOutputNamePieces[] = {skip(1), literal("Output filename ? "), no_line_end()};
// The integer fields take the two counts in the order they are passed, with room for five digits
// each, up to 99999. No argument is passed for the last character field, which is left to the
// bell.
constexpr Piece kTooManyPointsPieces[] = {line_break(),
                                          skip(1),
                                          literal("The input file contains too many data points ("),
                                          integer_field(5),
                                          literal(" ).  Only "),
                                          integer_field(5),
                                          literal(" points will be transfered."),
                                          char_field(1)};

constexpr fieldio::Layout kTooManyPoints = make_layout(kTooManyPointsPieces);

}  // namespace

const fieldio::Layout kBannerLines = make_layout(kBannerPieces);
// The layout is given the array's address, so kFileTypePieces has to stay at namespace scope.
const fieldio::Layout kFileTypeQuestion{kFileTypePieces.data(),
                                        static_cast<int>(kFileTypePieces.size())};
const fieldio::Layout kOutputNameQuestion = make_layout(kOutputNamePieces);

void write_too_many_points(std::int32_t point_count, std::int32_t points_used) {
  converter::write_console_lines_with_bell(kTooManyPoints, point_count, points_used);
}

}  // namespace rec2col
