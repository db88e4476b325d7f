#include "console_lines.h"

#include <string>

#include "fieldio/units.h"

namespace {

using fieldio::Piece;
using fieldio::PieceKind;

constexpr Piece kLineBreak{.kind = PieceKind::kLineBreak};
constexpr Piece kBlank{.kind = PieceKind::kSkip, .count = 1};
constexpr Piece kPrompt{.kind = PieceKind::kNoLineEnd};
constexpr Piece kBellField{.kind = PieceKind::kCharField, .width = 1};

constexpr Piece text(const char* bytes) {
  return {.kind = PieceKind::kText,
          .text = bytes,
          .length = static_cast<int>(std::char_traits<char>::length(bytes))};
}

template <std::size_t N>
constexpr fieldio::Layout layout(const Piece (&pieces)[N], const char* description) {
  return {pieces, static_cast<int>(N), description};
}

constexpr Piece kBannerPieces[] = {
    kLineBreak, kBlank, text("col2rec - convert text b-field files to ORVU format.")};
constexpr Piece kInputNamePieces[] = {kLineBreak, kBlank, text("Input file name ? "), kPrompt};
constexpr Piece kOutputNamePieces[] = {kBlank, text("Output file name ? "), kPrompt};
constexpr Piece kPeriodPieces[] = {kBlank, text("Magnet period (cm) ? "), kPrompt};
constexpr Piece kPeriodCountPieces[] = {kBlank, text("Number of periods ? "), kPrompt};
constexpr Piece kPointsPerPeriodPieces[] = {kBlank, text("Number of points per period ? "),
                                            kPrompt};
constexpr Piece kWorkingPieces[] = {kLineBreak, kBlank, text("Working...")};

constexpr Piece kWrongFormatPieces[] = {
    kLineBreak,
    kBlank, text("Wrong format.  The ASCII file should contain three columns:"), kLineBreak,
    kBlank, text("z, B(z) [tesla], phi(z) [radians], and "),
    {.kind = PieceKind::kIntegerField, .width = 4}, text(" lines."), kLineBreak,
    kBlank, text("The z-s should be equidistant with step "),
    {.kind = PieceKind::kFixedField, .width = 6, .digits = 3}, text(" cm."), kBellField};

constexpr fieldio::Layout kWrongFormatLines = layout(
    kWrongFormatPieces,
    "(/,1x,'Wrong format.  The ASCII file should contain three columns:',/,"
    "1x,'z, B(z) [tesla], phi(z) [radians], and ',i4,' lines.',/,"
    "1x,'The z-s should be equidistant with step ',f6.3,' cm.',a1)");

}  // namespace

const fieldio::Layout kBannerLines =
    layout(kBannerPieces, "(/,1x,'col2rec - convert text b-field files to ORVU format.')");
const fieldio::Layout kInputNameQuestion =
    layout(kInputNamePieces, "(/,1x,'Input file name ? ',$)");
const fieldio::Layout kOutputNameQuestion =
    layout(kOutputNamePieces, "(1x,'Output file name ? ',$)");
const fieldio::Layout kPeriodQuestion =
    layout(kPeriodPieces, "(1x,'Magnet period (cm) ? ',$)");
const fieldio::Layout kPeriodCountQuestion =
    layout(kPeriodCountPieces, "(1x,'Number of periods ? ',$)");
const fieldio::Layout kPointsPerPeriodQuestion =
    layout(kPointsPerPeriodPieces, "(1x,'Number of points per period ? ',$)");
const fieldio::Layout kWorkingLines = layout(kWorkingPieces, "(/,1x,'Working...')");

void write_console_lines(const fieldio::Layout& layout) {
  fieldio::begin_layout_write(fieldio::kConsoleOutput, layout, fieldio::kUnhandled);
  fieldio::end_layout_write();
}

void write_wrong_format(std::int32_t point_count, double step) {
  fieldio::begin_layout_write(fieldio::kConsoleOutput, kWrongFormatLines, fieldio::kUnhandled);
  fieldio::put_layout_value(point_count);
  fieldio::put_layout_value(step);
  fieldio::put_layout_value("\a", 1);
  fieldio::end_layout_write();
}
