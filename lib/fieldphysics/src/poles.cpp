// The poles of a field file, their phase errors about the line over the interior ones, and the
// rms phase error.
#include "fieldphysics/poles.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

#include "axis_motion.h"
#include "fieldphysics/grid.h"

namespace fieldphysics {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

bool inside(double z, ZRange range) { return range.from <= z && z <= range.to; }

// Calls visit(i, share) for each zero of the sampled angle: share 0 at a point where it is 0,
// else the share of the way from point i to i + 1 where the line between them crosses 0.
template <typename Visit>
void each_crossing(std::span<const double> angle, Visit visit) {
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (angle[i] == 0.0) visit(i, 0.0);
    if (i + 1 < angle.size() && opposite_signs(angle[i], angle[i + 1]))
      visit(i, angle[i] / (angle[i] - angle[i + 1]));
  }
}

// The least-squares line of the phase against z over the poles within `interior`, about the
// means (centred sums); not fitted with fewer than three such poles.
struct Line {
  bool fitted = false;
  double z_mean = 0.0, phase_mean = 0.0, slope = 0.0;
  double off(const Pole& pole) const {
    return (pole.phase - phase_mean) - slope * (pole.z - z_mean);
  }
};

Line line_through(std::span<const Pole> poles, ZRange interior) {
  Line line;
  std::size_t inner = 0;
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole.z, interior)) continue;
    ++inner;
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  if (inner < 3) return line;
  const auto count = static_cast<double>(inner);
  line.z_mean = z_sum / count;
  line.phase_mean = phase_sum / count;
  double zz = 0.0, zphase = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole.z, interior)) continue;
    zz += (pole.z - line.z_mean) * (pole.z - line.z_mean);
    zphase += (pole.z - line.z_mean) * (pole.phase - line.phase_mean);
  }
  line.slope = zphase / zz;
  line.fitted = true;
  return line;
}

// The found poles: z and the phase, and beside them the field (or x) there.
struct FoundPoles {
  std::vector<Pole> poles;
  std::vector<double> field;
  void add(double z, double field_there, double phase) {
    poles.push_back({z, phase});
    field.push_back(field_there);
  }
};

// u at a point, one value for the intervals on either side of it.
double point_gamma_angle(const AxisMotion& motion, std::size_t point) {
  if (point < motion.intervals.size()) return gamma_angle_at(motion, point, 0.0);
  return gamma_angle_at(motion, point - 1, motion.intervals[point - 1].length_m);
}

// The zero of u between s = low and s = high of interval i, where u has opposite signs at the
// two: bisection until the two ends are neighbouring doubles.
double refined_zero(const AxisMotion& motion, std::size_t i, double low, double high,
                    bool low_negative) {
  for (;;) {
    const double middle = 0.5 * (low + high);
    if (middle <= low || middle >= high) return middle;
    const double u = gamma_angle_at(motion, i, middle);
    if (u == 0.0) return middle;
    if ((u < 0.0) == low_negative)
      low = middle;
    else
      high = middle;
  }
}

void add_bfield_pole(const AxisMotion& motion, std::size_t i, double s, FoundPoles& found) {
  found.add(point_z(i, motion.step_cm) + 100.0 * s, field_at(motion.intervals[i], s),
            optical_phase_at(motion, i, s));
}

// The zeros of u on the field between the points, each interval searched in its pieces; a zero
// on a point or a piece's end is counted once, as the start of what follows it.
void find_bfield_poles(const AxisMotion& motion, FoundPoles& found) {
  const std::size_t intervals = motion.intervals.size();
  for (std::size_t i = 0; i < intervals; ++i) {
    const double length = motion.intervals[i].length_m;
    const int pieces = pieces_for(motion.intervals[i], length);
    double start = 0.0, start_u = point_gamma_angle(motion, i);
    for (int piece = 1; piece <= pieces; ++piece) {
      const double end = piece == pieces ? length : length * piece / pieces;
      const double end_u =
          piece == pieces ? point_gamma_angle(motion, i + 1) : gamma_angle_at(motion, i, end);
      if (start_u == 0.0) add_bfield_pole(motion, i, start, found);
      if (opposite_signs(start_u, end_u))
        add_bfield_pole(motion, i, refined_zero(motion, i, start, end, start_u < 0.0), found);
      start = end;
      start_u = end_u;
    }
  }
  if (intervals > 0 && point_gamma_angle(motion, intervals) == 0.0) {
    const FieldInterval& last = motion.intervals[intervals - 1];
    found.add(point_z(intervals, motion.step_cm), field_at(last, last.length_m),
              motion.phase[intervals]);
  }
}

