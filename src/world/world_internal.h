// Internal: the gains and thresholds of the world-orientation filter, in one
// block, and the small vector helpers its three files share.
#ifndef KELVRA_WORLD_WORLD_INTERNAL_H
#define KELVRA_WORLD_WORLD_INTERNAL_H

#include <stdint.h>

#include "math/pi.h"
#include "math/rot3d.h"
#include "world/world_filter.h"

namespace kelvra {
namespace world {

/// rad from degrees.
constexpr double deg(double d) {
  return d * (kPi / 180.0);
}

// ---- gains and thresholds ---------------------------------------------------
// Each value carries its unit and its physical reason. Time constants tau of
// first-order low-passes become a per-batch weight k = T / (tau + T) (T the
// batch's span in s, bounded by kMaxBatchSpan): exact enough for T << tau and
// never above 1 however long the gap. The accelerometer's second-order
// low-pass is given by its cutoff and damping instead; the hard-iron model's
// noises are standard deviations (per calculation, or per square root of a
// second for random walks). Angles are written in degrees and converted.

/// s. Time constant of the low-pass of the accelerometer in the
/// almost-inertial frame. In that frame gravity is (nearly) fixed while
/// linear accelerations integrate to velocity changes, which a moving hand
/// keeps bounded: over a few seconds their mean is a few cm/s^2, a few tenths
/// of a degree of tilt. Longer lets gyroscope drift build up before it is
/// corrected; shorter lets hand accelerations tilt. On recorded hand motion
/// with optical ground truth 3 to 6 s did about equally, 3.5 s best.
inline constexpr double kAccTau = 3.5;
/// rad/s. Cutoff of that second-order low-pass, sqrt(2) / kAccTau: the
/// filter whose response to a slow drift lags by about kAccTau. Above the
/// cutoff a hand's back-and-forth at frequency f is damped by (w / 2 pi f)^2,
/// against w / 2 pi f for a single first-order stage.
inline constexpr double kAccCutoff = 1.4142135623730951 / kAccTau;
/// Damping of that low-pass. The rejection above the cutoff depends on the
/// cutoff alone, while the lag behind the gyroscope's slow drift is
/// 2 damping / cutoff: 0.5 lags half as much as two equal first-order stages
/// (damping 1), at the price of a 16 % overshoot of a tilt step, which the
/// gyroscope follows anyway. On recorded hand motion with optical ground
/// truth the mean inclination error was 0.75 deg at damping 1, 0.74 at 0.71,
/// 0.72 at 0.5.
inline constexpr double kAccDamping = 0.5;
/// s. The same without a gyroscope (mode 3): the frame is the device's, so the
/// low-pass is only smoothing, and every degree of lag is a degree of error in
/// a turn: on recorded hand motion 0.05 s erred least (0.2 s lagged by 10 deg
/// in slow turns; less smoothing let the jitter through).
inline constexpr double kAccTauNoGyro = 0.05;

/// s. Heading correction from the magnetometer. Gyroscope heading drift after
/// bias estimation is below 0.05 deg/s, so 25 s lets it grow by about a
/// degree, while a field bent by nearby iron, below the rejection thresholds,
/// moves the heading little. Recorded motion: 15 to 25 s did best, 6 s let
/// such fields through, 30 s let the drift grow.
inline constexpr double kMagTau = 25.0;
/// s. Heading smoothing without a gyroscope (mode 3), as kAccTauNoGyro.
inline constexpr double kMagTauNoGyro = 0.05;
/// Relative. A field whose strength departs by more than 10 % from the one
/// learned is disturbed: the earth's field varies far less over a room, while
/// a magnet or a steel frame close by changes it by tens of percent.
inline constexpr double kMagNormThreshold = 0.1;
/// rad (10 deg). A field whose dip departs by more than this from the one
/// learned is disturbed; the dip is independent of heading, so an error in it
/// shows a bent field even where the strength happens to match.
inline constexpr double kMagDipThreshold = deg(10.0);
/// s. The learned strength and dip follow the undisturbed field slowly, so a
/// slow walk through a building is followed and a passing magnet is not.
inline constexpr double kMagRefTau = 30.0;
/// s. A disturbed field that stays steady (same strength and dip) this long
/// is taken as the new undisturbed field: the device has moved somewhere the
/// field differs (a car, another room) and waiting longer only drifts.
inline constexpr double kMagNewFieldTime = 20.0;
/// rad/s (0.1 deg/s). Growth of the heading uncertainty while the field is rejected: the
/// gyroscope bias left after estimation, a tenth of a degree per second.
inline constexpr double kHeadingDriftRate = deg(0.1);
/// rad (1.5 deg). Least heading uncertainty reported: indoor fields bend by
/// a degree or two from place to place, and the inclination's error enters
/// the field's projection onto the horizontal plane; on recorded indoor
/// motion with optical ground truth the heading erred by 0.3 to 1.8 deg RMS.
inline constexpr double kHeadingAccuracyFloor = deg(1.5);
/// rad. Heading uncertainty before any field has been seen: no north at all.
inline constexpr double kHeadingUnknown = kPi;

/// uT. Spread of the world field before the first one: unknown.
inline constexpr double kFieldStartSigma = 100.0;
/// uT. Spread of the device-fixed offset before the device has turned: a
/// phone's system delivers fields calibrated to a few uT, so the offset is
/// taken as zero, give or take this, until the turns determine it.
inline constexpr double kOffsetPriorSigma = 5.0;
/// uT/sqrt(s). Random walk of the world field in the tilt frame: the frame
/// turns about Up with the gyroscope's residual drift (0.05 deg/s turns a
/// 15 uT horizontal field by 0.013 uT/s), and walking through a building
/// moves the field by a few uT over minutes.
inline constexpr double kFieldWalk = 0.1;
/// uT. Least spread of the offset reported per axis (out[3]): the model's
/// errors follow the orientation (the room's gradients along the path, a
/// close magnet's field that is no pure offset), so the offset's error does
/// not average down with more fields as its covariance does. Fitted to the
/// optical truth over 10 s windows of recorded motion with a magnet
/// attached, an offset alone left 1.0 to 1.7 uT RMS per axis, and the
/// estimate erred by 0.4, 1.2 and 2.0 uT RMS per axis on three recordings
/// while its covariance claimed 0.4 to 0.5; the per-calculation model noise
/// kFieldNoise covers those. Only the report is held there: the filter
/// weighs fields by the covariance itself (see hardIronSigma).
inline constexpr double kOffsetModelSigma = 2.0;
/// uT/sqrt(s). Random walk of the offset: a magnetised part warms up and
/// drifts by a fraction of a uT over minutes.
inline constexpr double kOffsetWalk = 0.01;
/// uT. Noise of one calculation's mean field against the model: sensor noise,
/// the field's bend over the room, and the tilt frame's error (a degree of
/// inclination error turns 42 uT of vertical field by 0.7 uT). Fitted to the
/// optical truth over 5 to 10 s windows of recorded motion, the model left
/// 0.7 to 1.2 uT RMS without a magnet and 1.0 to 1.8 uT with one attached
/// (whose own field bends with distance); 2 uT covers both, and on those
/// recordings a tighter value rejected good fields near the magnet and
/// learned its offset from too few.
inline constexpr double kFieldNoise = 2.0;
/// s. The model's errors (the tilt frame's, the room's gradients along the
/// path) persist over about this long, so a calculation of span T carries
/// T / this of an independent field.
inline constexpr double kFieldCorrelationTime = 1.0;
/// s. The field samples' timing against the gyroscope's: in a turn at rate w
/// a skew of this much smears the field seen in the tilt frame by w s |m|
/// (fast recorded turns left 2 to 5 uT RMS at 5 to 10 rad/s).
inline constexpr double kFieldSkew = 0.005;
/// Normalised squared innovation (3 degrees of freedom) beyond which a field
/// is not explained by a world-fixed field plus a device-fixed offset: the
/// 99.9 % point of chi-square, so that one clean field in a thousand fails.
inline constexpr double kFieldGate = 16.0;
/// s. A field unexplained this long means the model no longer holds (a
/// magnet put on or taken off, another place): both unknowns are widened.
/// Shorter ones (passing a steel door) are skipped and forgotten.
inline constexpr double kOffsetResetTime = 1.0;
/// s. Time constant of the low-pass of the normalised squared innovations.
inline constexpr double kFieldMisfitTau = 2.0;
/// That low-pass beyond this (its mean is 3 where the model holds; on
/// recorded clean motion it stayed below 5.5, fast turns included) also
/// means the model no longer holds.
inline constexpr double kFieldMisfit = 8.0;
/// uT. Spread of the world field after widening: a new place changes it by
/// tens of percent.
inline constexpr double kFieldResetSigma = 20.0;
/// uT. Spread of the offset after widening: a magnet in a case or a clasp
/// gives up to a few hundred uT at the sensor; 50 leaves the gain near 1.
inline constexpr double kOffsetResetSigma = 50.0;
/// rad (3 deg). The offset counts as determined again after widening once
/// its uncertainty leaves less than this in the heading.
inline constexpr double kOffsetKnownHeading = deg(3.0);
/// s. Time constant of the evidence for taking the offset off: the spread of
/// the field about its mean against the innovation of the model with the
/// offset, over a few turns of a hand.
inline constexpr double kOffsetEvidenceTau = 5.0;
/// The offset is taken off once the field's spread about its mean exceeds the
/// model's innovation by this factor and by kOffsetEvidence: a field bent by
/// iron near the path also fits an offset in part, but leaves most of its
/// spread (on recorded motion near a fixed magnet 6.6 against 5.3 uT^2 over
/// 10 s; with a magnet carried 4 to 5 cm from the sensor 10 to 24 against 1.4
/// to 2.2 uT^2).
inline constexpr double kOffsetEvidenceRatio = 2.0;
/// uT^2. See kOffsetEvidenceRatio: an offset that explains less than this of
/// the spread moves the heading by less than the field's own noise.
inline constexpr double kOffsetEvidence = 2.0;
/// uT. Before the evidence, the field is trusted as read only while the
/// estimated offset stays below this: fields bent by iron near the path mimic
/// offsets of up to about 3 uT on recorded motion.
inline constexpr double kOffsetSmall = 4.0;
/// s. The hard-iron model runs once this much field has gathered, on its
/// mean: the offset and the world field change over seconds, the gate's
/// verdict then lags a disturbance by at most this (a hand turns by tens of
/// degrees in that time, so the gathered turns still tell field and offset
/// apart), and the model's work is paid a few times a second only.
inline constexpr double kOffsetInterval = 0.25;
/// rad/s (2 deg/s). Below this rate the device turns by under 2 deg over
/// kMagConsistentTime: M stays put to a few percent, so the data cannot split
/// the field into world field and offset, and a widened model is tested on
/// the offset it had before instead (hardIronTrusted). The same bound as rest's
/// kRestGyroThreshold: above the noise of phone gyroscopes.
inline constexpr double kSplitStillRate = deg(2.0);
/// s. A field is taken for the heading only after the model has explained
/// every calculation's field for this long: one field that happens to fit
/// among disturbed ones is not enough.
inline constexpr double kMagConsistentTime = 1.0;

/// rad/s (2 deg/s). At rest every gyroscope sample stays this close to its
/// low-pass mean and the mean this close to the bias: well above the noise of
/// phone gyroscopes (about 0.2 deg/s), well below a hand's slowest turn. At
/// 3 deg/s slow recorded turns began to count as rest and taught the bias
/// their rate (heading without magnetometer on slow motion 0.71 deg RMS
/// against 0.53).
inline constexpr double kRestGyroThreshold = deg(2.0);
/// rad (1 deg). At rest the field's horizontal part in device axes turns
/// about Up by less than this from where it was when the steady stretch
/// began: a device turning slowly (a turntable, a vehicle, 0.1 to 2 deg/s)
/// keeps every gyroscope sample near its mean and that mean near a bias, but
/// its field turns with it (1 deg after 10 s at 0.1 deg/s). Low-passed over
/// kRestTau, a 15 uT horizontal field keeps its direction to about 0.3 deg
/// with the noise of phone magnetometers (0.5 uT).
inline constexpr double kRestFieldAngle = deg(3.0);
/// uT. A turn keeps the field's vertical part and horizontal strength to
/// within this (the low-passed noise, 0.1 uT, several times over); a field
/// that changes them otherwise (a magnet brought close) is no turn.
inline constexpr double kRestFieldSteady = 0.5;
/// uT. A calculation's mean field this far from the low-passed one has
/// jumped (a magnet brought close): four times the noise of a phone
/// magnetometer's calculation mean, while a turn slow enough to look like rest
/// moves a 15 uT horizontal field by under 0.6 uT per second.
inline constexpr double kRestFieldJump = 2.0;
/// m/s^2. At rest every accelerometer sample stays this close to its mean:
/// above the noise (about 0.05 m/s^2), below the jolt of a hand holding still.
inline constexpr double kRestAccThreshold = 0.5;
/// s. Steady this long before it counts as rest, so a pause in a turn does not.
inline constexpr double kRestMinTime = 1.5;
/// s. Low-pass of the rest means.
inline constexpr double kRestTau = 0.5;
/// s. At rest the bias follows the gyroscope mean with this time constant:
/// the mean of 2 s of noise of 0.2 deg/s at 100 Hz is good to 0.01 deg/s.
inline constexpr double kRestBiasTau = 2.0;
/// s. In motion the inclination correction reveals the horizontal part of the
/// bias; integrated with this time constant, far slower than kAccTau, the
/// loop stays stable and accelerations average out. At 60 s accelerations of
/// fast translations leaked into the bias on recorded motion; 300 s keeps it
/// to slow drift (a phone warming up) and cost nothing elsewhere.
inline constexpr double kMotionBiasTau = 300.0;
/// rad/s (3 deg/s). The motion estimate runs only while the device turns
/// slower than this: an inclination correction reflects the drift of the
/// last kAccTau seconds, seen through the orientations of that time, but is
/// turned into device axes through the present one; the turn in between (here
/// at most 0.1 rad) rotates the estimate away from the true bias.
inline constexpr double kMotionBiasMaxRate = deg(3.0);
/// rad/s (1 deg/s). The motion estimate may not move the bias further than
/// this: residual bias of a calibrated phone gyroscope is smaller, and a
/// larger estimate means the corrections were accelerations, not drift.
inline constexpr double kMotionBiasLimit = deg(1.0);

/// s. The inclination correction (steps 2 and 3) runs once this much
/// accelerometer time has gathered, not every calculation: its low-pass
/// cutoff is 0.4 rad/s, so a 0.1 s step changes its response by a few
/// percent while its roots are paid ten times a second only. Without a gyroscope (0.05 s) it runs
/// every calculation. (Gathering the field as long cost heading accuracy in fast turns on recorded
/// motion: the heading step gathers kHeadingMinSpan.)
inline constexpr double kCorrectionInterval = 0.1;
/// s. The heading step (step 4) runs once the magnetometer samples it has
/// gathered span this long (every calculation without a gyroscope). A phone
/// magnetometer at 100 Hz or slower (50 Hz is usual) brings at most one sample
/// per 10 ms, so an app's every calculation with a new field takes a step as
/// before; a faster magnetometer with faster calculations (the whole-recording
/// call calculates at every gyroscope sample) gathers about 10 ms of samples,
/// averaged in the almost-inertial frame, per step. The step's gains grow
/// with its span, so the correction per second stays; what falls is the cost
/// of steps a few milliseconds apart whose fields carry no new information
/// (their disturbances and noise are correlated over kFieldCorrelationTime).
/// Measured on the BROAD trials (286 Hz, one calculation per sample): a step
/// per three samples (10.5 ms) keeps the mean total error of a step per
/// sample (1.38 deg), one per five (17 ms) lost 0.09 deg on a magnet trial,
/// and 0.1 s cost accuracy in fast turns (the gyroscope's error grows with
/// the time the field is held in that frame). 9.5 ms, not 10: a 100 Hz
/// magnetometer's interval of 10 ms must pass whatever its rounding.
inline constexpr double kHeadingMinSpan = 0.0095;
/// s. A gyroscope interval longer than this (a gap, a stamp jump) is not
/// integrated: the rate it would be held at is unknown.
inline constexpr double kMaxGyroInterval = 0.5;
/// s. Batch spans above this enter the gains as this, so one late batch after
/// a pause does not take the low-pass filters' whole weight.
inline constexpr double kMaxBatchSpan = 1.0;
/// rad^2. Up to this squared half angle (0.25 rad: a turn of 0.5 rad within
/// one sample, 50 rad/s at 100 Hz) the increment is a series whose first
/// dropped term is below 4e-11; beyond it, the exact sine and cosine.
inline constexpr double kSeriesHalfAngle2 = 0.0625;

// ---- numerical limits (no physics: where a formula changes or a value is no
// measurement) ------------------------------------------------------------

/// Below this squared length (of a unit-scaled vector's source) a vector has
/// no direction.
inline constexpr double kTinySquare = 1e-20;
/// Above this 1 + z a unit vector is turned onto +z by the smallest rotation;
/// closer to -z the axis is ill-defined and a half turn about x is used.
inline constexpr double kAntiparallel = 1e-12;
/// Below this 1 + z (within about 0.08 deg of -z) the smallest rotation is
/// scaled to unit length exactly: 1 + z has lost digits to cancellation, so
/// its length is off by up to 1e-16 / (1 + z), beyond what the first-order
/// renormalisations take back.
inline constexpr double kIllConditioned = 1e-6;
/// rad. Heading steps up to this size are applied by the series of sin and
/// cos of their half (first dropped terms below 1e-15), larger ones exactly.
inline constexpr double kSeriesHeadingStep = 0.05;
/// Readings whose squared length reaches this (any NaN or infinity, or a
/// component beyond 1e150) are consumed but not used: one of them would stay
/// in the filter's state for good.
inline constexpr double kUnusableSquare = 1e300;
/// rad/s. A gyroscope reading faster than this (about 573,000 deg/s, 250
/// times the 2000 deg/s full scale of phone gyroscopes) is no measurement and
/// is consumed but not used, as an unusable reading. Below it the half angle
/// of an interval (at most kMaxGyroInterval) stays under about 2500 rad, where
/// the library's sine and cosine keep sin^2 + cos^2 = 1 to about 1e-12. Far
/// beyond it their argument reduction leaves them unrelated (sin x = cos x
/// once x - pi/2 rounds to x): the increment is then no rotation, and the
/// first-order renormalisation of gyroQ diverges to non-finite values.
inline constexpr double kMaxGyroRate = 1e4;
/// uT^2. A horizontal field below 1e-6 uT (squared) has no direction.
inline constexpr double kTinyField2 = 1e-12;
/// Up to this |x / y| the heading innovation's arctangent is a series: its first dropped
/// term, t^11 / 11, stays below 1e-12 rad.
inline constexpr double kSeriesRatio = 0.1;

inline constexpr double kNsToS = 1e-9;

// ---- helpers -------------------------------------------------------------------

/// Weight of one batch of span t (s) in a low-pass of time constant tau.
inline double gainFor(double t, double tau) {
  return t / (tau + t);
}

/// out = q v q* for a unit quaternion q: t = 2 (u x v), out = v + w t + u x t.
inline void rotate(double out[3], const Rot3DQ& q, const double v[3]) {
  const double tx = 2.0 * (q.y * v[2] - q.z * v[1]);
  const double ty = 2.0 * (q.z * v[0] - q.x * v[2]);
  const double tz = 2.0 * (q.x * v[1] - q.y * v[0]);
  out[0] = (v[0] + q.w * tx) + (q.y * tz - q.z * ty);
  out[1] = (v[1] + q.w * ty) + (q.z * tx - q.x * tz);
  out[2] = (v[2] + q.w * tz) + (q.x * ty - q.y * tx);
}

/// out = q* v q (the inverse rotation).
inline void rotateBack(double out[3], const Rot3DQ& q, const double v[3]) {
  const Rot3DQ c = {-q.x, -q.y, -q.z, q.w};
  rotate(out, c, v);
}

/// q scaled by the first-order inverse square root of its squared length,
/// (3 - n) / 2: exact to O((n - 1)^2), enough for the n - 1 of rounding and
/// of the truncated increments.
inline void renormalise(Rot3DQ* q) {
  const double n = ((q->x * q->x + q->y * q->y) + q->z * q->z) + q->w * q->w;
  const double k = (3.0 - n) * 0.5;
  q->x = q->x * k;
  q->y = q->y * k;
  q->z = q->z * k;
  q->w = q->w * k;
}

/// out = p (x) q, each component summed in the order of zutel_Rot3DQ_mult
/// (same bits), without the exported call.
inline void multiply(Rot3DQ* out, const Rot3DQ& p, const Rot3DQ& q) {
  Rot3DQ r;
  r.x = ((q.w * p.x + q.z * p.y) - q.y * p.z) + q.x * p.w;
  r.y = ((q.w * p.y - p.x * q.z) + p.z * q.x) + q.y * p.w;
  r.z = q.z * p.w + (q.w * p.z + (p.x * q.y - p.y * q.x));
  r.w = q.w * p.w + ((-(p.x * q.x) - p.y * q.y) - q.z * p.z);
  *out = r;
}

/// out = (0, 0, z, w) (x) q: a turn about Up applied after q, 8 products
/// instead of the general product's 16.
inline void turnAboutUp(Rot3DQ* out, double z, double w, const Rot3DQ& q) {
  const Rot3DQ r = {w * q.x - z * q.y, w * q.y + z * q.x, w * q.z + z * q.w, w * q.w - z * q.z};
  *out = r;
}

/// Row-major rotation matrix of the unit quaternion q: out v = q v q*.
inline void toMatrix(double out[9], const Rot3DQ& q) {
  const double xx = q.x * q.x;
  const double yy = q.y * q.y;
  const double zz = q.z * q.z;
  const double xy = q.x * q.y;
  const double xz = q.x * q.z;
  const double yz = q.y * q.z;
  const double wx = q.w * q.x;
  const double wy = q.w * q.y;
  const double wz = q.w * q.z;
  out[0] = 1.0 - 2.0 * (yy + zz);
  out[1] = 2.0 * (xy - wz);
  out[2] = 2.0 * (xz + wy);
  out[3] = 2.0 * (xy + wz);
  out[4] = 1.0 - 2.0 * (xx + zz);
  out[5] = 2.0 * (yz - wx);
  out[6] = 2.0 * (xz - wy);
  out[7] = 2.0 * (yz + wx);
  out[8] = 1.0 - 2.0 * (xx + yy);
}

/// out = a b for row-major 3 x 3 matrices (out may not alias a or b).
inline void multiply3(double out[9], const double a[9], const double b[9]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out[r * 3 + c] = (a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c]) + a[r * 3 + 2] * b[6 + c];
    }
  }
}

