// The electron's motion through the field a b-field file holds between its points: ampl and
// phserr change linearly between neighbours (phserr unwrapped), and
// B(z) = ampl(z) sin(k z + phserr(z)) is integrated as it stands. Each interval is taken in pieces
// of at most a radian of the field's phase, on each of which the field, its integral and the
// square of the electron's angle are power series summed until their terms fall below 1e-18 of
// the leading one: the integrals, the slippage integral of 1 + u^2 and the search for poles are
// those series' own sums, exact to rounding.
//
// The file is walked a block at a time (figures.h): the integrals, the means (the beam's
// direction, b0 and K) and phserr's extremes, then the optical phase, the poles and the spread of
// phserr, as often as the poles are wanted. Every value is
// worked out by the same operations in the same order whatever the blocks, so the blocks change
// no bit, and each walk of the poles finds the same ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "fieldphysics/figures.h"
#include "fieldphysics/poles.h"

namespace fieldphysics {

// The optical phase is a true angle: a full turn of std::numbers::pi, not the field's phase
// constant (grid.h); and so are its degrees.
inline constexpr double kFullTurn = 2.0 * std::numbers::pi;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The power of two at or below the largest magnitude (1 when there is none, or it is 0, inf or
// NaN): sums of values divided by it, exactly, cannot overflow while the values are finite.
double sum_scale(std::span<const double> values);

// The mean of the values, NaN when there are none; finite for finite values, however large
// (the sum of the values divided by their sum_scale).
double mean_of(std::span<const double> values);

// The figures of a b-field file's walks.
struct BFieldWalk {
  double peak_field = 0.0;       // the largest |B| at the points; NaN when one is NaN or none
  double b0 = 0.0;               // the mean of ampl over the interior points
  double undulator_k = 0.0;      // 0.93372904 * b0 (T) * period (cm)
  double first_integral = 0.0;   // I1 at the last point, T m
  double second_integral = 0.0;  // I2 at the last point, T m^2
  double phserr_rms = 0.0;       // the standard deviation of phserr over the interior points
};

// What the first walk gives the walks of the poles.
struct BFieldMotion {
  double mean_first = 0.0;            // the mean of I1 over the interior, T m
  double phase_per_metre = 0.0;       // 2 pi / (period_m (1 + k^2 / 2))
  double phserr_centre = 0.0;         // the mean of phserr over the interior points
  double deviation_scale = 1.0;       // the scale of the sum of phserr's squared deviations
  std::vector<double> segment_first;  // I1 at the start of each segment of the walks, T m
};

enum class WalkStatus : std::uint8_t { kDone, kUnequalColumns, kOutOfMemory };

// The first walk of the file (at least one point): its figures but phserr_rms (NaN), and
// the motion's constants.
WalkStatus walk_bfield(const BFieldBlockSource& file, BFieldWalk& walk, BFieldMotion& motion);

// Where the poles go as they are found, in order along z: z (cm), the field there (a trajectory:
// x, cm) and the optical phase (radians).
struct PoleVisitor {
  void* context = nullptr;
  void (*visit)(void* context, double z, double field, double phase) = nullptr;
};

// A walk of the poles: each given to the visitor; and phserr's standard deviation over the
// interior points.
WalkStatus walk_bfield_poles(const BFieldBlockSource& file, const BFieldMotion& motion,
                             const PoleVisitor& visitor, double& phserr_rms);
// A trajectory's: the zeros of betax (poles.h).
WalkStatus walk_trajectory_poles(const TrajectoryBlockSource& file, const PoleVisitor& visitor);

// The whole arrays of a file as a source of one block (the views must outlive the sources).
BFieldBlockSource whole_array_source(const BFieldColumnsView& file);
TrajectoryBlockSource whole_array_source(const TrajectoryColumnsView& file);

// The least-squares line of the phase against z over interior poles, about the means (centred
// sums); not fitted with fewer than three.
struct PoleLine {
  bool fitted = false;
  double z_mean = 0.0, phase_mean = 0.0, slope = 0.0;
};
// The rms in degrees off that line of the poles within `interior`, summed as one chunk of the
// sums below; NaN with fewer than three such poles.
double rms_off_line_deg(std::span<const Pole> poles, ZRange interior);

// The same line, and the interior poles' rms off it, gathered as the poles come without holding
// them: the poles of each chunk are summed about their own means and line, and the chunks'
// statistics merged, each one's offset from the joint means and line added as squares, so that
// no difference of large sums is taken.
struct LineMoments {
  double count = 0.0;
  double z_mean = 0.0, phase_mean = 0.0;
  double zz = 0.0, zphase = 0.0;  // centred sums of z^2 and z phase
  double off_squares = 0.0;       // the sum of squares off these poles' own line
};
inline constexpr std::size_t kPolesInChunk = 4096;
struct PoleLineSums {
  ZRange interior;
  std::vector<Pole> chunk;  // the interior poles since the last merge
  LineMoments total;
};
// Reserves the chunk (std::bad_alloc when the memory is not there).
void start_pole_line(PoleLineSums& sums, ZRange interior);
void add_to_pole_line(PoleLineSums& sums, const Pole& pole);
// A walk's visitor that adds its poles to the sums.
PoleVisitor line_visitor(PoleLineSums& sums);
// The line, and the rms off it in degrees (NaN with fewer than three interior poles).
PoleLine finish_pole_line(PoleLineSums& sums, double& rms_deg);

}  // namespace fieldphysics
