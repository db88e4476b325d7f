// The poles of a b-field or trajectory file: the points along z where the electron's angle
// changes sign, each with the optical phase there, and the rms phase error they give.
//
// Pure arithmetic: every failure comes back as a status, none ends the run or throws.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace fieldphysics {

struct Pole {
  double z;      // cm
  double phase;  // radians
};

// A z range in cm, both ends inside; the whole line by default.
struct ZRange {
  double from = -std::numeric_limits<double>::infinity();
  double to = std::numeric_limits<double>::infinity();
};

// The interior of the poles: period <= z <= nper * period - period, the whole line when
// nper < 3.
ZRange interior_poles(std::int32_t nper, double period);

// The zero crossings of the angle: a point where it is 0, or between two neighbours of opposite
// sign (a test of signs rather than of their product, which tiny values would make 0), with z
// and the phase interpolated linearly. Replaces `poles`; false when z, angle and phase are not
// of one size or the memory is not there (then `poles` is empty).
bool find_poles(std::span<const double> z, std::span<const double> angle,
                std::span<const double> phase, std::vector<Pole>& poles);

// The rms, in degrees, of the phase at the poles within `interior` about its least-squares line
// against z (centred sums); NaN with fewer than three such poles.
double rms_phase_error_deg(std::span<const Pole> poles, ZRange interior);

}  // namespace fieldphysics
