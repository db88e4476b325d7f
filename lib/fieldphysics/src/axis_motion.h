// The electron's motion through the field a b-field file holds between its points: ampl and
// phserr change linearly between neighbours (phserr unwrapped), and
// B(z) = ampl(z) sin(k z + phserr(z)) is integrated as it stands. The first integral within an
// interval is a closed form; the second integral at the points too; the slippage integral of
// 1 + u^2 is Gauss-Legendre quadrature of eight nodes on pieces of at most one radian of the
// field's phase, whose error is far below rounding.
//
// The file is walked a block at a time (figures.h), three times: the interior's extremes (the
// scales of its sums), then the integrals and the means (the beam's direction, b0 and K), then the
// optical phase, the poles and the spread of phserr. Every value is worked out by the same
// operations in the same order whatever the blocks, so the blocks change no bit.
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

enum class WalkStatus : std::uint8_t { kDone, kUnequalColumns, kOutOfMemory };

// Walks the file (at least one point): its figures, and its poles in order along z with the line
// over the interior ones.
WalkStatus walk_bfield(const BFieldBlockSource& file, BFieldWalk& walk, FoundPoles& poles);

// The whole arrays of a file as a source of one block (the views must outlive the sources).
BFieldBlockSource whole_array_source(const BFieldColumnsView& file);
TrajectoryBlockSource whole_array_source(const TrajectoryColumnsView& file);

// The least-squares line of the phase against z over the poles within `interior`, about the
// means (centred sums); not fitted with fewer than three such poles.
PoleLine line_through(std::span<const Pole> poles, ZRange interior);

}  // namespace fieldphysics
