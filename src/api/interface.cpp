// The handle-based function interface: version, buffer size, initialisation,
// finalisation and the setters. Every setter checks all its arguments before
// the first write, so a rejected call changes nothing; then it performs its
// own effect and hands the value on to the fusion engine, whose result it
// returns (setOffsetMode excepted).
#include <string.h>

#include "api/interface_internal.h"
#include "base/sample_array.h"
#include "engine/sensor_fusion.h"
#include "env/env.h"

extern "C" {
KELVRA_API extern const char _kelvra_sensor_fusion_version[] =
    "Kelvra Sensor Fusion Ver.1.0.0 2013/04/09";
}

namespace kelvra {
namespace {

void setIdentity(Rot3DR* m) {
  zutel_Rot3DR_setIdentity(m);
}

/// Releases the interface's sample arrays that exist (kinds in order 0 to 3).
void releaseSampleArrays(InterfaceState* state) {
  for (Sample*& array : state->sampleArrays) {
    if (array != nullptr) {
      zutel_Env_system_free(array);
      array = nullptr;
    }
  }
}

/// Undoes a failed initialisation: every block obtained so far goes back to
/// the heap, and the buffer is cleared so that no stale address stays in it.
void abandonInitialisation(void* buffer) {
  InterfaceState* state = WorkBuffer::state(buffer);
  releaseSampleArrays(state);
  zutel_destruct_SensorFusion(WorkBuffer::engine(buffer));
  zutel_destruct_Env(WorkBuffer::env(buffer));
  memset(buffer, 0, kBufferSize);
}

/// Whether every value of the samples lies within +-KELVRA_MAX_SAMPLE_VALUE
/// (valueAccepted). None of a NaN, an infinity or a larger value may enter the
/// state, where a single one would turn every later orientation NaN or leave
/// it wrong for good. The bound keeps every product and sum of squares of the
/// engine and the estimator far from overflow (squares overflow from 1.3e154
/// on). The caller's array need not be aligned, so each sample is copied out.
bool valuesUsable(const Sample* samples, int32_t count) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(samples);
  for (int32_t i = 0; i < count; ++i) {
    Sample s;
    memcpy(&s, bytes + static_cast<size_t>(i) * sizeof(Sample), sizeof s);
    if (!valueAccepted(s.values[0]) || !valueAccepted(s.values[1]) || !valueAccepted(s.values[2])) {
      return false;
    }
  }
  return true;
}

/// A null handle address, refused with RESULT_BAD_ARGUMENT by every
/// operation after initialise (together with its other argument checks; the
/// empty slot is refused afterwards, through instanceOf).
inline bool badHandle(KelvraHandle* handle) {
  return handle == nullptr;
}

}  // namespace
}  // namespace kelvra

using kelvra::InterfaceState;
using kelvra::WorkBuffer;

extern "C" {

KELVRA_API const char* kelvra_SensorFusion_getVersion(void) {
  return _kelvra_sensor_fusion_version;
}

KELVRA_API int32_t kelvra_SensorFusion_getBufferSize(void) {
  return KELVRA_BUFFER_SIZE;
}

KELVRA_API KelvraResult kelvra_SensorFusion_initialize(KelvraHandle* handle, void* buffer,
                                                       int32_t size) {
  if (handle == nullptr) return RESULT_BAD_ARGUMENT;
  *handle = nullptr;  // from here on every failure leaves the slot empty
  if (buffer == nullptr || size < KELVRA_BUFFER_SIZE) return RESULT_FAILURE;
  // The buffer holds doubles and 64-bit integers; a misaligned one would make
  // every access undefined behaviour, so it is refused like a missing one.
  if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0) return RESULT_FAILURE;

  memset(buffer, 0, kelvra::kBufferSize);
  Env* env = WorkBuffer::env(buffer);
  zutel_construct_Env(env);

  SensorFusion* engine = WorkBuffer::engine(buffer);
  zutel_construct_SensorFusion(engine, env);
  KelvraResult engineResult = zutel_SensorFusion_init(engine);
  if (engineResult != RESULT_OK) {
    kelvra::abandonInitialisation(buffer);
    return engineResult;
  }

  InterfaceState* state = WorkBuffer::state(buffer);
  for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
    void* array = zutel_Env_system_malloc(kelvra::kSampleArrayBytes);
    if (array == nullptr) {
      kelvra::abandonInitialisation(buffer);
      return RESULT_OUT_OF_MEMORY;
    }
    memset(array, 0, kelvra::kSampleArrayBytes);
    state->sampleArrays[kind] = static_cast<Sample*>(array);
    memset(&state->offsets[kind], 0, sizeof(Sample));
    memset(&state->previousSamples[kind], 0, sizeof(Sample));
    state->sampleCounts[kind] = 0;
  }
  kelvra::setIdentity(&state->gyroMatrix);
  kelvra::setIdentity(&state->tiltMatrix);
  kelvra::setIdentity(&state->reservedMatrix);
  kelvra::setIdentity(&state->rotationVectorMatrix);
  state->mode = kelvra::kModeRotationVector;
  state->mode4CalcCount = 0;
  state->rotation = 1;

  *handle = buffer;
  return RESULT_OK;
}

