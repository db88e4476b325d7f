// The fit of a measured field: 10^6 samples of an undulator's field (32 a period, jittered
// z) onto 20 grid points a period, with the grid's origin given and with it placed on the
// field's phase (which fits the grid again once it has moved); and with the origin given on 1, 2
// and 4 threads.
#include <cmath>
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include "fieldphysics/grid.h"
#include "fieldphysics/measured_fit.h"

namespace {

using fieldphysics::FieldFit;
using fieldphysics::FieldGrid;
using fieldphysics::FitFailure;
using fieldphysics::MeasuredField;

constexpr std::int64_t kSamples = 1000000;
constexpr int kSamplesPerPeriod = 32;
constexpr double kPeriod = 3.3;
constexpr std::int32_t kPointsPerPeriod = 20;

const MeasuredField& scan() {
  static const MeasuredField field = [] {
    MeasuredField made;
    std::mt19937_64 engine(1973);
    const double spacing = kPeriod / kSamplesPerPeriod;
    for (std::int64_t i = 0; i < kSamples; ++i) {
      const double jitter = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
      const double z = (static_cast<double>(i) + 0.6 * jitter) * spacing;
      made.z.push_back(z);
      made.field.push_back(0.85 * std::sin(fieldphysics::axis_wavenumber(kPeriod) * z + 0.3) +
                           1e-3);
    }
    return made;
  }();
  return field;
}

void fit_scan(benchmark::State& state, bool z_start_given, std::int32_t threads = 1) {
  const MeasuredField& field = scan();
  FieldGrid grid;
  grid.period = kPeriod;
  grid.npts = kPointsPerPeriod;
  // The whole periods that fit between the scan's ends, half a period in.
  grid.nper = static_cast<std::int32_t>((field.z.back() - field.z.front()) / kPeriod) - 1;
  grid.z_start_given = z_start_given;
  grid.z_start = field.z.front() + 0.5 * kPeriod;
  grid.threads = threads;
  FieldFit fit;
  for (auto _ : state) {
    if (fieldphysics::fit_measured_field(field.z, field.field, grid, fit) != FitFailure::kNone) {
      state.SkipWithError("the fit failed");
      break;
    }
    benchmark::DoNotOptimize(fit.ampl.data());
  }
  state.counters["samples"] = static_cast<double>(field.z.size());
  state.counters["grid_points"] = static_cast<double>(fit.ampl.size());
}

void FitMeasuredFieldGivenStart(benchmark::State& state) { fit_scan(state, true); }
void FitMeasuredFieldPlaced(benchmark::State& state) { fit_scan(state, false); }
// The grid's origin given, on state.range(0) threads (wall time: the threads' work is not the
// calling thread's CPU time).
void FitMeasuredFieldThreads(benchmark::State& state) {
  fit_scan(state, true, static_cast<std::int32_t>(state.range(0)));
}

BENCHMARK(FitMeasuredFieldGivenStart)->Unit(benchmark::kMillisecond);
BENCHMARK(FitMeasuredFieldPlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(FitMeasuredFieldThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
