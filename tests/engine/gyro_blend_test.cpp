// Gyroscope propagation, decomposition and the complementary blend.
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

// The blend of one angle, written out as the reference does it: the
// reference taken on the prediction's side, the formula, the result wrapped.
double wrappedBlendModel(double a, double r, double w, double s) {
  if (r - a > kPi) r = r - kTwoPi;
  if (r - a < -kPi) r = r + kTwoPi;
  double b = ((r - a) * w + a * s) / s;
  if (b > kPi) b = b - kTwoPi;
  if (b < -kPi) b = b + kTwoPi;
  return b;
}

TEST(EngineBlend, TakesTheShortWayAcrossPi) {
  struct Row {
    double predicted, reference;
    int32_t weight, sum;
    double approx;  // the value on the circle, independent of the operations
  } rows[] = {
      {3.1, -3.1, 16, 128, 3.1 + 0.125 * (2 * M_PI - 6.2)},
      {-3.1, 3.1, 16, 128, -3.1 - 0.125 * (2 * M_PI - 6.2)},
      // The result passes pi and comes back on the other side.
      {3.14, -3.1, 16, 128, 3.14 + 0.125 * (2 * M_PI - 6.24) - 2 * M_PI},
      {-3.14, 3.1, 16, 128, -3.14 - 0.125 * (2 * M_PI - 6.24) + 2 * M_PI},
      // Gyroscope weight 0: the reference itself.
      {3.1, -3.1, 16, 16, -3.1},
      // Within pi of each other: the plain average.
      {1.0, 2.0, 16, 128, 1.125},
      {-3.0, 0.1, 16, 128, -3.0 + 0.125 * 3.1},
  };
  for (const Row& r : rows) {
    const double got = blendWrapped(r.predicted, r.reference, r.weight, r.sum);
    EXPECT_NEAR(got, r.approx, 1e-14) << r.predicted << " toward " << r.reference;
    EXPECT_SAME_BITS(got, wrappedBlendModel(r.predicted, r.reference, r.weight, r.sum));
  }
}

TEST(EngineBlend, WithinPiGivesTheFormulaAsWritten) {
  const double pairs[][2] = {{0.3, -0.2}, {3.0, 0.1}, {-1.0, 2.1}, {3.1, 3.14}, {-3.1, -0.1}};
  for (const auto& p : pairs) {
    const double plain = ((p[1] - p[0]) * 16.0 + p[0] * 128.0) / 128.0;
    EXPECT_SAME_BITS(blendWrapped(p[0], p[1], 16, 128), plain);
    EXPECT_SAME_BITS(blendPlain(p[0], p[1], 16, 128), plain);
  }
  // Pitch is never wrapped.
  EXPECT_SAME_BITS(blendPlain(3.1, -3.1, 16, 128), ((-3.1 - 3.1) * 16.0 + 3.1 * 128.0) / 128.0);
}

TEST(EngineBlend, ZeroSumKeepsThePrediction) {
  EXPECT_SAME_BITS(blendWrapped(0.7, -0.2, 0, 0), 0.7);
  EXPECT_SAME_BITS(blendPlain(0.7, -0.2, -16, 0), 0.7);
}

TEST(EngineDecompose, RecoversTheAnglesOfTheComposition) {
  const double poses[][3] = {{0.0, 0.0, 0.0},   {3.0, 0.5, -2.0},  {-3.0, -1.2, 3.1},
                             {1.2, 1.5, 0.2},   {-0.4, 0.0, -3.1}, {2.0, -0.9, 1.0},
                             {-1.7, 0.3, -0.6}, {3.1, 0.0, 3.1}};
  for (const auto& p : poses) {
    Rot3DR f;
    composeAngles(&f, p[0], p[1], p[2]);
    const Angles a = decompose(&f);
    EXPECT_NEAR(a.heading, p[0], 1e-7) << p[0] << " " << p[1] << " " << p[2];
    EXPECT_NEAR(a.pitch, p[1], 1e-7);
    EXPECT_NEAR(a.roll, p[2], 1e-7);
  }
}

TEST(EngineDecompose, NoHorizontalPartGivesHeadingPi) {
  // F02 = F22 = 0: hypot 0, the quotient NaN clamps to -1.
  Rot3DR f{};
  f.m[0] = 1.0;
  f.m[5] = -1.0;
  f.m[7] = 1.0;
  EXPECT_SAME_BITS(decompose(&f).heading, zutel_RawDouble_acos(-1.0));
}

// ---- the propagation stage on a hand-built engine ------------------------------

class EnginePropagation : public ::testing::Test {
 protected:
  StageEngine e;
  Angles zero{0.0, 0.0, 0.0};
};

