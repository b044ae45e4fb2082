// The world-orientation filter: gyroscope strapdown, inclination from the
// accelerometer low-passed in an almost-inertial frame, heading as a separate
// scalar from the magnetometer, rest detection with bias estimation, and
// magnetic disturbance rejection.
//
// Frames. D: the device (Android sensor axes). I: an almost-inertial frame,
// the device frame at the start carried along by the gyroscope alone. T: the
// tilt frame, I turned so that gravity points along +z (its heading is
// arbitrary). W: the world, East, North (magnetic), Up, T turned about Up.
//
//   q_W<-D = qz(heading) (x) tiltQ (x) gyroQ
//
//     gyroscope --(- offset - bias)--> [1 strapdown] --gyroQ (D->I)--+
//                                                                     |
//     accelerometer --(- offset)--> rotate into I --> [2 low-pass] --+--> [3 tilt] --tiltQ (I->T)
//                                                                     |
//     magnetometer --(- offset)--> rotate into I --> batch mean -[hard iron]-> [4 heading] --qz
//     (T->W)
//                                                                     |
//     gyroscope + accelerometer steady? --> [5 rest] --> bias (at rest; slowly in motion from 3)
//
// Steps of one calculation (modes 0 and 2; mode 3 has no gyroscope, so
// gyroQ stays the identity and I is the device frame; mode 1 runs step 1
// alone; mode 4 passes the newest rotation vector on):
//   1. Every new gyroscope sample advances gyroQ by the rotation of its rate
//      (minus the app's offset and the estimated bias) over the interval
//      since the previous sample: q (x) (s h, c) for the half-angle vector h,
//      with s = sin|h| / |h| and c = cos|h| as short series in |h|^2 (no root,
//      no trigonometry per sample). Accelerometer and magnetometer samples
//      are merged in by time stamp and rotated into I with the gyroQ of the
//      gyroscope sample at or after them. gyroQ is renormalised to first
//      order once per calculation.
//   2. The mean of the accelerometer in I, gathered over kCorrectionInterval
//      (every calculation without a gyroscope), enters a second-order
//      low-pass (cutoff kAccCutoff, damping kAccDamping; without a gyroscope
//      two first-order stages of kAccTauNoGyro / 2). Gravity is fixed in
//      I up to the gyroscope's slow drift, while accelerations of a moving
//      hand average out: they integrate to bounded velocity changes. The
//      first corrections take a running mean so that the start converges at
//      once.
//   3. The filtered vector, rotated into T, is turned onto +z by the
//      smallest rotation (about a horizontal axis); that rotation is applied
//      to tiltQ in full. The inclination thus follows the filtered gravity,
//      and gyroscope drift about horizontal axes is taken out at kAccTau.
//      The same rotation, seen as a rate in device axes, feeds the slow bias
//      estimate in motion.
//   4. The mean of the magnetometer samples gathered in I over at least
//      kHeadingMinSpan (one batch at a phone's rates), rotated into T, first meets the
//      hard-iron model (world_hard_iron.cpp): a world-fixed field plus an
//      offset fixed in device axes, a Kalman filter in six unknowns whose
//      gyroscope-given geometry tells the two apart. A field the model
//      cannot explain is rejected; where the evidence shows the offset worth
//      it, it is taken off. The result gives strength, dip and heading (the
//      angle of its horizontal part from +y). A field explained for
//      kMagConsistentTime whose strength and dip match the values learned
//      while the field was clean moves the heading toward it, with a gain
//      from the heading's own uncertainty against the field's (never below
//      that of kMagTau). A disturbed field leaves the inclination untouched
//      by construction (it acts about Up only).
//   5. When every gyroscope and accelerometer sample of the last kRestMinTime
//      stayed close to its mean, and the field has not turned about Up the
//      way the gyroscope did, the device is at rest and the bias follows the
//      gyroscope mean; a slow turn found later undoes what it taught.
//   The output is q_W<-D with w >= 0 and, in modes 0 and 3, the heading
//   accuracy: the heading's own uncertainty (grown while fields are
//   rejected) and the offset's share, plus kHeadingAccuracyFloor.
//
// Choices where the interface leaves them open:
//   - Offsets set with setOffset are subtracted from every gyroscope,
//     accelerometer and magnetometer reading before the filter sees it, as
//     the app's own calibration; the filter's bias estimate comes on top.
//   - The app state is not used: rest is detected from the samples, since a
//     still phase declared while the device moves would corrupt the bias.
//   - A sample is consumed once: only samples stamped after the newest one
//     already consumed of their kind are taken, so a batch delivered again,
//     or a calculation without new data, changes nothing.
//   - A change of mode restarts the filter at the next calculation.
//   - A reading with a NaN, an infinity or an absurd size is skipped (its
//     stamp counts as consumed), so that it cannot poison the state.
//   - Before that, every sample passes the screen of world/world_intake.h: a
//     stamp far from the filter's clock is held back until a clock reset is
//     confirmed, a reading beyond what a phone's sensor reports is skipped,
//     and an orientation the gyroscope could not carry is re-acquired.
//
// Bits: every operation is a plain +, -, *, /, or square root (the IEEE
// root, world_root.h) in written order, or the library's own trigonometry,
// so every ABI gives the same bits.
#include "world/world_filter.h"

