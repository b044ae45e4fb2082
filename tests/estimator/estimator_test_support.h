// Small fixtures for the estimator tests: an estimator on the heap with its
// Env record, and frames of engine-style input.
#ifndef KELVRA_TESTS_ESTIMATOR_ESTIMATOR_TEST_SUPPORT_H
#define KELVRA_TESTS_ESTIMATOR_ESTIMATOR_TEST_SUPPORT_H

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "env/env.h"
#include "estimator/estimator_internal.h"
#include "estimator/sensor_fusion2.h"

namespace kelvra::test {

/// One frame of input as the engine hands it over (engine order, gravity and
/// magnetic field negated).
struct FrameInput {
  std::vector<GyroRecord> records;
  double gravity[3] = {0.0, -9.81, 0.0};
  double field[3] = {0.0, 0.0, 40.0};
};

/// count records of constant rates (rad/s) and half interval h (s).
inline std::vector<GyroRecord> constantRecords(int count, double r0, double r1, double r2,
                                               double h) {
  return std::vector<GyroRecord>(static_cast<size_t>(count), GyroRecord{r0, r1, r2, h});
}

/// An estimator constructed and initialised on its own Env record.
class Estimator {
 public:
  Estimator() : env_(new Env), est_(new SensorFusion2) {
    zutel_construct_Env(env_.get());
    zutel_construct_SensorFusion2(est_.get(), env_.get());
    zutel_SensorFusion2_init(est_.get());
  }
  ~Estimator() { zutel_destruct_SensorFusion2(est_.get()); }
  Estimator(const Estimator&) = delete;
  Estimator& operator=(const Estimator&) = delete;

  SensorFusion2* operator->() { return est_.get(); }
  SensorFusion2* get() { return est_.get(); }
  FrameRecord* frame(uint32_t k) { return frameAt(est_.get(), k); }

  void calc(const FrameInput& in) {
    zutel_SensorFusion2_calc(est_.get(), static_cast<int32_t>(in.records.size()),
                             in.records.empty() ? nullptr : in.records.data(), in.gravity, in.field,
                             0, nullptr);
  }
  void run(const FrameInput& in, int frames) {
    for (int i = 0; i < frames; ++i) calc(in);
  }
  Rot3DR output() {
    Rot3DR r;
    zutel_SensorFusion2_outputR(est_.get(), &r);
    return r;
  }

 private:
  std::unique_ptr<Env> env_;
  std::unique_ptr<SensorFusion2> est_;
};

inline bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!isfinite(v[i])) return false;
  }
  return true;
}

inline bool finite(const Rot3DQ& q) {
  return allFinite(&q.x, 4);
}

/// |R(q) v - expected| component-wise, for checks of what an attitude does.
inline void turn(double* out, const Rot3DQ& q, const double* v) {
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &q);
  for (int i = 0; i < 3; ++i) {
    out[i] = r.m[3 * i] * v[0] + r.m[3 * i + 1] * v[1] + r.m[3 * i + 2] * v[2];
  }
}

/// Angle (rad) between the rotations of two unit quaternions.
inline double angleBetween(const Rot3DQ& a, const Rot3DQ& b) {
  const double na = sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
  const double nb = sqrt(b.x * b.x + b.y * b.y + b.z * b.z + b.w * b.w);
  double d = fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) / (na * nb);
  if (d > 1.0) d = 1.0;
  return 2.0 * acos(d);
}

}  // namespace kelvra::test

#endif  // KELVRA_TESTS_ESTIMATOR_ESTIMATOR_TEST_SUPPORT_H