TEST_F(EnginePropagation, ConstantRateAboutZIntegratesToRzOfMinusTheAngle) {
  const double r = 0.8;  // rad/s about the sensors' z axis, for 1 s
  e->previousSamples[0] = sampleAt(5000 * kMs, 0.0, 0.0, r);
  std::vector<Sample> batch;
  for (int i = 1; i <= 100; ++i) batch.push_back(sampleAt(5000 * kMs + i * 10 * kMs, 0.0, 0.0, r));
  e.batch(SENSOR_KIND_GYROSCOPE, batch);
  propagateAndBlend(e.get(), zero);
  const Rot3DR expected = test::elementary(2, -r);
  EXPECT_TRUE(test::nearArray(e->batchRotation.m, expected.m, 9, 1e-12));
  EXPECT_TRUE(test::nearArray(e->gyroOrientation.m, expected.m, 9, 1e-12));
}

TEST_F(EnginePropagation, RatesEqualToTheOffsetLeaveTheOrientationAndKeepRawRecords) {
  e->offsets[0] = sampleAt(0, 0.1, -0.2, 0.3);
  e.pose(0.4, -0.1, 0.2);
  const Rot3DR a = e->gyroOrientation;
  e->previousSamples[0] = sampleAt(0, 0.1, -0.2, 0.3);
  e.batch(SENSOR_KIND_GYROSCOPE,
          {sampleAt(10 * kMs, 0.1, -0.2, 0.3), sampleAt(30 * kMs, 0.1, -0.2, 0.3)});
  propagateAndBlend(e.get(), zero);
  EXPECT_TRUE(test::nearArray(e->gyroOrientation.m, a.m, 9, 0.0));
  EXPECT_TRUE(test::nearArray(e->batchRotation.m, test::identity().m, 9, 0.0));
  // Engine order (y, x, z), offset not subtracted, half the interval.
  const double record1[4] = {-0.2, 0.1, 0.3, 0.01};
  EXPECT_TRUE(test::sameBitsArray(&e->gyroRecords[1].rate0, record1, 4));
}

TEST_F(EnginePropagation, RecordsHoldMeansOfSuccessiveSamplesInEngineOrder) {
  e->previousSamples[0] = sampleAt(100, 1.0, 2.0, 3.0);
  e.batch(SENSOR_KIND_GYROSCOPE,
          {sampleAt(100, 1.0, 2.0, 3.0), sampleAt(100 + 20 * kMs, 3.0, 6.0, 5.0)});
  e->gyroRecords[2].rate0 = 77.0;  // beyond the batch: left alone
  propagateAndBlend(e.get(), zero);
  // The first record's previous sample is itself (as after re-priming).
  const double record0[4] = {2.0, 1.0, 3.0, 0.0};
  const double record1[4] = {4.0, 2.0, 4.0, 0.01};
  EXPECT_TRUE(test::sameBitsArray(&e->gyroRecords[0].rate0, record0, 4));
  EXPECT_TRUE(test::sameBitsArray(&e->gyroRecords[1].rate0, record1, 4));
  EXPECT_EQ(e->gyroRecords[2].rate0, 77.0);
}

TEST_F(EnginePropagation, BackwardStampIsIntegratedAsAHugeInterval) {
  e->previousSamples[0] = sampleAt(50 * kMs, 0.0, 0.0, 0.0);
  e.batch(SENSOR_KIND_GYROSCOPE, {sampleAt(40 * kMs, 0.0, 0.0, 0.0)});
  propagateAndBlend(e.get(), zero);
  EXPECT_SAME_BITS(e->gyroRecords[0].halfInterval,
                   static_cast<double>(static_cast<uint64_t>(-10 * kMs)) / 1e9 * 0.5);
}

TEST_F(EnginePropagation, PredictionEqualToReferenceStaysPut) {
  e.pose(0.4, 0.2, -0.3);
  const Rot3DR f = e->fusedOrientation;
  propagateAndBlend(e.get(), Angles{0.4, 0.2, -0.3});
  const Angles a = e.newestAngles();
  EXPECT_NEAR(a.heading, 0.4, 1e-12);
  EXPECT_NEAR(a.pitch, 0.2, 1e-12);
  EXPECT_NEAR(a.roll, -0.3, 1e-12);
  EXPECT_TRUE(test::nearArray(e->fusedOrientation.m, f.m, 9, 1e-12));
}

TEST_F(EnginePropagation, WeightTableModesBlendAsTheirWeightsSay) {
  struct Row {
    int32_t weights[3];
    bool followsReference;  // else follows the prediction
  } rows[] = {{{0, 16, 16}, true}, {{112, 0, 0}, false}};
  for (const Row& r : rows) {
    StageEngine s;
    for (int k = 0; k < 3; ++k) s->weights[k] = r.weights[k];
    s.pose(1.0, 0.3, -0.5);
    const Angles predicted = decompose(&s->fusedOrientation);
    const Angles reference{-2.0, -0.4, 2.5};
    propagateAndBlend(s.get(), reference);
    const Angles a = s.newestAngles();
    if (r.followsReference) {
      EXPECT_NEAR(a.heading, reference.heading, 1e-12);
      EXPECT_NEAR(a.pitch, reference.pitch, 1e-12);
      EXPECT_NEAR(a.roll, reference.roll, 1e-12);
    } else {
      // a * 112 / 112 rounds twice.
      EXPECT_NEAR(a.heading, predicted.heading, 1e-15);
      EXPECT_NEAR(a.pitch, predicted.pitch, 1e-15);
      EXPECT_NEAR(a.roll, predicted.roll, 1e-15);
    }
  }
}

