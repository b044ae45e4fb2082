// The calculation driver: dispatch by mode, the mode 4 path and the tilt step.
//
// Mode 4 needs no engine: the newest rotation-vector sample becomes
// rotationVectorMatrix, and the gyroscope batch is integrated onto gyroMatrix.
// Modes 0 to 3 run one engine cycle. Every mode then notes the newest
// accelerometer sample, from which tiltMatrix is formed when it is read.
//
// The axis swap S = [[0,1,0],[1,0,0],[0,0,1]] only permutes, so M x S (columns
// 0 and 1 exchanged) and S x M x S (rows and columns 0 and 1 exchanged) are
// exact element copies. The one real product, gyroMatrix x (S R(q) S), sums
// each element as (X_i0 Y_0j + X_i1 Y_1j) + X_i2 Y_2j without a +0 start.
#include <string.h>

#include "api/interface_internal.h"
#include "base/time_stamps.h"
#include "engine/sensor_fusion.h"
#include "math/raw_double.h"
#include "math/rot3d.h"
#include "math/sqrt_group.h"
#include "math/tilt.h"
#include "world/world_filter.h"

namespace kelvra {
namespace {

constexpr double kNanosecondsToSeconds = 1e-9;
/// Below this rate (rad/s) the axis is left unscaled: the step is ~identity.
constexpr double kAxisThreshold = 1e-8;
/// Below this squared length the accelerometer vector counts as zero.
constexpr double kTiltSmallSquare = 1e-16;

void exchangeColumns01(Rot3DR* m) {
  for (int row = 0; row < 3; ++row) {
    double t = m->m[3 * row];
    m->m[3 * row] = m->m[3 * row + 1];
    m->m[3 * row + 1] = t;
  }
}

/// g = g x (S R S), the product of matrixProduct (each element
/// (g_i0 y_0j + g_i1 y_1j) + g_i2 y_2j with y = S R S, no +0 start) with the
/// elements of y read from R through the swap instead of copied: y_ij =
/// R_p(i)p(j) with p = (1, 0, 2).
void multiplySwapped(Rot3DR* g, const Rot3DR* r) {
  static constexpr int kPerm[3] = {1, 0, 2};
  const double* a = g->m;
  const double* b = r->m;
  double t[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int c = kPerm[j];
      t[3 * i + j] =
          (a[3 * i] * b[3 * 1 + c] + a[3 * i + 1] * b[3 * 0 + c]) + a[3 * i + 2] * b[6 + c];
    }
  }
  memcpy(g->m, t, sizeof t);
}

/// rotationVectorMatrix = R(x, y, z, w) x S for the newest rotation-vector
/// sample; w = sqrt(((1 - x^2) - y^2) - z^2), or 0 when that is not positive
/// (also NaN). The sample's time stamp is not used. The completed quaternion
/// goes to *q, so that the world output reuses its root (completeRotationVector
/// alone when the world filter runs alone).
bool completeRotationVector(const InterfaceState* state, Rot3DQ* q) {
  int32_t n = state->sampleCounts[SENSOR_KIND_ROTATION_VECTOR];
  if (n < 1) return false;
  const double* v = state->sampleArrays[SENSOR_KIND_ROTATION_VECTOR][n - 1].values;
  double d = ((1.0 - v[0] * v[0]) - v[1] * v[1]) - v[2] * v[2];
  *q = Rot3DQ{v[0], v[1], v[2], d > 0.0 ? zutel_RawDouble_sqrt(d) : 0.0};
  return true;
}

bool formRotationVectorMatrix(InterfaceState* state, Rot3DQ* q) {
  if (!completeRotationVector(state, q)) return false;
  zutel_Rot3D_convQ2R(&state->rotationVectorMatrix, q);
  exchangeColumns01(&state->rotationVectorMatrix);
  return true;
}

/// The gyroscope intervals of a batch onto gyroMatrix, interval k from
/// sample k - 1 (the reference sample for k = 0) to sample k:
///
///   w  = s.values - offset                       (rad/s)
///   r  = |w|,  e = w / r  (e = w when r <= 1e-8)
///   h  = ((dt * 1e-9) * r) * 0.5                 (half angle, rad)
///   q  = (e sin h, cos h)
///   gyroMatrix = gyroMatrix x (S R(q) S)
///
/// Only the last line links one interval to the next. The root, the sine and
/// the cosine are long chains of dependent roundings (about 43, 20 and 20
/// operations), so the intervals are taken in groups whose roots are formed
/// side by side (four in the lanes of one vector chain, math/sqrt_group.h),
/// then their sines and cosines, then the products: the processor overlaps
/// the independent chains of a group, which it cannot when each interval's
/// products stand between one root and the next. Every interval's operations
/// are the ones above, in the same order.
constexpr int32_t kIntervalGroup = 8;

void integrateIntervals(InterfaceState* state, const Sample* previous, const Sample* batch,
                        int32_t n) {
  const double* o = state->offsets[SENSOR_KIND_GYROSCOPE].values;
  for (int32_t first = 0; first < n; first += kIntervalGroup) {
    const int32_t m = n - first < kIntervalGroup ? n - first : kIntervalGroup;
    double w[kIntervalGroup][3], r[kIntervalGroup], dt[kIntervalGroup];
    for (int32_t k = 0; k < m; ++k) {
      const Sample& s = batch[first + k];
      const Sample& p = first + k == 0 ? *previous : batch[first + k - 1];
      dt[k] = static_cast<double>(stampDifference(s.timeStamp, p.timeStamp));
      w[k][0] = s.values[0] - o[0];
      w[k][1] = s.values[1] - o[1];
      w[k][2] = s.values[2] - o[2];
      r[k] = (w[k][0] * w[k][0] + w[k][1] * w[k][1]) + w[k][2] * w[k][2];
    }
    sqrtEach(r, r, m);  // the library's root of each, four at once
    Rot3DQ q[kIntervalGroup];
    for (int32_t k = 0; k < m; ++k) {
      double ex = w[k][0], ey = w[k][1], ez = w[k][2];
      if (r[k] > kAxisThreshold) {
        ex = w[k][0] / r[k];
        ey = w[k][1] / r[k];
        ez = w[k][2] / r[k];
      }
      const double h = ((dt[k] * kNanosecondsToSeconds) * r[k]) * 0.5;
      const double sh = zutel_RawDouble_sin(h);
      q[k] = Rot3DQ{ex * sh, ey * sh, ez * sh, zutel_RawDouble_cos(h)};
    }
    for (int32_t k = 0; k < m; ++k) {
      Rot3DR rq;
      zutel_Rot3D_convQ2R(&rq, &q[k]);
      multiplySwapped(&state->gyroMatrix, &rq);
    }
  }
}

/// The first calculation takes position 0 of the gyroscope array as its
/// reference sample whatever the count says (a zero sample when nothing was
/// delivered); later ones integrate the whole batch from the last reference.
void gyroscopeStep(InterfaceState* state) {
  const Sample* batch = state->sampleArrays[SENSOR_KIND_GYROSCOPE];
  Sample& previous = state->previousSamples[SENSOR_KIND_GYROSCOPE];
  if (state->mode4CalcCount == 0) {
    zutel_Rot3DR_setIdentity(&state->gyroMatrix);
    previous = batch[0];
    return;
  }
  int32_t n = state->sampleCounts[SENSOR_KIND_GYROSCOPE];
  if (n < 1) return;
  integrateIntervals(state, &previous, batch, n);
  previous = batch[n - 1];
}

}  // namespace

