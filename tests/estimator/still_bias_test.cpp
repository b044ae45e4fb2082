// Bias refinement while still.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "estimator/estimator_internal.h"
#include "math/bits.h"
#include "tests/estimator/estimator_test_support.h"
#include "tests/support/bits_compare.h"

namespace {

using kelvra::test::constantRecords;
using kelvra::test::Estimator;
using kelvra::test::FrameInput;
using kelvra::test::sameBitsArray;

constexpr Rot3DQ kIdentity = {0.0, 0.0, 0.0, 1.0};

// A hand-made ring around frame f = 20 for calling the refinement directly:
// frames f-4 and f-3 at the identity, the records of f-3 owned by the test.
class RefinementRing : public testing::Test {
 protected:
  static constexpr uint32_t kFrame = 20;

  void SetUp() override {
    before()->attitude = kIdentity;
    before()->gravityCorrectedAttitude = kIdentity;
    lagged()->gravityCorrectedAttitude = kIdentity;
  }
  void TearDown() override {
    lagged()->recordCopy = nullptr;  // not the heap gate's block
    lagged()->gyroCount = 0;
  }

  FrameRecord* before() { return est_.frame(kFrame - 4); }
  FrameRecord* lagged() { return est_.frame(kFrame - 3); }
  double* bias() { return est_.frame(kFrame)->bias; }

  void setRecords(const std::vector<GyroRecord>& records) {
    records_ = records;
    lagged()->recordCopy = records_.data();
    lagged()->gyroCount = static_cast<int32_t>(records_.size());
  }
  void refine() { kelvra::refineStillBias(est_.get(), kFrame); }

  Estimator est_;
  std::vector<GyroRecord> records_;
};

// Without records the update is n = 0.99 b + C1 b with C1 the double of bit
// pattern 0x3F847AE147AE1480 (1 - 0.99 rounded, not 0.01).
TEST_F(RefinementRing, FrameWithoutRecordsOnlyRoundsTheBias) {
  const double b[3] = {0.021, -0.7, 0.109};
  memcpy(bias(), b, sizeof b);
  refine();
  const double c1 = kelvra::fromBits(0x3F847AE147AE1480ull);
  const double c2 = kelvra::fromBits(0x3FB99999999999A1ull);
  double expected[3];
  bool differsFromHundredth = false;
  for (int i = 0; i < 3; ++i) {
    expected[i] = (0.99 * b[i]) + (c1 * (b[i] + 0.0 / c2));
    if (expected[i] != (0.99 * b[i]) + (0.01 * b[i])) differsFromHundredth = true;
  }
  ASSERT_TRUE(differsFromHundredth) << "precondition: the constant shows in the bits";
  EXPECT_TRUE(sameBitsArray(bias(), expected, 3));
}

// Records turning about x alone and records turning about z alone feed only
// their own axis. 4 rad/s about x propose a move above 0.1 rad/s, which is
// discarded; the z axis still takes its small move.
TEST_F(RefinementRing, LargeProposedChangeIsDiscardedForThatAxisOnly) {
  struct Row {
    double rateX;
    bool xMoves;
  };
  for (const Row& row : {Row{4.0, false}, Row{1.0, true}}) {
    SCOPED_TRACE(testing::Message() << "rate about x " << row.rateX);
    std::vector<GyroRecord> records = constantRecords(5, row.rateX, 0.0, 0.0, 0.01);
    for (int i = 0; i < 5; ++i) records.push_back(GyroRecord{0.0, 0.0, 0.05, 0.01});
    setRecords(records);
    memset(bias(), 0, 3 * sizeof(double));
    refine();
    if (row.xMoves) {
      EXPECT_GT(bias()[0], 0.01);
      EXPECT_LT(bias()[0], 0.1);
    } else {
      EXPECT_SAME_BITS(bias()[0], 0.0);
    }
    EXPECT_SAME_BITS(fabs(bias()[1]), 0.0);
    EXPECT_GT(bias()[2], 0.0005);  // toward the rate the records report
    EXPECT_LT(bias()[2], 0.1);
  }
}

// A record with h = 0 leaves t alone, accumulates nothing and resets the
// reference to the interpolated attitude: the start attitude of f-4 no
// longer matters after it.
TEST_F(RefinementRing, ZeroIntervalRecordResetsTheReference) {
  const std::vector<GyroRecord> moving = constantRecords(8, 0.02, -0.01, 0.03, 0.01);
  std::vector<GyroRecord> withZero = moving;
  withZero.insert(withZero.begin(), GyroRecord{0.5, 0.5, 0.5, 0.0});
  const double b[3] = {0.001, 0.002, -0.001};
  const Rot3DQ tilted = {0.0, sin(0.01), 0.0, cos(0.01)};

  auto refined = [&](const Rot3DQ& start, const std::vector<GyroRecord>& records, double* out) {
    before()->attitude = start;
    setRecords(records);
    memcpy(bias(), b, sizeof b);
    refine();
    memcpy(out, bias(), 3 * sizeof(double));
  };
  double reference[3], reset[3], tiltedStart[3];
  refined(kIdentity, moving, reference);
  refined(tilted, withZero, reset);
  refined(tilted, moving, tiltedStart);
  EXPECT_TRUE(sameBitsArray(reset, reference, 3));
  EXPECT_FALSE(sameBitsArray(tiltedStart, reference, 3));
}

// Through the whole cycle: a still device whose gyroscope reads a constant
// bias. The refinement runs only with offsetMode set and while still, and
// then pulls the estimated bias toward the true one.
TEST(StillBias, ConstantBiasIsPulledTowardItsTrueValue) {
  const double truth[3] = {0.002, -0.001, 0.003};
  struct Row {
    uint32_t offsetMode;
    double turn;  // rad/s added about the device z axis
    bool refines;
  };
  const Row rows[] = {{0, 0.0, false}, {1, 0.5, false}, {1, 0.0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "offsetMode " << row.offsetMode << " turn " << row.turn);
    Estimator est;
    est->offsetMode = row.offsetMode;
    FrameInput in;
    in.gravity[0] = 1.5;
    in.gravity[1] = -9.5;
    in.gravity[2] = 1.0;
    in.field[0] = 20.0;
    in.field[1] = -35.0;
    in.field[2] = 15.0;
    in.records = constantRecords(20, truth[0], truth[1], truth[2] + row.turn, 0.005);
    const int frames = 400;
    est.run(in, frames);
    const double* b = est.frame(frames - 1)->bias;
    if (!row.refines) {
      const double zero[3] = {0.0, 0.0, 0.0};
      EXPECT_TRUE(sameBitsArray(b, zero, 3));
      continue;
    }
    const double start = sqrt(truth[0] * truth[0] + truth[1] * truth[1] + truth[2] * truth[2]);
    const double error =
        sqrt((b[0] - truth[0]) * (b[0] - truth[0]) + (b[1] - truth[1]) * (b[1] - truth[1]) +
             (b[2] - truth[2]) * (b[2] - truth[2]));
    EXPECT_LT(error, 0.01 * start);
  }
}

}  // namespace