// The zeros of betax, linear between points; x on the parabola through the two points whose
// slope changes as betax does (dx/dz is betax / betaz, betaz close to 1 for an
// ultra-relativistic beam: 1 - 2.3e-4 for the shipped trajectory), the phase linear.
void find_trajectory_poles(const TrajectoryColumnsView& file, FoundPoles& found) {
  const GridCounts& counts = file.counts;
  const double k = file.undulator_k, gamma = file.lorentz_factor;
  const double wavelength_cm = counts.period * (1.0 + k * k / 2.0) / (2.0 * gamma * gamma);
  const double step = point_step(counts.period, counts.npts);
  auto phase_at = [&](std::size_t i) {
    return kFullTurn * (file.ct[i] - point_z(i, step)) / wavelength_cm;
  };
  each_crossing(file.betax, [&](std::size_t i, double share) {
    if (share == 0.0) {
      found.add(point_z(i, step), file.x[i], phase_at(i));
      return;
    }
    const double z = point_z(i, step), h = point_z(i + 1, step) - z, s = share * h;
    const double x = file.x[i] + share * (file.x[i + 1] - file.x[i]) +
                     s * (s - h) * (file.betax[i + 1] - file.betax[i]) / (2.0 * h);
    found.add(z + s, x, phase_at(i) + share * (phase_at(i + 1) - phase_at(i)));
  });
}

// The columns of the found poles: each phase less the line over the interior ones, in degrees.
void fill_columns(const FoundPoles& found, ZRange interior, PoleColumns& poles) {
  const std::size_t count = found.poles.size();
  poles.number.resize(count);
  poles.z_cm.resize(count);
  poles.field.resize(count);
  poles.phase_deg.resize(count);
  poles.interior.resize(count);
  const Line line = line_through(found.poles, interior);
  for (std::size_t j = 0; j < count; ++j) {
    const Pole& pole = found.poles[j];
    poles.number[j] = static_cast<std::int64_t>(j) + 1;
    poles.z_cm[j] = pole.z;
    poles.field[j] = found.field[j];
    poles.phase_deg[j] = line.fitted ? line.off(pole) * kDegreesPerRadian : kNotComputed;
    poles.interior[j] = inside(pole.z, interior) ? 1 : 0;
  }
}

}  // namespace

bool poles_of_motion(const AxisMotion& motion, ZRange interior, PoleColumns& poles) {
  try {
    FoundPoles found;
    find_bfield_poles(motion, found);
    fill_columns(found, interior, poles);
  } catch (const std::bad_alloc&) {
    poles = PoleColumns{};
    return false;
  }
  return true;
}

ZRange interior_poles(std::int32_t nper, double period) {
  if (nper < 3) return {};
  return {period, static_cast<double>(nper) * period - period};
}

PolesStatus bfield_poles(const BFieldColumnsView& file, PoleColumns& poles) {
  poles = PoleColumns{};
  if (file.ampl.size() != file.phserr.size()) return PolesStatus::kUnequalColumns;
  if (file.ampl.empty()) return PolesStatus::kDone;
  const GridCounts& counts = file.counts;
  AxisMotion motion;
  if (!track_axis_motion(file.ampl, file.phserr, counts.period, counts.nper, counts.npts,
                         bfield_undulator_k(file), motion) ||
      !poles_of_motion(motion, interior_poles(counts.nper, counts.period), poles))
    return PolesStatus::kOutOfMemory;
  return PolesStatus::kDone;
}

PolesStatus trajectory_poles(const TrajectoryColumnsView& file, PoleColumns& poles) {
  poles = PoleColumns{};
  if (file.ct.size() != file.x.size() || file.x.size() != file.betax.size())
    return PolesStatus::kUnequalColumns;
  try {
    FoundPoles found;
    find_trajectory_poles(file, found);
    fill_columns(found, interior_poles(file.counts.nper, file.counts.period), poles);
  } catch (const std::bad_alloc&) {
    poles = PoleColumns{};
    return PolesStatus::kOutOfMemory;
  }
  return PolesStatus::kDone;
}

double rms_phase_error_deg(const PoleColumns& poles) {
  std::size_t inner = 0;
  double squares = 0.0;
  for (std::size_t j = 0; j < poles.phase_deg.size(); ++j) {
    if (poles.interior[j] == 0) continue;
    ++inner;
    squares += poles.phase_deg[j] * poles.phase_deg[j];
  }
  if (inner < 3) return kNotComputed;
  return std::sqrt(squares / static_cast<double>(inner));
}

bool find_poles(std::span<const double> z, std::span<const double> angle,
                std::span<const double> phase, std::vector<Pole>& poles) {
  poles.clear();
  if (z.size() != angle.size() || phase.size() != angle.size()) return false;
  try {
    each_crossing(angle, [&](std::size_t i, double share) {
      if (share == 0.0) {
        poles.push_back({z[i], phase[i]});
        return;
      }
      poles.push_back(
          {z[i] + share * (z[i + 1] - z[i]), phase[i] + share * (phase[i + 1] - phase[i])});
    });
  } catch (const std::bad_alloc&) {
    poles.clear();
    return false;
  }
  return true;
}

double rms_phase_error_deg(std::span<const Pole> poles, ZRange interior) {
  const Line line = line_through(poles, interior);
  if (!line.fitted) return kNotComputed;
  std::size_t inner = 0;
  double squares = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole.z, interior)) continue;
    ++inner;
    squares += line.off(pole) * line.off(pole);
  }
  return std::sqrt(squares / static_cast<double>(inner)) * kDegreesPerRadian;
}

}  // namespace fieldphysics