KELVRA_API KelvraResult kelvra_SensorFusion_finalize(KelvraHandle* handle) {
  if (kelvra::badHandle(handle)) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  zutel_destruct_SensorFusion(WorkBuffer::engine(buffer));
  kelvra::releaseSampleArrays(WorkBuffer::state(buffer));
  zutel_destruct_Env(WorkBuffer::env(buffer));
  memset(buffer, 0, kelvra::kBufferSize);
  *handle = nullptr;
  return RESULT_OK;
}

KELVRA_API KelvraResult kelvra_SensorFusion_setMode(KelvraHandle* handle, uint32_t mode) {
  if (kelvra::badHandle(handle) || mode > kelvra::kModeRotationVector) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  // Stored before the engine step: the interface runs the new mode even when
  // the engine refuses it.
  InterfaceState* state = WorkBuffer::state(buffer);
  const uint32_t previous = state->mode;
  state->mode = mode;
  if (mode > kelvra::kLastEngineMode) return RESULT_OK;
  SensorFusion* engine = WorkBuffer::engine(buffer);
  if (previous == kelvra::kModeRotationVector) kelvra::handBatchesToEngine(state, engine);
  return zutel_SensorFusion_setMode(engine, mode);
}

KELVRA_API KelvraResult kelvra_SensorFusion_setAppState(KelvraHandle* handle, uint32_t state) {
  if (kelvra::badHandle(handle) || state > 1) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  return zutel_SensorFusion_setAppState(WorkBuffer::engine(buffer), state);
}

KELVRA_API KelvraResult kelvra_SensorFusion_setRotation(KelvraHandle* handle, uint32_t rotation) {
  if (kelvra::badHandle(handle) || rotation > kelvra::kLastRotation) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  WorkBuffer::state(buffer)->rotation = rotation;
  return RESULT_OK;
}

KELVRA_API KelvraResult kelvra_SensorFusion_setSensorReliability(KelvraHandle* handle,
                                                                 int32_t reliability,
                                                                 uint32_t kind) {
  if (kelvra::badHandle(handle) || kind >= SENSOR_KIND_COUNT) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  // The reliability becomes the kind's blending weight unchecked.
  return zutel_SensorFusion_setSensorReliability(WorkBuffer::engine(buffer), reliability, kind);
}

KELVRA_API KelvraResult kelvra_SensorFusion_setOffsetMode(KelvraHandle* handle,
                                                          uint32_t offsetMode) {
  if (kelvra::badHandle(handle) || offsetMode > 1) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  // The engine's answer is not passed on: the value has been checked here.
  zutel_SensorFusion_setOffsetMode(WorkBuffer::engine(buffer), offsetMode);
  return RESULT_OK;
}

KELVRA_API KelvraResult kelvra_SensorFusion_setOffset(KelvraHandle* handle, const Sample* offset,
                                                      uint32_t kind) {
  if (kind >= SENSOR_KIND_COUNT || kelvra::badHandle(handle) || offset == nullptr ||
      !kelvra::valuesUsable(offset, 1)) {
    return RESULT_BAD_ARGUMENT;
  }
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  InterfaceState* state = WorkBuffer::state(buffer);
  memcpy(&state->offsets[kind], offset, sizeof(Sample));
  // The engine gets the interface's stored copy, never the caller's memory.
  return zutel_SensorFusion_setOffset(WorkBuffer::engine(buffer), &state->offsets[kind], kind);
}

KELVRA_API KelvraResult kelvra_SensorFusion_setSensorData(KelvraHandle* handle,
                                                          const Sample* samples, int32_t count,
                                                          uint32_t kind) {
  // A negative count would pass the check against 512 and reach the copy and
  // the engine; it is refused like an over-full batch and changes nothing.
  if (kind >= SENSOR_KIND_COUNT || kelvra::badHandle(handle) || samples == nullptr ||
      count > KELVRA_MAX_BATCH || count < 0 || !kelvra::valuesUsable(samples, count)) {
    return RESULT_BAD_ARGUMENT;
  }
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  InterfaceState* state = WorkBuffer::state(buffer);
  memcpy(state->sampleArrays[kind], samples, static_cast<size_t>(count) * sizeof(Sample));
  state->sampleCounts[kind] = count;
  // Mode 4 and the world filter running alone read the interface's copy
  // only; the engine is handed the batches in place when an engine mode is
  // set or it restarts (handBatchesToEngine), which leaves it as it would be
  // had it been handed every batch: it reads nothing of them until it runs.
  if (state->worldOnly != 0u || state->mode == kelvra::kModeRotationVector) return RESULT_OK;
  return zutel_SensorFusion_setSensorData(WorkBuffer::engine(buffer), state->sampleArrays[kind],
                                          count, kind);
}

}  // extern "C"
