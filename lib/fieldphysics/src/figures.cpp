// The figures of a whole b-field or trajectory file worked out from its header and its columns,
// by the formulas the README states: a b-field file's integrals and poles on the field between
// its points (axis_motion.h), a trajectory's poles where betax changes sign (poles.h).
#include "fieldphysics/figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "axis_motion.h"
#include "fieldphysics/grid.h"
#include "fieldphysics/poles.h"

namespace fieldphysics {

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
double grid_length(const GridCounts& counts) {
  return static_cast<double>(counts.nper) * counts.period;
}

// The figures both kinds open with.
void add_grid_figures(std::vector<Figure>& figures, const GridCounts& counts) {
  figures.push_back({.name = "points",
                     .type = FigureType::kCount,
                     .count = grid_point_count(counts.nper, counts.npts)});
  figures.push_back({.name = "period_cm", .type = FigureType::kReal, .real = counts.period});
  figures.push_back({.name = "nper", .type = FigureType::kCount, .count = counts.nper});
  figures.push_back({.name = "npts", .type = FigureType::kCount, .count = counts.npts});
  figures.push_back({.name = "length_cm", .type = FigureType::kReal, .real = grid_length(counts)});
}

Figure real_figure(const char* name, double value) {
  return {.name = name, .type = FigureType::kReal, .real = value};
}

// phase_error_rms_deg, then the share of an ideal device's on-axis intensity at harmonics 1, 3
// and 5 that the phase errors leave, exp(-(n sigma)^2) with sigma the rms in radians.
void add_phase_error_figures(std::vector<Figure>& figures, double rms_deg) {
  figures.push_back(real_figure("phase_error_rms_deg", rms_deg));
  const double sigma = rms_deg / kDegreesPerRadian;
  figures.push_back(real_figure("intensity_h1", std::exp(-(sigma * sigma))));
  figures.push_back(real_figure("intensity_h3", std::exp(-(3.0 * sigma) * (3.0 * sigma))));
  figures.push_back(real_figure("intensity_h5", std::exp(-(5.0 * sigma) * (5.0 * sigma))));
}

FiguresStatus add_bfield_figures(const BFieldBlockSource& file, std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  // The electron through the field between the points (axis_motion.h), and its poles.
  BFieldWalk walk{kNotComputed, kNotComputed, kNotComputed,
                  kNotComputed, kNotComputed, kNotComputed};
  double rms_deg = kNotComputed;
  if (file.points > 0) {
    PoleLineSums line;
    start_pole_line(line, interior_poles(counts.nper, counts.period));
    BFieldMotion motion;
    WalkStatus status = walk_bfield(file, walk, motion);
    if (status == WalkStatus::kDone)
      status = walk_bfield_poles(file, motion, line_visitor(line), walk.phserr_rms);
    switch (status) {
      case WalkStatus::kDone: break;
      case WalkStatus::kUnequalColumns: return FiguresStatus::kUnequalColumns;
      case WalkStatus::kOutOfMemory: return FiguresStatus::kOutOfMemory;
    }
    finish_pole_line(line, rms_deg);
  }
  add_grid_figures(figures, counts);
  figures.push_back(real_figure("bmin_T", file.bmin));
  figures.push_back(real_figure("peak_field_T", walk.peak_field));
  figures.push_back(real_figure("b0_T", walk.b0));
  figures.push_back(real_figure("k", walk.undulator_k));
  figures.push_back(real_figure("first_integral_Tm", walk.first_integral));
  figures.push_back(real_figure("second_integral_Tm2", walk.second_integral));
  figures.push_back(real_figure("phserr_rms_rad", walk.phserr_rms));
  add_phase_error_figures(figures, rms_deg);
  return FiguresStatus::kDone;
}

// The trajectory's exit and its largest |x|: a walk of its own.
struct TrajectoryEnds {
  double x_exit = kNotComputed, betax_exit = kNotComputed, x_max = kNotComputed;
};

bool trajectory_ends(const TrajectoryBlockSource& file, TrajectoryEnds& ends) {
  if (file.points <= 0) return true;
  double largest = 0.0;
  bool any_nan = false;
  for (std::int64_t first = 0; first < file.points; first += file.block_points) {
    const std::int64_t count = std::min(file.block_points, file.points - first);
    const TrajectoryBlock block = file.read(file.context, first, count);
    const auto size = static_cast<std::size_t>(count);
    if (block.ct.size() != size || block.x.size() != size || block.betax.size() != size)
      return false;
    for (const double x : block.x) {
      if (std::isnan(x)) any_nan = true;
      largest = std::max(largest, std::abs(x));
    }
    ends.x_exit = block.x.back();
    ends.betax_exit = block.betax.back();
  }
  ends.x_max = any_nan ? kNotComputed : largest;
  return true;
}

FiguresStatus add_trajectory_figures(const TrajectoryBlockSource& file,
                                     std::vector<Figure>& figures) {
  const GridCounts& counts = file.counts;
  const double gamma = file.lorentz_factor;
  const double undulator_k = file.undulator_k;
  const double wavelength_nm =
      counts.period * 1e7 * (1.0 + undulator_k * undulator_k / 2.0) / (2.0 * gamma * gamma);
  PoleLineSums line;
  start_pole_line(line, interior_poles(counts.nper, counts.period));
  switch (walk_trajectory_poles(file, line_visitor(line))) {
    case WalkStatus::kDone: break;
    case WalkStatus::kUnequalColumns: return FiguresStatus::kUnequalColumns;
    case WalkStatus::kOutOfMemory: return FiguresStatus::kOutOfMemory;
  }
  double rms_deg = kNotComputed;
  finish_pole_line(line, rms_deg);
  TrajectoryEnds ends;
  if (!trajectory_ends(file, ends)) return FiguresStatus::kUnequalColumns;

  add_grid_figures(figures, counts);
  figures.push_back(real_figure("lorentz_factor", gamma));
  figures.push_back(real_figure("undulator_k", undulator_k));
  figures.push_back(real_figure("wavelength_nm", wavelength_nm));
  figures.push_back(real_figure("x_exit_cm", ends.x_exit));
  figures.push_back(real_figure("betax_exit", ends.betax_exit));
  figures.push_back(real_figure("x_max_cm", ends.x_max));
  add_phase_error_figures(figures, rms_deg);
  return FiguresStatus::kDone;
}

// Runs `add` on a copy of the figures, so that a failure leaves them as they were; the memory
// missing (an allocation's exception, or `add`'s status) is a status, not an exception out of the
// library.
template <typename File, typename Add>
FiguresStatus figures_of(const File& file, std::vector<Figure>& figures, Add add) {
  try {
    std::vector<Figure> made = figures;
    const FiguresStatus status = add(file, made);
    if (status != FiguresStatus::kDone) return status;
    figures.swap(made);
  } catch (const std::bad_alloc&) {
    return FiguresStatus::kOutOfMemory;
  }
  return FiguresStatus::kDone;
}

}  // namespace

FiguresStatus bfield_figures(const BFieldColumnsView& file, std::vector<Figure>& figures) {
  if (file.phserr.size() != file.ampl.size()) return FiguresStatus::kUnequalColumns;
  return bfield_figures(whole_array_source(file), figures);
}

FiguresStatus trajectory_figures(const TrajectoryColumnsView& file, std::vector<Figure>& figures) {
  if (file.x.size() != file.ct.size() || file.betax.size() != file.ct.size()) {
    return FiguresStatus::kUnequalColumns;
  }
  return trajectory_figures(whole_array_source(file), figures);
}

FiguresStatus bfield_figures(const BFieldBlockSource& file, std::vector<Figure>& figures) {
  return figures_of(file, figures, add_bfield_figures);
}

FiguresStatus trajectory_figures(const TrajectoryBlockSource& file, std::vector<Figure>& figures) {
  return figures_of(file, figures, add_trajectory_figures);
}

}  // namespace fieldphysics
