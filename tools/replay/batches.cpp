#include "tools/replay/batches.h"

namespace kelvra::replay {

namespace {

// Period number of a time stamp at or after start. The difference is taken
// in unsigned arithmetic: it is exact for any two int64 stamps in order.
uint64_t periodOf(int64_t stamp, int64_t start, int64_t period) {
  return (static_cast<uint64_t>(stamp) - static_cast<uint64_t>(start)) /
         static_cast<uint64_t>(period);
}

}  // namespace

bool planBatches(const Recording& recording, int64_t periodNs, BatchPlan* plan,
                 std::string* error) {
  *plan = BatchPlan();
  if (recording.samples.empty() || periodNs < 1) {
    *error = recording.name + ": nothing to replay";
    return false;
  }
  plan->period = periodNs;
  plan->start = recording.samples.front().sample.timeStamp;
  const RecordedSample& last = recording.samples.back();
  uint64_t lastPeriod = periodOf(last.sample.timeStamp, plan->start, periodNs);
  if (lastPeriod >= kMaxPeriods) {
    *error = recording.name + ":" + std::to_string(last.line) +
             ": field 'timestamp_ns': the recording spans " + std::to_string(lastPeriod + 1) +
             " periods of " + std::to_string(periodNs) + " ns from its first sample (line " +
             std::to_string(recording.samples.front().line) + "), more than " +
             std::to_string(kMaxPeriods) + "; are the time stamps in nanoseconds?";
    return false;
  }
  plan->periodCount = lastPeriod + 1;
  // The end of the last period, start + count * P, must be a time stamp too.
  int64_t span = 0, lastEnd = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(plan->periodCount), periodNs, &span) ||
      __builtin_add_overflow(plan->start, span, &lastEnd)) {
    *error = recording.name + ":" + std::to_string(last.line) +
             ": field 'timestamp_ns': the last period would end after the largest 64-bit time "
             "stamp";
    return false;
  }

  uint64_t runPeriod[SENSOR_KIND_COUNT] = {0, 0, 0, 0};
  int runLength[SENSOR_KIND_COUNT] = {0, 0, 0, 0};
  for (const RecordedSample& s : recording.samples) {
    uint64_t k = periodOf(s.sample.timeStamp, plan->start, periodNs);
    if (runLength[s.kind] == 0 || runPeriod[s.kind] != k) {
      runPeriod[s.kind] = k;
      runLength[s.kind] = 0;
    }
    if (++runLength[s.kind] > KELVRA_MAX_BATCH) {
      int64_t begin = plan->start + static_cast<int64_t>(k) * periodNs;
      *error = recording.name + ":" + std::to_string(s.line) +
               ": field 'timestamp_ns': more than " + std::to_string(KELVRA_MAX_BATCH) + " " +
               sensorName(s.kind) + " samples in the period from " + std::to_string(begin) +
               " to " + std::to_string(begin + periodNs) + " ns; at most " +
               std::to_string(KELVRA_MAX_BATCH) +
               " per kind and period (use a shorter --period-ms)";
      return false;
    }
    plan->samples[s.kind].push_back(s.sample);
  }
  return true;
}

bool BatchCursor::next(Batch* batch) {
  if (index_ >= plan_.periodCount) return false;
  batch->index = index_;
  batch->begin = plan_.start + static_cast<int64_t>(index_) * plan_.period;
  batch->end = batch->begin + plan_.period;
  for (SensorKind k = 0; k < SENSOR_KIND_COUNT; ++k) {
    const std::vector<Sample>& all = plan_.samples[k];
    size_t first = cursor_[k];
    size_t stop = first;
    while (stop < all.size() &&
           periodOf(all[stop].timeStamp, plan_.start, plan_.period) == index_) {
      ++stop;
    }
    batch->samples[k] = all.data() + first;
    batch->counts[k] = static_cast<int32_t>(stop - first);
    cursor_[k] = stop;
  }
  ++index_;
  return true;
}

}  // namespace kelvra::replay
