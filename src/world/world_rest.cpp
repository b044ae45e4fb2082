// Rest detection and the gyroscope bias of the world-orientation filter.
//
// Rest: every gyroscope and accelerometer sample of a calculation lies within
// kRestGyroThreshold / kRestAccThreshold of the low-pass means of the
// calculations before it, the gyroscope mean lies that close to the bias, and
// this has held for kRestMinTime. At rest the bias follows the gyroscope mean
// (kRestBiasTau). In slow motion (below kMotionBiasMaxRate) the inclination
// correction, turned into a rate in device axes, moves the bias slowly
// (kMotionBiasTau) within kMotionBiasLimit of zero.
#include "math/bits.h"
#include "math/raw_double.h"
#include "world/world_internal.h"
#include "world/world_root.h"

namespace kelvra {
namespace world {

namespace {

/// The present field and bias become the ones a turn is measured from.
void setAnchor(WorldRest* r) {
  for (int i = 0; i < 3; ++i) {
    r->fieldAnchor[i] = r->fieldMean[i];
    r->anchorBias[i] = r->bias[i];
    r->hiddenTurn[i] = 0.0;
  }
  r->anchorTurn = 0.0;
  r->anchorUpKnown = 0u;
}

/// Follows the field in device axes with weight k; returns the squared
/// distance of this calculation's mean field from the mean before it (0
/// without field samples or at the first).
double followField(WorldRest* r, const BatchSums& s, double k) {
  if (s.magCount == 0) return 0.0;
  const double inv = 1.0 / static_cast<double>(s.magCount);
  const double m[3] = {s.mag[0] * inv, s.mag[1] * inv, s.mag[2] * inv};
  if (r->fieldPrimed == 0u) {
    for (int i = 0; i < 3; ++i) r->fieldMean[i] = m[i];
    r->fieldPrimed = 1u;
    return 0.0;
  }
  double jump2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = m[i] - r->fieldMean[i];
    jump2 = jump2 + d * d;
    r->fieldMean[i] = r->fieldMean[i] + k * d;
  }
  return jump2;
}

/// While steady (u the unit vector up in device axes): whether the field has
/// turned about Up by more than kRestFieldAngle since the anchor, the way
/// the gyroscope did, with its vertical part and horizontal strength kept.
/// A stretch begins (restTime 0) at the present field.
bool fieldTurned(WorldRest* r, double jump2, const double u[3]) {
  const double u2 = (u[0] * u[0] + u[1] * u[1]) + u[2] * u[2];
  if (r->fieldPrimed == 0u || !(u2 > 0.5)) return false;
  const double* f = r->fieldMean;
  // A field that jumps away from its mean (a magnet brought close within a
  // second) starts the comparison afresh; a turn slow enough to look like
  // rest moves the field by a fraction of a uT per second, well inside.
  if (r->restTime == 0.0 || jump2 > kRestFieldJump * kRestFieldJump) {
    setAnchor(r);
    return false;
  }
  // Split both into their parts along gravity and across it: a turn about
  // Up keeps the vertical part and the horizontal strength and turns the
  // horizontal part; a magnet brought close changes them otherwise, and
  // says nothing about the bias.
  const double* a = r->fieldAnchor;
  const double fv = (f[0] * u[0] + f[1] * u[1]) + f[2] * u[2];
  const double av = (a[0] * u[0] + a[1] * u[1]) + a[2] * u[2];
  const double fh[3] = {f[0] - fv * u[0], f[1] - fv * u[1], f[2] - fv * u[2]};
  const double ah[3] = {a[0] - av * u[0], a[1] - av * u[1], a[2] - av * u[2]};
  const double fh2 = (fh[0] * fh[0] + fh[1] * fh[1]) + fh[2] * fh[2];
  const double ah2 = (ah[0] * ah[0] + ah[1] * ah[1]) + ah[2] * ah[2];
  const double dv = fv - av;
  const double dh2 = fh2 - ah2;  // (|fh| - |ah|)(|fh| + |ah|)
  const bool kept = dv * dv < kRestFieldSteady * kRestFieldSteady &&
                    dh2 * dh2 < 4.0 * kRestFieldSteady * kRestFieldSteady * ah2;
  // The turn about Up between them: (fh x ah) . u = |fh| |ah| sin(angle),
  // positive where the device turned positively about Up.
  const double cx = fh[1] * ah[2] - fh[2] * ah[1];
  const double cy = fh[2] * ah[0] - fh[0] * ah[2];
  const double cz = fh[0] * ah[1] - fh[1] * ah[0];
  const double c = (cx * u[0] + cy * u[1]) + cz * u[2];
  constexpr double kSin2 = kRestFieldAngle * kRestFieldAngle;  // sin x ~ x here
  const double fa2 = fh2 * ah2;
  const bool moved = c * c > kSin2 * fa2;
  bool turn = false;
  if (kept && moved) {
    // The field has turned by about phi = c / (|fh| |ah|); the gyroscope,
    // the anchor's bias taken off and integrated since, says by how much the
    // device did. A turn: the same way, by about as much (within half).
    const double phi = c / world::root(fa2);
    const double turned = r->anchorTurn;
    turn = absBits(phi - turned) < 0.5 * absBits(turned);
  }
  // The field changed, not by a turn (a magnet brought close): the stretch
  // goes on from this field.
  if (!turn && (!kept || moved)) setAnchor(r);
  return turn;
}

}  // namespace

bool restUpdate(WorldRest* r, const BatchSums& s) {
  if (s.gyroCount == 0 || s.accCount == 0) return r->restTime >= kRestMinTime;
  const double gi = 1.0 / static_cast<double>(s.gyroCount);
  const double ai = 1.0 / static_cast<double>(s.accCount);
  const double g[3] = {s.gyro[0] * gi, s.gyro[1] * gi, s.gyro[2] * gi};
  const double a[3] = {s.acc[0] * ai, s.acc[1] * ai, s.acc[2] * ai};
  if (r->primed == 0u) {
    for (int i = 0; i < 3; ++i) {
      r->gyroMean[i] = g[i];
      r->accMean[i] = a[i];
    }
    r->primed = 1u;
    r->restTime = 0.0;
    return false;
  }
  const double span = s.gyroSpan < kMaxBatchSpan ? s.gyroSpan : kMaxBatchSpan;
  const double bx = g[0] - r->bias[0];
  const double by = g[1] - r->bias[1];
  const double bz = g[2] - r->bias[2];
  const double g2 = kRestGyroThreshold * kRestGyroThreshold;
  bool steady = s.gyroDev2 < g2 && s.accDev2 < kRestAccThreshold * kRestAccThreshold &&
                (bx * bx + by * by) + bz * bz < g2;
  const double k = gainFor(span, kRestTau);
  for (int i = 0; i < 3; ++i) {
    r->gyroMean[i] = r->gyroMean[i] + k * (g[i] - r->gyroMean[i]);
    r->accMean[i] = r->accMean[i] + k * (a[i] - r->accMean[i]);
  }
  const double jump2 = followField(r, s, k);
  if (steady) {
    // Since the anchor: the turn about Up the gyroscope shows against the
    // anchor's bias, and the turn the bias learned since has hidden from
    // the integration.
    // Up in device axes, normalised once per anchor (at rest it stays put).
    if (r->anchorUpKnown == 0u) {
      const double* up = r->accMean;
      const double up2 = (up[0] * up[0] + up[1] * up[1]) + up[2] * up[2];
      const double ui = up2 > 1.0 ? 1.0 / world::root(up2) : 0.0;
      for (int i = 0; i < 3; ++i) r->anchorUp[i] = up[i] * ui;
      r->anchorUpKnown = 1u;
    }
    const double* u = r->anchorUp;
    const double d = ((g[0] - r->anchorBias[0]) * u[0] + (g[1] - r->anchorBias[1]) * u[1]) +
                     (g[2] - r->anchorBias[2]) * u[2];
    r->anchorTurn = r->anchorTurn + d * span;
    for (int i = 0; i < 3; ++i) {
      r->hiddenTurn[i] = r->hiddenTurn[i] + (r->bias[i] - r->anchorBias[i]) * span;
    }
    if (fieldTurned(r, jump2, u)) {
      // A slow turn, not rest: what the stretch taught the bias is undone,
      // and the turn it hid is handed back to the integration.
      for (int i = 0; i < 3; ++i) {
        r->bias[i] = r->anchorBias[i];
        r->restoreTurn[i] = r->restoreTurn[i] + r->hiddenTurn[i];
      }
      setAnchor(r);
      steady = false;
    }
  }
  if (!steady || !(span > 0.0)) {
    if (!steady) r->restTime = 0.0;
    return false;
  }
  r->restTime = r->restTime + span;
  if (r->restTime < kRestMinTime) return false;
  const double kb = gainFor(span, kRestBiasTau);
  for (int i = 0; i < 3; ++i) r->bias[i] = r->bias[i] + kb * (g[i] - r->bias[i]);
  return true;
}

double meanRate2(const WorldRest& r, const BatchSums& s) {
  if (s.gyroCount == 0) return 0.0;
  const double inv = 1.0 / static_cast<double>(s.gyroCount);
  const double x = s.gyro[0] * inv - r.bias[0];
  const double y = s.gyro[1] * inv - r.bias[1];
  const double z = s.gyro[2] * inv - r.bias[2];
  return (x * x + y * y) + z * z;
}

void motionBiasUpdate(WorldRest* r, double cx, double cy, const Rot3DQ& deviceToTilt, double span) {
  // The correction c = (cx, cy, 0, cw) is an extra rotation of angle vector
  // about 2 (cx, cy, 0) in the tilt frame, the rotation the integration
  // missed; in device axes that is a rate the bias took away, so the bias
  // moves against it: b -= k R^T (phi / span) with k = span / (tau + span).
  const double phi[3] = {2.0 * cx, 2.0 * cy, 0.0};
  double d[3];
  rotateBack(d, deviceToTilt, phi);
  const double f = 1.0 / (kMotionBiasTau + span);
  for (int i = 0; i < 3; ++i) {
    const double next = r->bias[i] - d[i] * f;
    const double mag = absBits(next);
    const double now = absBits(r->bias[i]);
    // Never pushed beyond the limit (a bias learned at rest may lie there).
    if (mag <= kMotionBiasLimit || mag < now) r->bias[i] = next;
  }
}

}  // namespace world
}  // namespace kelvra
