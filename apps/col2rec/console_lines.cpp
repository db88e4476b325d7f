// The layouts of col2rec's console lines and the line that tells what a
// text b-field file should hold.
#include "console_lines.h"

#include "dialogue.h"

namespace col2rec {

namespace {

using fieldio::make_layout;
using fieldio::Piece;
using namespace fieldio::piece;

// Builds col2rec's console texts as constant layouts from fieldio pieces. The banner and the four
// questions are exported for other code to write, while the wrong-format text stays private to
// this namespace and goes out through write_wrong_format, which supplies its numbers.
constexpr Piece kBannerPieces[] = {line_break(), skip(1),
                                   literal("col2rec - convert text b-field files to ORVU format.")};
// no_line_end() closes each of the four questions, so that the answer is typed on the question's
// own line.
constexpr Piece kOutputNamePieces[] = {skip(1), literal("Output file name ? "), no_line_end()};
constexpr Piece kPeriodPieces[] = {skip(1), literal("Magnet period (cm) ? "), no_line_end()};
constexpr Piece kPeriodCountPieces[] = {skip(1), literal("Number of periods ? "), no_line_end()};
constexpr Piece kPointsPerPeriodPieces[] = {skip(1), literal("Number of points per period ? "),
                                            no_line_end()};

// The value fields are filled in order: integer_field(4) takes the point count and fixed_field(6,
// 3) the step. write_wrong_format passes just these two, so the closing char_field(1) is left to
// write_console_lines_with_bell.
constexpr Piece kWrongFormatPieces[] = {
    line_break(),
    skip(1),
    literal("Wrong format.  The ASCII file should contain three columns:"),
    line_break(),
    skip(1),
    literal("z, B(z) [tesla], phi(z) [radians], and "),
    integer_field(4),
    literal(" lines."),
    line_break(),
    skip(1),
    literal("The z-s should be equidistant with step "),
    fixed_field(6, 3),
    literal(" cm."),
    char_field(1)};

constexpr fieldio::Layout kWrongFormatLines = make_layout(kWrongFormatPieces);

}  // namespace

const fieldio::Layout kBannerLines = make_layout(kBannerPieces);
const fieldio::Layout kOutputNameQuestion = make_layout(kOutputNamePieces);
const fieldio::Layout kPeriodQuestion = make_layout(kPeriodPieces);
const fieldio::Layout kPeriodCountQuestion = make_layout(kPeriodCountPieces);
const fieldio::Layout kPointsPerPeriodQuestion = make_layout(kPointsPerPeriodPieces);

void write_wrong_format(std::int32_t point_count, double step) {
  converter::write_console_lines_with_bell(kWrongFormatLines, point_count, step);
}

}  // namespace col2rec
