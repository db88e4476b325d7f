// Whole b-field and trajectory files by name, for programs other than the
// two converters: a file read into its header values and its points, or
// written from them, each in one call. Every failure comes back
// as a status; none ends the run or prints a report. format_status_text
// (run_frame.h) words every status, these calls' own among them.
#pragma once

#include <vector>

#include "fieldio/errors.h"
#include "fieldio/field_files.h"

namespace fieldio {

struct BFieldFile {
  BFieldHeader header;
  std::vector<double> ampl;    // B(z), tesla, one per point
  std::vector<double> phserr;  // phi(z), radians
};

struct TrajectoryFile {
  TrajectoryHeader header;
  std::vector<double> ct, x, betax, betaz;  // one each per point
};

// The statuses of these calls beyond the record layer's, 200..206: their
// names, numbers and texts are rows of the message table (errors.h).
inline constexpr IoStatus kFirstWholeFileError = kNotThatKindOfFile;
inline constexpr IoStatus kLastWholeFileError = kNoFreeUnit;

// Read: 0 and the whole file in `file`, the points nper * npts + 1 (a
// longer data record's rest passed over); or the status of the failure, with
// `file` emptied. A missing file is the system's "no such file" status.
IoStatus read_bfield_file(const char* name, BFieldFile& file);
IoStatus read_trajectory_file(const char* name, TrajectoryFile& file);

// Writes the header as given (bmin too: a program that changed the ampl sets
// it with smallest_ampl, field_files.h) and the points, into a new file or
// over an existing one, which then holds exactly these two records; every
// column must hold nper * npts + 1 points (else kBadPointCount). A failed
// write can leave the file part written.
IoStatus write_bfield_file(const char* name, const BFieldFile& file);
IoStatus write_trajectory_file(const char* name, const TrajectoryFile& file);

}  // namespace fieldio
