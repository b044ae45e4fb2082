// Heading of the world-orientation filter from the magnetometer, with
// magnetic disturbance rejection.
//
// The field's batch mean in the tilt frame (its offset taken off where the
// hard-iron model applies it) gives its strength, its dip (angle below the
// horizontal plane, here signed as asin(z / |m|)) and the heading measurement
// atan2(x, y): the turn about Up that brings its horizontal part onto +y,
// magnetic north. The first field sets the heading and the learned strength
// and dip. Later fields are accepted while the hard-iron model trusts them
// and strength and dip stay within kMagNormThreshold / kMagDipThreshold of
// the learned values. The heading then moves toward the measurement with a
// scalar Kalman gain: its own variance against the innovations' spread (of
// which one calculation carries the share span / kFieldCorrelationTime),
// never below the steady gain of kMagTau. A rejected field leaves the
// heading to the gyroscope and grows its uncertainty by kHeadingDriftRate;
// a trusted one that stays steady for kMagNewFieldTime becomes the new
// learned field. The innovation (measurement minus heading) is taken as the
// angle of the field turned by the present heading, which is small while the
// field is clean, so a short series replaces the arctangent there.
#include "math/bits.h"
#include "math/raw_double.h"
#include "world/world_internal.h"
#include "world/world_root.h"

