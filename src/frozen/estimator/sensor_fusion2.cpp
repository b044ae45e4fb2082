// SensorFusion2: the rotation estimator, a fixed-lag smoother over 256 frames.
//
// One calculation is one frame f. The ring keeps the last 256 frames; a
// calculation looks back at most twelve:
//
//   f-12 ... f-4 | f-3        | f-2  f-1  f
//   averaged     | corrected  | carried forward by the gyroscope
//
// The calculation's steps, each a function of this file in this order:
//    1. beginFrame          the slot of frame f is cleared for it;
//    2. takeInputs          inherited bias, the copy of the gyroscope records,
//                           gravity and magnetic field with their directions;
//    3. applyStillPhase     in a still phase, its mean rate becomes the bias;
//    4. tiltStart           frames 0 to 8 only: the attitude from gravity
//                           alone (steps 5 to 11 are left out);
//    5. measureMotion       the frame's gyroscope motion and its change;
//    6. reintegrateNewest   frames f-3 .. f re-integrated from the attitude
//                           of f-4 with the current bias;
//    7. stillnessFigures    how still the six newest frames are;
//    8. correctLaggedFrame  frame f-3 corrected against gravity and, once a
//                           magnetic reference exists, against magnetic north
//                           (corrections.cpp);
//    9. learnWhileStill     bias refinement (still_bias.cpp) and the magnetic
//                           reference, while still;
//   10. outputLaggedFrame   the corrected attitudes of frames f-3 .. f-12,
//                           each carried by the gyroscope to a common time,
//                           averaged with weights 0.8^j;
//   11. carryOutputForward  the average integrated through f-2, f-1 and f;
//   12. finishFrame         the frame is counted.
//
// Memory: each frame owns one heap block, the copy of its gyroscope records,
// obtained through the Env heap gate when the frame is calculated and released
// when its slot is reused 256 frames later, at initialisation and at
// destruction. The increments of the newest frames' records under the
// current bias are kept in the estimator (propagateFromIncrementSet) for the next
// calculations, which integrate the same frames with the same bias again.
#include <string.h>

#include "base/modes.h"
#include "estimator/estimator_internal.h"
#include "math/bits.h"
#include "math/raw_double.h"
#include "math/sqrt_group.h"
#include "math/tilt.h"

namespace {

using kelvra::absBits;
using kelvra::frameAt;

constexpr int32_t kMaxRecords = 512;           // records per frame
constexpr uint32_t kTiltStartFrames = 9;       // frames 0..8 take the tilt start
constexpr double kMaxHalfInterval = 0.1;       // s; longer half intervals are gaps
constexpr double kMinRate = 1e-16;             // rad/s; slower records do not turn
constexpr double kStillTimeMin = 1e-6;         // s of summed half intervals for a mean
constexpr int64_t kStillBiasDelay = 10;        // frames of a still phase before its mean counts
constexpr double kStillMotion = 1e-5;          // maxMotion below: the device lies still
constexpr double kStillSpread = 1e-4;          // maxSpread below: attitudes agree
constexpr double kSteadyMotionChange = 0.001;  // maxMotionChange below: trust gravity more
constexpr double kGravityWeightSteady = 0.5;
constexpr double kGravityWeightMoving = 0.05;
constexpr uint32_t kAveragedFrames = 13;  // j = 3 .. 12
constexpr double kAverageDecay = 0.8;
constexpr Rot3DQ kIdentity = {0.0, 0.0, 0.0, 1.0};

struct Stillness {
  double maxMotion;
  double maxMotionChange;
  double maxSpread;
};

// The steps of one calculation, in the order the calc runs them.
FrameRecord* beginFrame(SensorFusion2* est, uint32_t f);
void takeInputs(SensorFusion2* est, FrameRecord* frame, int32_t gyroCount,
                const GyroRecord* records, const double* gravity, const double* magneticField);
void applyStillPhase(SensorFusion2* est, FrameRecord* frame, uint32_t f);
void tiltStart(SensorFusion2* est, FrameRecord* frame);
void measureMotion(SensorFusion2* est, uint32_t f);
void reintegrateNewest(SensorFusion2* est, uint32_t f);
Stillness stillnessFigures(SensorFusion2* est, uint32_t f);
void correctLaggedFrame(SensorFusion2* est, uint32_t f, const Stillness& still);
void learnWhileStill(SensorFusion2* est, uint32_t f, const Stillness& still);
void outputLaggedFrame(SensorFusion2* est, uint32_t f);
void carryOutputForward(SensorFusion2* est, uint32_t f);
void finishFrame(SensorFusion2* est, uint32_t f);

void releaseRecordCopy(FrameRecord* frame);
void clearFrame(FrameRecord* frame, Env* env);
void copyRecords(FrameRecord* frame, int32_t count, const GyroRecord* records);
void sumStillPhase(SensorFusion2* est, const FrameRecord* frame);
double motionOf(const Rot3DQ* g);
void averageOutput(SensorFusion2* est, uint32_t f);

}  // namespace