TEST_F(EnginePropagation, HeadingAndRollBlendTheShortWayOnBothSidesOfPi) {
  const double mended = 3.1 + 0.125 * (2 * M_PI - 6.2);
  struct Row {
    const char* what;
    Angles pose, reference;
    double heading, roll;
  } rows[] = {
      {"heading +", {3.1, 0.0, 0.0}, {-3.1, 0.0, 0.0}, mended, 0.0},
      {"heading -", {-3.1, 0.0, 0.0}, {3.1, 0.0, 0.0}, -mended, 0.0},
      {"roll +", {0.0, 0.0, 3.1}, {0.0, 0.0, -3.1}, 0.0, mended},
      {"roll -", {0.0, 0.0, -3.1}, {0.0, 0.0, 3.1}, 0.0, -mended},
  };
  for (const Row& r : rows) {
    StageEngine s;
    s.pose(r.pose.heading, r.pose.pitch, r.pose.roll);
    propagateAndBlend(s.get(), r.reference);
    const Angles a = s.newestAngles();
    EXPECT_NEAR(a.heading, r.heading, 1e-9) << r.what;
    EXPECT_NEAR(a.roll, r.roll, 1e-9) << r.what;
    EXPECT_NEAR(a.pitch, 0.0, 1e-9) << r.what;
  }
}

TEST_F(EnginePropagation, NoGyroscopeSamplesKeepsAAndBButStillBlends) {
  e->gyroOrientation = test::referencePose(0.2, 0.1, 0.0);
  e->batchRotation = test::referencePose(0.0, 0.0, 0.05);
  const Rot3DR a = e->gyroOrientation, b = e->batchRotation;
  e->historyIndex = 4;
  e->headingRing[4] = NAN;
  propagateAndBlend(e.get(), Angles{0.5, 0.0, 0.0});
  EXPECT_TRUE(test::sameBitsArray(e->gyroOrientation.m, a.m, 9));
  EXPECT_TRUE(test::sameBitsArray(e->batchRotation.m, b.m, 9));
  EXPECT_NEAR(e->headingRing[4], 0.2 + 0.125 * 0.3, 1e-12);
}

TEST_F(EnginePropagation, CorrectionCarriesTheGyroscopeOrientationIntoTheFusedOne) {
  e->previousSamples[0] = sampleAt(0, 0.3, -0.1, 0.2);
  e.batch(SENSOR_KIND_GYROSCOPE, {sampleAt(50 * kMs, 0.3, -0.1, 0.2)});
  propagateAndBlend(e.get(), Angles{1.0, -0.2, 0.4});
  Rot3DR ak;
  matrixProduct(&ak, &e->gyroOrientation, &e->correction);
  EXPECT_TRUE(test::nearArray(ak.m, e->fusedOrientation.m, 9, 1e-14));
  const Angles a = e.newestAngles();
  const Rot3DR f = test::referencePose(a.heading, a.pitch, a.roll);
  EXPECT_TRUE(test::nearArray(e->fusedOrientation.m, f.m, 9, 1e-14));
}

TEST_F(EnginePropagation, WeightSumsWrapAsSignedIntegers) {
  // INT32_MAX + 16 wraps to INT32_MIN + 15 instead of overflowing.
  e->weights[0] = INT32_MAX;
  e.pose(0.5, 0.1, 0.2);
  const Angles predicted = decompose(&e->fusedOrientation);
  propagateAndBlend(e.get(), Angles{-0.5, 0.0, 0.0});
  const int32_t wrapped = INT32_MIN + 15;
  EXPECT_SAME_BITS(e.newestAngles().heading, blendWrapped(predicted.heading, -0.5, 16, wrapped));
}

TEST_F(EnginePropagation, OnlyOffsetModeOneTracksTheBias) {
  for (uint32_t mode : {0u, 2u, 1u}) {
    StageEngine s;
    s->offsetMode = mode;
    s->previousSamples[0] = sampleAt(0, 0.0, 0.0, 0.0);
    s.batch(SENSOR_KIND_GYROSCOPE, {sampleAt(100 * kMs, 0.0, 0.0, 0.5)});
    propagateAndBlend(s.get(), Angles{0.0, 0.0, 0.0});
    const double* o = s->offsets[0].values;
    if (mode == 1) {
      EXPECT_NE(o[2], 0.0);
    } else {
      EXPECT_TRUE(o[0] == 0.0 && o[1] == 0.0 && o[2] == 0.0) << "offset mode " << mode;
    }
  }
}

}  // namespace
}  // namespace kelvra
