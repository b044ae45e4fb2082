// One calculation per mode through the public interface, with a batch of a
// typical 20 ms period (gyroscope 200 Hz, accelerometer 100 Hz, magnetometer
// 50 Hz, rotation vector 50 Hz), and the outputs read after it.
#include <benchmark/benchmark.h>

#include <vector>

#include "api/kelvra_sensor_fusion.h"
#include "math/raw_double.h"

namespace {

class Instance {
 public:
  explicit Instance(uint32_t mode) : buffer_(KELVRA_BUFFER_SIZE / 8 + 1) {
    kelvra_SensorFusion_initialize(&handle_, buffer_.data(), KELVRA_BUFFER_SIZE);
    kelvra_SensorFusion_setMode(&handle_, mode);
  }
  ~Instance() { kelvra_SensorFusion_finalize(&handle_); }

  /// Delivers one period of a device turning slowly, with gyroscopeCount
  /// gyroscope samples, then calculates.
  void cycle(int gyroscopeCount) {
    const int64_t period = 20000000;
    gyro_.clear();
    for (int i = 0; i < gyroscopeCount; ++i) {
      double t = static_cast<double>(t_) * 1e-9;
      gyro_.push_back({t_ + i * (period / gyroscopeCount),
                       {0.2 * zutel_RawDouble_sin(t), 0.1, 0.3 * zutel_RawDouble_cos(t)}});
    }
    Sample accel[2] = {{t_, {0.3, 9.6, 1.1}}, {t_ + period / 2, {0.31, 9.61, 1.09}}};
    Sample mag = {t_, {12.0, -20.0, -38.0}};
    Sample rv = {t_, {0.1, 0.2, 0.05}};
    t_ += period;
    kelvra_SensorFusion_setSensorData(&handle_, gyro_.data(), gyroscopeCount, 0);
    kelvra_SensorFusion_setSensorData(&handle_, accel, 2, 1);
    kelvra_SensorFusion_setSensorData(&handle_, &mag, 1, 2);
    kelvra_SensorFusion_setSensorData(&handle_, &rv, 1, 3);
    kelvra_SensorFusion_calc(&handle_);
  }
  KelvraHandle* handle() { return &handle_; }

 private:
  std::vector<uint64_t> buffer_;
  std::vector<Sample> gyro_;
  KelvraHandle handle_ = nullptr;
  int64_t t_ = 1000000000;
};

void BM_Calc(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  const int gyroscopeCount = static_cast<int>(state.range(1));
  Instance instance(mode);
  for (int i = 0; i < 20; ++i) instance.cycle(gyroscopeCount);  // past the tilt start
  double m[9];
  for (auto _ : state) {
    instance.cycle(gyroscopeCount);
    kelvra_SensorFusion_outputRotationMatrix3x3(instance.handle(), 0, m);
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(mode == 4 ? "mode 4" : "engine mode " + std::to_string(mode));
}
BENCHMARK(BM_Calc)
    ->ArgNames({"mode", "gyro"})
    ->Args({4, 4})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Args({2, 4})
    ->Args({3, 4})
    ->Args({0, 40})
    ->Args({4, 512})
    ->Args({0, 512});

}  // namespace

BENCHMARK_MAIN();
