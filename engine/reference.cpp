// The fusion engine's cycle (zutel_SensorFusion_calc), the batch means of the
// accelerometer and magnetometer, the reference orientation that gravity and
// the magnetic field give by themselves, and the helpers every stage shares.
//
// Cycle:
//   1. first cycle only: prime the previous sample of each kind with the
//      first sample of its batch;
//   2. gravity and magnetic field <- batch means (kinds without samples keep
//      their vectors);
//   3. reference (psi_r, theta_r, phi_r) from gravity and field;
//   4. first cycle: A = F = composeAngles(reference); later cycles: (second
//      cycle: prime again) gyroscope propagation, blend, bias tracking;
//   5. hand-off to the estimator (mode, offset mode and bias written first);
//   6. consume the batches, remember their last samples, advance the ring.
//
// Reference orientation, g = gravity, m = field (engine frame, negated):
//   roll    phi_r = -atan2(g0, -g1) with fixed tie rules (g1^2 <= 1e-8 gives
//           +-pi/2 by the sign of g0);
//   pitch   theta_r = asin(clamp(g2 / |g|));
//   heading P = I - n n^T (n = g / |g|), h = P m, t = P e2;
//           psi_r = acos(clamp(h^ . t^)), negative when n . (t^ x h^) < 0.
#include <string.h>

#include "engine/engine_internal.h"
#include "engine/sensor_fusion.h"
#include "estimator/sensor_fusion2.h"
#include "math/raw_double.h"
#include "math/rot3d.h"

namespace {

void primePreviousSamples(SensorFusion* engine);
double length(const double v[3]);
double dot(const double a[3], const double b[3]);

}  // namespace

extern "C" uint32_t zutel_SensorFusion_calc(SensorFusion* engine) {
  using namespace kelvra;
  if (engine == nullptr) return RESULT_BAD_ARGUMENT;
  if (!holdsArrays(engine)) return RESULT_BAD_STATE;

  if (engine->cycleCount == 0) primePreviousSamples(engine);
  // On the second cycle the means still run from the first cycle's last
  // samples; only the gyroscope integration is re-primed below.
  if (engine->sampleCounts[SENSOR_KIND_ACCELEROMETER] >= 1) {
    batchMean(engine->gravity, engine->sampleArrays[SENSOR_KIND_ACCELEROMETER],
              engine->sampleCounts[SENSOR_KIND_ACCELEROMETER],
              &engine->offsets[SENSOR_KIND_ACCELEROMETER],
              &engine->previousSamples[SENSOR_KIND_ACCELEROMETER]);
  }
  if (engine->sampleCounts[SENSOR_KIND_MAGNETOMETER] >= 1) {
    batchMean(engine->magneticField, engine->sampleArrays[SENSOR_KIND_MAGNETOMETER],
              engine->sampleCounts[SENSOR_KIND_MAGNETOMETER],
              &engine->offsets[SENSOR_KIND_MAGNETOMETER],
              &engine->previousSamples[SENSOR_KIND_MAGNETOMETER]);
  }
  const Angles reference = referenceOrientation(engine->gravity, engine->magneticField);

  if (engine->cycleCount == 0) {
    // The first cycle starts from the reference: no records, no blend, no
    // ring slot; batchRotation and correction stay as they are.
    composeAngles(&engine->gyroOrientation, reference.heading, reference.pitch, reference.roll);
    engine->fusedOrientation = engine->gyroOrientation;
  } else {
    // The interval between the first and the second batch is left out of the
    // gyroscope integration.
    if (engine->cycleCount == 1) primePreviousSamples(engine);
    propagateAndBlend(engine, reference);
  }

  // The estimator subtracts its bias from the engine-order rates (sensor y,
  // x, z), so the offset, kept in the sensors' order, is handed over
  // exchanged into that order. It carries this cycle's bias update.
  SensorFusion2* estimator = &engine->estimator;
  estimator->mode = engine->mode;
  estimator->offsetMode = engine->offsetMode;
  const double* offset = engine->offsets[SENSOR_KIND_GYROSCOPE].values;
  estimator->initialBias[0] = offset[1];
  estimator->initialBias[1] = offset[0];
  estimator->initialBias[2] = offset[2];
  // On the first cycle the records are whatever the last build left (zeros
  // after construction); the estimator's tilt start does not integrate them.
  zutel_SensorFusion2_calc(estimator, engine->sampleCounts[SENSOR_KIND_GYROSCOPE],
                           engine->gyroRecords, engine->gravity, engine->magneticField,
                           engine->sampleCounts[SENSOR_KIND_ROTATION_VECTOR],
                           engine->sampleArrays[SENSOR_KIND_ROTATION_VECTOR]);

  for (int kind = 0; kind < 4; ++kind) {
    const int32_t count = engine->sampleCounts[kind];
    if (count >= 1) engine->previousSamples[kind] = engine->sampleArrays[kind][count - 1];
  }
  for (int32_t& count : engine->sampleCounts) count = 0;

  // The count only tells the first two cycles from the rest; it stops at the
  // largest int32 instead of wrapping, so a long session never re-primes.
  if (engine->cycleCount < INT32_MAX) engine->cycleCount += 1;
  engine->historyIndex = (engine->historyIndex + 1) % engine->historyLength;
  return RESULT_OK;
}

