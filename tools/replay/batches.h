// Cutting a recording into batches the way an app's sensor loop does.
//
// Sensor time is cut into periods of equal length, starting at the first
// sample's time stamp t0: period k holds the samples with
// t0 + k*P <= timeStamp < t0 + (k+1)*P, so a sample exactly on a boundary
// belongs to the later period. Every period from the one holding the first
// sample to the one holding the last gives one calculation, also a period
// without any sample (a gap in the recording): an app's loop runs on its
// clock whether or not samples came.
//
// In each calculation every kind is delivered, in the kind order 0 to 3, as
// the batch of its samples in that period. A kind without samples in the
// period is delivered as an empty batch (count 0), as an app that hands over
// whatever it collected would do; the previous batch is therefore never
// used a second time. At most 512 samples of one kind fit into a period.
#ifndef KELVRA_TOOLS_REPLAY_BATCHES_H
#define KELVRA_TOOLS_REPLAY_BATCHES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "api/kelvra_sensor_fusion.h"
#include "tools/replay/recording.h"

namespace kelvra::replay {

/// Most calculations one replay may run (55 hours of 20 ms periods); more
/// means time stamps that are not nanoseconds or a stray row.
constexpr uint64_t kMaxPeriods = 10000000;

/// The recording split by kind, and the period grid over it.
struct BatchPlan {
  int64_t start = 0;         // ns, time stamp of the first sample (t0)
  int64_t period = 0;        // ns, P
  uint64_t periodCount = 0;  // periods from the first sample's to the last sample's
  std::vector<Sample> samples[SENSOR_KIND_COUNT];  // per kind, in time order
};

/// One calculation's input.
struct Batch {
  uint64_t index = 0;  // period number k, from 0
  int64_t begin = 0;   // ns, t0 + k*P
  int64_t end = 0;     // ns, t0 + (k+1)*P, the time of the calculation
  const Sample* samples[SENSOR_KIND_COUNT] = {};
  int32_t counts[SENSOR_KIND_COUNT] = {};
};

/// Builds the plan. Fails with "name:line: field 'timestamp_ns': ..." when a
/// period would hold more than 512 samples of a kind (naming the 513th row),
/// when the recording spans more than kMaxPeriods periods, or when the end of
/// the last period passes the largest 64-bit time stamp. periodNs must be >= 1.
bool planBatches(const Recording& recording, int64_t periodNs, BatchPlan* plan, std::string* error);

/// Walks the periods of a plan in order.
class BatchCursor {
 public:
  explicit BatchCursor(const BatchPlan& plan) : plan_(plan) {}
  /// Fills *batch with the next period; false after the last one.
  bool next(Batch* batch);

 private:
  const BatchPlan& plan_;
  uint64_t index_ = 0;
  size_t cursor_[SENSOR_KIND_COUNT] = {0, 0, 0, 0};
};

}  // namespace kelvra::replay

#endif  // KELVRA_TOOLS_REPLAY_BATCHES_H
