// The engine object end to end: lifecycle, setters, outputs and whole cycles.
#include "engine/sensor_fusion.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "engine/engine_internal.h"
#include "estimator/sensor_fusion2.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/bits_compare.h"
#include "tests/support/test_hooks.h"

namespace kelvra {
namespace {

using test::Heap;
using test::kMs;
using test::LiveEngine;
using test::sampleAt;

constexpr long kEngineBlocks = 7;  // four sample arrays, three rings

// The pose whose reference angles are all zero: gravity along the engine's
// -axis 1 (the sensors' -x), the field's horizontal part along engine axis 2.
const double kRest[3] = {0.0, 0.0, 0.0};       // gyroscope, rad/s
const double kLevel[3] = {9.81, 0.0, 0.0};     // accelerometer, m/s^2
const double kNorth[3] = {-20.0, 0.0, -40.0};  // magnetometer, uT

/// Delivers one still cycle (gyroscope, accelerometer, magnetometer) and runs it.
uint32_t runStillCycle(LiveEngine& e, int cycle, const double w[3], const double a[3],
                       const double m[3], int n = 10) {
  const test::StillBatches b = test::stillBatches(int64_t{cycle} * n * 10 * kMs, n, w, a, m);
  e.deliver(SENSOR_KIND_GYROSCOPE, b.gyro);
  e.deliver(SENSOR_KIND_ACCELEROMETER, b.accel);
  e.deliver(SENSOR_KIND_MAGNETOMETER, b.mag);
  return zutel_SensorFusion_calc(e.get());
}

// ---- lifecycle -------------------------------------------------------------------

TEST(EngineLifecycle, ConstructionRefusesNullsAndTouchesNothing) {
  SensorFusion* engine = static_cast<SensorFusion*>(malloc(sizeof(SensorFusion)));
  memset(engine, 0xAB, sizeof(SensorFusion));
  EXPECT_EQ(zutel_construct_SensorFusion(engine, nullptr), RESULT_BAD_ARGUMENT);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(engine);
  size_t changed = 0;
  for (size_t i = 0; i < sizeof(SensorFusion); ++i) changed += bytes[i] != 0xAB;
  EXPECT_EQ(changed, 0u);
  Env env{};
  EXPECT_EQ(zutel_construct_SensorFusion(nullptr, &env), RESULT_BAD_ARGUMENT);
  free(engine);
}

TEST(EngineLifecycle, InitialisationSetsTheDocumentedDefaults) {
  LiveEngine e;
  ASSERT_EQ(e.constructResult(), RESULT_OK);
  ASSERT_EQ(e.initResult(), RESULT_OK);
  EXPECT_EQ(Heap::liveBlocks(), kEngineBlocks);
  const int32_t weights[4] = {112, 16, 16, 0};
  EXPECT_EQ(memcmp(e->weights, weights, sizeof weights), 0);
  EXPECT_EQ(e->historyLength, 10);
  EXPECT_EQ(e->historyIndex, 0);
  EXPECT_EQ(e->cycleCount, 0);
  EXPECT_EQ(e->mode, 0u);
  EXPECT_EQ(e->offsetMode, 1u);
  const double gravity[3] = {0.0, -9.8, 0.0}, field[3] = {0.0, 0.0, 1.0};
  EXPECT_TRUE(test::sameBitsArray(e->gravity, gravity, 3));
  EXPECT_TRUE(test::sameBitsArray(e->magneticField, field, 3));
  for (const Rot3DR* r :
       {&e->gyroOrientation, &e->batchRotation, &e->fusedOrientation, &e->correction}) {
    EXPECT_TRUE(test::sameBitsArray(r->m, test::identity().m, 9));
  }
  const Angles a = e.angles();
  EXPECT_SAME_BITS(a.heading, 0.0);
  EXPECT_SAME_BITS(a.pitch, 0.0);
  EXPECT_SAME_BITS(a.roll, 0.0);
  EXPECT_EQ(e->estimator.appState, 1);
}

TEST(EngineLifecycle, EveryOperationRefusesANullEngine) {
  Sample s{};
  double d[9];
  const std::function<uint32_t()> calls[] = {
      [] { return zutel_SensorFusion_init(nullptr); },
      [] { return zutel_destruct_SensorFusion(nullptr); },
      [] { return zutel_SensorFusion_setMode(nullptr, 0); },
      [] { return zutel_SensorFusion_setAppState(nullptr, 0); },
      [] { return zutel_SensorFusion_setSensorReliability(nullptr, 1, 0); },
      [] { return zutel_SensorFusion_setOffsetMode(nullptr, 0); },
      [&] { return zutel_SensorFusion_setOffset(nullptr, &s, 0); },
      [&] { return zutel_SensorFusion_setSensorData(nullptr, &s, 1, 0); },
      [] { return zutel_SensorFusion_calc(nullptr); },
      [&] { return zutel_SensorFusion_outputRotationMatrix3x3(nullptr, d); },
      [&] { return zutel_SensorFusion_outputRotationAngle(nullptr, d, d + 1, d + 2); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), RESULT_BAD_ARGUMENT);
}

TEST(EngineLifecycle, EachFailedAllocationReportsOutOfMemoryAndDestructionReleasesTheRest) {
  for (long failing = 0; failing < kEngineBlocks; ++failing) {
    Heap::reset();
    SensorFusion* engine = static_cast<SensorFusion*>(calloc(1, sizeof(SensorFusion)));
    Env env{};
    zutel_construct_Env(&env);
    zutel_construct_SensorFusion(engine, &env);
    Heap::failAt(failing);
    EXPECT_EQ(zutel_SensorFusion_init(engine), RESULT_OUT_OF_MEMORY) << failing;
    EXPECT_EQ(Heap::liveBlocks(), failing) << "arrays obtained before the failure stay held";
    // Nothing that needs the arrays runs on a half-initialised engine.
    Sample s{};
    double h, p, r;
    EXPECT_EQ(zutel_SensorFusion_setSensorData(engine, &s, 1, 0), RESULT_BAD_STATE);
    EXPECT_EQ(zutel_SensorFusion_calc(engine), RESULT_BAD_STATE);
    EXPECT_EQ(zutel_SensorFusion_outputRotationAngle(engine, &h, &p, &r), RESULT_BAD_STATE);
    // A later initialisation releases them and starts afresh.
    Heap::failAt(-1);
    EXPECT_EQ(zutel_SensorFusion_init(engine), RESULT_OK);
    EXPECT_EQ(Heap::liveBlocks(), kEngineBlocks);
    Heap::failAt(Heap::allocations() + failing);
    EXPECT_EQ(zutel_SensorFusion_init(engine), RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(zutel_destruct_SensorFusion(engine), RESULT_OK);
    EXPECT_EQ(Heap::liveBlocks(), 0) << failing;
    free(engine);
  }
}

TEST(EngineLifecycle, ReinitialisationResetsAllButWeightsModeAndOffsetMode) {
  LiveEngine e;
  zutel_SensorFusion_setMode(e.get(), 2);
  zutel_SensorFusion_setSensorReliability(e.get(), 40, 1);
  zutel_SensorFusion_setOffsetMode(e.get(), 0);
  const Sample offset = sampleAt(0, 0.01, 0.02, 0.03);
  zutel_SensorFusion_setOffset(e.get(), &offset, 0);
  for (int c = 0; c < 15; ++c) runStillCycle(e, c, kRest, kLevel, kNorth);
  const long freesBefore = Heap::frees();
  const long allocationsBefore = Heap::allocations();

  ASSERT_EQ(zutel_SensorFusion_init(e.get()), RESULT_OK);
  // The engine's seven arrays (and the estimator's frame copies) went back
  // before the seven new ones were obtained.
  EXPECT_EQ(Heap::allocations() - allocationsBefore, kEngineBlocks);
  EXPECT_EQ(Heap::frees() - freesBefore, kEngineBlocks + 15);
  EXPECT_EQ(Heap::liveBlocks(), kEngineBlocks);
  const int32_t weights[4] = {112, 40, 0, 0};
  EXPECT_EQ(memcmp(e->weights, weights, sizeof weights), 0);
  EXPECT_EQ(e->mode, 2u);
  EXPECT_EQ(e->offsetMode, 0u);
  EXPECT_EQ(e->cycleCount, 0);
  EXPECT_EQ(e->historyIndex, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(e->sampleCounts[k], 0);
    const Sample zero{};
    EXPECT_EQ(memcmp(&e->offsets[k], &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&e->previousSamples[k], &zero, sizeof zero), 0);
  }
  const double gravity[3] = {0.0, -9.8, 0.0};
  EXPECT_TRUE(test::sameBitsArray(e->gravity, gravity, 3));
  EXPECT_TRUE(test::sameBitsArray(e->fusedOrientation.m, test::identity().m, 9));
  const Angles a = e.angles();
  EXPECT_TRUE(a.heading == 0.0 && a.pitch == 0.0 && a.roll == 0.0);
  EXPECT_EQ(e->estimator.frameCount, 0u);
}

TEST(EngineLifecycle, OperationsNeedingArraysRefuseBeforeInitAndAfterDestruction) {
  SensorFusion* engine = static_cast<SensorFusion*>(calloc(1, sizeof(SensorFusion)));
  Env env{};
  zutel_construct_Env(&env);
  zutel_construct_SensorFusion(engine, &env);
  Sample s{};
  double h, p, r, m[9];
  EXPECT_EQ(zutel_SensorFusion_setSensorData(engine, &s, 1, 0), RESULT_BAD_STATE);
  EXPECT_EQ(zutel_SensorFusion_calc(engine), RESULT_BAD_STATE);
  EXPECT_EQ(zutel_SensorFusion_outputRotationAngle(engine, &h, &p, &r), RESULT_BAD_STATE);
  EXPECT_EQ(zutel_SensorFusion_outputRotationMatrix3x3(engine, m), RESULT_OK);
  ASSERT_EQ(zutel_SensorFusion_init(engine), RESULT_OK);
  ASSERT_EQ(zutel_destruct_SensorFusion(engine), RESULT_OK);
  EXPECT_EQ(zutel_SensorFusion_calc(engine), RESULT_BAD_STATE);
  EXPECT_EQ(zutel_destruct_SensorFusion(engine), RESULT_OK);  // twice is harmless
  free(engine);
}

// ---- setters -----------------------------------------------------------------------

TEST(EngineSetters, ModeSetsTheWeightTable) {
  const int32_t table[4][3] = {{112, 16, 16}, {112, 0, 0}, {112, 16, 0}, {0, 16, 16}};
  LiveEngine e;
  for (uint32_t mode : {3u, 1u, 2u, 0u}) {
    EXPECT_EQ(zutel_SensorFusion_setMode(e.get(), mode), RESULT_OK);
    EXPECT_EQ(e->mode, mode);
    EXPECT_EQ(memcmp(e->weights, table[mode], sizeof table[mode]), 0) << mode;
  }
}

TEST(EngineSetters, ModeAboveThreeIsStoredButLeavesTheWeights) {
  LiveEngine e;
  zutel_SensorFusion_setMode(e.get(), 2);
  EXPECT_EQ(zutel_SensorFusion_setMode(e.get(), 5), RESULT_UNSUPPORTED);
  EXPECT_EQ(e->mode, 5u);
  const int32_t mode2[4] = {112, 16, 0, 0};
  EXPECT_EQ(memcmp(e->weights, mode2, sizeof mode2), 0);
  // The stored mode reaches the estimator at the next cycle.
  runStillCycle(e, 0, kRest, kLevel, kNorth);
  EXPECT_EQ(e->estimator.mode, 5u);
}

TEST(EngineSetters, ReliabilityReplacesAWeightUntilTheNextMode) {
  LiveEngine e;
  EXPECT_EQ(zutel_SensorFusion_setSensorReliability(e.get(), 40, 0), RESULT_OK);
  EXPECT_EQ(e->weights[0], 40);
  EXPECT_EQ(zutel_SensorFusion_setSensorReliability(e.get(), -7, 3), RESULT_OK);
  EXPECT_EQ(e->weights[3], -7);
  zutel_SensorFusion_setMode(e.get(), 0);
  EXPECT_EQ(e->weights[0], 112);
  EXPECT_EQ(e->weights[3], -7);  // kind 3 is not part of the table
}

TEST(EngineSetters, RefusedArgumentsChangeNothing) {
  LiveEngine e;
  const Sample kept = sampleAt(9, 1.0, 2.0, 3.0);
  zutel_SensorFusion_setOffset(e.get(), &kept, 1);
  ASSERT_EQ(e.deliver(SENSOR_KIND_ACCELEROMETER, {kept, kept}), RESULT_OK);
  std::vector<unsigned char> before(
      reinterpret_cast<unsigned char*>(e.get()),
      reinterpret_cast<unsigned char*>(e.get()) + sizeof(SensorFusion));
  std::vector<unsigned char> arrayBefore(
      reinterpret_cast<unsigned char*>(e->sampleArrays[1]),
      reinterpret_cast<unsigned char*>(e->sampleArrays[1]) + 3 * sizeof(Sample));
  std::vector<Sample> big(513, sampleAt(1, 5, 5, 5));
  const Sample other = sampleAt(1, -1, -1, -1);
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), big.data(), 513, 1), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), big.data(), -1, 1), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), big.data(), INT32_MIN, 1),
            RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), nullptr, 1, 1), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), big.data(), 1, 4), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setOffset(e.get(), nullptr, 1), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setOffset(e.get(), &other, 4), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setOffset(e.get(), &other, 0xFFFFFFFFu), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_setSensorReliability(e.get(), 3, 4), RESULT_BAD_ARGUMENT);
  double d;
  EXPECT_EQ(zutel_SensorFusion_outputRotationAngle(e.get(), &d, nullptr, &d), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(zutel_SensorFusion_outputRotationMatrix3x3(e.get(), nullptr), RESULT_BAD_ARGUMENT);
  EXPECT_EQ(memcmp(before.data(), e.get(), sizeof(SensorFusion)), 0);
  EXPECT_EQ(memcmp(arrayBefore.data(), e->sampleArrays[1], arrayBefore.size()), 0);
}