namespace kelvra {

// v * k: the interface's tilt normalises its reading with k * v instead
// (api/calc_driver.cpp, runTiltStep). The orders differ only in which NaN's
// payload comes out of a vector with two NaN components; each caller keeps
// the bits it always had, so both stay.
void scaleToUnit(double* out, const double* v) {
  double s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  if (s < 1e-16) s = 1.0;  // a (near) zero vector keeps its size: zero stays zero
  const double k = 1.0 / zutel_RawDouble_sqrt(s);
  out[0] = v[0] * k;
  out[1] = v[1] * k;
  out[2] = v[2] * k;
}

namespace {

/// gyroIncrement with rho, the root of the rate's squared length under bias,
/// formed by the caller.
bool incrementWithRoot(Rot3DQ* delta, const GyroRecord* record, const double* bias, double rho) {
  const double d0 = record->rate0 - bias[0];
  const double d1 = record->rate1 - bias[1];
  const double d2 = record->rate2 - bias[2];
  const double h = record->halfInterval;
  // No rotation to speak of, or a gap / clock step in the samples.
  if (rho < kMinRate || h > kMaxHalfInterval || h < 0) return false;
  // Turns by 2 theta = rho (2h), the rate over the full sample interval, about -d.
  const double theta = rho * h;
  const double k = zutel_RawDouble_sin(theta) / rho;
  delta->x = -(k * d0);
  delta->y = -(k * d1);
  delta->z = -(k * d2);
  delta->w = zutel_RawDouble_cos(theta);
  return true;
}

double squaredRate(const GyroRecord* record, const double* bias) {
  const double d0 = record->rate0 - bias[0];
  const double d1 = record->rate1 - bias[1];
  const double d2 = record->rate2 - bias[2];
  return (d0 * d0 + d1 * d1) + d2 * d2;
}

}  // namespace

bool gyroIncrement(Rot3DQ* delta, const GyroRecord* record, const double* bias) {
  return incrementWithRoot(delta, record, bias, zutel_RawDouble_sqrt(squaredRate(record, bias)));
}

void propagateFromRecords(Rot3DQ* out, const FrameRecord* frame, const Rot3DQ* q,
                          const double* bias) {
  Rot3DQ acc = *q;
  for (int32_t i = 0; i < frame->gyroCount; ++i) {
    Rot3DQ delta;
    if (gyroIncrement(&delta, &frame->recordCopy[i], bias)) zutel_Rot3DQ_mult(&acc, &acc, &delta);
  }
  *out = acc;
}

void clearIncrementSets(SensorFusion2* est) {
  for (IncrementSet& set : est->increments) set.count = -1;
}

namespace {

// The frame's increment set under bias, formed first when it holds another
// frame or bias; null for a frame with more records than a set holds.
IncrementSet* currentIncrements(SensorFusion2* est, const FrameRecord* frame, const double* bias) {
  if (frame->gyroCount > SENSOR_FUSION2_CACHED_RECORDS) return nullptr;
  IncrementSet& set = est->increments[frame->frameNumber % SENSOR_FUSION2_CACHED_FRAMES];
  // The set is reused for the very same bias bits only (memcmp, not ==): +0
  // and -0 may give increments of different signs of zero, so a set formed
  // under one must not serve the other.
  if (set.count != frame->gyroCount || set.frameNumber != frame->frameNumber ||
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      memcmp(set.bias, bias, sizeof set.bias) != 0) {
    set.frameNumber = frame->frameNumber;
    set.count = frame->gyroCount;
    memcpy(set.bias, bias, sizeof set.bias);
    // The records' roots side by side (four in the lanes of one chain, the
    // library's root in every lane), then the increments: the chains of
    // dependent roundings overlap, which they cannot when each record's
    // sine and cosine stand between one root and the next. Each record's
    // operations are gyroIncrement's, in its order.
    double rho[SENSOR_FUSION2_CACHED_RECORDS];
    for (int32_t i = 0; i < set.count; ++i) rho[i] = squaredRate(&frame->recordCopy[i], bias);
    sqrtEach(rho, rho, set.count);
    for (int32_t i = 0; i < set.count; ++i) {
      set.used[i] = incrementWithRoot(&set.delta[i], &frame->recordCopy[i], bias, rho[i]) ? 1 : 0;
    }
    set.hasRotation = 0;
  }
  return &set;
}

// q (x) delta_0 (x) delta_1 ... over the set's used increments.
Rot3DQ applyIncrements(const IncrementSet& set, const Rot3DQ* q) {
  Rot3DQ acc = *q;
  for (int32_t i = 0; i < set.count; ++i) {
    if (set.used[i] != 0) zutel_Rot3DQ_mult(&acc, &acc, &set.delta[i]);
  }
  return acc;
}

}  // namespace

void propagateFromIncrementSet(SensorFusion2* est, Rot3DQ* out, const FrameRecord* frame,
                               const Rot3DQ* q, const double* bias) {
  const IncrementSet* set = currentIncrements(est, frame, bias);
  if (set == nullptr) {
    propagateFromRecords(out, frame, q, bias);
    return;
  }
  *out = applyIncrements(*set, q);
}

void frameRotation(SensorFusion2* est, Rot3DQ* out, const FrameRecord* frame, const double* bias) {
  IncrementSet* set = currentIncrements(est, frame, bias);
  if (set == nullptr) {
    propagateFromRecords(out, frame, &kIdentity, bias);
    return;
  }
  if (set->hasRotation == 0) {
    set->rotation = applyIncrements(*set, &kIdentity);
    set->hasRotation = 1;
  }
  *out = set->rotation;
}

}  // namespace kelvra