/// An angle brought into [-pi, pi] from (-3 pi, 3 pi).
inline double wrapAngle(double a) {
  if (a > kPi) return a - kTwoPi;
  if (a < -kPi) return a + kTwoPi;
  return a;
}

// ---- the pieces -------------------------------------------------------------

/// Sums of one calculation's samples that the per-batch steps use.
struct BatchSums {
  double gyro[3];   ///< rad/s, offset-corrected gyroscope, not bias-corrected
  double acc[3];    ///< m/s^2, offset-corrected accelerometer, device axes
  double gyroDev2;  ///< largest squared gyroscope deviation from the rest mean
  double accDev2;   ///< largest squared accelerometer deviation from the rest mean
  double mag[3];    ///< uT, offset-corrected magnetometer, device axes
  int32_t gyroCount, accCount, magCount;
  int32_t pad;
  double gyroSpan;  ///< s covered by the new gyroscope samples
};

/// Rest detection and the bias at rest (world/world_rest.cpp); true at rest.
bool restUpdate(WorldRest* r, const BatchSums& s);
/// Squared mean rate of the calculation (bias taken off), rad^2/s^2; 0
/// without gyroscope samples. The motion bias estimate runs only below
/// kMotionBiasMaxRate.
double meanRate2(const WorldRest& r, const BatchSums& s);
/// Slow bias estimation in motion from one inclination correction whose
/// vector part (tilt frame) is (cx, cy); deviceToTilt maps the device into the tilt frame.
void motionBiasUpdate(WorldRest* r, double cx, double cy, const Rot3DQ& deviceToTilt, double span);
/// The app's offset (uT, device axes) and its spread (uT) taken as the
/// estimate (world/world_hard_iron.cpp).
void hardIronSetOffset(WorldHardIron* h, const double offset[3], double sigma);
/// Forgets the world field (the frame it was held in was lost: a gap without
/// the gyroscope, a heading taken afresh) and keeps the offset fixed in the
/// device, with its uncertainty: the next field primes the world field again.
void hardIronForgetField(WorldHardIron* h);
/// One calculation's mean field z in the tilt frame over count samples,
/// rotSum the sum of the device -> almost-inertial matrices at the samples
/// since the model last ran (cleared when it runs), tiltQ
/// the almost-inertial -> tilt rotation and gyroQ the device -> almost-inertial
/// one at the newest sample; rate2 the squared mean rate (rad^2/s^2). Writes
/// the field with the offset taken off (where it is applied); true while the
/// model explains the field.
bool hardIronUpdate(WorldHardIron* h, const double z[3], int32_t count, double rotSum[9],
                    const Rot3DQ& tiltQ, const Rot3DQ& gyroQ, double span, double rate2,
                    double corrected[3]);
