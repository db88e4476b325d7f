// rec2col: turns a b-field or trajectory record file into a text file of
// columns. The routine reads as the steps of the dialogue; fieldio does the I/O.
#include "rec2col.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/text_input.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"

namespace {

using fieldio::kHandled;
using fieldio::kUnhandled;
using fieldio::Layout;
using fieldio::Piece;
using fieldio::PieceKind;

// The constant of the ORVU code, not 2 pi to full precision: the total
// column depends on the difference.
constexpr double kTwoPi = 6.2831853;
static_assert(std::bit_cast<std::uint64_t>(kTwoPi) == 0x401921FB53C8D4F1u);

constexpr int kPointLimit = 5000;
constexpr int kInputUnit = 50;
constexpr int kOutputUnit = 60;
constexpr int kBFieldFile = 1;
constexpr int kTrajectoryFile = 2;
// Room for the longest path of the platform, so that no name is cut.
constexpr int kNameLength = 4096;
constexpr char kBell = 7;

// Pieces of the constant layouts.
constexpr Piece line_break() { return {PieceKind::kLineBreak}; }
constexpr Piece skip(int count) { return {PieceKind::kSkip, count}; }
constexpr Piece text(std::string_view bytes) {
  return {PieceKind::kText, 0, 0, 0, bytes.data(), static_cast<int>(bytes.size())};
}
constexpr Piece scale_factor(int k) { return {PieceKind::kScaleFactor, k}; }
constexpr Piece no_line_end() { return {PieceKind::kNoLineEnd}; }
constexpr Piece integer_field(int width) { return {PieceKind::kIntegerField, 0, width}; }
constexpr Piece exponent_field(int width, int digits) {
  return {PieceKind::kExponentField, 0, width, digits};
}
constexpr Piece char_field(int width) { return {PieceKind::kCharField, 0, width}; }
constexpr Piece group(int repeats, int inner_pieces) {
  return {PieceKind::kGroup, repeats, 0, 0, nullptr, inner_pieces};
}

template <int N>
constexpr Layout layout(const Piece (&pieces)[N], const char* description) {
  return {pieces, N, description};
}

constexpr Piece kBannerPieces[] = {
    line_break(), skip(1), text("rec2col - convert an unformatted ORVU file to text format."),
    line_break()};
constexpr Piece kFileTypePieces[] = {
    skip(1), text("Please choose file type.  Enter :"), line_break(),
    skip(5), text("[1] for b-field file;"), line_break(),
    skip(5), text("[2] for trajectory file;"), line_break(),
    skip(1), text("Then ? "), no_line_end()};
constexpr Piece kInputNamePieces[] = {line_break(), skip(1), text("Input file name ? "),
                                      no_line_end()};
constexpr Piece kOutputNamePieces[] = {skip(1), text("Output filename ? "), no_line_end()};
constexpr Piece kTooManyPointsPieces[] = {
    line_break(), skip(1), text("The input file contains too many data points ("),
    integer_field(5), text(" ).  Only "), integer_field(5),
    text(" points will be transfered."), char_field(1)};
constexpr Piece kWorkingPieces[] = {line_break(), skip(1), text("Working...")};
constexpr Piece kBFieldRowPieces[] = {skip(1), group(4, 2), scale_factor(1),
                                      exponent_field(15, 5)};
constexpr Piece kTrajectoryRowsPieces[] = {group(5, 3), skip(1), scale_factor(1),
                                           exponent_field(15, 5)};

constexpr Layout kBanner = layout(kBannerPieces, "(/1x,'rec2col - ...',/)");
constexpr Layout kFileTypeQuestion = layout(kFileTypePieces, "(1x,'Please choose ...',$)");
constexpr Layout kInputNameQuestion = layout(kInputNamePieces, "(/1x,'Input file name ? ',$)");
constexpr Layout kOutputNameQuestion = layout(kOutputNamePieces, "(1x,'Output filename ? ',$)");
constexpr Layout kTooManyPoints = layout(kTooManyPointsPieces, "(/1x,'The input ...',i5,...,a1)");
constexpr Layout kWorking = layout(kWorkingPieces, "(/1x,'Working...')");
constexpr Layout kBFieldRow = layout(kBFieldRowPieces, "(1x,4(1p,e15.5))");
constexpr Layout kTrajectoryRows = layout(kTrajectoryRowsPieces, "(5(1x,1p,e15.5))");

// The run's values: the header counts and the five point arrays. A b-field
// file keeps its ampl column in betaz; a run never holds both file types.
struct FieldData {
  fieldio::FieldHeaderCounts counts;
  std::int64_t point_count = 0;
  int points_used = 0;
  double step = 0.0;
  double ct[kPointLimit];
  double x[kPointLimit];
  double betax[kPointLimit];
  double betaz[kPointLimit];
  double phaserr[kPointLimit];
};
FieldData field;

char name_field[kNameLength];

void write_lines(const Layout& lines) {
  fieldio::begin_layout_write(fieldio::kConsoleOutput, lines, kUnhandled);
  fieldio::end_layout_write();
}

// An answer that assigns nothing leaves the type as it was; 0 is no type.
int ask_file_type() {
  std::int32_t file_type = 0;
  for (;;) {
    write_lines(kFileTypeQuestion);
    fieldio::begin_list_read(fieldio::kConsoleInput, kUnhandled, kUnhandled);
    fieldio::get_list_item(&file_type);
    fieldio::end_list_read();
    if (file_type == kBFieldFile || file_type == kTrajectoryFile) return file_type;
    fieldio::write_retry_message();
  }
}

// Asks for a file name until the file opens as `unit`.
void ask_and_open(const Layout& question, int unit, const char* status, const char* form) {
  for (;;) {
    write_lines(question);
    fieldio::read_line_field(fieldio::kConsoleInput, name_field, kNameLength, kUnhandled,
                             kUnhandled);
    fieldio::OpenRequest request;
    request.unit = unit;
    request.name_field = name_field;
    request.name_length = kNameLength;
    request.status = status;
    request.form = form;
    request.error_handling = kHandled;
    if (fieldio::open_unit(request) == fieldio::kSuccess) return;
    fieldio::write_retry_message();
  }
}

// First look at the header: the counts decide how many points to read.
void look_at_header() {
  fieldio::read_field_header_counts(kInputUnit, field.counts, kUnhandled, kUnhandled);
  field.point_count = fieldio::field_point_count(field.counts.nper, field.counts.npts);
  field.step = field.counts.period / field.counts.npts;
  fieldio::rewind_unit(kInputUnit, kUnhandled);
}

void cap_points_at_limit() {
  if (field.point_count <= kPointLimit) {
    field.points_used = field.point_count > 0 ? static_cast<int>(field.point_count) : 0;
    return;
  }
  field.points_used = kPointLimit;
  // A count beyond 32 bits is too wide for the field all the same.
  constexpr std::int64_t kWidest = std::numeric_limits<std::int32_t>::max();
  const auto shown = static_cast<std::int32_t>(std::min(field.point_count, kWidest));
  fieldio::begin_layout_write(fieldio::kConsoleOutput, kTooManyPoints, kUnhandled);
  fieldio::put_layout_value(shown);
  fieldio::put_layout_value(std::int32_t{kPointLimit});
  fieldio::put_layout_value(&kBell, 1);
  fieldio::end_layout_write();
}

void read_points(int file_type) {
  if (file_type == kBFieldFile) {
    fieldio::BFieldHeader header;
    fieldio::read_bfield_header(kInputUnit, header, kUnhandled, kUnhandled);
    fieldio::read_bfield_data(kInputUnit, field.points_used, field.betaz, field.phaserr,
                              kUnhandled, kUnhandled);
  } else {
    fieldio::TrajectoryHeader header;
    fieldio::read_trajectory_header(kInputUnit, header, kUnhandled, kUnhandled);
    fieldio::read_trajectory_data(kInputUnit, field.points_used, field.ct, field.x, field.betax,
                                  field.betaz, kUnhandled, kUnhandled);
  }
}

void put_list_text(std::string_view bytes) {
  fieldio::put_list_item(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void write_comment_line(std::string_view comment) {
  fieldio::begin_list_write(kOutputUnit, kUnhandled);
  put_list_text(comment);
  fieldio::end_list_write();
}

// Always the counts of the file, also when fewer points are written.
void write_header_line() {
  fieldio::begin_list_write(kOutputUnit, kUnhandled);
  put_list_text("# period=");
  fieldio::put_list_item(static_cast<float>(field.counts.period));
  put_list_text("  nper=");
  fieldio::put_list_item(field.counts.nper);
  put_list_text("  npts=");
  fieldio::put_list_item(field.counts.npts);
  fieldio::end_list_write();
}

// z is computed afresh for each point, never summed up.
double z_of_point(int index) { return static_cast<double>(index) * field.step; }

void write_bfield_text() {
  write_comment_line("# Columns: z(cm), ampl(tesla), phserr, total(tesla)");
  write_comment_line("# total = ampl * sin ( twopi/period*z + phserr )");
  write_header_line();
  const double factor = kTwoPi / field.counts.period;
  for (int i = 0; i < field.points_used; ++i) {
    const double z = z_of_point(i);
    const double total = std::sin(factor * z + field.phaserr[i]) * field.betaz[i];
    fieldio::begin_layout_write(kOutputUnit, kBFieldRow, kUnhandled);
    fieldio::put_layout_value(z);
    fieldio::put_layout_value(field.betaz[i]);
    fieldio::put_layout_value(field.phaserr[i]);
    fieldio::put_layout_value(total);
    fieldio::end_layout_write();
  }
}

// One layout write for all rows: its group restarts a line every five values.
void write_trajectory_text() {
  write_comment_line("# Columns: z(cm), ct(cm), x(cm), betax(cm), betaz(cm)");
  write_header_line();
  fieldio::begin_layout_write(kOutputUnit, kTrajectoryRows, kUnhandled);
  for (int i = 0; i < field.points_used; ++i) {
    fieldio::put_layout_value(z_of_point(i));
    fieldio::put_layout_value(field.ct[i]);
    fieldio::put_layout_value(field.x[i]);
    fieldio::put_layout_value(field.betax[i]);
    fieldio::put_layout_value(field.betaz[i]);
  }
  fieldio::end_layout_write();
}

}  // namespace

void run_rec2col() {
  write_lines(kBanner);
  const int file_type = ask_file_type();
  ask_and_open(kInputNameQuestion, kInputUnit, "old", "unformatted");
  look_at_header();
  cap_points_at_limit();
  read_points(file_type);
  fieldio::close_unit(kInputUnit, kUnhandled);

  ask_and_open(kOutputNameQuestion, kOutputUnit, "unknown", nullptr);
  write_lines(kWorking);
  if (file_type == kBFieldFile) {
    write_bfield_text();
  } else {
    write_trajectory_text();
  }
  fieldio::close_unit(kOutputUnit, kUnhandled);
  fieldio::write_done_line();
  fieldio::stop_run();
}
