// The words of the measured mode's fit, shared by col2rec and the Python module.
#include "fit_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "command_line.h"

namespace col2rec {

using fieldphysics::FieldFit;
using fieldphysics::FieldGrid;
using fieldphysics::FitFailure;

// Turns z values and failed fits into words for messages. z_text rounds a z to the scale of the
// grid's step, z_range_text converts a range from cm and joins two such texts with the unit, and
// fit_failure_words builds its sentences from these ranges and the rms values in the fit.
std::string z_text(double z, double step_in_unit) {
  constexpr double kShownShareOfStep = 1e-6;
  constexpr int kMostDecimals = 17;
  const double resolution = step_in_unit * kShownShareOfStep;
  // A step of 0.165 gives a resolution of 1.65e-7, whose negated logarithm 6.78 rounds up to 7
  // decimals. A very large step would give a negative count, which the clamp makes 0.
  const int decimals =
      std::clamp(static_cast<int>(std::ceil(-std::log10(resolution))), 0, kMostDecimals);
  // The longest fixed form has a sign, 309 digits, a point and 17 decimals, 328 characters, so
  // to_chars cannot run out of room.
  char text[512];
  char* end = std::to_chars(text, text + sizeof text, z, std::chars_format::fixed, decimals).ptr;
  std::string shown(text, static_cast<std::size_t>(end - text));
  // Zeros are stripped only behind a point; without this test 100 would become 1.
  if (shown.find('.') != std::string::npos) {
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
  }
  // A tiny negative z rounds to -0.0000000, which the stripping leaves as "-0".
  if (shown == "-0") shown = "0";
  // A z far beyond its step's scale (1e308 with a step of 0.165) would take hundreds of
  // digits: its shortest form is shorter and reads back to it.
  const std::string shortest = converter::shortest_text(z);
  return shortest.size() < shown.size() ? shortest : shown;
}

std::string z_range_text(double from_cm, double to_cm, const FieldGrid& grid,
                         const ColumnUnit& z_unit) {
  // The step is converted like the z values, since z_text needs both in one unit to pick the
  // decimals.
  const double step = in_file_unit(grid.period / grid.npts, z_unit);
  return z_text(in_file_unit(from_cm, z_unit), step) + " to " +
         z_text(in_file_unit(to_cm, z_unit), step) + " " + z_unit.name;
}

bool fit_failure_words(const FieldFit& fit, const FieldGrid& grid, const ColumnUnit& z_unit,
                       std::string& words) {
  const auto range = [&](double from, double to) { return z_range_text(from, to, grid, z_unit); };
  switch (fit.failure) {
    case FitFailure::kNone: return false;
    case FitFailure::kGridOutsideScan:
      words = "the grid from z = " + range(fit.range_from, fit.range_to) +
              " does not lie within the scan from z = " + range(fit.scan_from, fit.scan_to) +
              " (-p, -n, -k, --z-start)";
      return true;
    case FitFailure::kTooFewSamples:
      words = "too few samples to fit the period from z = " + range(fit.range_from, fit.range_to);
      return true;
    case FitFailure::kSingularFit:
      words = "the samples from z = " + range(fit.range_from, fit.range_to) +
              " do not determine the field's amplitude and phase";
      return true;
    case FitFailure::kResidualTooLarge:
      words = "the fit leaves an rms residual of " + converter::rounded_text(fit.residual_rms, 3) +
              " T, more than half the rms field " + converter::rounded_text(fit.field_rms, 3) +
              " T: check the period (-p takes cm: a period in mm is 10 times too long) and the "
              "columns of z and B (--columns)";
      return true;
    case FitFailure::kFieldTooLarge:
      words = "the fitted amplitude of the field is beyond the largest number a record holds";
      return true;
    case FitFailure::kUnequalSamples:  // each sample gives one z and one field
    case FitFailure::kOutOfMemory: return false;
  }
  return false;
}

}  // namespace col2rec
