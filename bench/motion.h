// A synthetic phone recording for the benchmarks: a device that lies still,
// turns about a tilted axis, lies still in the turned posture and turns back,
// over and over, with sensor noise and a constant gyroscope bias.
//
// One lap lasts 5.12 s: still 0 to 1.28 s, turning forward to 2.56 s, still
// to 3.84 s, turning back to 5.12 s. The turn angle follows
// phi(u) = A (u - sin(2 pi u) / (2 pi)) over the phase u in [0, 1], so the
// rate A (1 - cos(2 pi u)) / T starts and ends at zero and the device is back
// at the start posture after each lap: the samples of one lap are computed
// once and repeated with their time stamps moved on by a lap.
//
// Android conventions: R turns device axes into world axes (x east, y north,
// z up), the gyroscope reads the rate in device axes, the accelerometer
// R^T (0, 0, g), the magnetometer R^T B and the rotation vector the x, y, z of
// the unit quaternion of R.
#ifndef KELVRA_BENCH_MOTION_H
#define KELVRA_BENCH_MOTION_H

#include <stdint.h>

#include <vector>

#include "api/kelvra_sensor_fusion.h"

namespace kelvra::bench {

/// Samples of each kind in one calculation period.
struct Load {
  int gyroscope;
  int accelerometer;
  int magnetometer;
  int rotationVector;
  int64_t periodNs;  ///< time between two calculations
};

/// Gyroscope 200 Hz, accelerometer 100 Hz, magnetometer and rotation vector
/// 50 Hz, a calculation every 20 ms.
inline constexpr Load kRealisticLoad = {4, 2, 1, 1, 20000000};
/// The most samples a batch may hold, of every kind, over 2.56 s (the time
/// 512 gyroscope samples take at 200 Hz).
inline constexpr Load kWorstLoad = {512, 512, 512, 512, 2560000000};

/// The batches of one calculation.
struct Cycle {
  std::vector<Sample> batch[SENSOR_KIND_COUNT];
};

/// The bundled recording (data/xio_sensor_data.csv: gyroscope and
/// accelerometer at about 100 Hz, magnetometer at about 20 Hz) cut into the
/// batches of 20 ms calculations, as the main job replays it: about two
/// gyroscope samples per calculation. Empty when the file cannot be read.
struct BundledRecording {
  std::vector<Cycle> cycles;
  int64_t lapNs = 0;  ///< stamps move on by this each lap, so time runs on
  double gyroPerCycle = 0.0;
};

/// The bundled recording's file, for messages.
inline constexpr const char* kBundledFile = "data/xio_sensor_data.csv";

/// The bundled recording, read from the source tree on first use.
const BundledRecording& bundledRecording();

/// The cycles of whole laps at a load, ready to deliver in turn.
class Recording {
 public:
  explicit Recording(const Load& load);
  /// The bundled recording's cycles, lap after lap.
  explicit Recording(const BundledRecording& bundled)
      : cycles_(bundled.cycles), lapNs_(bundled.lapNs) {}

  /// The batches of the next calculation; after the last cycle of the lap
  /// the first comes again with its time stamps one lap later.
  const Cycle& next();
  int cyclesPerLap() const { return static_cast<int>(cycles_.size()); }

 private:
  std::vector<Cycle> cycles_;
  int64_t lapNs_ = 0;
  int index_ = 0;
};

}  // namespace kelvra::bench

#endif  // KELVRA_BENCH_MOTION_H