TEST(EngineSetters, CopiesAreTheEnginesOwn) {
  LiveEngine e;
  std::vector<Sample> batch = {sampleAt(0, 1.0, 2.0, 3.0)};
  Sample offset = sampleAt(0, 0.5, 0.5, 0.5);
  e.deliver(SENSOR_KIND_ACCELEROMETER, batch);
  zutel_SensorFusion_setOffset(e.get(), &offset, 1);
  batch[0].values[0] = 99.0;
  offset.values[0] = 99.0;
  EXPECT_EQ(e->sampleArrays[1][0].values[0], 1.0);
  EXPECT_EQ(e->offsets[1].values[0], 0.5);
}

TEST(EngineSetters, AppStateReachesTheEstimator) {
  LiveEngine e;
  EXPECT_EQ(zutel_SensorFusion_setAppState(e.get(), 0), RESULT_OK);
  EXPECT_EQ(e->estimator.appState, 0);
  EXPECT_EQ(e->estimator.appStateChanged, 1);
  EXPECT_EQ(zutel_SensorFusion_setAppState(e.get(), 0xFFFFFFFFu), RESULT_OK);
  EXPECT_EQ(e->estimator.appState, -1);
}

TEST(EngineSetters, OnlyTheSecondOfTwoDeliveriesIsUsedAndCountZeroBringsNothing) {
  LiveEngine e;
  e.deliver(SENSOR_KIND_ACCELEROMETER, {sampleAt(0, 1.0, 2.0, 3.0), sampleAt(10 * kMs, 1, 2, 3)});
  e.deliver(SENSOR_KIND_ACCELEROMETER, {sampleAt(0, 4.0, 5.0, 6.0)});
  e.deliver(SENSOR_KIND_MAGNETOMETER, {sampleAt(0, 7.0, 8.0, 9.0)});
  EXPECT_EQ(zutel_SensorFusion_setSensorData(e.get(), e->sampleArrays[2], 0, 2), RESULT_OK);
  ASSERT_EQ(zutel_SensorFusion_calc(e.get()), RESULT_OK);
  const double gravity[3] = {-5.0, -4.0, -6.0}, field[3] = {0.0, 0.0, 1.0};
  EXPECT_TRUE(test::sameBitsArray(e->gravity, gravity, 3));
  EXPECT_TRUE(test::sameBitsArray(e->magneticField, field, 3));
}

