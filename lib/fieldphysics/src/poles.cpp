// The poles of a field file and the rms optical phase error at them.
#include "fieldphysics/poles.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

namespace fieldphysics {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

bool opposite_signs(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

bool inside(const Pole& pole, ZRange range) { return range.from <= pole.z && pole.z <= range.to; }

}  // namespace

ZRange interior_poles(std::int32_t nper, double period) {
  if (nper < 3) return {};
  return {period, static_cast<double>(nper) * period - period};
}

bool find_poles(std::span<const double> z, std::span<const double> angle,
                std::span<const double> phase, std::vector<Pole>& poles) {
  poles.clear();
  if (z.size() != angle.size() || phase.size() != angle.size()) return false;
  try {
    for (std::size_t i = 0; i < angle.size(); ++i) {
      if (angle[i] == 0.0) poles.push_back({z[i], phase[i]});
      if (i + 1 < angle.size() && opposite_signs(angle[i], angle[i + 1])) {
        const double t = angle[i] / (angle[i] - angle[i + 1]);
        poles.push_back({z[i] + t * (z[i + 1] - z[i]), phase[i] + t * (phase[i + 1] - phase[i])});
      }
    }
  } catch (const std::bad_alloc&) {
    poles.clear();
    return false;
  }
  return true;
}

double rms_phase_error_deg(std::span<const Pole> poles, ZRange interior) {
  std::size_t inner = 0;
  double z_sum = 0.0, phase_sum = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole, interior)) continue;
    ++inner;
    z_sum += pole.z;
    phase_sum += pole.phase;
  }
  if (inner < 3) return std::numeric_limits<double>::quiet_NaN();
  const auto count = static_cast<double>(inner);
  const double z_mean = z_sum / count, phase_mean = phase_sum / count;
  double zz = 0.0, zphase = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole, interior)) continue;
    zz += (pole.z - z_mean) * (pole.z - z_mean);
    zphase += (pole.z - z_mean) * (pole.phase - phase_mean);
  }
  const double slope = zphase / zz;
  double squares = 0.0;
  for (const Pole& pole : poles) {
    if (!inside(pole, interior)) continue;
    const double left = (pole.phase - phase_mean) - slope * (pole.z - z_mean);
    squares += left * left;
  }
  return std::sqrt(squares / count) * kDegreesPerRadian;
}

}  // namespace fieldphysics