namespace kelvra {

double clamp(double x) {
  if (x < -1.0 || x != x) return -1.0;  // NaN too: a hypot of 0 gives heading pi
  if (x > 1.0) return 1.0;
  return x;
}

// Ry(h) Rx(p) Rz(r); each sine and cosine is taken once.
void composeAngles(Rot3DR* out, double heading, double pitch, double roll) {
  const double sh = zutel_RawDouble_sin(heading);
  const double ch = zutel_RawDouble_cos(heading);
  const double sp = zutel_RawDouble_sin(pitch);
  const double cp = zutel_RawDouble_cos(pitch);
  const double sr = zutel_RawDouble_sin(roll);
  const double cr = zutel_RawDouble_cos(roll);
  const double shsp = sh * sp;
  const double chsp = ch * sp;
  double* m = out->m;
  m[0] = ch * cr + shsp * sr;
  m[1] = shsp * cr - ch * sr;
  m[2] = sh * cp;
  m[3] = cp * sr;
  m[4] = cp * cr;
  m[5] = -sp;
  m[6] = chsp * sr - sh * cr;
  m[7] = sh * sr + chsp * cr;
  m[8] = ch * cp;
}

void matrixProduct(Rot3DR* out, const Rot3DR* x, const Rot3DR* y) {
  const double* a = x->m;
  const double* b = y->m;
  Rot3DR t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      t.m[3 * i + j] = (a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
    }
  }
  *out = t;
}

void transposedProduct(Rot3DR* out, const Rot3DR* x, const Rot3DR* y) {
  const double* a = x->m;
  const double* b = y->m;
  Rot3DR t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      t.m[3 * i + j] = (a[i] * b[j] + a[3 + i] * b[3 + j]) + a[6 + i] * b[6 + j];
    }
  }
  *out = t;
}

void productTransposed(Rot3DR* out, const Rot3DR* x, const Rot3DR* y) {
  const double* a = x->m;
  const double* b = y->m;
  Rot3DR t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      t.m[3 * i + j] =
          (a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1]) + a[3 * i + 2] * b[3 * j + 2];
    }
  }
  *out = t;
}

//   S = sum over the batch of dt_i * ((s_i + s_{i-1}) / 2 - offset)
//   W = sum of dt_i                        (only intervals 0 <= dt <= 1 s)
//   mean = -(S_y, S_x, S_z) / W            (engine order, negated)
void batchMean(double out[3], const Sample* batch, int32_t count, const Sample* offset,
               const Sample* previous) {
  const double* first = batch[0].values;
  if (count >= 2) {
    const double* o = offset->values;
    double sx = 0.0;
    double sy = 0.0;
    double sz = 0.0;
    double w = 0.0;
    const Sample* q = previous;
    for (int32_t i = 0; i < count; ++i) {
      const Sample* s = &batch[i];
      // A stamp earlier than its predecessor's wraps to a huge interval and
      // is left out like any gap longer than a second.
      const double dt = unsignedSeconds(q->timeStamp, s->timeStamp);
      if (dt <= kMaxMeanInterval) {
        sx = sx + dt * ((s->values[0] + q->values[0]) * 0.5 - o[0]);
        sy = sy + dt * ((s->values[1] + q->values[1]) * 0.5 - o[1]);
        sz = sz + dt * ((s->values[2] + q->values[2]) * 0.5 - o[2]);
        w = w + dt;
      }
      q = s;
    }
    if (w >= kSmall) {
      out[0] = -(sy / w);
      out[1] = -(sx / w);
      out[2] = -(sz / w);
      return;
    }
  }
  // One sample, or no usable interval: the first sample as it stands.
  out[0] = -first[1];
  out[1] = -first[0];
  out[2] = -first[2];
}

