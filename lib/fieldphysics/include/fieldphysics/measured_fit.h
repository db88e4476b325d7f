// A measured field B(z) turned into a b-field file's points: ampl and phserr at each point of
// the grid z_i = z_start + (i - 1) * period / npts, i = 1 ... nper * npts + 1, found by a
// weighted least-squares fit over the samples within one period around the point.
//
// The fit at z_i: B ~ (a0 + a1 s) sin(theta) + (b0 + b1 s) cos(theta) + c0 + c1 s, with
// s = z - z_i and theta = axis_wavenumber(period) * (z - z_start) (grid.h), over the samples in
// [z_i - period / 2, z_i + period / 2] (moved inward to start or end at the scan's end when it
// would leave the scan; the whole scan when that is a period or shorter). Each sample weighs its
// share of z: half the distance to each neighbour, the window's first and last samples half the
// distance to their one neighbour within it. Solved by Householder QR; a window of fewer than 8
// samples, or whose design matrix (columns scaled to unit length) has a condition number above
// 6.7e7 (half the digits of a double lost), fails. ampl = hypot(a0, b0), phserr =
// atan2(b0, a0), unwrapped along the grid (each step in (-pi, pi]) and then moved by whole turns
// so that its mean over the grid points more than a period from either end (all points when
// there are none) lies in (-pi, pi].
//
// Without z_start the grid is centred on the scan, then moved (by less than a period, and only
// as far as the scan leaves room) so that that mean phserr is 0: a fit of one point a period
// gives the first shift, and the whole grid is fitted again while it is off by more than
// 1e-4 rad (three full fits at most). A grid end within 1e-6 of a step outside the scan counts as
// inside.
//
// Pure arithmetic: every failure comes back as a FitFailure, none ends the run or throws.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fieldphysics {

// Windows of up to this many samples are solved in blocks whose sizes are known when compiling;
// larger ones in a matrix on the heap, alike.
inline constexpr int kMostBlockWindowSamples = 24;

// The samples of a scan as a reader gathers them, z in cm and the field in tesla; the fit
// takes them as spans, from here or from anywhere else.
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
  kFieldTooLarge,    // a fitted ampl is beyond the largest double
  kUnequalSamples,   // z and the field are not of one size
  kOutOfMemory,      // the fit's tables (one per sample and per grid point) could not be allocated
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
  // Over the samples within half a step of the grid (those the file's points stand for), each
  // against the fit of its nearest grid point:
  double residual_rms = 0.0;  // tesla: the samples' rms difference from the fitted field
  double field_rms = 0.0;     // tesla: the samples' rms field
};

// Fits the samples of a scan, z in cm strictly increasing and the field in tesla (a caller turns
// a decreasing scan round and converts the file's units first), at every grid point; returns
// fit.failure (kNone when every point was fitted). A grid with period <= 0, npts <= 0 or
// nper < 0 lies outside every scan.
FitFailure fit_measured_field(std::span<const double> z, std::span<const double> field,
                              const FieldGrid& grid, FieldFit& fit);

}  // namespace fieldphysics
