// The files col2rec opens, the comment lines of its text file, the points
// it gathers from the rows and the b-field file it writes of them; both of
// its modes use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "fieldio/field_files.h"

namespace col2rec {

// The program's two files: the columns it reads, the record file it writes.
inline constexpr converter::FileRole kColumnsInput{converter::kInputUnit, "old", nullptr};
inline constexpr converter::FileRole kRecordOutput{converter::kOutputUnit, "unknown",
                                                   "unformatted"};

// A line with a # in its first five characters is a comment line.
inline constexpr std::size_t kCommentMarkColumns = 5;
inline bool is_comment_line(std::string_view line) {
  return line.substr(0, kCommentMarkColumns).find('#') != std::string_view::npos;
}

struct BFieldPoints {
  std::vector<double> ampl;    // B(z), tesla
  std::vector<double> phserr;  // phi(z), radians
};

// nper * npts + 1 must fit a 32-bit integer and a b-field data record.
bool usable_point_count(std::int32_t nper, std::int32_t npts);

// The header record, its bmin fieldio::smallest_ampl of the points, and the
// data record of the points.
void write_bfield_file(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldPoints& points);

// The same file written as the points come, on a unit that can move back:
// they go out in runs, so that the memory a run takes does not grow with
// them, and the smallest field is put in place at the end.
inline constexpr int kPointRun = 2048;
struct BFieldWriter {
  fieldio::BFieldPieces file;
  double bmin = 0.0;
  int held = 0;  // points in the run, not yet written
  double ampl[kPointRun];
  double phserr[kPointRun];
};
void begin_bfield_writer(BFieldWriter& writer, int unit, const fieldio::FieldHeaderCounts& counts);
// The same when the smallest field is known before the points (a first pass
// over the rows found it): the file streams, on a unit that need not move
// back. The writer's bmin is then the smallest of the points that came, for
// the caller to compare with the one given.
void begin_bfield_stream_writer(BFieldWriter& writer, int unit,
                                const fieldio::FieldHeaderCounts& counts, double bmin);
void add_bfield_point(BFieldWriter& writer, double ampl, double phserr);
void end_bfield_writer(BFieldWriter& writer);

}  // namespace col2rec