#include <string.h>

#include "base/modes.h"
#include "base/time_stamps.h"
#include "math/raw_double.h"
#include "math/rot3d.h"
#include "world/world_intake.h"
#include "world/world_internal.h"
#include "world/world_root.h"

namespace kelvra {
namespace {

using world::BatchSums;

constexpr int kGyro = 0;
constexpr int kAcc = 1;
constexpr int kMag = 2;

// Series coefficients of sin(h)/h and cos(h) in h^2 (up to
// world::kSeriesHeadingStep and world::kSeriesHalfAngle2).
constexpr double kS1 = -1.0 / 6.0;
constexpr double kS2 = 1.0 / 120.0;
constexpr double kS3 = -1.0 / 5040.0;
constexpr double kC1 = -0.5;
constexpr double kC2 = 1.0 / 24.0;
constexpr double kC3 = -1.0 / 720.0;
constexpr double kC4 = 1.0 / 40320.0;

double seconds(int64_t later, int64_t earlier) {
  return static_cast<double>(stampDifference(later, earlier)) * world::kNsToS;
}

double square(const double v[3]) {
  return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
}

bool usable(const double v[3]) {
  return square(v) < world::kUnusableSquare;
}

/// The sample screen's stamp check, its usual case inline.
bool screened(WorldFilter* f, int kind, int64_t t) {
  return world::screenStampUsual(&f->intake, f->haveStamp[kind], f->lastStamp[kind], t) ||
         world::screenStamp(f, kind, t);
}

/// The sample screen's reading check of a reading v of squared length n2,
/// its usual case inline.
bool screenedReading(WorldFilter* f, int kind, int64_t t, const double v[3], double n2) {
  return world::screenReadingUsual(&f->intake, kind, t, n2) || world::screenReading(f, kind, t, v);
}

/// Whether a sample stamped t is newer than the newest consumed of its kind.
bool isNew(const WorldFilter* f, int kind, int64_t t) {
  return f->haveStamp[kind] == 0u || stampDifference(t, f->lastStamp[kind]) > 0;
}

/// Marks stamp t consumed and adds its interval to *span.
void consume(WorldFilter* f, int kind, int64_t t, double* span) {
  if (f->haveStamp[kind] != 0u) *span += seconds(t, f->lastStamp[kind]);
  f->lastStamp[kind] = t;
  f->haveStamp[kind] = 1u;
}

/// q = q (x) (s h, c): the body-frame rotation of rate w (rad/s) held for dt.
inline __attribute__((always_inline)) void integrate(Rot3DQ* q, const double w[3], double dt) {
  const double half = dt * 0.5;
  const double hx = w[0] * half;
  const double hy = w[1] * half;
  const double hz = w[2] * half;
  const double h2 = (hx * hx + hy * hy) + hz * hz;
  double s;
  double c;
  if (h2 <= world::kSeriesHalfAngle2) {
    // In pairs of terms (Estrin's scheme) rather than nested: the same
    // polynomials with about half the chain of dependent roundings, which
    // is what a gyroscope sample waits for.
    const double h4 = h2 * h2;
    s = (1.0 + h2 * kS1) + h4 * (kS2 + h2 * kS3);
    c = (1.0 + h2 * kC1) + h4 * ((kC2 + h2 * kC3) + h4 * kC4);
  } else {
    const double h = world::root(h2);
    s = zutel_RawDouble_sin(h) / h;
    c = zutel_RawDouble_cos(h);
  }
  const double dx = hx * s;
  const double dy = hy * s;
  const double dz = hz * s;
  const Rot3DQ p = *q;
  q->x = (p.w * dx + p.x * c) + (p.y * dz - p.z * dy);
  q->y = (p.w * dy + p.y * c) + (p.z * dx - p.x * dz);
  q->z = (p.w * dz + p.z * c) + (p.x * dy - p.y * dx);
  q->w = p.w * c - ((p.x * dx + p.y * dy) + p.z * dz);
}

/// The smallest rotation turning the direction of a onto +z; false for a
/// vector without direction (also NaN), c untouched.
bool toUp(Rot3DQ* c, const double a[3]) {
  const double n2 = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2];
  if (!(n2 > world::kTinySquare)) return false;
  const double k = 1.0 / world::root(n2);
  const double ux = a[0] * k;
  const double uy = a[1] * k;
  const double uz = a[2] * k;
  const double opz = 1.0 + uz;
  if (!(opz > world::kAntiparallel)) {
    *c = Rot3DQ{1.0, 0.0, 0.0, 0.0};
    return true;
  }
  // Axis a x z = (uy, -ux, 0) of length sin t; sin(t/2) / sin t = 1 / (2 cos(t/2)).
  const double w = world::root(opz * 0.5);
  const double f = 0.5 / w;
  *c = Rot3DQ{uy * f, -(ux * f), 0.0, w};
  if (opz < world::kIllConditioned) zutel_Rot3DQ_normalize(c, c);
  return true;
}

void restart(WorldFilter* f) {
  const uint32_t enabled = f->enabled;
  memset(f, 0, sizeof *f);
  f->enabled = enabled;
  zutel_Rot3DQ_setIdentity(&f->gyroQ);
  zutel_Rot3DQ_setIdentity(&f->tiltQ);
  zutel_Rot3DQ_setIdentity(&f->headingQ);
  zutel_Rot3DQ_setIdentity(&f->output);
}

/// Starts the filter; false while the mode's first needed sample is missing.
bool start(WorldFilter* f, const WorldInput* in) {
  restart(f);
  f->mode = in->mode;
  if (in->mode == kModeGyroOnly) {
    f->started = 1u;
    return true;
  }
  if (in->counts[kAcc] < 1) return false;
  const Sample& s = in->batches[kAcc][0];
  const double* o = in->offsets[kAcc]->values;
  const double a[3] = {s.values[0] - o[0], s.values[1] - o[1], s.values[2] - o[2]};
  if (!usable(a) || !world::plausibleReading(kAcc, a) || !toUp(&f->tiltQ, a)) return false;
  for (int i = 0; i < 3; ++i) {
    f->accDerivative[i] = a[i];
    f->accFiltered[i] = a[i];
  }
  f->started = 1u;
  return true;
}

/// An accelerometer sample, rotated into the almost-inertial frame by gyroQ
/// (q) of the gyroscope sample at or after it.
void takeAcc(WorldFilter* f, const Sample& s, const double o[3], const Rot3DQ& q, BatchSums* b) {
  if (!screened(f, kAcc, s.timeStamp) || !isNew(f, kAcc, s.timeStamp)) return;
  consume(f, kAcc, s.timeStamp, &f->pending.accSpan);
  const double a[3] = {s.values[0] - o[0], s.values[1] - o[1], s.values[2] - o[2]};
  const double n2 = square(a);
  if (!(n2 < world::kUnusableSquare) || !screenedReading(f, kAcc, s.timeStamp, a, n2)) return;
  const double dx = a[0] - f->rest.accMean[0];
  const double dy = a[1] - f->rest.accMean[1];
  const double dz = a[2] - f->rest.accMean[2];
  const double d2 = (dx * dx + dy * dy) + dz * dz;
  if (d2 > b->accDev2) b->accDev2 = d2;
  double ai[3];
  world::rotate(ai, q, a);
  for (int i = 0; i < 3; ++i) {
    b->acc[i] += a[i];
    f->pending.accI[i] += ai[i];
  }
  b->accCount += 1;
  f->pending.accCount += 1;
}

/// A magnetometer sample, likewise.
void takeMag(WorldFilter* f, const Sample& s, const double o[3], const Rot3DQ& q, BatchSums* b) {
  if (!screened(f, kMag, s.timeStamp) || !isNew(f, kMag, s.timeStamp)) return;
  consume(f, kMag, s.timeStamp, &f->pending.magSpan);
  const double m[3] = {s.values[0] - o[0], s.values[1] - o[1], s.values[2] - o[2]};
  const double n2 = square(m);
  if (!(n2 < world::kUnusableSquare) || !screenedReading(f, kMag, s.timeStamp, m, n2)) return;
  b->mag[0] += m[0];
  b->mag[1] += m[1];
  b->mag[2] += m[2];
  b->magCount += 1;
  double mi[3];
  world::rotate(mi, q, m);
  f->pending.magI[0] += mi[0];
  f->pending.magI[1] += mi[1];
  f->pending.magI[2] += mi[2];
  double r[9];
  world::toMatrix(r, q);
  for (int i = 0; i < 9; ++i) f->pending.magRot[i] += r[i];
  f->pending.magCount += 1;
}

/// Step 1 with the other kinds merged in by time stamp.
void intake(WorldFilter* f, const WorldInput* in, BatchSums* b) {
  const uint32_t mode = f->mode;
  const int32_t ng = usesGyro(mode) ? in->counts[kGyro] : 0;
  const int32_t na = usesAcc(mode) ? in->counts[kAcc] : 0;
  const int32_t nm = usesMag(mode) ? in->counts[kMag] : 0;
  const Sample* gyro = in->batches[kGyro];
  const Sample* acc = in->batches[kAcc];
  const Sample* mag = in->batches[kMag];
  const double* oa = in->offsets[kAcc]->values;
  const double* om = in->offsets[kMag]->values;
  // What the gyroscope loop reads and sums, held in locals: nothing the loop
  // calls changes the offset, the rest mean or the bias, and only the loop
  // (through integrate) changes gyroQ, so the compiler need not reload them
  // after every store. The sums go into b, which starts at zero, in the same
  // order of additions.
  const double og[3] = {in->offsets[kGyro]->values[0], in->offsets[kGyro]->values[1],
                        in->offsets[kGyro]->values[2]};
  const double mean[3] = {f->rest.gyroMean[0], f->rest.gyroMean[1], f->rest.gyroMean[2]};
  const double bias[3] = {f->rest.bias[0], f->rest.bias[1], f->rest.bias[2]};
  double sum[3] = {0.0, 0.0, 0.0};
  double dev2 = 0.0;
  double span = 0.0;
  int32_t count = 0;
  Rot3DQ q = f->gyroQ;
  // The other kinds' sums start at zero, field by field: the compiler clears
  // a whole record of this size with a string instruction whose start-up
  // costs about as much as a gyroscope sample's integration.
  for (int k = 0; k < 3; ++k) {
    b->acc[k] = 0.0;
    b->mag[k] = 0.0;
  }
  b->accDev2 = 0.0;
  b->accCount = 0;
  b->magCount = 0;
  int32_t ia = 0;
  int32_t im = 0;
  for (int32_t i = 0; i < ng; ++i) {
    const Sample& s = gyro[i];
    const int64_t t = s.timeStamp;
    if (!screened(f, kGyro, t) || !isNew(f, kGyro, t)) continue;
    const double w[3] = {s.values[0] - og[0], s.values[1] - og[1], s.values[2] - og[2]};
    const double n2 = square(w);
    const bool use =
        n2 < world::kMaxGyroRate * world::kMaxGyroRate && screenedReading(f, kGyro, t, w, n2);
    if (use) {
      const double d[3] = {w[0] - mean[0], w[1] - mean[1], w[2] - mean[2]};
      const double d2 = square(d);
      if (d2 > dev2) dev2 = d2;
      sum[0] += w[0];
      sum[1] += w[1];
      sum[2] += w[2];
      count += 1;
    }
    if (f->haveStamp[kGyro] != 0u) {
      const double dt = seconds(t, f->lastStamp[kGyro]);
      span += dt;
      if (use && dt <= world::kMaxGyroInterval) {
        const double r[3] = {w[0] - bias[0], w[1] - bias[1], w[2] - bias[2]};
        integrate(&q, r, dt);
      }
    }
    f->lastStamp[kGyro] = t;
    f->haveStamp[kGyro] = 1u;
    while (ia < na && stampDifference(acc[ia].timeStamp, t) <= 0) takeAcc(f, acc[ia++], oa, q, b);
    while (im < nm && stampDifference(mag[im].timeStamp, t) <= 0) takeMag(f, mag[im++], om, q, b);
  }
  f->gyroQ = q;
  b->gyro[0] = sum[0];
  b->gyro[1] = sum[1];
  b->gyro[2] = sum[2];
  b->gyroDev2 = dev2;
  b->gyroCount = count;
  b->gyroSpan = span;
  while (ia < na) takeAcc(f, acc[ia++], oa, q, b);
  while (im < nm) takeMag(f, mag[im++], om, q, b);
  if (b->gyroCount > 0) world::renormalise(&f->gyroQ);
}

double boundedSpan(double span) {
  return span < world::kMaxBatchSpan ? span : world::kMaxBatchSpan;
}

/// Steps 2 and 3 (and the bias in motion) on the pending accelerometer sums.
void inclinationStep(WorldFilter* f, bool atRest, bool slowTurn) {
  const bool noGyro = f->mode == kModeNoGyro;
  WorldPending& p = f->pending;
  const double rawSpan = p.accSpan;
  const double span = boundedSpan(rawSpan);
  // The running mean of the start holds while its weight exceeds that of a
  // first-order stage of half the time constant.
  double k = world::gainFor(span, (noGyro ? world::kAccTauNoGyro : world::kAccTau) * 0.5);
  const double startGain = 1.0 / static_cast<double>(f->accBatches + 1u);
  const bool starting = startGain > k;
  if (starting) k = startGain;
  if (f->accBatches < 0xFFFFFFFFu) f->accBatches += 1u;
  const double inv = 1.0 / static_cast<double>(p.accCount);
  if (noGyro) {
    // Two equal first-order stages of half the time constant each: smoothing
    // only, without overshoot (a turn must not swing past its end).
    for (int i = 0; i < 3; ++i) {
      f->accDerivative[i] = f->accDerivative[i] + k * (p.accI[i] * inv - f->accDerivative[i]);
      p.accI[i] = 0.0;
      f->accFiltered[i] = f->accFiltered[i] + k * (f->accDerivative[i] - f->accFiltered[i]);
    }
  } else if (starting) {
    for (int i = 0; i < 3; ++i) {
      f->accFiltered[i] = f->accFiltered[i] + k * (p.accI[i] * inv - f->accFiltered[i]);
      p.accI[i] = 0.0;
      f->accDerivative[i] = 0.0;
    }
  } else {
    // x'' + 2 zeta w x' + w^2 x = w^2 u (x accFiltered, x' accDerivative, u the
    // interval's mean), one semi-implicit Euler step of the span: w span is
    // about 0.04 (stable below 2; kMaxBatchSpan keeps it below 0.5).
    constexpr double kW2 = world::kAccCutoff * world::kAccCutoff;
    constexpr double kD = 2.0 * world::kAccDamping * world::kAccCutoff;
    for (int i = 0; i < 3; ++i) {
      const double e = p.accI[i] * inv - f->accFiltered[i];
      f->accDerivative[i] = f->accDerivative[i] + span * (kW2 * e - kD * f->accDerivative[i]);
      p.accI[i] = 0.0;
      f->accFiltered[i] = f->accFiltered[i] + span * f->accDerivative[i];
    }
  }
  p.accCount = 0;
  p.accSpan = 0.0;
  double tilted[3];
  world::rotate(tilted, f->tiltQ, f->accFiltered);
  Rot3DQ c;
  if (!toUp(&c, tilted)) return;
  world::multiply(&f->tiltQ, c, f->tiltQ);
  world::renormalise(&f->tiltQ);
  if (noGyro || atRest || !slowTurn || starting || !(rawSpan > 0.0)) return;
  Rot3DQ deviceToTilt;
  world::multiply(&deviceToTilt, f->tiltQ, f->gyroQ);
  world::motionBiasUpdate(&f->rest, c.x, c.y, deviceToTilt, span);
}

/// headingQ turned by delta (rad) about Up. The usual small step is turned by
/// the series of sin and cos of its half (first dropped terms below 1e-15 up
/// to world::kSeriesHeadingStep), larger ones (the first field, a new field) set it
/// from the heading with the exact sine and cosine.
void turnHeading(WorldFilter* f, double delta) {
  if (delta == 0.0) return;
  const double a = delta < 0.0 ? -delta : delta;
  if (!(a <= world::kSeriesHeadingStep)) {
    const double half = f->heading.angle * 0.5;
    f->headingQ = Rot3DQ{0.0, 0.0, zutel_RawDouble_sin(half), zutel_RawDouble_cos(half)};
    return;
  }
  const double h = delta * 0.5;
  const double h2 = h * h;
  const double s = h * (1.0 + h2 * (kS1 + h2 * kS2));
  const double c = 1.0 + h2 * (kC1 + h2 * (kC2 + h2 * kC3));
  const double z = f->headingQ.z;
  const double w = f->headingQ.w;
  Rot3DQ q = {0.0, 0.0, s * w + c * z, c * w - s * z};
  world::renormalise(&q);
  f->headingQ = q;
}

/// Step 4 on the pending magnetometer sums; the heading's turn about Up is
/// kept as a quaternion, so the output needs no trigonometry.
void headingStep(WorldFilter* f, double rate2) {
  WorldPending& p = f->pending;
  const double inv = 1.0 / static_cast<double>(p.magCount);
  const double mi[3] = {p.magI[0] * inv, p.magI[1] * inv, p.magI[2] * inv};
  double mt[3];
  world::rotate(mt, f->tiltQ, mi);
  const bool noGyro = f->mode == kModeNoGyro;
  world::FieldEvidence ev = {noGyro, true, 0.0, world::fieldNoise2(mt, rate2)};
  // Without a gyroscope nothing says how the device turned: no offset; nor
  // while a heading taken afresh waits for its inclination to settle.
  if (!noGyro && f->intake.fieldModelHeld == 0u) {
    double corrected[3];
    const bool explained =
        world::hardIronUpdate(&f->hardIron, mt, p.magCount, p.magRot, f->tiltQ, f->gyroQ,
                              boundedSpan(p.magSpan), rate2, corrected);
    ev.trusted = world::hardIronTrusted(&f->hardIron, explained);
    // The offset's uncertainty enters the heading where it is taken off.
    ev.offsetVar = world::hardIronHeading2(&f->hardIron);
    ev.pending = f->hardIron.pendingSplit != 0u;
    mt[0] = corrected[0];
    mt[1] = corrected[1];
    mt[2] = corrected[2];
  }
  const double before = f->heading.angle;
  // headingQ = (0, 0, sin(heading / 2), cos(heading / 2)), of unit length.
  const double z = f->headingQ.z;
  const double w = f->headingQ.w;
  const double cosH = w * w - z * z;
  const double sinH = 2.0 * (w * z);
  world::headingUpdate(&f->heading, mt, cosH, sinH, boundedSpan(p.magSpan), ev);
  turnHeading(f, world::wrapAngle(f->heading.angle - before));
  p.magI[0] = 0.0;
  p.magI[1] = 0.0;
  p.magI[2] = 0.0;
  // With a gyroscope the hard-iron model gathers the rotations over its
  // interval and clears them when it runs.
  if (noGyro) {
    for (int i = 0; i < 9; ++i) p.magRot[i] = 0.0;
  }
  p.magCount = 0;
  p.magSpan = 0.0;
}

/// A stretch taken for rest that the field showed to be a slow turn: the
/// turn its bias hid from the integration is applied to gyroQ (body axes).
void handBackTurn(WorldFilter* f) {
  double* t = f->rest.restoreTurn;
  if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) return;
  integrate(&f->gyroQ, t, 1.0);
  world::renormalise(&f->gyroQ);
  t[0] = 0.0;
  t[1] = 0.0;
  t[2] = 0.0;
}