// ---- cycles ---------------------------------------------------------------------------

TEST(EngineCycle, FirstCycleWithoutSamplesGivesTheIdentity) {
  LiveEngine e;
  ASSERT_EQ(zutel_SensorFusion_calc(e.get()), RESULT_OK);
  EXPECT_TRUE(test::nearArray(e->gyroOrientation.m, test::identity().m, 9, 0.0));
  EXPECT_TRUE(test::sameBitsArray(e->fusedOrientation.m, e->gyroOrientation.m, 9));
  const Angles a = e.angles();
  EXPECT_TRUE(a.heading == 0.0 && a.pitch == 0.0 && a.roll == 0.0);
  EXPECT_EQ(e->cycleCount, 1);
  EXPECT_EQ(e->historyIndex, 1);
}

TEST(EngineCycle, OneAccelerometerSampleSetsGravityWithoutTheOffset) {
  LiveEngine e;
  const Sample offset = sampleAt(0, 100.0, 100.0, 100.0);
  zutel_SensorFusion_setOffset(e.get(), &offset, 1);
  e.deliver(SENSOR_KIND_ACCELEROMETER, {sampleAt(0, 0.5, 9.5, -1.5)});
  zutel_SensorFusion_calc(e.get());
  const double gravity[3] = {-9.5, -0.5, 1.5};
  EXPECT_TRUE(test::sameBitsArray(e->gravity, gravity, 3));
}

