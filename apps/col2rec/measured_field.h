// A measured field B(z) turned into a b-field file's points: ampl and phserr at each point of
// the grid z_i = z_start + (i - 1) * period / npts, i = 1 ... nper * npts + 1, found by a
// weighted least-squares fit over the samples within one period around the point.
#pragma once

#include <cstdint>
#include <vector>

// The samples of a scan, z strictly increasing, in cm and tesla (the reader has turned a
// decreasing scan round and converted the file's units).
struct MeasuredField {
  std::vector<double> z;
  std::vector<double> field;
};

struct FieldGrid {
  double period = 0.0;  // cm
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  bool z_start_given = false;
  double z_start = 0.0;  // cm; when not given, the grid is placed on the field's own phase
};

enum class FitFailure : std::uint8_t {
  kNone,
  kGridOutsideScan,  // the grid [range_from, range_to] does not fit the scan [scan_from, scan_to]
  kTooFewSamples,    // the window [range_from, range_to] holds fewer than 8 samples
  kSingularFit,      // the window [range_from, range_to] does not determine the fit
};

struct FieldFit {
  FitFailure failure = FitFailure::kNone;
  double range_from = 0.0;  // cm: the grid's or the window's z range of a failure
  double range_to = 0.0;
  double scan_from = 0.0;  // cm: the samples' z range
  double scan_to = 0.0;
  double z_start = 0.0;        // cm: the grid's first point, given or found
  std::vector<double> ampl;    // tesla, one per grid point
  std::vector<double> phserr;  // radians, unwrapped along the grid
  double residual_rms = 0.0;   // tesla: the samples' rms difference from the fitted field
  double field_rms = 0.0;      // tesla: the samples' rms field
};

// Fits the field at every grid point; returns fit.failure (kNone when every point was fitted).
FitFailure fit_measured_field(const MeasuredField& field, const FieldGrid& grid, FieldFit& fit);