void setOutput(WorldFilter* f, const Rot3DQ& q) {
  Rot3DQ o = q;
  world::renormalise(&o);
  if (o.w < 0.0) o = Rot3DQ{-o.x, -o.y, -o.z, -o.w};
  f->output = o;
}

void composeOutput(WorldFilter* f) {
  Rot3DQ q;
  world::multiply(&q, f->tiltQ, f->gyroQ);
  if (usesMag(f->mode)) world::turnAboutUp(&q, f->headingQ.z, f->headingQ.w, q);
  setOutput(f, q);
}

/// Mode 4: the newest rotation vector as the platform completes it (the
/// interface has done so for its own matrix, root included). With w > 0 the
/// squared length is 1 up to rounding, as w^2 was formed from the others, so
/// it is taken as it is; with w = 0 (a vector of length 1 or more, as
/// rounding of a half turn gives) it is scaled to unit length.
void rotationVectorStep(WorldFilter* f, const WorldInput* in) {
  if (in->rotationVector == nullptr) return;
  Rot3DQ q = *in->rotationVector;
  // An unusable reading (its squares overflow the normalisation to a zero or
  // NaN quaternion) leaves the previous orientation.
  const double v[3] = {q.x, q.y, q.z};
  if (!usable(v)) return;
  if (!(q.w > 0.0)) {
    const double n2 = (q.x * q.x + q.y * q.y) + q.z * q.z;
    if (!(n2 > world::kTinySquare)) return;  // no direction (also NaN)
    zutel_Rot3DQ_normalize(&q, &q);
  }
  f->output = q;
  f->started = 1u;
}

}  // namespace

