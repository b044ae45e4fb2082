// Gravity and heading correction of the attitude of frame f - 3, and the
// magnetic reference the heading correction aligns to.
//
// Both corrections fit a rotation M (world -> device, M a ~ b) with a fresh
// Rot3DOpt2, started from the attitude q being corrected (P = R(q)^T), and
// return the attitude of M^T. Pairs (a world, b device, weight):
//
//   gravity (YXZ angles, damping 0.001)      heading (ZXY angles, no damping)
//   (0,-1,0)  g            0.5 w             u            m        0.01 or 1
//   (0, 1,0)  -g           0.5 w             (0,1,0)      P col 1  10
//   (1, 0,0)  P col 0      1                 (1,0,0)      P col 0  1
//   (0, 0,1)  P col 2      1                 (0,0,1)      P col 2  1
//
// The two gravity pairs give the same products, so together they weigh w.
// The axis pairs hold the attitude wherever the measurement says nothing;
// the heavy world-y pair of the heading correction keeps the tilt that the
// gravity correction settled, so the magnetic pair turns chiefly about world y.
// The solver's status is not consulted: the parameters it stops at define
// the corrected attitude.
#include "estimator/estimator_internal.h"
#include "math/raw_double.h"
#include "math/unit_clamp.h"

namespace {

constexpr double kGravityDamping = 0.001;
constexpr double kMagneticReferenceMin = 1000.0;  // length of the summed reference
constexpr double kQuietMotion = 1e-4;             // motion below: a quiet frame
constexpr double kMagneticWeightQuiet = 0.01;
constexpr double kMagneticWeight = 1.0;
constexpr double kHeadingUpWeight = 10.0;
constexpr double kAxisWeight = 1.0;

void column(double* out, const Rot3DR* p, int j) {
  out[0] = p->m[j];
  out[1] = p->m[3 + j];
  out[2] = p->m[6 + j];
}

// P = R(q)^T: column k is world axis k seen in the device frame.
void deviceAxes(Rot3DR* p, const Rot3DQ* q) {
  zutel_Rot3D_convQ2R(p, q);
  zutel_Rot3DR_inv(p, p);
}

// The axis pairs: world axis k and its device counterpart, column k of P,
// so the solve holds that axis where the attitude had it.
constexpr double kWorldAxes[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

struct AxisColumns {
  double device[3][3];  ///< column k of P
};

AxisColumns axisColumns(const Rot3DR* p) {
  AxisColumns c;
  for (int k = 0; k < 3; ++k) column(c.device[k], p, k);
  return c;
}

kelvra::Rot3DOpt2Pair axisPair(const AxisColumns& c, int k, double weight) {
  return kelvra::Rot3DOpt2Pair{kWorldAxes[k], c.device[k], weight};
}

// Solves, and returns the attitude of the result: the quaternion of M^T.
Rot3DQ solveForAttitude(Rot3DOpt2* opt) {
  zutel_Rot3DOpt2_calc(opt);
  Rot3DR m;
  zutel_Rot3DOpt2_outputR(opt, &m);
  zutel_destruct_Rot3DOpt2(opt);
  zutel_Rot3DR_inv(&m, &m);
  Rot3DQ q;
  kelvra::convR2QGuarded(&q, &m);
  return q;
}

// The starting angles of a solve come from the matrix of the attitude being
// corrected. Rounding lets an element of a unit quaternion's matrix exceed 1
// by an ulp (a device lying flat, turning about the vertical, reaches it),
// and there the decomposition's arcsine has no value: the NaN start would
// spoil this attitude and, through the ring, every later one. The element
// that feeds the arcsine (R12 for YXZ, R21 for ZXY) is limited to [-1, 1]
// first (math/unit_clamp.h); every other matrix decomposes exactly as the
// exported routines do, and a NaN passes on unchanged.

// A measured direction of zero length (an accelerometer in free fall, a
// magnetometer reading nothing) carries no information, and the optimiser's
// scaling of it to unit length divides 0 by 0: the NaN would reach this
// attitude and, through the ring, every later one until re-initialisation.
// Such a frame keeps the attitude it has; any direction with a non-zero
// squared length is corrected as usual.
bool zeroLength(const double* v) {
  return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2] == 0.0;
}

void startingAnglesYXZ(double* y, double* x, double* z, const Rot3DR* p) {
  Rot3DR limited = *p;
  limited.m[5] = kelvra::clampToUnit(limited.m[5]);
  zutel_Rot3DR_getYXZ(y, x, z, &limited);
}

void startingAnglesZXY(double* z, double* x, double* y, const Rot3DR* p) {
  Rot3DR limited = *p;
  limited.m[7] = kelvra::clampToUnit(limited.m[7]);
  zutel_Rot3DR_getZXY(z, x, y, &limited);
}

}  // namespace