/// uT^2. Noise per axis of one calculation's mean field z at squared rate
/// rate2: kFieldNoise and the smear of kFieldSkew.
double fieldNoise2(const double z[3], double rate2);
/// Whether the field (with the offset taken off where it is applied) may set
/// the heading: explained for kMagConsistentTime, the offset determined, and
/// small unless applied.
/// Inline: it runs every calculation.
inline bool hardIronTrusted(const WorldHardIron* h, bool explained) {
  if (!explained || h->explainedTime < kMagConsistentTime) return false;
  // After a widening the turns must split the field into world field and
  // offset again. A device lying still cannot do that, and would otherwise
  // never take a field until it turns: there the field with the offset kept
  // from before is trusted once still and explained for kMagConsistentTime,
  // and the heading takes it only where it also has the learned strength and
  // dip (a world-fixed disturbance that has gone), never as a new field.
  const bool pending = h->pendingSplit != 0u;
  if (pending && h->stillTime < kMagConsistentTime) return false;
  if (pending ? h->keptApplied != 0u : h->applied != 0u) return true;
  // An offset the evidence has not yet shown worth taking off must be small
  // for the field as read to be trusted.
  const double* b = pending ? h->keptOffset : h->offset;
  const double b2 = (b[0] * b[0] + b[1] * b[1]) + b[2] * b[2];
  return b2 <= kOffsetSmall * kOffsetSmall;
}

