// Rotation vectors and the gyroscope bias update.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "engine/engine_internal.h"
#include "math/raw_double.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/bits_compare.h"

namespace kelvra {
namespace {

using test::kMs;
using test::sampleAt;
using test::StageEngine;

// Rotation by t about the unit axis u, with the C library.
Rot3DR axisAngle(const double u[3], double t) {
  const double c = cos(t), s = sin(t), k = 1.0 - c;
  Rot3DR r;
  r.m[0] = c + u[0] * u[0] * k;
  r.m[1] = u[0] * u[1] * k - u[2] * s;
  r.m[2] = u[0] * u[2] * k + u[1] * s;
  r.m[3] = u[1] * u[0] * k + u[2] * s;
  r.m[4] = c + u[1] * u[1] * k;
  r.m[5] = u[1] * u[2] * k - u[0] * s;
  r.m[6] = u[2] * u[0] * k - u[1] * s;
  r.m[7] = u[2] * u[1] * k + u[0] * s;
  r.m[8] = c + u[2] * u[2] * k;
  return r;
}

TEST(EngineRotationVector, IsMinusAngleTimesAxis) {
  const double s3 = 1.0 / sqrt(3.0);
  struct Row {
    double axis[3];
    double angle, tolerance;
  } rows[] = {
      {{1, 0, 0}, 0.3, 1e-12},     {{0, 1, 0}, -1.0, 1e-12},     {{0, 0, 1}, 2.5, 1e-12},
      {{s3, s3, s3}, 0.01, 1e-12}, {{0, 0.6, -0.8}, 3.0, 1e-10}, {{1, 0, 0}, 0.0, 0.0},
      {{s3, -s3, s3}, 3.1, 1e-9},
  };
  for (const Row& r : rows) {
    const Rot3DR m = axisAngle(r.axis, r.angle);
    double v[3];
    rotationVector(v, &m);
    const double expected[3] = {-r.angle * r.axis[0], -r.angle * r.axis[1], -r.angle * r.axis[2]};
    EXPECT_TRUE(test::nearArray(v, expected, 3, r.tolerance)) << "angle " << r.angle;
  }
}

TEST(EngineRotationVector, LengthAboveOneIsLimitedToAHalfTurn) {
  // s = 0 gives d = 4; two clamped components of 1 give a length of sqrt 2,
  // beyond the arcsine's domain. Limited to 1 for the axis and the angle.
  Rot3DR r{};
  r.m[0] = -1.0;
  r.m[4] = -1.0;
  r.m[8] = 1.0;
  r.m[7] = 4.0;
  r.m[5] = -4.0;
  r.m[2] = 4.0;
  r.m[6] = -4.0;
  double v[3];
  rotationVector(v, &r);
  const double halfTurn = -2.0 * zutel_RawDouble_asin(1.0);
  const double expected[3] = {halfTurn, halfTurn, -0.0};  // axis 0 times the angle
  EXPECT_TRUE(test::sameBitsArray(v, expected, 3));
}

// The fused orientation pulled back to the identity after the gyroscope
// turned the device by B = Rx(delta), about engine axis 0 (the sensors' y).
class EngineBiasUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    const double x[3] = {1, 0, 0};
    e->gyroOrientation = axisAngle(x, kDelta);
    e->batchRotation = e->gyroOrientation;
    e->previousSamples[0] = sampleAt(1000 * kMs, 0, 0, 0);
  }
  static constexpr double kDelta = 0.02;
  StageEngine e;
  Rot3DR k = test::identity();
};

TEST_F(EngineBiasUpdate, CorrectionAboutEngineAxisZeroMovesTheOffsetY) {
  e.batch(SENSOR_KIND_GYROSCOPE, {sampleAt(1500 * kMs, 0, 0, 0)});  // span 0.5 s
  trackGyroBias(e.get(), &k);
  const double* o = e->offsets[0].values;
  // E = I, b = (-delta, 0, 0): offset y -= (delta / 0.5) / 256.
  EXPECT_NEAR(o[1], -(kDelta / 0.5) / 256.0, 1e-12);
  EXPECT_SAME_BITS(o[0], 0.0);
  EXPECT_NEAR(o[2], 0.0, 1e-15);
}

TEST_F(EngineBiasUpdate, SkippedWithoutTimeOrWithoutSamples) {
  struct Row {
    const char* what;
    std::vector<Sample> batch;
  } rows[] = {
      {"no gyroscope sample", {}},
      {"span zero", {sampleAt(1000 * kMs, 1, 2, 3)}},
      {"span negative", {sampleAt(2000 * kMs, 1, 2, 3), sampleAt(900 * kMs, 1, 2, 3)}},
  };
  for (const Row& r : rows) {
    e.batch(SENSOR_KIND_GYROSCOPE, r.batch);
    e->offsets[0] = sampleAt(0, 0.25, -0.5, 0.75);
    trackGyroBias(e.get(), &k);
    const double kept[3] = {0.25, -0.5, 0.75};
    EXPECT_TRUE(test::sameBitsArray(e->offsets[0].values, kept, 3)) << r.what;
  }
}

TEST_F(EngineBiasUpdate, SignedSpanAcrossTheInt64Wrap) {
  // Stamps on both sides of the int64 range 0.5 s apart: the difference is
  // taken modulo 2^64 and read as a signed 0.5 s.
  e->previousSamples[0] = sampleAt(INT64_MAX - 249999999, 0, 0, 0);
  e.batch(SENSOR_KIND_GYROSCOPE, {sampleAt(INT64_MIN + 250000000, 0, 0, 0)});
  trackGyroBias(e.get(), &k);
  EXPECT_NEAR(e->offsets[0].values[1], -(kDelta / 0.5) / 256.0, 1e-12);
}

}  // namespace
}  // namespace kelvra