TEST(EngineCycle, FirstCycleStartsFromTheReferenceAndWritesNoSlot) {
  LiveEngine e;
  const double tilted[3] = {3.0, 9.0, 2.0};
  runStillCycle(e, 0, kRest, tilted, kNorth);
  const Angles r = referenceOrientation(e->gravity, e->magneticField);
  Rot3DR expected;
  composeAngles(&expected, r.heading, r.pitch, r.roll);
  EXPECT_TRUE(test::sameBitsArray(e->gyroOrientation.m, expected.m, 9));
  EXPECT_TRUE(test::sameBitsArray(e->fusedOrientation.m, expected.m, 9));
  EXPECT_TRUE(test::sameBitsArray(e->batchRotation.m, test::identity().m, 9));
  const Angles a = e.angles();
  EXPECT_TRUE(a.heading == 0.0 && a.pitch == 0.0 && a.roll == 0.0);
  // The second cycle writes slot 1, and its angles compose the fused matrix.
  runStillCycle(e, 1, kRest, tilted, kNorth);
  const Angles b = e.angles();
  EXPECT_SAME_BITS(b.heading, e->headingRing[1]);
  EXPECT_NEAR(b.heading, r.heading, 1e-9);
  EXPECT_NEAR(b.pitch, r.pitch, 1e-9);
  EXPECT_NEAR(b.roll, r.roll, 1e-9);
  Rot3DR composed;
  composeAngles(&composed, b.heading, b.pitch, b.roll);
  EXPECT_TRUE(test::sameBitsArray(e->fusedOrientation.m, composed.m, 9));
}