WorldInput worldInputOf(const InterfaceState* state, const Rot3DQ* rotationVector) {
  WorldInput in;
  for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
    in.batches[kind] = state->sampleArrays[kind];
    in.counts[kind] = state->sampleCounts[kind];
    in.offsets[kind] = &state->offsets[kind];
  }
  in.mode = state->mode;
  in.rotationVector = rotationVector;
  return in;
}

void runWorldStep(WorldFilter* world, const InterfaceState* state, const Rot3DQ* rotationVector) {
  const WorldInput in = worldInputOf(state, rotationVector);
  worldUpdate(world, &in);
}

bool runMode4Path(InterfaceState* state, Rot3DQ* rv) {
  const bool have = formRotationVectorMatrix(state, rv);
  gyroscopeStep(state);
  state->mode4CalcCount += 1u;  // unsigned: wraps to 0 after 2^32 calculations
  return have;
}

/// No work for an output nobody reads: the tilt matrix costs about a third
/// of a mode 4 calculation (a square root, an arcsine, an arctangent and
/// three sines and cosines), and an app that reads only the orientation never
/// asks for it. A calculation therefore only notes the newest reading; the
/// matrix is formed from that reading when it is read, with the same bits,
/// as it depends on the reading alone. A calculation without accelerometer
/// samples notes nothing and the last reading, or matrix, stays.
void runTiltStep(InterfaceState* state) {
  int32_t n = state->sampleCounts[SENSOR_KIND_ACCELEROMETER];
  if (n < 1) return;
  const double* v = state->sampleArrays[SENSOR_KIND_ACCELEROMETER][n - 1].values;
  memcpy(state->tiltReading, v, sizeof state->tiltReading);
  state->tiltPending = 1u;
}