extern "C" {

uint32_t zutel_construct_SensorFusion2(SensorFusion2* est, Env* env) {
  memset(est, 0, sizeof *est);
  est->env = env;
  for (FrameRecord& frame : est->frames) frame.env = env;
  for (Rot3DOpt2& opt : est->reserveOptimisers) zutel_construct_Rot3DOpt2(&opt, env);
  kelvra::clearIncrementSets(est);
  return RESULT_OK;
}

uint32_t zutel_SensorFusion2_init(SensorFusion2* est) {
  for (FrameRecord& frame : est->frames) releaseRecordCopy(&frame);
  for (Rot3DOpt2& opt : est->reserveOptimisers) zutel_destruct_Rot3DOpt2(&opt);
  for (FrameRecord& frame : est->frames) clearFrame(&frame, frame.env);
  est->appState = 1;
  est->previousAppState = 1;
  est->frameCount = 0;
  for (Rot3DOpt2& opt : est->reserveOptimisers) zutel_Rot3DOpt2_init(&opt);
  memset(est->magneticReferenceSum, 0, sizeof est->magneticReferenceSum);
  kelvra::clearIncrementSets(est);
  // initialBias, outputQuaternion, the still sums and stillStartFrame, appStateChanged,
  // mode and offsetMode stay: the output is the last orientation until the next frame.
  return RESULT_OK;
}

uint32_t zutel_destruct_SensorFusion2(SensorFusion2* est) {
  for (FrameRecord& frame : est->frames) releaseRecordCopy(&frame);
  for (Rot3DOpt2& opt : est->reserveOptimisers) zutel_destruct_Rot3DOpt2(&opt);
  return RESULT_OK;
}

uint32_t zutel_SensorFusion2_calc(SensorFusion2* est, int32_t gyroCount, const GyroRecord* records,
                                  const double* gravity, const double* magneticField,
                                  int32_t rotationVectorCount,
                                  const Sample* rotationVectorSamples) {
  // The rotation-vector arguments are accepted for the engine's calling
  // convention; no result depends on them.
  (void)rotationVectorCount;
  (void)rotationVectorSamples;
  const uint32_t f = est->frameCount;
  FrameRecord* frame = beginFrame(est, f);
  takeInputs(est, frame, gyroCount, records, gravity, magneticField);
  applyStillPhase(est, frame, f);
  if (f < kTiltStartFrames) {
    tiltStart(est, frame);
  } else {
    measureMotion(est, f);
    reintegrateNewest(est, f);
    const Stillness still = stillnessFigures(est, f);
    correctLaggedFrame(est, f, still);
    learnWhileStill(est, f, still);
    outputLaggedFrame(est, f);
    carryOutputForward(est, f);
  }
  finishFrame(est, f);
  return RESULT_OK;
}

uint32_t zutel_SensorFusion2_outputR(SensorFusion2* est, Rot3DR* out) {
  zutel_Rot3D_convQ2R(out, &est->outputQuaternion);
  return RESULT_OK;
}

}  // extern "C"