TEST(EngineCycle, SecondCycleRePrimesSoItsFirstRecordHasHalfIntervalZero) {
  LiveEngine e;
  runStillCycle(e, 0, kRest, kLevel, kNorth);
  const double w[3] = {0.01, 0.02, 0.03};
  // A gap of 5 s between the batches is left out of the integration.
  runStillCycle(e, 50, w, kLevel, kNorth);
  EXPECT_SAME_BITS(e->gyroRecords[0].halfInterval, 0.0);
  EXPECT_SAME_BITS(e->gyroRecords[1].halfInterval, 0.005);
  EXPECT_EQ(e->previousSamples[0].timeStamp, e->sampleArrays[0][9].timeStamp);
  EXPECT_EQ(e->sampleCounts[0], 0);
}

TEST(EngineCycle, SingleGyroscopeSampleInTheSecondCycleSpansNoTimeAndKeepsTheOffset) {
  LiveEngine e;
  runStillCycle(e, 0, kRest, kLevel, kNorth);
  const Sample offset = sampleAt(0, 0.001, 0.002, 0.003);
  zutel_SensorFusion_setOffset(e.get(), &offset, 0);
  e.deliver(SENSOR_KIND_GYROSCOPE, {sampleAt(200 * kMs, 0.3, 0.0, 0.0)});
  ASSERT_EQ(zutel_SensorFusion_calc(e.get()), RESULT_OK);
  EXPECT_TRUE(test::sameBitsArray(e->offsets[0].values, offset.values, 3));
}

