// Whole b-field and trajectory files by name, for programs other than the
// two converters: a file read into its header values and its points, or a
// b-field file written from them, each in one call. Every failure comes back
// as a status; none ends the run or prints a report.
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

// The statuses of a file that the record layer reads without complaint but
// that is not a whole file of the kind asked for; beyond errors.h's numbers.
enum WholeFileError : IoStatus {
  // The header record's length is not the kind's: 24 bytes b-field, 32 trajectory.
  kNotThatKindOfFile = 200,
  // The file ends before its two records do (an empty file among them).
  kFileCutShort = 201,
  // A record's two length markers differ, or its length is negative.
  kBadRecordMarkers = 202,
  // Bytes after the data record that belong to no record.
  kBytesAfterDataRecord = 203,
  // nper * npts + 1 is below 1; or, written, the points are not that many,
  // their columns differ in length or they are more than one record holds.
  kBadPointCount = 204,
  // The data record holds fewer points than the header promises.
  kTooFewPoints = 205,
  // Every unit is connected: none is left for the file.
  kNoFreeUnit = 206,
};
inline constexpr IoStatus kFirstWholeFileError = kNotThatKindOfFile;
inline constexpr IoStatus kLastWholeFileError = kNoFreeUnit;

// Read: 0 and the whole file in `file`, the points nper * npts + 1 (a
// longer data record's rest passed over); or the status of the failure, with
// `file` emptied. A missing file is the system's "no such file" status.
IoStatus read_bfield_file(const char* name, BFieldFile& file);
IoStatus read_trajectory_file(const char* name, TrajectoryFile& file);

// Writes the header as given (bmin too) and the points, into a new file or
// over an existing one, which then holds exactly these two records. A failed
// write can leave the file part written.
IoStatus write_bfield_file(const char* name, const BFieldFile& file);

// The text of any status of these calls, as format_status_text (run_frame.h)
// gives it, the whole-file statuses' own texts included. Returns its length.
int whole_file_status_text(IoStatus status, char* text, int capacity);

}  // namespace fieldio
