// The poles of a field file, their phase errors about the line over the interior ones, and the
// rms phase error.
#include "fieldphysics/poles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "axis_motion.h"
#include "fieldphysics/grid.h"

namespace fieldphysics {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

bool inside(double z, ZRange range) { return range.from <= z && z <= range.to; }

double off_line(const PoleLine& line, const Pole& pole) {
  return (pole.phase - line.phase_mean) - line.slope * (pole.z - line.z_mean);
}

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

// A trajectory's point: what its pole takes of it.
struct TrajectoryPoint {
  double ct, x, betax;
};

// The zeros of betax, linear between points; x on the parabola through the two points whose
// slope changes as betax does (dx/dz is betax / betaz, betaz close to 1 for an
// ultra-relativistic beam: 1 - 2.3e-4 for the shipped trajectory), the phase linear. Each point
// is met once, with the point after it (none for the last): a zero at the point, then one
// between the two.
struct TrajectoryPoleSearch {
  double step;
  double wavelength_cm;
  double phase_at(std::size_t i, const TrajectoryPoint& point) const {
    return kFullTurn * (point.ct - point_z(i, step)) / wavelength_cm;
  }
  void visit(std::size_t i, const TrajectoryPoint& point, const TrajectoryPoint* next,
             const PoleVisitor& visitor) const {
    if (point.betax == 0.0)
      visitor.visit(visitor.context, point_z(i, step), point.x, phase_at(i, point));
    if (next == nullptr || !opposite_signs(point.betax, next->betax)) return;
    const double share = point.betax / (point.betax - next->betax);
    if (share == 0.0) {
      visitor.visit(visitor.context, point_z(i, step), point.x, phase_at(i, point));
      return;
    }
    const double z = point_z(i, step), h = point_z(i + 1, step) - z, s = share * h;
    const double x = point.x + share * (next->x - point.x) +
                     s * (s - h) * (next->betax - point.betax) / (2.0 * h);
    const double phase = phase_at(i, point);
    visitor.visit(visitor.context, z + s, x, phase + share * (phase_at(i + 1, *next) - phase));
  }
};

PolesStatus poles_status(WalkStatus status) {
  switch (status) {
    case WalkStatus::kDone: break;
    case WalkStatus::kUnequalColumns: return PolesStatus::kUnequalColumns;
    case WalkStatus::kOutOfMemory: return PolesStatus::kOutOfMemory;
  }
  return PolesStatus::kDone;
}

// A walk that gives rows: the line of the walk before.
struct RowWalk {
  PoleLine line;
  ZRange interior;
  std::int64_t count = 0;
  const PoleRowSink* sink;
};

void give_row(void* context, double z, double field, double phase) {
  RowWalk& walk = *static_cast<RowWalk*>(context);
  const Pole pole{z, phase};
  walk.sink->row(
      walk.sink->context,
      {.number = ++walk.count,
       .z_cm = z,
       .field = field,
       .phase_deg = walk.line.fitted ? off_line(walk.line, pole) * kDegreesPerRadian : kNotComputed,
       .interior = static_cast<std::uint8_t>(inside(z, walk.interior) ? 1 : 0)});
}

// The poles of the line's walk, held for the rows while there are at most kHeldPoles of them
// (3 MiB), so that such a file needs no walk more; past that they are let go, and a second walk
// finds them again.
constexpr std::size_t kHeldPoles = std::size_t{1} << 17;
struct HeldPole {
  double z, field, phase;
};
struct HeldWalk {
  PoleLineSums* line;
  std::vector<HeldPole> poles;
  bool let_go = false;
};

void let_go(HeldWalk& walk) {
  walk.let_go = true;
  std::vector<HeldPole>().swap(walk.poles);
}

void hold_pole(void* context, double z, double field, double phase) {
  HeldWalk& walk = *static_cast<HeldWalk*>(context);
  add_to_pole_line(*walk.line, {z, phase});
  if (walk.let_go) return;
  if (walk.poles.size() == kHeldPoles) {
    let_go(walk);
    return;
  }
  walk.poles.push_back({z, field, phase});  // within the reserve
}

// The rows of a file whose poles `walk_poles(visitor)` walks: once for the line (the poles held
// while they are few), and once more for the rows when they were not.
template <typename WalkPoles>
PolesStatus pole_rows(ZRange interior, const PoleRowSink& sink, WalkPoles walk_poles) {
  PoleLineSums sums;
  HeldWalk held{&sums, {}, false};
  try {
    start_pole_line(sums, interior);
  } catch (const std::bad_alloc&) {
    return PolesStatus::kOutOfMemory;
  }
  try {
    held.poles.reserve(kHeldPoles);  // its pages are given as they are written
  } catch (const std::bad_alloc&) {
    let_go(held);  // the second walk instead
  }
  WalkStatus status = walk_poles(PoleVisitor{&held, hold_pole});
  if (status != WalkStatus::kDone) return poles_status(status);
  double rms_deg = 0.0;
  RowWalk rows{finish_pole_line(sums, rms_deg), interior, 0, &sink};
  if (!held.let_go) {
    for (const HeldPole& pole : held.poles) give_row(&rows, pole.z, pole.field, pole.phase);
    return PolesStatus::kDone;
  }
  return poles_status(walk_poles(PoleVisitor{&rows, give_row}));
}

// The whole arrays as a source of one block.
BFieldBlock whole_bfield(void* context, std::int64_t, std::int64_t) {
  const auto* file = static_cast<const BFieldColumnsView*>(context);
  return {file->ampl, file->phserr};
}

TrajectoryBlock whole_trajectory(void* context, std::int64_t, std::int64_t) {
  const auto* file = static_cast<const TrajectoryColumnsView*>(context);
  return {file->ct, file->x, file->betax};
}

// The rows as columns.
void add_row_to_columns(void* context, const PoleRow& row) {
  PoleColumns& poles = *static_cast<PoleColumns*>(context);
  poles.number.push_back(row.number);
  poles.z_cm.push_back(row.z_cm);
  poles.field.push_back(row.field);
  poles.phase_deg.push_back(row.phase_deg);
  poles.interior.push_back(row.interior);
}

// The rows of a whole-array file as columns; the memory missing is a status.
template <typename Rows>
PolesStatus pole_columns(PoleColumns& poles, Rows rows) {
  PolesStatus status = PolesStatus::kOutOfMemory;
  try {
    status = rows(PoleRowSink{&poles, add_row_to_columns});
  } catch (const std::bad_alloc&) {
    status = PolesStatus::kOutOfMemory;
  }
  if (status != PolesStatus::kDone) poles = PoleColumns{};
  return status;
}

}  // namespace