/// tiltMatrix from the noted reading (x, y, z):
///   m = (x^2 + y^2) + z^2, 1 when below 1e-16 (a NaN stays);  k = 1 / sqrt(m)
///   b = asin(k z) about x,  a = atan2(-k x, -k y) about z
///   tiltMatrix = setZXY(a, b, 0)^T x S
/// Rows: (-sin a, cos a, 0), (cos b cos a, cos b sin a, -sin b),
///       (sin b cos a, sin b sin a, cos b).
void settleTilt(InterfaceState* state) {
  if (state->tiltPending == 0u) return;
  state->tiltPending = 0u;
  const double* v = state->tiltReading;
  double m = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  if (m < kTiltSmallSquare) m = 1.0;
  double k = 1.0 / zutel_RawDouble_sqrt(m);
  // k * v, not v * k as the estimator's scaleToUnit: for a reading with two
  // NaN components the operand order decides which NaN's payload comes out,
  // and the tilt matrix keeps the bits it always had.
  const double nx = k * v[0];
  const double ny = k * v[1];
  const double nz = k * v[2];
  tiltFromDirection(&state->tiltMatrix, nx, ny, nz);
  exchangeColumns01(&state->tiltMatrix);
}

void handBatchesToEngine(InterfaceState* state, SensorFusion* engine) {
  for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
    zutel_SensorFusion_setSensorData(engine, state->sampleArrays[kind], state->sampleCounts[kind],
                                     kind);
  }
}

void restartFusion(void* buffer) {
  InterfaceState* state = WorkBuffer::state(buffer);
  SensorFusion* engine = WorkBuffer::engine(buffer);
  restartEngine(engine);  // an initialised instance's engine holds its arrays: cannot fail
  for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
    zutel_SensorFusion_setOffset(engine, &state->offsets[kind], kind);
    // A fresh instance's array holds the one batch delivered and zeros behind
    // it; the mode 4 path's first calculation reads position 0 whatever the
    // count, so the samples behind the batch in place are cleared too.
    const int32_t count = state->sampleCounts[kind];
    Sample* array = state->sampleArrays[kind];
    memset(array + count, 0, static_cast<size_t>(KELVRA_MAX_BATCH - count) * sizeof(Sample));
  }
  handBatchesToEngine(state, engine);
  state->mode4CalcCount = 0;
  memset(state->previousSamples, 0, sizeof state->previousSamples);
  zutel_Rot3DR_setIdentity(&state->gyroMatrix);
  zutel_Rot3DR_setIdentity(&state->tiltMatrix);
  zutel_Rot3DR_setIdentity(&state->rotationVectorMatrix);
  memset(state->tiltReading, 0, sizeof state->tiltReading);
  state->tiltPending = 0u;
}

}  // namespace kelvra

extern "C" KELVRA_API KelvraResult kelvra_SensorFusion_calc(KelvraHandle* handle) {
  if (handle == nullptr) return RESULT_BAD_ARGUMENT;
  void* buffer = kelvra::instanceOf(handle);
  if (buffer == nullptr) return RESULT_BAD_STATE;
  kelvra::InterfaceState* state = kelvra::WorkBuffer::state(buffer);
  kelvra::WorldFilter* world = kelvra::WorkBuffer::world(buffer);
  Rot3DQ rv;
  if (state->worldOnly != 0u) {
    // The world filter alone; in mode 4 it takes the newest rotation vector
    // completed, nothing else of the mode 4 path.
    const bool have =
        state->mode == kelvra::kModeRotationVector && kelvra::completeRotationVector(state, &rv);
    kelvra::runWorldStep(world, state, have ? &rv : nullptr);
    return RESULT_OK;
  }
  KelvraResult result = RESULT_OK;
  bool haveRv = false;
  if (state->mode == kelvra::kModeRotationVector) {
    haveRv = kelvra::runMode4Path(state, &rv);
  } else {
    // The engine holds its own copies of batches, offsets and settings.
    result = zutel_SensorFusion_calc(kelvra::WorkBuffer::engine(buffer));
  }
  kelvra::runTiltStep(state);  // in every mode, also after an engine failure
  // The world filter runs last and reads only: every output above keeps its
  // bits whether it is on or off, and while it is off it costs one test.
  if (world->enabled != 0u) kelvra::runWorldStep(world, state, haveRv ? &rv : nullptr);
  return result;
}