void worldClear(WorldFilter* f) {
  memset(f, 0, sizeof *f);
}

void worldSetEnabled(WorldFilter* f, uint32_t on) {
  if (on != 0u && f->enabled == 0u) {
    worldClear(f);
    f->enabled = 1u;
  } else if (on == 0u) {
    worldClear(f);
  }
}

void worldUpdate(WorldFilter* f, const WorldInput* in) {
  if (f->enabled == 0u) return;
  if (f->started != 0u && in->mode != f->mode) restart(f);
  if (in->mode == kModeRotationVector) {
    f->mode = in->mode;
    rotationVectorStep(f, in);
    return;
  }
  if (f->started == 0u && !start(f, in)) return;
  BatchSums b;  // every field written by intake
  b.pad = 0;
  intake(f, in, &b);
  world::settleIntake(f);
  bool atRest = false;
  if (f->mode == kModeAll || f->mode == kModeNoMag) {
    atRest = world::restUpdate(&f->rest, b);
    handBackTurn(f);
  }
  const double rate2 = world::meanRate2(f->rest, b);
  const bool slowTurn =
      b.gyroCount > 0 && rate2 < world::kMotionBiasMaxRate * world::kMotionBiasMaxRate;
  // The first inclination correction runs at once, so that the start needs
  // no wait; later ones once kCorrectionInterval has gathered.
  const bool everyCalculation = f->mode == kModeNoGyro;
  const WorldPending& p = f->pending;
  if (p.accCount > 0 &&
      (everyCalculation || f->accBatches == 0u || p.accSpan >= world::kCorrectionInterval)) {
    inclinationStep(f, atRest, slowTurn);
  }
  // The heading step runs once its field spans kHeadingMinSpan: every
  // calculation at an app's periods, every few at faster ones. Without a
  // gyroscope the field is held in the device frame, which turns: every
  // calculation. (The rate it is told is this calculation's.)
  if (p.magCount > 0 && (f->mode == kModeNoGyro || !(p.magSpan < world::kHeadingMinSpan))) {
    headingStep(f, rate2);
  }
  composeOutput(f);
}