TEST(EngineCycle, HandsTheEstimatorModeOffsetModeAndTheUpdatedBiasInEngineOrder) {
  LiveEngine e;
  zutel_SensorFusion_setMode(e.get(), 2);
  const Sample offset = sampleAt(0, 0.01, 0.02, 0.03);
  zutel_SensorFusion_setOffset(e.get(), &offset, 0);
  const double w[3] = {0.05, -0.02, 0.04};
  for (int c = 0; c < 3; ++c) runStillCycle(e, c, w, kLevel, kNorth);
  const double* o = e->offsets[0].values;
  EXPECT_NE(o[0], 0.01);  // tracked this cycle
  const double engineOrder[3] = {o[1], o[0], o[2]};
  EXPECT_TRUE(test::sameBitsArray(e->estimator.initialBias, engineOrder, 3));
  EXPECT_EQ(e->estimator.mode, 2u);
  EXPECT_EQ(e->estimator.offsetMode, 1u);
  EXPECT_EQ(e->estimator.frameCount, 3u);
}

TEST(EngineCycle, MatrixOutputIsTheEstimatorsNotTheFusedOrientation) {
  LiveEngine e;
  const double w[3] = {0.2, -0.1, 0.3};
  const double tilted[3] = {2.0, 9.0, 3.0};
  for (int c = 0; c < 20; ++c) runStillCycle(e, c, w, tilted, kNorth);
  Rot3DR fromEstimator;
  zutel_SensorFusion2_outputR(&e->estimator, &fromEstimator);
  const Rot3DR out = e.matrix();
  EXPECT_TRUE(test::sameBitsArray(out.m, fromEstimator.m, 9));
  EXPECT_FALSE(test::sameBitsArray(out.m, e->fusedOrientation.m, 9));
}

TEST(EngineCycle, RestingAtTheZeroPoseInEveryModeStaysThere) {
  for (uint32_t mode = 0; mode < 4; ++mode) {
    LiveEngine e;
    zutel_SensorFusion_setMode(e.get(), mode);
    for (int c = 0; c < 30; ++c) ASSERT_EQ(runStillCycle(e, c, kRest, kLevel, kNorth), RESULT_OK);
    const Angles a = e.angles();
    EXPECT_NEAR(a.heading, 0.0, 1e-7) << mode;  // arccosine near 1, see the reference tests
    EXPECT_NEAR(a.pitch, 0.0, 1e-9) << mode;
    EXPECT_NEAR(a.roll, 0.0, 1e-9) << mode;
    EXPECT_NEAR(e->offsets[0].values[2], 0.0, 1e-12) << mode;
  }
}

// A gyroscope that reads a constant bias about its z axis on a device at
// rest: the tracking moves the offset toward the bias.
TEST(EngineCycle, ConstantBiasIsTrackedTowardItsValue) {
  const double beta = 0.02;  // rad/s
  const double w[3] = {0.0, 0.0, beta};
  LiveEngine e;
  double previousGap = beta;
  for (int c = 0; c < 3000; ++c) {
    runStillCycle(e, c, w, kLevel, kNorth);
    if (c % 500 == 499) {
      const double gap = fabs(beta - e->offsets[0].values[2]);
      EXPECT_LT(gap, previousGap) << "cycle " << c;
      previousGap = gap;
    }
  }
  EXPECT_LT(previousGap, 0.2 * beta);
  EXPECT_NEAR(e->offsets[0].values[0], 0.0, 0.05 * beta);
  EXPECT_NEAR(e->offsets[0].values[1], 0.0, 0.05 * beta);
}

