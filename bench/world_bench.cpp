// The world filter's own share of a calculation: worldUpdate on the batches
// of one cycle of the benchmark recording, as the interface hands them over
// (its arrays, the offsets, the mode), without setSensorData, calc or an
// output around it. Mode 0 fuses all three sensors; mode 4 takes the newest
// rotation vector, its w completed here as the interface completes it.
//
// The bundled recording's load (about two gyroscope samples per 20 ms
// calculation) runs as BM_WorldFilterBundled, as calc_bench's BM_Xio runs it
// through the interface: a kind without samples in a cycle leaves its last
// batch in place (setSensorData refuses the empty vector's null pointer), so
// the filter sees that batch again and skips it as consumed.
//
// Counters: gyro_sample is the time per update divided by the gyroscope
// samples of the cycle (calc_bench's yardsticks give the ratios).
#include <benchmark/benchmark.h>
#include <math.h>

#include <string>

#include "bench/motion.h"
#include "world/world_filter.h"

namespace {

using kelvra::bench::kRealisticLoad;
using kelvra::bench::kWorstLoad;
using kelvra::bench::Load;
using kelvra::bench::Recording;

constexpr int kWarmUpCycles = 300;

/// Updates of the filter in a mode, cycle after cycle of a recording; a kind
/// without samples in a cycle keeps its last batch when keepLast is set.
void runUpdates(benchmark::State& state, uint32_t mode, Recording& recording, double gyroPerCycle,
                bool keepLast) {
  static kelvra::WorldFilter filter;  // a record of the work buffer: no constructor
  kelvra::worldClear(&filter);
  kelvra::worldSetEnabled(&filter, 1u);
  const Sample zero = {0, {0.0, 0.0, 0.0}};
  kelvra::WorldInput in;
  for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
    in.batches[kind] = &zero;
    in.counts[kind] = 0;
    in.offsets[kind] = &zero;
  }
  auto update = [&] {
    const kelvra::bench::Cycle& c = recording.next();
    for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
      if (keepLast && c.batch[kind].empty()) continue;
      in.batches[kind] = c.batch[kind].data();
      in.counts[kind] = static_cast<int32_t>(c.batch[kind].size());
    }
    in.mode = mode;
    Rot3DQ rv;
    in.rotationVector = nullptr;
    if (mode == 4 && !c.batch[SENSOR_KIND_ROTATION_VECTOR].empty()) {
      const double* v = c.batch[SENSOR_KIND_ROTATION_VECTOR].back().values;
      const double d = ((1.0 - v[0] * v[0]) - v[1] * v[1]) - v[2] * v[2];
      rv = Rot3DQ{v[0], v[1], v[2], d > 0.0 ? sqrt(d) : 0.0};
      in.rotationVector = &rv;
    }
    kelvra::worldUpdate(&filter, &in);
  };
  for (int i = 0; i < kWarmUpCycles; ++i) update();
  double q[5];
  for (auto _ : state) {
    update();
    kelvra::worldQuaternion(&filter, q);
    benchmark::DoNotOptimize(q);
  }
  state.counters["gyro_sample"] = benchmark::Counter(
      gyroPerCycle, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WorldFilter(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  const Load& load = state.range(1) == 0 ? kRealisticLoad : kWorstLoad;
  Recording recording(load);
  runUpdates(state, mode, recording, load.gyroscope, false);
}
BENCHMARK(BM_WorldFilter)
    ->ArgNames({"mode", "worst"})
    ->ArgsProduct({{0, 4}, {0, 1}})
    ->Unit(benchmark::kNanosecond);

void BM_WorldFilterBundled(benchmark::State& state) {
  const kelvra::bench::BundledRecording& bundled = kelvra::bench::bundledRecording();
  if (bundled.cycles.empty()) {
    state.SkipWithError((std::string(kelvra::bench::kBundledFile) + " not found").c_str());
    return;
  }
  Recording recording(bundled);
  runUpdates(state, 0u, recording, bundled.gyroPerCycle, true);
}
BENCHMARK(BM_WorldFilterBundled)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
