// The grid of a b-field or trajectory file's points and the field on the axis they stand for.
// The points lie at z = index * period / npts (index from 0), each z computed afresh, never
// summed up; the b-field files' field on the axis is ampl * sin(k z + phserr), k the field's
// wavenumber kFieldPhaseConstant / period.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fieldphysics {

// The field's phase constant of the record format: the simulation code that writes and reads
// these files takes 2 pi as 6.2831853, and a file's phserr is a phase against that wavenumber,
// so the field on the axis depends on the difference. Only the field's phase uses it; every true
// angle (a phase wrapped by whole turns, an optical phase, degrees) uses std::numbers::pi.
inline constexpr double kFieldPhaseConstant = 6.2831853;

// nper * npts + 1 points, without overflow (none when that is not positive).
inline std::int64_t grid_point_count(std::int32_t nper, std::int32_t npts) {
  return static_cast<std::int64_t>(nper) * npts + 1;
}

// The distance between neighbouring points, in the period's unit.
inline double point_step(double period, std::int32_t npts) { return period / npts; }

// The z of a point of the grid from z = 0.
inline double point_z(std::size_t index, double step) { return static_cast<double>(index) * step; }

// The wavenumber of the field on the axis, worked out once for many points.
inline double axis_wavenumber(double period) { return kFieldPhaseConstant / period; }

// The field on the axis at z, the b-field text's total column.
inline double axis_field(double wavenumber, double z, double ampl, double phserr) {
  return std::sin(wavenumber * z + phserr) * ampl;
}

}  // namespace fieldphysics
