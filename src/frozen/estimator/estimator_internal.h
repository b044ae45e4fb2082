// Internal stages of the rotation estimator, shared by the files of estimator/
// and by the tests. Nothing here is exported from the shared object.
//
// Conventions: vectors are in engine order (component 0, 1, 2 lines up with
// GyroRecord rate0, rate1, rate2); an attitude q turns device vectors into
// world vectors, R(q) is zutel_Rot3D_convQ2R(q) and R(q)^T turns world vectors
// into device vectors.
#ifndef KELVRA_ESTIMATOR_ESTIMATOR_INTERNAL_H
#define KELVRA_ESTIMATOR_ESTIMATOR_INTERNAL_H

#include "estimator/rot3d_opt2.h"
#include "estimator/sensor_fusion2.h"
#include "math/rot3d.h"

namespace kelvra {

/// The optimiser's model in an angle mode: M(params) and its derivative
/// matrices d[k] = dM/dparams[k] (nine +0 for a locked parameter), from one
/// sine and cosine per parameter. Mode 1: M = setYXZ(p0, p1, p2); any other
/// mode: M = setZXY(p2, p1, p0).
void rot3dOpt2Model(const Rot3DOpt2* opt, Rot3DR* m, Rot3DR d[3]);

/// The optimiser's solves from the current params (estimator/rot3d_opt2_angle.cpp,
/// estimator/rot3d_opt2_quaternion.cpp); the mode is checked by the caller.
void rot3dOpt2AngleSolve(Rot3DOpt2* opt);

/// One pair for rot3dOpt2AddPairs: zutel_Rot3DOpt2_add's a, b and weight.
struct Rot3DOpt2Pair {
  const double* a;
  const double* b;
  double weight;
};
/// Pairs a correction adds at once (at most).
inline constexpr int32_t kRot3DOpt2MaxPairs = 4;
/// zutel_Rot3DOpt2_add of each pair in turn, count at most kRot3DOpt2MaxPairs,
/// the same bits; in the angle modes the pairs' roots are formed side by side.
void rot3dOpt2AddPairs(Rot3DOpt2* opt, const Rot3DOpt2Pair* pairs, int32_t count);
void rot3dOpt2QuaternionSolve(Rot3DOpt2* opt);

/// tr(Y) = (Y00 + Y11) + Y22, the optimiser's trace in both modes.
inline double rot3dTrace(const Rot3DR* y) {
  return (y->m[0] + y->m[4]) + y->m[8];
}

/// Slot of a frame: the unsigned 32-bit frame number mod 256, so every index
/// stays inside the ring for any frame count (also past 2^31 and across the
/// wrap of the 32-bit counter).
inline uint32_t frameSlot(uint32_t frame) {
  return frame % SENSOR_FUSION2_FRAME_COUNT;
}

inline FrameRecord* frameAt(SensorFusion2* est, uint32_t frame) {
  return &est->frames[frameSlot(frame)];
}

/// out = v / |v|, as s = (v0 v0 + v1 v1) + v2 v2 (s below 1e-16 taken as 1),
/// k = 1 / sqrt(s), out_i = v_i k. A zero vector gives a zero direction.
/// out may be v.
void scaleToUnit(double* out, const double* v);

/// out = q (x) D_0 (x) D_1 (x) ... over the first gyroCount records of the
/// frame's recordCopy, with the increment of each record (rates minus bias).
/// Records with |rate - bias| < 1e-16, halfInterval > 0.1 or halfInterval < 0
/// are skipped. The result is not normalised. out may be q.
void propagateFromRecords(Rot3DQ* out, const FrameRecord* frame, const Rot3DQ* q,
                          const double* bias);

/// propagateFromRecords with the increments of the frame's records under bias
/// taken from the estimator's increment sets, and formed there first when
/// the set holds another frame or bias: the same bits, as an increment
/// depends on its record and the bias alone. A frame with more records than
/// a set holds is integrated directly. out may be q.
void propagateFromIncrementSet(SensorFusion2* est, Rot3DQ* out, const FrameRecord* frame,
                               const Rot3DQ* q, const double* bias);

/// propagateFromIncrementSet from the identity, the frame's own gyroscope rotation,
/// kept in the frame's increment set once formed.
void frameRotation(SensorFusion2* est, Rot3DQ* out, const FrameRecord* frame, const double* bias);

/// Empties every increment set (initialisation starts the frame numbers anew).
void clearIncrementSets(SensorFusion2* est);

/// The increment of one record: theta = rho h, k = sin(theta) / rho,
/// delta = (-(k d0), -(k d1), -(k d2), cos theta) with d = rate - bias.
/// @return false (delta untouched) when the record is skipped: rho < 1e-16,
///         h > 0.1 or h < 0 (a NaN passes every test and is used).
bool gyroIncrement(Rot3DQ* delta, const GyroRecord* record, const double* bias);

/// Matrix to quaternion for the estimator's own conversions. Identical to
/// zutel_Rot3D_convR2Q except where neither of its cases has a positive
/// radicand (R11 + R22 <= 0 and (R00 + 1) - (R11 + R22) <= 0, e.g. a half-turn
/// about y or z), which takes the case of the larger of R11 and R22 instead of
/// dividing by a zero root.
void convR2QGuarded(Rot3DQ* out, const Rot3DR* r);

/// Gravity correction of a frame's attitude q with weight w on the gravity
/// pairs (damped YXZ solve started at q). @return the corrected attitude.
Rot3DQ correctGravity(const FrameRecord* frame, const Rot3DQ* q, double w);

/// Heading correction of frame->gravityCorrectedAttitude against the
/// estimator's magnetic reference (ZXY solve). Passes the attitude through
/// while the reference is shorter than 1000. @return the corrected attitude.
Rot3DQ correctHeading(const SensorFusion2* est, const FrameRecord* frame);

/// magneticReferenceSum += R(frame->attitude) frame->magneticField.
void updateMagneticReference(SensorFusion2* est, const FrameRecord* frame);

/// Bias refinement while still: nudges the bias of frame f (the current
/// frame) from the records of frame f - 3 and the gravity-corrected attitudes
/// of frames f - 4 and f - 3. Needs f >= 4.
void refineStillBias(SensorFusion2* est, uint32_t f);

}  // namespace kelvra

#endif  // KELVRA_ESTIMATOR_ESTIMATOR_INTERNAL_H
