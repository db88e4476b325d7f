// The poles of a b-field or trajectory file, the iconic plot of a field measurement: the points
// along z where the electron's angle changes sign, each with the field there (a trajectory: x)
// and its optical phase error, the optical phase less the least-squares line over the interior
// poles; and the rms phase error they give.
//
// A b-field file's poles are the zeros of u = 586.679 (I1(z) - the mean of I1 over the interior)
// on the field between its points, integrated as it stands (ampl and phserr linear between
// neighbours): bracketed on pieces of at most a radian of the field's phase, then refined by
// Newton's steps within the bracket on the continuous u (whose slope is the field) until z is
// known to its last bit, and the optical phase taken there. A
// trajectory's are the zeros of betax, linear between points (so found in closed form), with the
// phase 2 pi (ct - z) / lambda_1 linear between points too, and x at a pole on the parabola
// through its two points whose slope changes as betax does.
//
// Pure arithmetic: every failure comes back as a status, none ends the run or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fieldphysics/figures.h"

namespace fieldphysics {

// A z range in cm, both ends inside; the whole line by default.
struct ZRange {
  double from = -std::numeric_limits<double>::infinity();
  double to = std::numeric_limits<double>::infinity();
};

// The interior of the poles: period <= z <= nper * period - period, the whole line when
// nper < 3.
ZRange interior_poles(std::int32_t nper, double period);

// A file's poles in order along z, one entry of each column per pole.
struct PoleColumns {
  std::vector<std::int64_t> number;    // 1, 2, ...
  std::vector<double> z_cm;            // where the angle is 0
  std::vector<double> field;           // b-field: B there (T); trajectory: x there (cm)
  std::vector<double> phase_deg;       // the optical phase less the line, degrees; NaN at every
                                       // pole when fewer than three are interior
  std::vector<std::uint8_t> interior;  // 1 within interior_poles, else 0
};

enum class PolesStatus : std::uint8_t {
  kDone,
  kUnequalColumns,  // the columns are not of one size
  kOutOfMemory,     // the tables could not be allocated
};

// Replaces `poles` by the file's poles; on a failure `poles` is empty.
PolesStatus bfield_poles(const BFieldColumnsView& file, PoleColumns& poles);
PolesStatus trajectory_poles(const TrajectoryColumnsView& file, PoleColumns& poles);

// The rms, in degrees, of phase_deg over the interior poles; NaN with fewer than three.
double rms_phase_error_deg(const PoleColumns& poles);

// The general steps, on any sampled angle and phase:
struct Pole {
  double z;      // cm
  double phase;  // radians
};

// The zero crossings of the angle: a point where it is 0, or between two neighbours of opposite
// sign (a test of signs rather than of their product, which tiny values would make 0), with z
// and the phase interpolated linearly. Replaces `poles`; false when z, angle and phase are not
// of one size or the memory is not there (then `poles` is empty).
bool find_poles(std::span<const double> z, std::span<const double> angle,
                std::span<const double> phase, std::vector<Pole>& poles);

// The rms, in degrees, of the phase at the poles within `interior` about its least-squares line
// against z (centred sums); NaN with fewer than three such poles.
double rms_phase_error_deg(std::span<const Pole> poles, ZRange interior);

// The poles of a file read a block at a time (figures.h), a row each, given to `row` in order
// along z once the walk of the figures has found them all (each pole's phase error needs the
// line over all the interior ones): held from that walk while there are at most 2^17 of them
// (3 MiB), else found by a walk more; holding a block and a few sums beside, whatever the
// file's size. On a failure the rows given before it stand as given.
struct PoleRow {
  std::int64_t number;
  double z_cm, field, phase_deg;
  std::uint8_t interior;
};
struct PoleRowSink {
  void* context = nullptr;
  void (*row)(void* context, const PoleRow& row) = nullptr;
};
PolesStatus bfield_pole_rows(const BFieldBlockSource& file, const PoleRowSink& sink);
PolesStatus trajectory_pole_rows(const TrajectoryBlockSource& file, const PoleRowSink& sink);

}  // namespace fieldphysics
