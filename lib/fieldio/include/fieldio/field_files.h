// The two field files, b-field and trajectory: a header record, then a data
// record of nper * npts + 1 points.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/errors.h"
#include "fieldio/records.h"

namespace fieldio {

// The records' items, and the bytes each kind of record holds.
inline constexpr std::int32_t kRealBytes = 8;
inline constexpr std::int32_t kIntegerBytes = 4;
inline constexpr std::int32_t kHeaderCountsBytes =
    kRealBytes + 2 * kIntegerBytes;  // period, nper, npts
inline constexpr std::int32_t kBFieldHeaderBytes = kHeaderCountsBytes + kRealBytes;  // and bmin
inline constexpr std::int32_t kTrajectoryHeaderBytes = kHeaderCountsBytes + 2 * kRealBytes;
inline constexpr std::int32_t kBFieldPointBytes = 2 * kRealBytes;      // ampl, phserr
inline constexpr std::int32_t kTrajectoryPointBytes = 4 * kRealBytes;  // ct, x, betax, betaz

// The field these files stand for, ampl * sin(k z + phserr) with the format's own phase
// constant, is fieldphysics's (fieldphysics/grid.h).

struct FieldHeaderCounts {  // the first three items of either header record
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
};

struct BFieldHeader {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  double bmin = 0.0;  // the smallest ampl (smallest_ampl)
};

// A b-field header's bmin: the smallest ampl by strict less-than from kNoSmallestAmpl, so that
// an equal value or a NaN never replaces it and a file without a smaller one holds 1.0e30.
// A program that changes the ampl of a file sets bmin again with smallest_ampl.
inline constexpr double kNoSmallestAmpl = 1.0e30;
// The smallest so far, `bmin`, with one more ampl.
inline double smaller_ampl(double bmin, double ampl) { return ampl < bmin ? ampl : bmin; }
double smallest_ampl(std::span<const double> ampl);

struct TrajectoryHeader {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  // Kept by the simulation with its trajectory; read, not used.
  double lorentz_factor = 0.0;
  double undulator_k = 0.0;
};

// nper * npts + 1, without overflow.
std::int64_t field_point_count(std::int32_t nper, std::int32_t npts);
// Whether a header's counts describe a field: a period or more, a point or more per period
// (nper = npts = -1 would make 2 points of nothing). Every reader and writer of the files
// asks this one check.
bool field_counts_usable(std::int32_t nper, std::int32_t npts);
// The most points a b-field or trajectory data record can hold: its length is a 32-bit integer.
std::int64_t max_bfield_points();
std::int64_t max_trajectory_points();

// Each reads or writes one whole record statement; the writes give each
// record's length first (records.h), so that they stream to any unit. Reads take items from the
// front of the record and pass over the rest; `count` points are transferred
// (none when count <= 0).
[[nodiscard]] IoStatus read_field_header_counts(int unit, FieldHeaderCounts& counts,
                                                ErrorHandling error_handling,
                                                EndHandling end_handling);
[[nodiscard]] IoStatus read_bfield_header(int unit, BFieldHeader& header,
                                          ErrorHandling error_handling, EndHandling end_handling);
[[nodiscard]] IoStatus read_bfield_data(int unit, std::int64_t count, double* ampl, double* phserr,
                                        ErrorHandling error_handling, EndHandling end_handling);
[[nodiscard]] IoStatus read_trajectory_header(int unit, TrajectoryHeader& header,
                                              ErrorHandling error_handling,
                                              EndHandling end_handling);
[[nodiscard]] IoStatus read_trajectory_data(int unit, std::int64_t count, double* ct, double* x,
                                            double* betax, double* betaz,
                                            ErrorHandling error_handling, EndHandling end_handling);
// Points [first, first + count) of the data record at the unit's position,
// the block's first point at index 0: a record statement of its own, with
// the bytes, statuses and failures of reading the record's first
// first + count points (a block beyond the record is refused as a short
// record is). The unit, a file, stays at the record's start for the next block.
[[nodiscard]] IoStatus read_bfield_data_block(int unit, std::int64_t first, std::int64_t count,
                                              double* ampl, double* phserr,
                                              ErrorHandling error_handling,
                                              EndHandling end_handling);
[[nodiscard]] IoStatus read_trajectory_data_block(int unit, std::int64_t first, std::int64_t count,
                                                  double* ct, double* x, double* betax,
                                                  double* betaz, ErrorHandling error_handling,
                                                  EndHandling end_handling);
[[nodiscard]] IoStatus write_bfield_header(int unit, const BFieldHeader& header,
                                           ErrorHandling error_handling);
[[nodiscard]] IoStatus write_bfield_data(int unit, std::int64_t count, const double* ampl,
                                         const double* phserr, ErrorHandling error_handling);
[[nodiscard]] IoStatus write_trajectory_header(int unit, const TrajectoryHeader& header,
                                               ErrorHandling error_handling);
[[nodiscard]] IoStatus write_trajectory_data(int unit, std::int64_t count, const double* ct,
                                             const double* x, const double* betax,
                                             const double* betaz, ErrorHandling error_handling);

// A b-field file written as its points come, on a unit that can move back:
// the header record first with the smallest field still to come, the data
// record in pieces (records.h), then that field put in place. Each call is
// a statement of its own; other units' statements may run between them.
struct BFieldPieces {
  RecordPlace header;
  RecordPlace data;
};
[[nodiscard]] IoStatus begin_bfield_pieces(int unit, const FieldHeaderCounts& counts,
                                           BFieldPieces& file, ErrorHandling error_handling);
// The same with bmin known before the points (a first pass over them found
// it): both records give their lengths first, so that the file streams to a
// unit that cannot move back (records.h). `count` points follow;
// end_bfield_pieces then puts nothing in place (its bmin is not used).
[[nodiscard]] IoStatus begin_bfield_stream(int unit, const BFieldHeader& header, std::int64_t count,
                                           BFieldPieces& file, ErrorHandling error_handling);
[[nodiscard]] IoStatus put_bfield_points(BFieldPieces& file, std::int64_t count, const double* ampl,
                                         const double* phserr, ErrorHandling error_handling);
[[nodiscard]] IoStatus end_bfield_pieces(BFieldPieces& file, double bmin,
                                         ErrorHandling error_handling);

}  // namespace fieldio
