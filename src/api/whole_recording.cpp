// The world orientation of a whole recording in one call.
//
// The call is the loop an app would write, run inside the library: for each
// sample of the primary stream, deliver the samples stamped up to it, run one
// calculation, read the world quaternion. What this file adds is the merge of
// the three streams by time stamp, the check of every sample before any work,
// and the rest and disturbance flags read from the filter's record.
//
// With the world filter alone (the call switches a handle whose filter is off
// to it) a calculation of the public interface is: the batches copied into
// the interface's arrays, their counts noted, the filter's update on them.
// The call does exactly that itself, skipping what the public functions
// repeat per batch and the call has already done once for the whole arrays
// (the argument checks, the value checks, the look-up of the instance), so
// the filter sees the same arrays, counts and offsets in the same order and
// every output keeps its bits. A handle with the filter beside the engine
// goes through setSensorData and calc, which also run the engine.
#include <string.h>

#include "api/interface_internal.h"
#include "math/raw_double.h"
#include "world/world_filter.h"
#include "world/world_internal.h"

namespace kelvra {
namespace {

constexpr int kStreams = 3;  // gyroscope, accelerometer, magnetometer

struct Stream {
  const Sample* samples;
  int32_t count;
  int32_t next;  ///< first sample not delivered yet
  int32_t due;   ///< first sample stamped after the primary sample in hand
};

/// Index of the first sample setSensorData would refuse (valueAccepted) or whose stamp is
/// smaller than the one before it, or -1. The whole stream is tested without
/// a branch per sample (one pass the processor runs through), and only a
/// stream with a refused sample is searched again for the first.
int32_t firstBadSample(const Stream& s) {
  bool bad = false;
  for (int32_t i = 0; i < s.count; ++i) {
    const Sample& x = s.samples[i];
    bad |= !valueAccepted(x.values[0]);
    bad |= !valueAccepted(x.values[1]);
    bad |= !valueAccepted(x.values[2]);
    // Plain signed order: the merge below compares stamps of different kinds
    // the same way, so a stream must be sorted in it.
    bad |= i > 0 && x.timeStamp < s.samples[i - 1].timeStamp;
  }
  if (!bad) return -1;
  for (int32_t i = 0; i < s.count; ++i) {
    const Sample& x = s.samples[i];
    if (!valueAccepted(x.values[0]) || !valueAccepted(x.values[1]) || !valueAccepted(x.values[2])) {
      return i;
    }
    if (i > 0 && x.timeStamp < s.samples[i - 1].timeStamp) return i;
  }
  return -1;
}

/// Moves s.due past the samples stamped at or before t. Each sample is
/// passed once over the whole call.
void advanceDue(Stream* s, int64_t t) {
  while (s->due < s->count && s->samples[s->due].timeStamp <= t) ++s->due;
}

/// Delivers every kind's batch (the counts given; the rotation vector empty)
/// and runs one calculation. The batches were checked, so every
/// setSensorData succeeds; the engine's result of calc is not the world's.
void deliverAndCalc(KelvraHandle* handle, Stream* streams, const int32_t counts[kStreams]) {
  static const Sample kNone = {0, {0.0, 0.0, 0.0}};
  for (int k = 0; k < kStreams; ++k) {
    const Sample* batch = counts[k] > 0 ? streams[k].samples + streams[k].next : &kNone;
    (void)kelvra_SensorFusion_setSensorData(handle, batch, counts[k], static_cast<uint32_t>(k));
    streams[k].next += counts[k];
  }
  (void)kelvra_SensorFusion_setSensorData(handle, &kNone, 0, SENSOR_KIND_ROTATION_VECTOR);
  (void)kelvra_SensorFusion_calc(handle);
}

/// The same calculation with the world filter alone and no rotation vector
/// (mode 4 is refused by the call): what setSensorData does to the
/// interface's arrays for each kind (an empty rotation-vector batch copies
/// nothing and leaves a count of 0), then what calc does in that case, the
/// filter's update on them without a rotation vector. in is the filter's
/// input as worldInputOf forms it from the interface's state, formed once
/// for the whole call: its arrays, offsets and mode do not change during it,
/// only the counts.
void deliverAndUpdateWorld(InterfaceState* state, WorldFilter* world, WorldInput* in,
                           Stream* streams, const int32_t counts[kStreams]) {
  for (int k = 0; k < kStreams; ++k) {
    // A kind without samples may come as a null array: nothing to copy. A
    // batch of one, the usual one here, is copied as one record, not through
    // a call to memcpy that costs several times the copy.
    const Sample* from = streams[k].samples + streams[k].next;
    if (counts[k] == 1) {
      state->sampleArrays[k][0] = *from;
    } else if (counts[k] > 1) {
      memcpy(state->sampleArrays[k], from, static_cast<size_t>(counts[k]) * sizeof(Sample));
    }
    state->sampleCounts[k] = counts[k];
    in->counts[k] = counts[k];
    streams[k].next += counts[k];
  }
  state->sampleCounts[SENSOR_KIND_ROTATION_VECTOR] = 0;
  in->counts[SENSOR_KIND_ROTATION_VECTOR] = 0;
  worldUpdate(world, in);
}

/// The seven values of one primary sample (the quaternion and its accuracy
/// as outputWorldQuaternion gives them).
void readWorld(const WorldFilter* world, double* out) {
  if (!worldQuaternion(world, out)) {
    const double nan = zutel_RawDouble_const_NAN;
    for (int i = 0; i < 5; ++i) out[i] = nan;
  }
  // The filter's own judgements, as it uses them: rest once steady for
  // kRestMinTime (then it learns the bias), disturbed while it holds the
  // heading on the gyroscope because the field is rejected (the heading's
  // drift grows from the first rejected field until one is taken again).
  out[5] = world->rest.restTime >= world::kRestMinTime ? 1.0 : 0.0;
  out[6] = world->heading.drift > 0.0 ? 1.0 : 0.0;
}

}  // namespace
}  // namespace kelvra

