// The figures of a whole b-field or trajectory file, worked out from its header values and its
// columns: the grid's counts, the field's peak, integrals and undulator parameter, the
// trajectory's exit and wavelength, and the rms optical phase error of either, in the order
// they are told. Integrals are cumulative trapezoids over z in metres; the poles are where the
// electron's angle changes sign (poles.h).
//
// Pure arithmetic: every failure comes back as a FiguresStatus, none ends the run or throws.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fieldphysics {

enum class FigureType : std::uint8_t { kWord, kCount, kReal };

// One named figure; a real that cannot be computed is NaN. The names are fixed words.
struct Figure {
  const char* name;
  FigureType type;
  const char* word = nullptr;  // kWord
  std::int64_t count = 0;      // kCount
  double real = 0.0;           // kReal
};

// The first three values of either header: period in cm, nper, npts.
struct GridCounts {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
};

// A b-field file: its header and its columns, one value per point (nper * npts + 1 of them,
// none when that is not positive).
struct BFieldColumnsView {
  GridCounts counts;
  double bmin = 0.0;               // tesla, as the header holds it
  std::span<const double> ampl;    // tesla
  std::span<const double> phserr;  // radians
};

// A trajectory file, likewise.
struct TrajectoryColumnsView {
  GridCounts counts;
  double lorentz_factor = 0.0;
  double undulator_k = 0.0;
  std::span<const double> ct;     // cm
  std::span<const double> x;      // cm
  std::span<const double> betax;  // the electron's angle
};

enum class FiguresStatus : std::uint8_t {
  kDone,
  kUnequalColumns,  // the columns are not of one size
  kOutOfMemory,     // the tables of the integrals could not be allocated
};

// Appends the file's figures to `figures`, from "points" on (a caller that names the kind puts
// it before them); on a failure `figures` is left as it was.
FiguresStatus bfield_figures(const BFieldColumnsView& file, std::vector<Figure>& figures);
FiguresStatus trajectory_figures(const TrajectoryColumnsView& file, std::vector<Figure>& figures);

// The same file read a block at a time, for files larger than one wants to hold: the figures and
// the poles walk the points in order, a few times (the beam's direction, the mean angle in the
// interior, is known only after a first walk), holding a block, the poles and a few sums. The
// results are those of the whole-array entries above, bit for bit: those read their spans through
// these.
struct BFieldBlock {
  std::span<const double> ampl;
  std::span<const double> phserr;
};
struct TrajectoryBlock {
  std::span<const double> ct;
  std::span<const double> x;
  std::span<const double> betax;
};

// `read` gives points [first, first + count) of the file, count at most block_points, valid
// until its next call; a block whose columns are not of `count` values is kUnequalColumns.
struct BFieldBlockSource {
  GridCounts counts;
  double bmin = 0.0;
  std::int64_t points = 0;
  std::int64_t block_points = 0;
  // The threads the walks' arithmetic is split over (1 or less: the calling thread alone); the
  // figures are the same for every count, and `read` and the rows' sink are called from the
  // calling thread only, never while other threads run. hold_for_threads, when given, is called
  // with true on the calling thread before it starts them and with false after they are joined
  // (a program blocks the signals its workers must not take there).
  std::int32_t threads = 1;
  void (*hold_for_threads)(bool held) = nullptr;
  void* context = nullptr;
  BFieldBlock (*read)(void* context, std::int64_t first, std::int64_t count) = nullptr;
};
struct TrajectoryBlockSource {
  GridCounts counts;
  double lorentz_factor = 0.0;
  double undulator_k = 0.0;
  std::int64_t points = 0;
  std::int64_t block_points = 0;
  void* context = nullptr;
  TrajectoryBlock (*read)(void* context, std::int64_t first, std::int64_t count) = nullptr;
};

FiguresStatus bfield_figures(const BFieldBlockSource& file, std::vector<Figure>& figures);
FiguresStatus trajectory_figures(const TrajectoryBlockSource& file, std::vector<Figure>& figures);

}  // namespace fieldphysics