namespace {

// ---- the steps of a calculation -------------------------------------------

// 1. The slot's previous frame (256 back) gives up its records; the slot
//    becomes frame f.
FrameRecord* beginFrame(SensorFusion2* est, uint32_t f) {
  FrameRecord* frame = frameAt(est, f);
  releaseRecordCopy(frame);
  clearFrame(frame, est->env);
  frame->frameNumber = f;
  return frame;
}

// 2. Bias inherited from the frame before; the frame's own copy of its
//    records; gravity and magnetic field as handed in and as directions. A
//    missing vector counts as zero (zero direction).
void takeInputs(SensorFusion2* est, FrameRecord* frame, int32_t gyroCount,
                const GyroRecord* records, const double* gravity, const double* magneticField) {
  const uint32_t f = frame->frameNumber;
  memcpy(frame->bias, f != 0 ? frameAt(est, f - 1)->bias : est->initialBias, sizeof frame->bias);
  copyRecords(frame, gyroCount, records);
  static_assert(sizeof frame->gravity == 3 * sizeof(double), "three doubles");
  if (gravity != nullptr) memcpy(frame->gravity, gravity, sizeof frame->gravity);
  if (magneticField != nullptr) {
    memcpy(frame->magneticField, magneticField, sizeof frame->magneticField);
  }
  kelvra::scaleToUnit(frame->gravityDirection, frame->gravity);
  kelvra::scaleToUnit(frame->magneticDirection, frame->magneticField);
}

// 3. Still phase: a change to application state 0 opens one; while it lasts
//    its raw mean rate is summed and, from the phase's twelfth frame on, used
//    as the frame's bias. (Nothing before this step reads the still sums, so
//    opening the phase here or before the inputs are taken is the same.)
void applyStillPhase(SensorFusion2* est, FrameRecord* frame, uint32_t f) {
  if (est->appStateChanged != 0 || est->appState != est->previousAppState) {
    if (est->appState == 0) {
      est->stillStartFrame = f;
      memset(est->stillRateSum, 0, sizeof est->stillRateSum);
      est->stillTimeSum = 0.0;
    }
  }
  est->appStateChanged = 0;
  if (est->appState != 0) return;
  sumStillPhase(est, frame);
  // Signed frame numbers, as the phase start may lie after a re-initialised
  // frame counter; the + 10 is formed in 64 bits so it cannot overflow.
  const int64_t now = static_cast<int32_t>(f);
  const int64_t start = static_cast<int32_t>(est->stillStartFrame);
  if (now > start + kStillBiasDelay && est->stillTimeSum > kStillTimeMin) {
    for (int i = 0; i < 3; ++i) frame->bias[i] = est->stillRateSum[i] / est->stillTimeSum;
  }
}

// 4. (frames 0 to 8 only) The attitude from gravity alone: tiltStart below.

// 5. Motion of the frame's own gyroscope rotation, and its change (a second
//    difference over frames f-2 .. f).
void measureMotion(SensorFusion2* est, uint32_t f) {
  FrameRecord* frame = frameAt(est, f);
  Rot3DQ g;
  kelvra::frameRotation(est, &g, frame, frame->bias);
  frame->motion = motionOf(&g);
  const double second =
      (frame->motion - 2 * frameAt(est, f - 1)->motion) + frameAt(est, f - 2)->motion;
  frame->motionChange = 0.5 * absBits(second);
}

// 6. Frames f-3 .. f re-integrated from the attitude of f-4 with the current
//    bias; frame f-3 keeps the result as its propagated attitude.
void reintegrateNewest(SensorFusion2* est, uint32_t f) {
  const FrameRecord* frame = frameAt(est, f);
  const uint32_t lag = f - 3;
  FrameRecord* corrected = frameAt(est, lag);
  kelvra::propagateFromIncrementSet(est, &corrected->propagatedAttitude, corrected,
                                    &frameAt(est, lag - 1)->attitude, frame->bias);
  corrected->attitude = corrected->propagatedAttitude;
  for (uint32_t k = f - 2; k != f + 1; ++k) {
    FrameRecord* fk = frameAt(est, k);
    kelvra::propagateFromIncrementSet(est, &fk->attitude, fk, &frameAt(est, k - 1)->attitude,
                                      frame->bias);
  }
}

// 7. Stillness figures of the six newest frames: stillnessFigures below.

// Which corrections a mode uses: those of the sensors it fuses
// (base/modes.h). The estimator runs for the engine's modes 0 to 3 only, and
// a mode value it does not know (the engine stores a refused one) behaves as
// mode 0: both corrections.
uint32_t knownMode(const SensorFusion2* est) {
  return est->mode <= kelvra::kLastEngineMode ? est->mode : kelvra::kModeAll;
}
bool usesAccelerometer(const SensorFusion2* est) {
  return kelvra::usesAcc(knownMode(est));
}
bool usesMagnetometer(const SensorFusion2* est) {
  return kelvra::usesMag(knownMode(est));
}

// 8. Frame f-3 corrected against gravity (more weight while the motion is
//    steady) and, in the modes with a magnetometer, against magnetic north.
void correctLaggedFrame(SensorFusion2* est, uint32_t f, const Stillness& still) {
  FrameRecord* corrected = frameAt(est, f - 3);
  const double w = usesAccelerometer(est) && still.maxMotionChange < kSteadyMotionChange
                       ? kGravityWeightSteady
                       : kGravityWeightMoving;
  corrected->gravityCorrectedAttitude =
      kelvra::correctGravity(corrected, &corrected->propagatedAttitude, w);
  corrected->headingCorrectedAttitude = usesMagnetometer(est)
                                            ? kelvra::correctHeading(est, corrected)
                                            : corrected->gravityCorrectedAttitude;
  corrected->attitude = corrected->headingCorrectedAttitude;
}

// 9. What is learnt while the device lies still: the bias refinement (with
//    bias tracking on and the attitudes in agreement), and the magnetic
//    reference (also in a still phase).
void learnWhileStill(SensorFusion2* est, uint32_t f, const Stillness& still) {
  if (est->offsetMode != 0 && still.maxMotion < kStillMotion && still.maxSpread < kStillSpread) {
    kelvra::refineStillBias(est, f);
  }
  if (still.maxMotion < kStillMotion || est->appState == 0) {
    kelvra::updateMagneticReference(est, frameAt(est, f - 3));
  }
}

// 10. The output attitude at frame f-3: the weighted average of the
//     corrected attitudes, or in mode 1 (no correction at all) frame f-3's own.
void outputLaggedFrame(SensorFusion2* est, uint32_t f) {
  if (usesAccelerometer(est) || usesMagnetometer(est)) {
    averageOutput(est, f);
  } else {
    est->outputQuaternion = frameAt(est, f - 3)->attitude;
  }
}

// 11. The output carried forward through f-2, f-1 and f.
void carryOutputForward(SensorFusion2* est, uint32_t f) {
  const FrameRecord* frame = frameAt(est, f);
  for (uint32_t k = f - 2; k != f + 1; ++k) {
    kelvra::propagateFromIncrementSet(est, &est->outputQuaternion, frameAt(est, k),
                                      &est->outputQuaternion, frame->bias);
  }
}

// 12. The frame is counted; the application state it ran under is kept to
//     see the next change.
void finishFrame(SensorFusion2* est, uint32_t f) {
  est->frameCount = f + 1;
  est->previousAppState = est->appState;
}

// ---- helpers of the steps -------------------------------------------------

void releaseRecordCopy(FrameRecord* frame) {
  if (frame->recordCopy == nullptr) return;
  // The gate reports failure with a negative result; then the block is kept.
  if (zutel_Env_system_free(frame->recordCopy) >= 0) frame->recordCopy = nullptr;
}

void clearFrame(FrameRecord* frame, Env* env) {
  memset(frame, 0, sizeof *frame);
  frame->env = env;
}

// One heap block per frame, also for a frame without records (a block of 0
// bytes), so that every calculation owns exactly one block. A count below 0
// is taken as 0 and one above 512 as 512; missing records count as none. When
// the block cannot be had, the frame has no records and the calculation goes
// on: the gyroscope then says nothing about this frame.
void copyRecords(FrameRecord* frame, int32_t count, const GyroRecord* records) {
  if (count < 0 || records == nullptr) count = 0;
  if (count > kMaxRecords) count = kMaxRecords;
  const uint32_t bytes = static_cast<uint32_t>(count) * static_cast<uint32_t>(sizeof(GyroRecord));
  frame->recordCopy = static_cast<GyroRecord*>(zutel_Env_system_malloc(bytes));
  if (frame->recordCopy == nullptr) {
    frame->gyroCount = 0;
    return;
  }
  if (count > 0) memcpy(frame->recordCopy, records, bytes);
  frame->gyroCount = count;
}

// Raw rates (bias not subtracted) over the records that the integration
// would use by their interval; gaps (h > 0.1) and negative intervals count
// in neither sum.
void sumStillPhase(SensorFusion2* est, const FrameRecord* frame) {
  for (int32_t i = 0; i < frame->gyroCount; ++i) {
    const GyroRecord& r = frame->recordCopy[i];
    const double h = r.halfInterval;
    if (h > kMaxHalfInterval || h < 0) continue;
    est->stillRateSum[0] = est->stillRateSum[0] + h * r.rate0;
    est->stillRateSum[1] = est->stillRateSum[1] + h * r.rate1;
    est->stillRateSum[2] = est->stillRateSum[2] + h * r.rate2;
    est->stillTimeSum = est->stillTimeSum + h;
  }
}

// Attitude from the gravity direction alone: no y-angle, the x-angle from
// g2 and the z-angle from g0, g1.
void tiltStart(SensorFusion2* est, FrameRecord* frame) {
  const double* g = frame->gravityDirection;
  Rot3DR m;
  const kelvra::TiltAngles tilt = kelvra::tiltFromDirection(&m, g[0], g[1], g[2]);
  frame->tiltAngles[0] = 0.0;
  frame->tiltAngles[1] = tilt.aboutX;
  frame->tiltAngles[2] = tilt.aboutZ;
  kelvra::convR2QGuarded(&frame->attitude, &m);
  est->outputQuaternion = frame->attitude;
}

// Squared distance of a rotation quaternion from the identity.
double motionOf(const Rot3DQ* g) {
  const double dw = g->w - 1.0;
  return ((g->x * g->x + g->y * g->y) + g->z * g->z) + dw * dw;
}

// Stillness over k = f, f-1, ..., f-5: the largest motion, motion change and
// squared matrix distance to the attitude of f-3. Each maximum starts from +0
// and takes only strictly greater values, so a NaN never enters.
Stillness stillnessFigures(SensorFusion2* est, uint32_t f) {
  Stillness s = {0.0, 0.0, 0.0};
  Rot3DR a;
  zutel_Rot3D_convQ2R(&a, &frameAt(est, f - 3)->attitude);
  for (uint32_t j = 0; j < 6; ++j) {
    const FrameRecord* fk = frameAt(est, f - j);
    if (fk->motion > s.maxMotion) s.maxMotion = fk->motion;
    if (fk->motionChange > s.maxMotionChange) s.maxMotionChange = fk->motionChange;
    Rot3DR b;
    zutel_Rot3D_convQ2R(&b, &fk->attitude);
    double spread = (a.m[0] - b.m[0]) * (a.m[0] - b.m[0]);
    for (int i = 1; i < 9; ++i) spread = spread + (a.m[i] - b.m[i]) * (a.m[i] - b.m[i]);
    if (spread > s.maxSpread) s.maxSpread = spread;
  }
  return s;
}

// Output at frame f - 3: the corrected attitudes of frames f-3, f-4, ...
// (down to f-12, fewer while f < 13), each carried forward by the gyroscope
// rotations P = G_k (x) ... (x) G_(f-3), averaged with weights 1, 0.8, 0.64, ...
// Each term takes the sign (q or -q) nearer to the attitude of f-3, so that
// the average does not cancel across the double cover.
void averageOutput(SensorFusion2* est, uint32_t f) {
  const FrameRecord* frame = frameAt(est, f);
  const Rot3DQ r = frameAt(est, f - 3)->attitude;
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  Rot3DQ p = kIdentity;
  double c = 1.0;
  const uint32_t end = f < kAveragedFrames ? f : kAveragedFrames;
  for (uint32_t j = 3; j < end; ++j) {
    const FrameRecord* fk = frameAt(est, f - j);
    Rot3DQ g;
    kelvra::frameRotation(est, &g, fk, frame->bias);
    zutel_Rot3DQ_mult(&p, &g, &p);
    Rot3DQ q;
    zutel_Rot3DQ_mult(&q, &fk->attitude, &p);
    if (j > 3) {
      const double apart =
          ((absBits(q.x - r.x) + absBits(q.y - r.y)) + absBits(q.z - r.z)) + absBits(q.w - r.w);
      const double opposite =
          ((absBits(q.x + r.x) + absBits(q.y + r.y)) + absBits(q.z + r.z)) + absBits(q.w + r.w);
      if (apart > opposite) {
        q.x = -q.x;
        q.y = -q.y;
        q.z = -q.z;
        q.w = -q.w;
      }
    }
    sum[0] = sum[0] + c * q.x;
    sum[1] = sum[1] + c * q.y;
    sum[2] = sum[2] + c * q.z;
    sum[3] = sum[3] + c * q.w;
    c = kAverageDecay * c;
  }
  const Rot3DQ s = {sum[0], sum[1], sum[2], sum[3]};
  zutel_Rot3DQ_normalize(&est->outputQuaternion, &s);
}

}  // namespace