extern "C" KELVRA_API KelvraResult kelvra_SensorFusion_worldOrientationOfRecording(
    KelvraHandle* handle, const Sample* gyro, int32_t gyroCount, const Sample* accel,
    int32_t accelCount, const Sample* mag, int32_t magCount, double* out) {
  using kelvra::Stream;
  if (handle == nullptr) return RESULT_BAD_ARGUMENT;
  Stream streams[kelvra::kStreams] = {
      {gyro, gyroCount, 0, 0}, {accel, accelCount, 0, 0}, {mag, magCount, 0, 0}};
  for (const Stream& s : streams) {
    if (s.count < 0 || (s.count > 0 && s.samples == nullptr)) return RESULT_BAD_ARGUMENT;
  }
  void* buffer = kelvra::instanceOf(handle);
  const uint32_t mode = buffer == nullptr ? 0u : kelvra::WorkBuffer::state(buffer)->mode;
  const int primary = mode == kelvra::kModeNoGyro ? static_cast<int>(SENSOR_KIND_ACCELEROMETER)
                                                  : SENSOR_KIND_GYROSCOPE;
  if (streams[primary].count > 0 && out == nullptr) return RESULT_BAD_ARGUMENT;
  if (buffer == nullptr) return RESULT_BAD_STATE;
  if (mode == kelvra::kModeRotationVector) return RESULT_BAD_STATE;
  if (streams[primary].count == 0) return RESULT_OK;
  for (int k = 0; k < kelvra::kStreams; ++k) {
    const int32_t bad = kelvra::firstBadSample(streams[k]);
    if (bad >= 0) {
      out[0] = static_cast<double>(k);
      out[1] = static_cast<double>(bad);
      return RESULT_BAD_ARGUMENT;
    }
  }

  // A handle with the world filter off is switched to the world filter alone:
  // the world bits are the same with the engine beside it or not, and the
  // engine's outputs are not read here, so running it would only cost time.
  // A handle already on (beside the engine) or alone stays as it is.
  if (kelvra::WorkBuffer::world(buffer)->enabled == 0u) {
    (void)kelvra_SensorFusion_setWorldOrientation(handle, KELVRA_WORLD_ONLY);
  }
  kelvra::WorldFilter* world = kelvra::WorkBuffer::world(buffer);
  kelvra::InterfaceState* state = kelvra::WorkBuffer::state(buffer);
  const bool alone = state->worldOnly != 0u;
  kelvra::WorldInput in = kelvra::worldInputOf(state, nullptr);
  const Stream& p = streams[primary];
  for (int32_t i = 0; i < p.count; ++i) {
    const int64_t t = p.samples[i].timeStamp;
    int32_t counts[kelvra::kStreams];
    for (int k = 0; k < kelvra::kStreams; ++k) {
      if (k != primary) kelvra::advanceDue(&streams[k], t);
    }
    for (;;) {
      // Each kind's due samples, a batch at most; while more than a batch of
      // one kind is due, a calculation without the primary sample takes it.
      bool full = false;
      for (int k = 0; k < kelvra::kStreams; ++k) {
        const int32_t due = k == primary ? 0 : streams[k].due - streams[k].next;
        counts[k] = due < KELVRA_MAX_BATCH ? due : KELVRA_MAX_BATCH;
        full = full || due > KELVRA_MAX_BATCH;
      }
      if (!full) break;
      if (alone) {
        kelvra::deliverAndUpdateWorld(state, world, &in, streams, counts);
      } else {
        kelvra::deliverAndCalc(handle, streams, counts);
      }
    }
    counts[primary] = 1;
    if (alone) {
      kelvra::deliverAndUpdateWorld(state, world, &in, streams, counts);
    } else {
      kelvra::deliverAndCalc(handle, streams, counts);
    }
    kelvra::readWorld(world, out + static_cast<ptrdiff_t>(i) * KELVRA_RECORDING_VALUES);
  }
  return RESULT_OK;
}
