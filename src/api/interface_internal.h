// Internal helpers shared by the files of the public interface.
#ifndef KELVRA_API_INTERFACE_INTERNAL_H
#define KELVRA_API_INTERFACE_INTERNAL_H

#include "api/kelvra_sensor_fusion.h"
#include "api/work_buffer.h"
#include "base/modes.h"
#include "math/bits.h"

namespace kelvra {

/// Sensor kinds and rotations are compared as unsigned values, so a negative
/// value passed through a signed caller (JNI) is out of range. The modes:
/// base/modes.h.
constexpr uint32_t kLastRotation = 3;

/// Whether a sample value lies within +-KELVRA_MAX_SAMPLE_VALUE; a NaN and an
/// infinity do not. Tested on the bits: with the sign bit cleared, the bits of
/// doubles order as unsigned integers the way their magnitudes do, infinity
/// above every finite value and every NaN above infinity, so one integer
/// comparison, without a branch, refuses all three.
inline bool valueAccepted(double v) {
  return (asBits(v) & 0x7FFFFFFFFFFFFFFFu) <= asBits(KELVRA_MAX_SAMPLE_VALUE);
}

/// The instance behind a handle slot, or null for an empty slot. An empty slot
/// (never initialised, failed initialisation, finalised) is refused by every
/// operation with RESULT_BAD_STATE after its argument checks, so nothing is
/// read or written through it.
inline void* instanceOf(KelvraHandle* handle) {
  return *handle;
}

/// The tilt step of every calculation: notes the newest accelerometer
/// reading, from which settleTilt forms the tilt matrix when it is read.
void runTiltStep(InterfaceState* state);

/// Forms tiltMatrix from the reading the last tilt step noted, if that is not
/// done yet. Every reader of tiltMatrix calls it first.
void settleTilt(InterfaceState* state);

/// The world-orientation filter on the batches last delivered (filter on);
/// rotationVector is the newest rotation vector the mode 4 path completed
/// (null in other modes or when the batch had none).
void runWorldStep(WorldFilter* world, const InterfaceState* state, const Rot3DQ* rotationVector);

/// The world filter's input over the interface's arrays, counts, offsets and
/// mode, as runWorldStep hands it to the filter.
WorldInput worldInputOf(const InterfaceState* state, const Rot3DQ* rotationVector);

/// The mode 4 path: rotation-vector matrix and gyroscope integration. Writes
/// the completed newest rotation vector to *rv and returns true when the
/// batch had one.
bool runMode4Path(InterfaceState* state, Rot3DQ* rv);

/// Hands the engine the interface's batches in place, one per kind (the
/// engine copies them), as setSensorData does outside mode 4 and world only.
void handBatchesToEngine(InterfaceState* state, SensorFusion* engine);

/// Restarts the engine and the mode 4 path when the world filter stops
/// running alone: the engine as a fresh one with the settings in force, the
/// offsets and the batches in place handed to it again; gyroscope,
/// rotation-vector and tilt matrices back to the identity, the mode 4
/// calculation count to 0. Allocates nothing.
void restartFusion(void* buffer);

/// out = out x L for the screen rotation, as exact column operations.
void remapForRotation(double* out, uint32_t rotation);

}  // namespace kelvra

#endif  // KELVRA_API_INTERFACE_INTERNAL_H