namespace kelvra {
namespace world {
namespace {

// Strength compared through squares, which spares a root per batch:
// |n - r| <= t r  <=>  ((1 - t) r)^2 <= n^2 <= ((1 + t) r)^2.
constexpr double kLow2 = (1.0 - kMagNormThreshold) * (1.0 - kMagNormThreshold);
constexpr double kHigh2 = (1.0 + kMagNormThreshold) * (1.0 + kMagNormThreshold);

/// Whether a field of squared strength n2 and dip matches a reference.
bool matches(double n2, double dip, double ref2, double refDip) {
  return n2 >= kLow2 * ref2 && n2 <= kHigh2 * ref2 && absBits(dip - refDip) <= kMagDipThreshold;
}

/// atan2(x, y), by the series of atan(x / y) while the angle is small (the
/// usual heading innovation of a clean field: a degree or two), else exactly.
double smallAtan2(double x, double y) {
  if (y > 0.0 && absBits(x) <= kSeriesRatio * y) {
    const double t = x / y;
    const double t2 = t * t;
    // Summed in pairs of terms (Estrin's scheme): half the chain of
    // dependent roundings of the nested form, on the heading step's path.
    const double t4 = t2 * t2;
    const double low = 1.0 + t2 * (-1.0 / 3.0);
    const double high = (0.2 + t2 * (-1.0 / 7.0)) + t4 * (1.0 / 9.0);
    return t * (low + t4 * high);
  }
  return zutel_RawDouble_atan2(x, y);
}

/// The dip of a field of horizontal length hl and vertical part z, measured
/// from the learned one: dipRef plus the angle from the reference's
/// direction (dipCos, dipSin) in the vertical plane to the field's. That
/// angle is the small one of a clean field, whose arctangent is a short
/// series, where the dip itself would take the full arctangent every
/// calculation. A field that cannot be measured so (no reference yet, or a
/// sum out of [-pi/2, pi/2] at the extremes) takes the exact arctangent.
double dipFromReference(const WorldHeading* h, double hl, double z) {
  if (h->referenced != 0u) {
    const double across = z * h->dipCos - hl * h->dipSin;
    const double along = hl * h->dipCos + z * h->dipSin;
    const double dip = h->dipRef + smallAtan2(across, along);
    if (dip >= -kHalfPi && dip <= kHalfPi) return dip;
  }
  return zutel_RawDouble_atan2(z, hl);
}

/// dipRef moved by step, its cosine and sine turned with it: by the series
/// of the step's sine and cosine while it is small (the usual low-pass step;
/// first dropped terms below 2e-13 up to kSeriesHeadingStep), and renormalised
/// to first order; exactly otherwise.
void moveDipRef(WorldHeading* h, double step) {
  h->dipRef = h->dipRef + step;
  const double a = step < 0.0 ? -step : step;
  if (!(a <= kSeriesHeadingStep)) {
    h->dipCos = zutel_RawDouble_cos(h->dipRef);
    h->dipSin = zutel_RawDouble_sin(h->dipRef);
    return;
  }
  const double t2 = step * step;
  const double s = step * (1.0 + t2 * (-1.0 / 6.0 + t2 * (1.0 / 120.0)));
  const double c = 1.0 + t2 * (-0.5 + t2 * (1.0 / 24.0 + t2 * (-1.0 / 720.0)));
  const double dc = h->dipCos * c - h->dipSin * s;
  const double ds = h->dipSin * c + h->dipCos * s;
  const double k = (3.0 - (dc * dc + ds * ds)) * 0.5;
  h->dipCos = dc * k;
  h->dipSin = ds * k;
}

}  // namespace

void headingUpdate(WorldHeading* h, const double m[3], double cosH, double sinH, double span,
                   const FieldEvidence& ev) {
  const bool noGyro = ev.noGyro;
  const bool trusted = ev.trusted;
  const double h2 = m[0] * m[0] + m[1] * m[1];
  if (!(h2 > kTinyField2)) return;  // no horizontal field (also NaN)
  const double n2 = h2 + m[2] * m[2];
  const double hl = world::root(h2);
  const double dip = dipFromReference(h, hl, m[2]);
  if (h->referenced == 0u) {
    h->angle = zutel_RawDouble_atan2(m[0], m[1]);
    h->normRef = n2;
    h->dipRef = dip;
    // The field's own direction in the vertical plane: cos and sin of its dip.
    const double inv = 1.0 / world::root(n2);
    h->dipCos = hl * inv;
    h->dipSin = m[2] * inv;
    h->candidateNorm = n2;
    h->candidateDip = dip;
    // One field, not yet confirmed: as uncertain as the dip check tolerates.
    h->residual2 = kMagDipThreshold * kMagDipThreshold;
    h->variance = kMagDipThreshold * kMagDipThreshold;
    h->drift = 0.0;
    h->referenced = 1u;
    return;
  }
  // Without a gyroscope nothing could carry the heading through a rejected
  // field, and the dip seen through an accelerometer-only tilt swings with
  // every hand movement: every field is taken.
  if (!noGyro && !(trusted && matches(n2, dip, h->normRef, h->dipRef))) {
    // The gyroscope alone carries the heading: its uncertainty grows by the
    // residual drift.
    h->drift = h->drift + kHeadingDriftRate * span;
    if (matches(n2, dip, h->candidateNorm, h->candidateDip)) {
      h->candidateTime = h->candidateTime + span;
      const double k = gainFor(span, kRestTau);
      h->candidateNorm = h->candidateNorm + k * (n2 - h->candidateNorm);
      h->candidateDip = h->candidateDip + k * (dip - h->candidateDip);
    } else {
      h->candidateNorm = n2;
      h->candidateDip = dip;
      h->candidateTime = 0.0;
    }
    // A field the hard-iron model does not explain is never learned as the
    // new undisturbed one, however steady.
    // Nor one tested on the offset from before a widening: the offset's
    // split is open, and only the learned field confirms that offset.
    if (!trusted || ev.pending || h->candidateTime < kMagNewFieldTime) return;
    h->normRef = h->candidateNorm;  // a new steady field: learn it, recover
    h->dipRef = h->candidateDip;
    h->dipCos = zutel_RawDouble_cos(h->dipRef);
    h->dipSin = zutel_RawDouble_sin(h->dipRef);
  }
  h->candidateTime = 0.0;
  // The offset's share enters with the field it came with: while the
  // gyroscope alone carries the heading, the drift grows instead.
  h->offsetVar = ev.offsetVar;
  const double kr = gainFor(span, kMagRefTau);
  h->normRef = h->normRef + kr * (n2 - h->normRef);
  moveDipRef(h, kr * (dip - h->dipRef));
  h->candidateNorm = h->normRef;
  h->candidateDip = h->dipRef;
  // The innovation: the angle of the horizontal field from north once turned
  // by the present heading, (x, y) -> (x cos - y sin, x sin + y cos).
  const double e = smallAtan2(m[0] * cosH - m[1] * sinH, m[0] * sinH + m[1] * cosH);
  // The gain weighs the heading's own uncertainty against the field's: the
  // innovations' spread, of which one calculation carries the share
  // span / kFieldCorrelationTime (a field bent along the path stays bent for
  // that long). Never below the steady gain of kMagTau; after a short
  // rejection the heading is still good and a bent field moves it little.
  // The heading's variance, the drift since the last accepted field folded
  // in (a root only on the first field after a rejection).
  double p = h->variance;
  if (h->drift > 0.0) {
    const double sd = world::root(h->variance) + h->drift;
    p = sd * sd;
  }
  // Innovations of one sign beyond twice what the heading's spread and the
  // field's noise (across its horizontal part) allow, for kMagConsistentTime
  // of fields the model explains, show the heading itself off (a drift the
  // gyroscope could not see; a bent field swings to both sides): it is then
  // as uncertain as its innovation.
  const bool far = e * e > 4.0 * (p + ev.noise2 / h2);
  const bool sameSide = h->offTime == 0.0 || (e > 0.0) == (h->offSign > 0.0);
  if (far && sameSide) {
    h->offSign = e;
    h->offTime = h->offTime + span;
    if (h->offTime >= kMagConsistentTime) {
      p = e * e;
      h->offTime = 0.0;
    }
  } else {
    h->offTime = 0.0;
  }
  // Without a gyroscope the heading is the field's own, smoothed over a few
  // calculations: its spread is the innovations'.
  double share = span < kFieldCorrelationTime ? kFieldCorrelationTime / span : 1.0;
  if (noGyro) share = 1.0;
  const double r = h->residual2 * share;
  double k = gainFor(span, noGyro ? kMagTauNoGyro : kMagTau);
  if (p > 0.0 && p / (p + r) > k) k = p / (p + r);
  h->angle = wrapAngle(h->angle + k * e);
  // A batch that spans no time (one sample, or the first after the timing
  // restarted) carries no share of an independent field: r is infinite and k
  // zero, and the variance stays p (k * k * r would be 0 * inf).
  h->variance = k > 0.0 ? (1.0 - k) * (1.0 - k) * p + k * k * r : p;
  h->drift = 0.0;
  h->residual2 = h->residual2 + gainFor(span, kMagTau) * (e * e - h->residual2);
}

/// The heading's own variance and the offset's share, one standard deviation;
/// the drift while fields are rejected and the systematic errors
/// (kHeadingAccuracyFloor) on top.
double headingAccuracy(const WorldHeading* h) {
  if (h->referenced == 0u) return kHeadingUnknown;
  return (world::root(h->variance + h->offsetVar) + h->drift) + kHeadingAccuracyFloor;
}

}  // namespace world
}  // namespace kelvra