bool worldQuaternion(const WorldFilter* f, double out[5]) {
  if (f->enabled == 0u || f->started == 0u) return false;
  out[0] = f->output.x;
  out[1] = f->output.y;
  out[2] = f->output.z;
  out[3] = f->output.w;
  // Modes 1, 2 and 4 have no north (4: the sample carries no accuracy).
  out[4] = usesMag(f->mode) ? world::headingAccuracy(&f->heading) : -1.0;
  return true;
}

bool worldMatrix(const WorldFilter* f, double out[9]) {
  if (f->enabled == 0u || f->started == 0u) return false;
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &f->output);
  for (int i = 0; i < 9; ++i) out[i] = r.m[i];
  return true;
}

bool worldMagneticOffset(const WorldFilter* f, double out[4]) {
  if (f->enabled == 0u) return false;
  const WorldHardIron& h = f->hardIron;
  if (h.primed == 0u && h.offsetGiven == 0u) return false;
  out[0] = h.offset[0];
  out[1] = h.offset[1];
  out[2] = h.offset[2];
  out[3] = world::hardIronSigma(&h);
  return true;
}

bool worldSetMagneticOffset(WorldFilter* f, const double in[4]) {
  if (f->enabled == 0u) return false;
  world::hardIronSetOffset(&f->hardIron, in, in[3]);
  return true;
}

}  // namespace kelvra