ZRange interior_poles(std::int32_t nper, double period) {
  if (nper < 3) return {};
  return {period, static_cast<double>(nper) * period - period};
}

BFieldBlockSource whole_array_source(const BFieldColumnsView& file) {
  BFieldBlockSource source;
  source.counts = file.counts;
  source.bmin = file.bmin;
  source.points = static_cast<std::int64_t>(file.ampl.size());
  source.block_points = std::max<std::int64_t>(source.points, 1);
  source.context = const_cast<BFieldColumnsView*>(&file);
  source.read = whole_bfield;
  return source;
}

TrajectoryBlockSource whole_array_source(const TrajectoryColumnsView& file) {
  TrajectoryBlockSource source;
  source.counts = file.counts;
  source.lorentz_factor = file.lorentz_factor;
  source.undulator_k = file.undulator_k;
  source.points = static_cast<std::int64_t>(file.ct.size());
  source.block_points = std::max<std::int64_t>(source.points, 1);
  source.context = const_cast<TrajectoryColumnsView*>(&file);
  source.read = whole_trajectory;
  return source;
}

WalkStatus walk_trajectory_poles(const TrajectoryBlockSource& file, const PoleVisitor& visitor) {
  const GridCounts& counts = file.counts;
  const double k = file.undulator_k, gamma = file.lorentz_factor;
  const TrajectoryPoleSearch search{point_step(counts.period, counts.npts),
                                    counts.period * (1.0 + k * k / 2.0) / (2.0 * gamma * gamma)};
  TrajectoryPoint last{};
  for (std::int64_t first = 0; first < file.points; first += file.block_points) {
    const std::int64_t count = std::min(file.block_points, file.points - first);
    const TrajectoryBlock block = file.read(file.context, first, count);
    const auto size = static_cast<std::size_t>(count);
    if (block.ct.size() != size || block.x.size() != size || block.betax.size() != size)
      return WalkStatus::kUnequalColumns;
    for (std::size_t j = 0; j < size; ++j) {
      const TrajectoryPoint point{block.ct[j], block.x[j], block.betax[j]};
      const std::size_t i = static_cast<std::size_t>(first) + j;
      if (i > 0) search.visit(i - 1, last, &point, visitor);
      last = point;
    }
  }
  if (file.points > 0)
    search.visit(static_cast<std::size_t>(file.points) - 1, last, nullptr, visitor);
  return WalkStatus::kDone;
}

PolesStatus bfield_pole_rows(const BFieldBlockSource& file, const PoleRowSink& sink) {
  if (file.points <= 0) return PolesStatus::kDone;
  BFieldWalk walk;
  BFieldMotion motion;
  const WalkStatus status = walk_bfield(file, walk, motion);
  if (status != WalkStatus::kDone) return poles_status(status);
  return pole_rows(interior_poles(file.counts.nper, file.counts.period), sink,
                   [&](const PoleVisitor& visitor) {
                     double phserr_rms = 0.0;
                     return walk_bfield_poles(file, motion, visitor, phserr_rms);
                   });
}

PolesStatus trajectory_pole_rows(const TrajectoryBlockSource& file, const PoleRowSink& sink) {
  return pole_rows(
      interior_poles(file.counts.nper, file.counts.period), sink,
      [&](const PoleVisitor& visitor) { return walk_trajectory_poles(file, visitor); });
}

PolesStatus bfield_poles(const BFieldColumnsView& file, PoleColumns& poles) {
  poles = PoleColumns{};
  if (file.ampl.size() != file.phserr.size()) return PolesStatus::kUnequalColumns;
  const BFieldBlockSource source = whole_array_source(file);
  return pole_columns(poles,
                      [&](const PoleRowSink& sink) { return bfield_pole_rows(source, sink); });
}

PolesStatus trajectory_poles(const TrajectoryColumnsView& file, PoleColumns& poles) {
  poles = PoleColumns{};
  if (file.ct.size() != file.x.size() || file.x.size() != file.betax.size())
    return PolesStatus::kUnequalColumns;
  const TrajectoryBlockSource source = whole_array_source(file);
  return pole_columns(poles,
                      [&](const PoleRowSink& sink) { return trajectory_pole_rows(source, sink); });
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
  return rms_off_line_deg(poles, interior);
}

}  // namespace fieldphysics
