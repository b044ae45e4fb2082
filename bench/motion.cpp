#include "bench/motion.h"

#include <math.h>
#include <stdio.h>

#include <string>
#include <utility>

namespace kelvra::bench {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kLapNs = 5120000000;                  ///< still, forward, still, back
constexpr int64_t kPhaseNs = kLapNs / 4;                ///< 1.28 s each
constexpr double kTurn = 1.5;                           ///< rad, the angle of each turn
constexpr double kAxis[3] = {0.3, 0.5, 0.8};            ///< turn axis before scaling
constexpr double kGravity = 9.80665;                    ///< m/s^2
constexpr double kField[3] = {0.0, 22.0, -40.0};        ///< uT, north and down
constexpr double kGyroBias[3] = {0.01, -0.004, 0.006};  ///< rad/s
// Noise amplitudes of a phone-grade part (uniform, about one standard
// deviation): gyroscope 2e-3 rad/s, accelerometer 0.03 m/s^2, magnetometer
// 0.4 uT, rotation vector 1e-4.
constexpr double kNoise[SENSOR_KIND_COUNT] = {2e-3, 0.03, 0.4, 1e-4};

/// Turn angle and rate at a time within the lap.
void turnAt(int64_t tLap, double* angle, double* rate) {
  const int phase = static_cast<int>(tLap / kPhaseNs);
  const double u = static_cast<double>(tLap % kPhaseNs) / static_cast<double>(kPhaseNs);
  const double seconds = static_cast<double>(kPhaseNs) * 1e-9;
  const double swept = kTurn * (u - sin(2.0 * kPi * u) / (2.0 * kPi));
  const double speed = kTurn * (1.0 - cos(2.0 * kPi * u)) / seconds;
  switch (phase) {
    case 0:  // still at the start posture
      *angle = 0.0;
      *rate = 0.0;
      break;
    case 1:  // turning forward
      *angle = swept;
      *rate = speed;
      break;
    case 2:  // still in the turned posture
      *angle = kTurn;
      *rate = 0.0;
      break;
    default:  // turning back
      *angle = kTurn - swept;
      *rate = -speed;
      break;
  }
}

/// v turned by -angle about the unit axis n (Rodrigues): R^T v.
void intoDevice(const double n[3], double angle, const double v[3], double out[3]) {
  const double c = cos(angle), s = -sin(angle);
  const double d = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
  const double x[3] = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2],
                       n[0] * v[1] - n[1] * v[0]};
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + x[i] * s + n[i] * d * (1.0 - c);
}

/// Deterministic noise in [-a, a].
class Noise {
 public:
  double next(double a) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return a * (static_cast<double>(state_ >> 11) * 0x1p-52 - 1.0);
  }

 private:
  uint64_t state_ = 0x243F6A8885A308D3ull;
};

}  // namespace

Recording::Recording(const Load& load) : lapNs_(kLapNs) {
  const double norm = sqrt(kAxis[0] * kAxis[0] + kAxis[1] * kAxis[1] + kAxis[2] * kAxis[2]);
  const double n[3] = {kAxis[0] / norm, kAxis[1] / norm, kAxis[2] / norm};
  const double up[3] = {0.0, 0.0, kGravity};
  const int counts[SENSOR_KIND_COUNT] = {load.gyroscope, load.accelerometer, load.magnetometer,
                                         load.rotationVector};
  const int64_t start = 1000000000;  // 1 s, an arbitrary first stamp
  Noise noise;
  const int64_t cycles = kLapNs / load.periodNs;
  cycles_.resize(static_cast<size_t>(cycles));
  for (int64_t c = 0; c < cycles; ++c) {
    for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
      std::vector<Sample>& batch = cycles_[static_cast<size_t>(c)].batch[kind];
      const int count = counts[kind];
      for (int i = 0; i < count; ++i) {
        const int64_t tLap = c * load.periodNs + (i + 1) * (load.periodNs / count) - 1;
        double angle, rate, v[3];
        turnAt(tLap, &angle, &rate);
        switch (kind) {
          case SENSOR_KIND_GYROSCOPE:
            for (int j = 0; j < 3; ++j) v[j] = rate * n[j] + kGyroBias[j];
            break;
          case SENSOR_KIND_ACCELEROMETER:
            intoDevice(n, angle, up, v);
            break;
          case SENSOR_KIND_MAGNETOMETER:
            intoDevice(n, angle, kField, v);
            break;
          default:  // the quaternion's vector part
            for (int j = 0; j < 3; ++j) v[j] = n[j] * sin(0.5 * angle);
            break;
        }
        Sample s;
        s.timeStamp = start + tLap;
        for (int j = 0; j < 3; ++j) s.values[j] = v[j] + noise.next(kNoise[kind]);
        batch.push_back(s);
      }
    }
  }
}

const Cycle& Recording::next() {
  if (index_ == cyclesPerLap()) {
    index_ = 0;
    for (Cycle& c : cycles_) {
      for (std::vector<Sample>& batch : c.batch) {
        for (Sample& s : batch) s.timeStamp += lapNs_;
      }
    }
  }
  return cycles_[static_cast<size_t>(index_++)];
}

namespace {

BundledRecording readBundled(const char* path) {
  BundledRecording r;
  FILE* f = fopen(path, "r");
  if (f == nullptr) return r;
  char line[256];
  std::vector<std::pair<int, Sample>> samples;
  while (fgets(line, sizeof line, f) != nullptr) {
    long long t = 0;
    char kind[16];
    double x = 0.0, y = 0.0, z = 0.0;
    if (sscanf(line, "%lld,%15[a-z],%lf,%lf,%lf", &t, kind, &x, &y, &z) != 5) continue;
    const std::string k(kind);
    const int sensor = k == "gyro" ? 0 : k == "accel" ? 1 : k == "mag" ? 2 : -1;
    if (sensor >= 0) samples.push_back({sensor, Sample{t, {x, y, z}}});
  }
  fclose(f);
  if (samples.empty()) return r;
  constexpr int64_t kPeriod = 20000000;
  const int64_t first = samples.front().second.timeStamp;
  size_t gyro = 0;
  for (const auto& s : samples) {
    const size_t c = static_cast<size_t>((s.second.timeStamp - first) / kPeriod);
    if (r.cycles.size() <= c) r.cycles.resize(c + 1);
    r.cycles[c].batch[s.first].push_back(s.second);
    gyro += s.first == 0 ? 1u : 0u;
  }
  r.lapNs = static_cast<int64_t>(r.cycles.size()) * kPeriod;
  r.gyroPerCycle = static_cast<double>(gyro) / static_cast<double>(r.cycles.size());
  return r;
}

}  // namespace

const BundledRecording& bundledRecording() {
  static const BundledRecording bundled =
      readBundled((std::string(KELVRA_SOURCE_DIR) + "/" + kBundledFile).c_str());
  return bundled;
}

}  // namespace kelvra::bench