Angles referenceOrientation(const double gravity[3], const double magneticField[3]) {
  const double* g = gravity;
  Angles out;

  // Roll: alpha = atan2(g0, -g1) with these exact tie rules. A NaN g1 fails
  // the first test and takes the fallback.
  double alpha;
  if (g[1] * g[1] > kSmall) {
    const double a = zutel_RawDouble_atan(g[0] / g[1]);
    if (g[1] <= 0.0) {
      alpha = -a;
    } else {
      alpha = (g[0] > 0.0) ? kPi - a : -kPi - a;
    }
  } else {
    alpha = (g[0] > 0.0) ? kHalfPi : -kHalfPi;  // gravity (nearly) along engine axis 0
  }
  out.roll = -alpha;

  // Pitch. |g| comes from the library's square root, which is not correctly
  // rounded: gravity along axis 2 alone can give a quotient an ulp beyond 1,
  // so the quotient is clamped like every other arcsine argument.
  const double gLength = length(g);
  const bool hasGravity = gLength > kSmall;
  out.pitch = hasGravity ? zutel_RawDouble_asin(clamp(g[2] / gLength)) : 0.0;

  // Heading: the field and the engine's axis 2, both projected onto the plane
  // perpendicular to gravity; the angle between them, signed about gravity.
  double n[3] = {1.0, 0.0, 0.0};  // no gravity: project along axis 0
  if (hasGravity) {
    n[0] = g[0] / gLength;
    n[1] = g[1] / gLength;
    n[2] = g[2] / gLength;
  }
  double p[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p[3 * i + j] = (i == j ? 1.0 : 0.0) - n[i] * n[j];
  }
  const double* m = magneticField;
  double h[3];
  for (int i = 0; i < 3; ++i) h[i] = (p[3 * i] * m[0] + p[3 * i + 1] * m[1]) + p[3 * i + 2] * m[2];
  double t[3] = {p[2], p[5], p[8]};

  // Degenerate directions fall back to axis 2: a field parallel to gravity
  // has no horizontal part, and gravity along axis 2 leaves no projected t.
  const double hLength = length(h);
  if (hLength > kSmall) {
    for (double& c : h) c = c / hLength;
  } else {
    h[0] = 0.0;
    h[1] = 0.0;
    h[2] = 1.0;
  }
  const double tLength = length(t);
  if (tLength > kSmall) {
    for (double& c : t) c = c / tLength;
  } else {
    t[0] = 0.0;
    t[1] = 0.0;
    t[2] = 1.0;
  }
  // The sign test's gravity direction falls back to axis 2, not axis 0.
  double up[3] = {0.0, 0.0, 1.0};
  if (hasGravity) {
    up[0] = n[0];
    up[1] = n[1];
    up[2] = n[2];
  }
  double heading = zutel_RawDouble_acos(clamp(dot(h, t)));
  const double cross[3] = {t[1] * h[2] - t[2] * h[1], t[2] * h[0] - t[0] * h[2],
                           t[0] * h[1] - t[1] * h[0]};
  if (dot(up, cross) < 0.0) heading = -heading;  // zero or NaN keeps it positive
  out.heading = heading;
  return out;
}

}  // namespace kelvra

namespace {

void primePreviousSamples(SensorFusion* engine) {
  for (int kind = 0; kind < 4; ++kind) {
    if (engine->sampleCounts[kind] >= 1) {
      engine->previousSamples[kind] = engine->sampleArrays[kind][0];
    }
  }
}

double length(const double v[3]) {
  return zutel_RawDouble_sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
}

double dot(const double a[3], const double b[3]) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

}  // namespace
