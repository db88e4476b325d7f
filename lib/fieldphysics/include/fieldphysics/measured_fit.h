// A measured field B(z) turned into a b-field file's points: ampl and phserr of the field's
// fundamental at each point of the grid z_i = z_start + (i - 1) * period / npts,
// i = 1 ... nper * npts + 1, resolved to single poles, with the odd harmonics and a background
// left out.
//
// The model of the scan: background + Im(A(z) e^{i theta}) + the sum over n = 3, 5, 7 of
// Im(H_n(z) e^{i n theta}), theta = axis_wavenumber(period) * (z - z_start) (grid.h). A is the
// fundamental's complex envelope, held at nodes 1/16 to 1/32 of a period apart (grid points
// among them) and linear between them; ampl = |A| and phserr = arg A at the grid points, phserr
// unwrapped along the grid (each step in (-pi, pi]) and moved by whole turns so that its mean over
// the grid points more than a period from either end (all points when there are none) lies in
// (-pi, pi].
// - The background is a straight line through the constants of least-squares fits over windows
//   of one period (the fundamental with a linear envelope, a constant and a slope, the odd
//   harmonics the sampling resolves): of the field-free windows (fitted amplitude at most 1 % of
//   the largest) when the scan has any, so that a device's own field integral is kept. Without
//   them, the field-free samples at the scan's ends (at least 3 spanning 0.05 period, within 1 %
//   of the largest amplitude of the end sample and of the windows' line) give a line through
//   both ends' levels or a constant from one; without those, a line through all windows (a slope
//   only when they spread over half the scan).
// - Then three passes over the residual (the scan less the model so far). At every node of A the
//   residual within one period (a Hann window times each sample's share of z, moved inward at
//   the scan's ends) is fitted by weighted least squares with Im((c0 + c1 x) e^{i theta}), x the
//   offset from the node, and A moves by c0; then each harmonic the sampling resolves (n below
//   half the samples a period), at nodes a quarter period apart, by a constant envelope over a
//   Hann window of two periods.
// The Hann window of one period passes the envelope's content at 0 whole and at the undulator's
// wavenumber k_u by half, and none at 2 k_u, 4 k_u, 6 k_u: the odd harmonics do not reach A, a
// field integral (the signal at wavenumber 0, the envelope at -k_u from both sides) is kept
// whole, and the passes restore what the window takes of each pole (the envelope's band is then
// about k_u, the poles' own). An envelope that is linear over every window (constant or linear
// amplitude, constant phase), a linear background and gaps are fitted exactly; noise is averaged
// to about 1.3 times the least squares over one period.
//
// A window of fewer than 8 samples, or whose samples (weighted) do not determine the fit (a
// pivot of the normal matrix, scaled to a unit diagonal, below 1 / 6.7e7^2 of the largest),
// fails when its node lies within half a period of the grid. A fit that leaves more than half
// the rms field (samples within half a step of the grid, against the fundamental and the
// harmonics: the background counts as left over, so that a column that is no field is all
// residual) is refused;
// so is one whose values are not finite. The fit works on the field divided by the power of two
// at or below its largest magnitude.
//
// Without z_start the grid is centred on the scan, fitted, then moved (by less than a period,
// and only as far as the scan leaves room) so that that mean phserr is 0, and fitted again. A
// grid end within 1e-6 of a step outside the scan counts as inside.
//
// Each pass's node solves are split over grid.threads in fixed contiguous ranges, joined before
// the next step, so that the result does not depend on the count.
//
// Pure arithmetic: every failure comes back as a FitFailure, none ends the run or throws.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace fieldphysics {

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
  // The threads the fit's node solves are split over (1 or less: the calling thread alone); the
  // result is the same for every count. A thread that cannot be started leaves its share to
  // the others. Threads are started from the calling thread and inherit its signal mask.
  std::int32_t threads = 1;
};

enum class FitFailure : std::uint8_t {
  kNone,
  kGridOutsideScan,   // the grid [range_from, range_to] does not fit the scan [scan_from, scan_to]
  kTooFewSamples,     // the window [range_from, range_to] holds fewer than 8 samples
  kSingularFit,       // the window [range_from, range_to] does not determine the fit
  kFieldTooLarge,     // a fitted value is beyond the largest double (or not finite)
  kUnequalSamples,    // z and the field are not of one size
  kResidualTooLarge,  // the fit leaves residual_rms > field_rms / 2: period or columns wrong
  kOutOfMemory,       // the fit's tables (one per sample and per grid point) could not be allocated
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
  // Over the samples within half a step of the grid (those the file's points stand for), against
  // the fundamental and the harmonics (the background counts as left over):
  double residual_rms = 0.0;  // tesla: the samples' rms difference from the fitted field
  double field_rms = 0.0;     // tesla: the samples' rms field
  // The 3rd, 5th and 7th harmonics' mean amplitude over the interior grid points as a share of
  // the fundamental's; NaN for a harmonic the sampling does not resolve.
  std::array<double, 3> harmonic_share = {0.0, 0.0, 0.0};
};

// Fits the samples of a scan, z in cm strictly increasing and the field in tesla (a caller turns
// a decreasing scan round and converts the file's units first), at every grid point; returns
// fit.failure (kNone when every point was fitted). A grid with period <= 0, npts <= 0 or
// nper < 0 lies outside every scan.
FitFailure fit_measured_field(std::span<const double> z, std::span<const double> field,
                              const FieldGrid& grid, FieldFit& fit);

}  // namespace fieldphysics