/// rad^2. Heading variance that the offset taken off leaves: its model's,
/// or, while a widened model is tested on the offset from before, that
/// offset's; 0 where none is taken off.
inline double hardIronHeading2(const WorldHardIron* h) {
  if (h->pendingSplit != 0u) return h->keptHeading2;
  return h->applied != 0u ? h->offsetHeading2 : 0.0;
}

/// Per-axis spread of the offset, uT.
double hardIronSigma(const WorldHardIron* h);
/// What the heading step is told about one calculation's field.
struct FieldEvidence {
  bool noGyro;           ///< mode 3: nothing carries the heading, every field is taken
  bool trusted;          ///< the hard-iron model explains the field (hardIronTrusted)
  double offsetVar;      ///< rad^2, heading variance the offset's uncertainty leaves
  double noise2;         ///< uT^2, the field's noise per axis in this calculation
  bool pending = false;  ///< the model was widened and its offset is not split off yet
};

/// Heading from the batch's mean field in the tilt frame (world/world_heading.cpp);
/// (cosH, sinH) are the cosine and sine of the present heading.
void headingUpdate(WorldHeading* h, const double magTilt[3], double cosH, double sinH, double span,
                   const FieldEvidence& ev);
/// Heading accuracy, rad.
double headingAccuracy(const WorldHeading* h);

}  // namespace world
}  // namespace kelvra

#endif  // KELVRA_WORLD_WORLD_INTERNAL_H