TEST(EngineCycle, OffsetModeZeroFreezesTheOffset) {
  const double w[3] = {0.0, 0.0, 0.02};
  LiveEngine e;
  zutel_SensorFusion_setOffsetMode(e.get(), 0);
  const Sample offset = sampleAt(0, 0.001, -0.002, 0.003);
  zutel_SensorFusion_setOffset(e.get(), &offset, 0);
  for (int c = 0; c < 200; ++c) runStillCycle(e, c, w, kLevel, kNorth);
  EXPECT_TRUE(test::sameBitsArray(e->offsets[0].values, offset.values, 3));
}

TEST(EngineCycle, GyroscopeOnlyModeTracksOnlyRoundingNoise) {
  // Mode 1: the fused orientation follows the gyroscope, E equals B.
  const double w[3] = {0.3, -0.2, 0.5};
  LiveEngine e;
  zutel_SensorFusion_setMode(e.get(), 1);
  for (int c = 0; c < 100; ++c) runStillCycle(e, c, w, kLevel, kNorth);
  const double zero[3] = {0.0, 0.0, 0.0};
  EXPECT_TRUE(test::nearArray(e->offsets[0].values, zero, 3, 1e-9));
}

TEST(EngineCycle, CycleCountStopsAtTheLargestInt32) {
  LiveEngine e;
  runStillCycle(e, 0, kRest, kLevel, kNorth);
  e->cycleCount = INT32_MAX;
  runStillCycle(e, 1, kRest, kLevel, kNorth);
  EXPECT_EQ(e->cycleCount, INT32_MAX);
  EXPECT_EQ(e->historyIndex, 2);
}

// Accelerometer and magnetometer along the sensor axes, every combination of
// two distinct axes and signs: no pose may drive any output to NaN or
// infinity, in any mode, over many cycles.
TEST(EngineCycle, AxisAlignedPosesStayFiniteInEveryMode) {
  struct Pose {
    double accel[3], mag[3];
  };
  std::vector<Pose> poses;
  for (int ga = 0; ga < 3; ++ga)
    for (double gs : {1.0, -1.0})
      for (int ma = 0; ma < 3; ++ma)
        for (double ms : {1.0, -1.0}) {
          if (ma == ga) continue;
          Pose p{};
          p.accel[ga] = 9.81 * gs;
          p.mag[ma] = 42.24 * ms;
          poses.push_back(p);
        }
  ASSERT_EQ(poses.size(), 24u);
  for (uint32_t mode = 0; mode < 4; ++mode) {
    for (const Pose& p : poses) {
      LiveEngine e;
      zutel_SensorFusion_setMode(e.get(), mode);
      bool finite = true;
      for (int c = 0; c < 150 && finite; ++c) {
        runStillCycle(e, c, kRest, p.accel, p.mag, 5);
        const Angles a = e.angles();
        const Rot3DR m = e.matrix();
        finite = isfinite(a.heading) && isfinite(a.pitch) && isfinite(a.roll) &&
                 test::allFinite(m.m, 9) && test::allFinite(e->offsets[0].values, 3) &&
                 test::allFinite(e->fusedOrientation.m, 9);
      }
      EXPECT_TRUE(finite) << "mode " << mode << ", accel (" << p.accel[0] << ", " << p.accel[1]
                          << ", " << p.accel[2] << "), mag (" << p.mag[0] << ", " << p.mag[1]
                          << ", " << p.mag[2] << ")";
    }
  }
}

TEST(EngineCycle, LongSessionReleasesEveryBlockAtDestruction) {
  Heap::reset();
  {
    LiveEngine e;
    const double w[3] = {0.1, 0.2, -0.1};
    for (int c = 0; c < 600; ++c) {
      if (c == 300) zutel_SensorFusion_setMode(e.get(), c % 4);
      runStillCycle(e, c, w, kLevel, kNorth);
    }
    // The engine's seven arrays plus at most one frame copy per ring slot.
    EXPECT_LE(Heap::liveBlocks(), kEngineBlocks + SENSOR_FUSION2_FRAME_COUNT);
  }
  EXPECT_EQ(Heap::liveBlocks(), 0);
}

}  // namespace
}  // namespace kelvra