namespace kelvra {

// zutel_Rot3D_convR2Q chooses between two cases by t = R11 + R22:
//   t > 0:  s = sqrt(t + u) / 2 (w = s),   u = R00 + 1
//   else:   s = sqrt(u - t) / 2 (x = s)
// For a half-turn about an axis at right angles to x both radicands are 0 and
// the exported routine gives NaN (its declared behaviour, kept there). An exact
// landscape pose upside down reaches such a matrix at the tilt start, and the
// NaN would then stay in every later attitude. Here those matrices take the
// case of the larger of R11 and R22 (y or z as the root), whose radicand is
// then at least 2:
//   R11 >= R22: s = sqrt(((1 + R11) - R00) - R22) / 2,
//               q = (f (R01 + R10), s, f (R12 + R21), f (R02 - R20))
//   otherwise:  s = sqrt(((1 + R22) - R00) - R11) / 2,
//               q = (f (R02 + R20), f (R12 + R21), s, f (R10 - R01))
// with f = 0.25 / s. Every other matrix gives the exported routine's bits.
void convR2QGuarded(Rot3DQ* out, const Rot3DR* r) {
  const double* m = r->m;
  const double t = m[4] + m[8];
  const double u = m[0] + 1.0;
  if (t > 0 || u - t > 0) {
    zutel_Rot3D_convR2Q(out, r);
    return;
  }
  if (m[4] >= m[8]) {
    const double s = zutel_RawDouble_sqrt(((1.0 + m[4]) - m[0]) - m[8]) * 0.5;
    const double f = 0.25 / s;
    out->x = f * (m[1] + m[3]);
    out->y = s;
    out->z = f * (m[5] + m[7]);
    out->w = f * (m[2] - m[6]);
  } else {
    const double s = zutel_RawDouble_sqrt(((1.0 + m[8]) - m[0]) - m[4]) * 0.5;
    const double f = 0.25 / s;
    out->x = f * (m[2] + m[6]);
    out->y = f * (m[5] + m[7]);
    out->z = s;
    out->w = f * (m[3] - m[1]);
  }
}

Rot3DQ correctGravity(const FrameRecord* frame, const Rot3DQ* q, double w) {
  const double* g = frame->gravityDirection;
  if (zeroLength(g)) return *q;
  Rot3DR p;
  deviceAxes(&p, q);

  Rot3DOpt2 opt;
  zutel_construct_Rot3DOpt2(&opt, frame->env);
  zutel_Rot3DOpt2_init(&opt);
  opt.damping = kGravityDamping;
  opt.mode = ROT3D_OPT2_MODE_YXZ;
  startingAnglesYXZ(&opt.params[0], &opt.params[1], &opt.params[2], &p);

  static constexpr double kDown[3] = {0.0, -1.0, 0.0};
  static constexpr double kUp[3] = {0.0, 1.0, 0.0};
  const double minusG[3] = {-g[0], -g[1], -g[2]};
  const AxisColumns axes = axisColumns(&p);
  const Rot3DOpt2Pair pairs[] = {{kDown, g, 0.5 * w},
                                 {kUp, minusG, 0.5 * w},
                                 axisPair(axes, 0, kAxisWeight),
                                 axisPair(axes, 2, kAxisWeight)};
  rot3dOpt2AddPairs(&opt, pairs, 4);
  return solveForAttitude(&opt);
}

Rot3DQ correctHeading(const SensorFusion2* est, const FrameRecord* frame) {
  const Rot3DQ* q = &frame->gravityCorrectedAttitude;
  const double* s = est->magneticReferenceSum;
  const double length = zutel_RawDouble_sqrt((s[0] * s[0] + s[1] * s[1]) + s[2] * s[2]);
  // Too little reference gathered yet: nothing to align to (a NaN length goes on).
  if (length < kMagneticReferenceMin) return *q;
  if (zeroLength(frame->magneticDirection)) return *q;
  const double u[3] = {s[0] / length, s[1] / length, s[2] / length};
  Rot3DR p;
  deviceAxes(&p, q);

  Rot3DOpt2 opt;
  zutel_construct_Rot3DOpt2(&opt, frame->env);
  zutel_Rot3DOpt2_init(&opt);
  opt.mode = ROT3D_OPT2_MODE_ZXY;
  double zAngle, xAngle, yAngle;
  startingAnglesZXY(&zAngle, &xAngle, &yAngle, &p);
  opt.params[0] = yAngle;
  opt.params[1] = xAngle;
  opt.params[2] = zAngle;

  // A frame that hardly turned gives its magnetic direction a hundredth of the weight.
  const double magneticWeight =
      frame->motion < kQuietMotion ? kMagneticWeightQuiet : kMagneticWeight;
  const AxisColumns axes = axisColumns(&p);
  const Rot3DOpt2Pair pairs[] = {{u, frame->magneticDirection, magneticWeight},
                                 axisPair(axes, 1, kHeadingUpWeight),
                                 axisPair(axes, 0, kAxisWeight),
                                 axisPair(axes, 2, kAxisWeight)};
  rot3dOpt2AddPairs(&opt, pairs, 4);
  return solveForAttitude(&opt);
}

// The raw field (not its direction) turned into the world frame; the sum only
// grows until the next initialisation.
void updateMagneticReference(SensorFusion2* est, const FrameRecord* frame) {
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &frame->attitude);
  double v[3];
  zutel_Rot3DR_trans3DV(v, &r, frame->magneticField);
  // A NaN attitude or field is no reference: added once, it would end every
  // later heading correction. The sum keeps what it has.
  for (int i = 0; i < 3; ++i) {
    if (v[i] != v[i]) return;
  }
  for (int i = 0; i < 3; ++i) est->magneticReferenceSum[i] = est->magneticReferenceSum[i] + v[i];
}

}  // namespace kelvra
