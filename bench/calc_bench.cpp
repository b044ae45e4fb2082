// One cycle of an app through the public interface: the four batches of a
// calculation period delivered, calc, and the outputs an app reads (mode 4:
// the gyroscope and rotation-vector matrices; modes 0 to 3: the orientation
// matrix and the angles; with the world orientation on, its matrix too;
// with it alone, its quaternion and accuracy only). Each mode at the
// realistic load and at the worst case, after a warm-up that takes the
// estimator through still and moving phases. The yardsticks run in the same
// program: one update per gyroscope sample of a plain 9-axis gradient-descent
// filter, in double precision and in single precision.
//
// Counters: gyro_sample is the time per cycle divided by the gyroscope
// samples of the cycle.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "api/kelvra_sensor_fusion.h"
#include "bench/madgwick.h"
#include "bench/madgwick_f32.h"
#include "bench/motion.h"

namespace {

using kelvra::bench::Cycle;
using kelvra::bench::kRealisticLoad;
using kelvra::bench::kWorstLoad;
using kelvra::bench::Load;
using kelvra::bench::Recording;

/// Cycles run before timing: more than one lap at the realistic load, so
/// that the estimator has seen stillness and motion and runs its full path.
constexpr int kWarmUpCycles = 300;

class Instance {
 public:
  explicit Instance(uint32_t mode) : buffer_(KELVRA_BUFFER_SIZE / 8 + 1), mode_(mode) {
    kelvra_SensorFusion_initialize(&handle_, buffer_.data(), KELVRA_BUFFER_SIZE);
    kelvra_SensorFusion_setMode(&handle_, mode);
  }
  ~Instance() { kelvra_SensorFusion_finalize(&handle_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  KelvraHandle* handle() { return &handle_; }

  void cycle(const Cycle& c) {
    for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
      kelvra_SensorFusion_setSensorData(&handle_, c.batch[kind].data(),
                                        static_cast<int32_t>(c.batch[kind].size()), kind);
    }
    kelvra_SensorFusion_calc(&handle_);
    if (world_ == KELVRA_WORLD_ONLY) {
      kelvra_SensorFusion_outputWorldQuaternion(&handle_, quaternion_);
      benchmark::DoNotOptimize(quaternion_);
      return;
    }
    if (mode_ == 4) {
      kelvra_SensorFusion_outputRotationMatrix3x3(&handle_, 0, matrix_);
      benchmark::DoNotOptimize(matrix_);
      kelvra_SensorFusion_outputRotationMatrix3x3(&handle_, 3, matrix_);
    } else {
      kelvra_SensorFusion_outputRotationMatrix3x3(&handle_, 0, matrix_);
      kelvra_SensorFusion_outputRotationAngle(&handle_, &angles_[0], &angles_[1], &angles_[2]);
      benchmark::DoNotOptimize(angles_);
    }
    if (world_ == KELVRA_WORLD_ON) {
      kelvra_SensorFusion_outputWorldRotationMatrix3x3(&handle_, matrix_);
      benchmark::DoNotOptimize(matrix_);
    }
    benchmark::DoNotOptimize(matrix_);
  }

  /// Sets the world orientation; its output is read each cycle.
  void setWorld(uint32_t setting) {
    kelvra_SensorFusion_setWorldOrientation(&handle_, setting);
    world_ = setting;
  }

 private:
  std::vector<uint64_t> buffer_;
  KelvraHandle handle_ = nullptr;
  uint32_t mode_;
  uint32_t world_ = KELVRA_WORLD_OFF;
  double matrix_[9];
  double quaternion_[5];
  double angles_[3];
};

const Load& loadOf(int64_t index) {
  return index == 0 ? kRealisticLoad : kWorstLoad;
}

void runCycles(benchmark::State& state, Instance& instance, const Load& load) {
  Recording recording(load);
  for (int i = 0; i < kWarmUpCycles; ++i) instance.cycle(recording.next());
  for (auto _ : state) instance.cycle(recording.next());
  state.counters["gyro_sample"] = benchmark::Counter(
      load.gyroscope, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Calc(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  Instance instance(mode);
  runCycles(state, instance, loadOf(state.range(1)));
}
BENCHMARK(BM_Calc)
    ->ArgNames({"mode", "worst"})
    ->ArgsProduct({{4, 0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kNanosecond);

// The world-orientation filter turned on, its matrix read after each cycle.
void BM_CalcWorld(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  Instance instance(mode);
  instance.setWorld(KELVRA_WORLD_ON);
  runCycles(state, instance, loadOf(state.range(1)));
}
BENCHMARK(BM_CalcWorld)->ArgNames({"mode", "worst"})->ArgsProduct({{4, 0}, {0, 1}});

// The world-orientation filter alone, its quaternion and accuracy read after
// each cycle: what an app that reads only the world output pays.
void BM_CalcWorldOnly(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  Instance instance(mode);
  instance.setWorld(KELVRA_WORLD_ONLY);
  runCycles(state, instance, loadOf(state.range(1)));
}
BENCHMARK(BM_CalcWorldOnly)->ArgNames({"mode", "worst"})->ArgsProduct({{0, 4}, {0, 1}});

/// The bundled recording's cycles through the interface, lap after lap (each
/// lap's stamps moved on by the recording's length), its first lap as the
/// warm-up; in mode 0 with the world orientation off (the engine's outputs
/// read) or alone (the world quaternion read).
void BM_Xio(benchmark::State& state) {
  const kelvra::bench::BundledRecording& xio = kelvra::bench::bundledRecording();
  if (xio.cycles.empty()) {
    state.SkipWithError((std::string(kelvra::bench::kBundledFile) + " not found").c_str());
    return;
  }
  Instance instance(0);
  if (state.range(0) != 0) instance.setWorld(KELVRA_WORLD_ONLY);
  std::vector<Cycle> cycles = xio.cycles;
  size_t i = 0;
  // After each lap the stamps move on, outside the timing (a few
  // microseconds a lap of 6,800 calculations).
  auto nextLap = [&]() {
    for (Cycle& c : cycles) {
      for (auto& batch : c.batch) {
        for (Sample& s : batch) s.timeStamp += xio.lapNs;
      }
    }
  };
  for (const Cycle& c : cycles) instance.cycle(c);
  nextLap();
  for (auto _ : state) {
    instance.cycle(cycles[i]);
    if (++i == cycles.size()) {
      state.PauseTiming();
      nextLap();
      i = 0;
      state.ResumeTiming();
    }
  }
  state.counters["gyro_sample"] =
      benchmark::Counter(xio.gyroPerCycle, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_Xio)->ArgNames({"world_only"})->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

/// One yardstick step: a gyroscope sample with the newest accelerometer and
/// magnetometer readings at that moment.
struct Triple {
  double g[3], a[3], m[3], dt;
};

/// The steps of one lap of the realistic recording.
std::vector<Triple> yardstickSteps() {
  Recording recording(kRealisticLoad);
  std::vector<Triple> triples;
  for (int c = 0; c < recording.cyclesPerLap(); ++c) {
    const Cycle& cycle = recording.next();
    const std::vector<Sample>& g = cycle.batch[SENSOR_KIND_GYROSCOPE];
    const std::vector<Sample>& a = cycle.batch[SENSOR_KIND_ACCELEROMETER];
    const std::vector<Sample>& m = cycle.batch[SENSOR_KIND_MAGNETOMETER];
    for (size_t i = 0; i < g.size(); ++i) {
      Triple t;
      const Sample& ai = a[i * a.size() / g.size()];
      const Sample& mi = m[i * m.size() / g.size()];
      for (int k = 0; k < 3; ++k) {
        t.g[k] = g[i].values[k];
        t.a[k] = ai.values[k];
        t.m[k] = mi.values[k];
      }
      t.dt = 1.0 / 200.0;
      triples.push_back(t);
    }
  }
  return triples;
}

void perUpdate(benchmark::State& state) {
  state.counters["gyro_sample"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// One yardstick update per iteration, over the steps in turn.
template <class Filter, class Step>
void runYardstick(benchmark::State& state, Filter& filter, const std::vector<Step>& steps) {
  size_t i = 0;
  for (auto _ : state) {
    const Step& t = steps[i];
    filter.update(t.g, t.a, t.m, t.dt);
    benchmark::DoNotOptimize(filter.quaternion());
    i = i + 1 == steps.size() ? 0 : i + 1;
  }
  perUpdate(state);
}

// The yardstick in double precision: one update per gyroscope sample.
void BM_Madgwick(benchmark::State& state) {
  kelvra::bench::Madgwick filter(0.041);
  runYardstick(state, filter, yardstickSteps());
}
BENCHMARK(BM_Madgwick);

// The yardstick in single precision, the same steps in float.
void BM_MadgwickF32(benchmark::State& state) {
  struct TripleF32 {
    float g[3], a[3], m[3], dt;
  };
  std::vector<TripleF32> triples;
  for (const Triple& t : yardstickSteps()) {
    TripleF32 f;
    for (int k = 0; k < 3; ++k) {
      f.g[k] = static_cast<float>(t.g[k]);
      f.a[k] = static_cast<float>(t.a[k]);
      f.m[k] = static_cast<float>(t.m[k]);
    }
    f.dt = static_cast<float>(t.dt);
    triples.push_back(f);
  }
  kelvra::bench::MadgwickF32 filter(0.041f);
  runYardstick(state, filter, triples);
}
BENCHMARK(BM_MadgwickF32);

}  // namespace

BENCHMARK_MAIN();
