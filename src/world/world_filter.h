// The world-orientation filter: device orientation against East, North
// (magnetic), Up from the same batches the calculation consumes.
//
// The record is standard layout, holds no pointers and lives inside the work
// buffer; a record of zero bytes is a filter that is off. Nothing here
// allocates or calls a platform math routine.
#ifndef KELVRA_WORLD_WORLD_FILTER_H
#define KELVRA_WORLD_WORLD_FILTER_H

#include <stdint.h>

#include "base/kelvra_sensor_fusion_types.h"
#include "math/rot3d.h"
#include "world/world_intake.h"

namespace kelvra {

/// Sensor inputs of one calculation, as the interface holds them. Every
/// pointer is valid for count samples (a count may be 0); offsets are the
/// last ones set per kind.
struct WorldInput {
  const Sample*
      batches[4];  ///< per sensor kind: gyroscope, accelerometer, magnetometer, rotation vector
  int32_t counts[4];
  const Sample* offsets[4];
  uint32_t mode;  ///< the interface's mode 0 to 4
  /// Mode 4: the newest rotation vector completed with w = sqrt(1 - x^2 -
  /// y^2 - z^2), or 0 when that is not positive; null when there is none.
  const Rot3DQ* rotationVector;
};

/// Rest detection and gyroscope bias (world/world_rest.cpp).
struct WorldRest {
  double gyroMean[3];      ///< rad/s, low-pass of the offset-corrected gyroscope
  double accMean[3];       ///< m/s^2, low-pass of the offset-corrected accelerometer
  double restTime;         ///< s the device has been steady without a break
  double bias[3];          ///< rad/s, device axes, subtracted after the app's offset
  double fieldMean[3];     ///< uT, low-pass of the offset-corrected magnetometer, device axes
  double fieldAnchor[3];   ///< uT, fieldMean where the steady stretch began
  double anchorBias[3];    ///< rad/s, the bias where the steady stretch began
  double anchorTurn;       ///< rad, turn about Up the gyroscope shows since (anchorBias off)
  double hiddenTurn[3];    ///< rad, device axes, turn the bias learned since hid from gyroQ
  double restoreTurn[3];   ///< rad, device axes, turn to hand back to gyroQ (a slow turn found)
  double anchorUp[3];      ///< unit vector up in device axes at the anchor
  uint32_t anchorUpKnown;  ///< 1 once anchorUp holds this anchor's up
  uint32_t pad;
  uint32_t primed;       ///< 1 once the means hold a first batch
  uint32_t fieldPrimed;  ///< 1 once fieldMean holds a field
};

/// Heading from the magnetometer and its disturbance rejection
/// (world/world_heading.cpp).
struct WorldHeading {
  double angle;          ///< rad, the heading: rotation about Up from the tilt frame into the world
  double normRef;        ///< uT^2, squared field strength learned while undisturbed
  double dipRef;         ///< rad, dip angle learned while undisturbed
  double candidateNorm;  ///< uT^2, squared strength of a steady field seen while disturbed
  double candidateDip;   ///< rad
  double candidateTime;  ///< s the candidate has held
  double residual2;      ///< rad^2, low-pass of the squared heading innovation
  double variance;       ///< rad^2, the heading's own variance at the last accepted field
  double drift;          ///< rad, uncertainty grown since while fields were rejected
  double offTime;        ///< s of consecutive accepted fields far off the heading, one side
  double offSign;        ///< rad, the innovation that began them (its sign)
  double offsetVar;      ///< rad^2, heading variance the field offset's uncertainty leaves
  double dipCos;         ///< cos(dipRef), kept with it (the dip is measured from it)
  double dipSin;         ///< sin(dipRef)
  uint32_t referenced;   ///< 1 once a field has set the heading
  uint32_t pad;
};

/// The field offset fixed in device axes (hard iron) and the world field,
/// estimated together (world/world_hard_iron.cpp).
struct WorldHardIron {
  double field[3];         ///< uT, the world-fixed field in the tilt frame
  double offset[3];        ///< uT, the offset in device axes, subtracted before the heading
  double cov[36];          ///< uT^2, covariance of (field, offset), row-major 6 x 6
  double unexplainedTime;  ///< s of consecutive calculations whose field the model left unexplained
  double explainedTime;    ///< s of consecutive calculations whose field it explained
  double offsetHeading2;   ///< rad^2, heading variance the offset's uncertainty leaves
  double misfit;           ///< low-pass of the normalised squared innovation
  double plainField[3];  ///< uT, low-pass of the field in the tilt frame (the model without offset)
  double plainSpread;    ///< uT^2, low-pass of the squared distance of the field from it
  double modelSpread;    ///< uT^2, low-pass of the squared innovation of the model with offset
  double gatherZ[3];     ///< uT, sum of the calculations' fields since the last model step
  double gatherSpan;     ///< s they cover
  double gatherRate2;    ///< rad^2/s^2, largest squared mean rate among them
  uint32_t gatherCount;  ///< calculations gathered
  uint32_t explained;    ///< 1 while the last model step explained its field
  uint32_t applied;      ///< 1 once the evidence shows the offset worth taking off
  uint32_t keptApplied;  ///< applied as it was before the widening
  double keptOffset[3];  ///< uT, the offset as it was before the widening
  double keptHeading2;   ///< rad^2, offsetHeading2 as it was before the widening
  double stillTime;      ///< s of consecutive explained model steps with the device still
  uint32_t primed;       ///< 1 once a field has set the state
  uint32_t pendingSplit;  ///< 1 after the model was widened, until the offset is determined
  uint32_t offsetGiven;   ///< 1 once the app has set an offset
  uint32_t pad;
};

/// Samples gathered in the almost-inertial frame for the next correction.
struct WorldPending {
  double accI[3];    ///< m/s^2, sum of the accelerometer samples
  double magI[3];    ///< uT, sum of the magnetometer samples
  double magRot[9];  ///< sum of the device -> almost-inertial matrices at those samples
  double accSpan;    ///< s the accelerometer samples cover
  double magSpan;    ///< s the magnetometer samples cover
  int32_t accCount;
  int32_t magCount;
};

struct WorldFilter {
  uint32_t enabled;       ///< 1 while the app has the filter on
  uint32_t started;       ///< 1 once the filter holds an orientation (outputs answer)
  uint32_t mode;          ///< mode the running filter started in
  uint32_t haveStamp[3];  ///< per kind 0 to 2: a sample has been consumed
  int64_t lastStamp[3];   ///< ns, newest consumed stamp per kind 0 to 2
  Rot3DQ gyroQ;           ///< device -> almost-inertial frame, gyroscope strapdown
  Rot3DQ tiltQ;           ///< almost-inertial -> tilt frame (inclination correction)
  /// m/s^2 (per s in modes 0 and 2): the accelerometer low-pass's derivative
  /// state in modes 0 and 2, its first stage in mode 3 (almost-inertial frame)
  double accDerivative[3];
  double accFiltered[3];  ///< m/s^2, second stage: the filtered accelerometer
  uint32_t accBatches;    ///< inclination corrections since the start (saturates)
  uint32_t pad;
  WorldPending pending;
  WorldRest rest;
  WorldHeading heading;
  WorldHardIron hardIron;
  Rot3DQ headingQ;  ///< tilt frame -> world: the heading's turn about Up
  Rot3DQ output;    ///< device -> world (East, North, Up), w >= 0
  /// The sample screen: clock, candidate time base, usable stamps
  /// (world/world_intake.h).
  WorldIntake intake;
};

/// Clears the record to a filter that is off.
void worldClear(WorldFilter* f);
/// Turns the filter on (1) or off (0); turning it on from off restarts it so
/// that it starts from the next calculation's samples.
void worldSetEnabled(WorldFilter* f, uint32_t on);
/// One calculation: consumes the samples of in newer than those already seen.
void worldUpdate(WorldFilter* f, const WorldInput* in);
/// Writes x, y, z, w and the heading accuracy; false (out untouched) while the
/// filter is off or holds no orientation yet.
bool worldQuaternion(const WorldFilter* f, double out[5]);
/// Writes the row-major rotation matrix, world = R device; false as above.
bool worldMatrix(const WorldFilter* f, double out[9]);
/// Writes the field offset (uT, device axes) and its per-axis spread (uT);
/// false (out untouched) while the filter is off or before it has seen a
/// field or been given an offset.
bool worldMagneticOffset(const WorldFilter* f, double out[4]);
/// Takes in[0..2] as the offset (uT) and in[3] > 0 as its spread (uT),
/// checked by the caller; false (nothing changed) while the filter is off.
bool worldSetMagneticOffset(WorldFilter* f, const double in[4]);

}  // namespace kelvra

#endif  // KELVRA_WORLD_WORLD_FILTER_H
