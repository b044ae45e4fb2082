// The world filter's pieces on simulated motions whose answer is known.
#include "world/world_filter.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "tests/world/world_sim.h"
#include "world/world_internal.h"

namespace kelvra::test {
namespace {

constexpr double kDeg = M_PI / 180.0;
const Rot3DQ kFlatNorth = {0, 0, 0, 1};

Vec3 unit(Vec3 v) {
  const double n = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

// Mode 1 integrates the gyroscope alone: a constant rate about a fixed axis
// must give exactly that rotation, on the series path and on the exact path
// (half angle per sample above 0.25 rad) alike.
struct RateCase {
  Vec3 axis;
  double rate;  // rad/s
  double hz;
};

TEST(WorldGyroscope, ConstantRateAboutEachAxisGivesThatRotation) {
  const RateCase cases[] = {
      {{1, 0, 0}, 1.0, 100.0},  {{0, 1, 0}, -3.0, 100.0},
      {{0, 0, 1}, 10.0, 200.0}, {{1, 1, 1}, 40.0, 100.0},  // half angle 0.2 per sample: the series
      {{0, 1, 1}, 80.0, 100.0},  // half angle 0.4 per sample: sine and cosine
  };
  for (const RateCase& c : cases) {
    const Vec3 u = unit(c.axis);
    Sim sim(1, c.hz, 4);
    const double first = 1000e-9 + 1.0 / c.hz;  // the first sample only sets the stamp
    double last = 0.0;
    sim.run(2.0, [&](double t) {
      last = t;
      return SimState{kFlatNorth, {u[0] * c.rate, u[1] * c.rate, u[2] * c.rate}, {}, kField, {}};
    });
    const Rot3DQ expected = axisAngle(u, c.rate * (last - first));
    EXPECT_LT(angleBetween(sim.output(), expected), 1e-9) << "rate " << c.rate << " hz " << c.hz;
  }
}

// A tilt the gyroscope did not see (the readings jump, the rates stay zero)
// is taken in through the low-pass: hardly at first, fully after a few time
// constants.
TEST(WorldInclination, TiltStepIsFollowedThroughTheLowPass) {
  const Rot3DQ tilted = axisAngle({1, 0, 0}, 20 * kDeg);
  for (uint32_t mode : {0u, 2u}) {
    Sim sim(mode);
    sim.run(5.0, still(kFlatNorth));
    sim.run(0.2, still(tilted));
    EXPECT_GT(inclinationError(sim.output(), tilted), 17 * kDeg) << "mode " << mode;
    sim.run(6 * world::kAccTau, still(tilted));
    EXPECT_LT(inclinationError(sim.output(), tilted), 0.5 * kDeg) << "mode " << mode;
  }
}

// A bias appearing while the device lies still is learned at rest; the
// orientation errs by little while it is learned and then stops drifting.
TEST(WorldRest, BiasStepAtRestIsLearned) {
  const Rot3DQ pose = mul(axisAngle({0, 0, 1}, 1.0), axisAngle({1, 0, 0}, 0.4));
  const Vec3 bias = {0.004, -0.006, 0.005};  // 0.5 deg/s, a phone's bias after a warm-up
  for (uint32_t mode : {0u, 2u}) {
    Sim sim(mode);
    sim.run(10.0, still(pose));
    // Mode 2 has no north: the orientation before the step is the reference.
    const Rot3DQ before = sim.output();
    double worst = 0.0;
    auto track = [&](double, const Rot3DQ&) {
      worst = fmax(worst, angleBetween(sim.output(), before));
    };
    sim.run(30.0, still(pose, bias), track);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sim.filter().rest.bias[i], bias[i], 1e-6) << i;
    // Until rest is confirmed and the bias has followed, the bias drifts the
    // orientation, by about |bias| (kRestMinTime + kRestBiasTau); mode 0
    // takes the heading part back from the field.
    const double norm = sqrt(bias[0] * bias[0] + bias[1] * bias[1] + bias[2] * bias[2]);
    EXPECT_LT(worst, 1.2 * norm * (world::kRestMinTime + world::kRestBiasTau)) << "mode " << mode;
    const double learned = angleBetween(sim.output(), before);
    sim.run(60.0, still(pose, bias));
    EXPECT_LT(angleBetween(sim.output(), before), learned + 0.05 * kDeg) << "mode " << mode;
  }
}

// Slow rotation at a constant rate is not rest, even though every sample
// stays close to the mean: the bias must not swallow it.
TEST(WorldRest, SlowConstantTurnIsNotRest) {
  Sim sim(2);
  sim.run(5.0, still(kFlatNorth));
  const double rate = 0.1;  // rad/s about x: gravity moves through the device
  sim.run(20.0, [&](double t) {
    return SimState{axisAngle({1, 0, 0}, rate * (t - 5.0)), {rate, 0, 0}, {}, kField, {}};
  });
  EXPECT_LT(fabs(sim.filter().rest.bias[0]), 0.002);
}

// A device carried about (never at rest) and turning slowly: the bias's
// horizontal part shows in the inclination corrections and is learned
// slowly, toward the truth; in a fast turn the estimate stays put.
TEST(WorldRest, HorizontalBiasIsLearnedSlowlyInMotion) {
  struct Case {
    double rate;    // rad/s about Up
    double margin;  // allowed error, relative to the bias
  };
  const Vec3 bias = {0.006, -0.004, 0.0};  // device axes, horizontal while flat
  for (const Case& c : {Case{0.02, 0.2}, Case{0.3, -1.0}}) {
    Sim sim(2);
    sim.run(2.0, still(kFlatNorth));
    sim.run(3 * world::kMotionBiasTau, [&](double t) {
      const double a = 1.0 * sin(2 * M_PI * 0.7 * t);  // m/s^2: the hand moves
      return SimState{
          axisAngle({0, 0, 1}, c.rate * (t - 2.0)), {0, 0, c.rate}, {a, 0, 0}, kField, bias};
    });
    const double* b = sim.filter().rest.bias;
    for (int i = 0; i < 2; ++i) {
      if (c.margin > 0) {
        EXPECT_NEAR(b[i], bias[i], c.margin * fabs(bias[i])) << i;
      } else {
        EXPECT_EQ(b[i], 0.0) << i << ": turning at " << c.rate << " rad/s";
      }
    }
    EXPECT_LT(fabs(b[2]), 1e-4) << "the vertical part is not observable here";
  }
}

// A disturbed field (other strength, or other dip) is rejected while the
// heading holds; when the field is clean again nothing is left of it.
struct FieldCase {
  const char* name;
  double scale;    // strength factor
  double dipTurn;  // rad about East: moves the dip
  double turn;     // rad about Up: moves the heading it would give
};

TEST(WorldHeading, DisturbedFieldStepAndBackLeavesTheHeading) {
  const FieldCase cases[] = {{"stronger", 1.5, 0.0, 40 * kDeg},
                             {"weaker", 0.6, 0.0, -60 * kDeg},
                             {"dip", 1.0, 20 * kDeg, 30 * kDeg}};
  const Rot3DQ pose = axisAngle({0, 0, 1}, 0.3);
  for (const FieldCase& c : cases) {
    Sim sim(0);
    sim.run(20.0, still(pose));
    const Rot3DQ bend = mul(axisAngle({0, 0, 1}, c.turn), axisAngle({1, 0, 0}, c.dipTurn));
    Vec3 f = rotateBy(bend, kField);
    for (double& v : f) v *= c.scale;
    double worst = 0.0;
    auto track = [&](double, const Rot3DQ& truth) {
      worst = fmax(worst, headingError(sim.output(), truth));
    };
    sim.run(
        10.0,
        [&](double) {
          return SimState{pose, {}, {}, f, {}};
        },
        track);
    sim.run(10.0, still(pose), track);
    EXPECT_LT(worst, 0.5 * kDeg) << c.name;
  }
}

// While the field is rejected the heading rests on the gyroscope, whose bias
// about Up only the field can reveal; when the field turns clean the heading
// error must fall under 5 deg within 8 s: the field is taken again once the
// hard-iron model has explained it for kMagConsistentTime, and the heading's
// uncertainty rises to the innovation once the innovations have shown it off
// for as long.
TEST(WorldHeading, HeadingRecoversAfterADisturbance) {
  Sim sim(0);
  sim.run(10.0, still(kFlatNorth));
  const double rate = 0.5;
  const Vec3 bias = {0.0, 0.0, 0.03};  // 1.7 deg/s of heading drift in motion
  const double t0 = 10.0;
  auto turning = [&](Vec3 field) {
    return [=](double t) {
      return SimState{axisAngle({0, 0, 1}, rate * (t - t0)), {0, 0, rate}, {}, field, bias};
    };
  };
  const Vec3 disturbed = {30.0, 50.0, -20.0};
  double accuracy[5];
  worldQuaternion(&sim.filter(), accuracy);
  const double before = accuracy[4];
  sim.run(10.0, turning(disturbed));
  worldQuaternion(&sim.filter(), accuracy);
  EXPECT_GT(accuracy[4], before + 10.0 * world::kHeadingDriftRate * 0.9)
      << "the accuracy owns up to the drift while the field is rejected";
  Rot3DQ truth{};
  sim.run(0.02, turning(kField), [&](double, const Rot3DQ& q) { truth = q; });
  EXPECT_GT(headingError(sim.output(), truth), 8 * kDeg) << "the drift the field must undo";
  sim.run(8.0, turning(kField), [&](double, const Rot3DQ& q) { truth = q; });
  EXPECT_LT(headingError(sim.output(), truth), 5 * kDeg);
}

// The heading step gathers about 10 ms of field however the calculations
// cut the samples: a calculation per sample of a fast magnetometer recovers
// from a disturbance and follows a turn (a heading drifting at 1.7 deg/s
// from a bias) as 20 ms batches at 100 Hz do, and ends with a heading
// accuracy as large.
struct CadenceCase {
  double hz;
  int perBatch;
};

// Printed by value (the record's padding is never read).
void PrintTo(const CadenceCase& c, std::ostream* os) {
  *os << c.hz << " Hz, " << c.perBatch << " per calculation";
}

struct CadenceOutcome {
  double worstError;  ///< rad, heading, the last 8 s of the clean field
  double accuracy;    ///< rad, the heading accuracy at the end
};

CadenceOutcome recoverAt(const CadenceCase& c) {
  Sim sim(0, c.hz, c.perBatch);
  sim.run(10.0, still(kFlatNorth));
  const double rate = 0.5;
  const Vec3 bias = {0.0, 0.0, 0.03};
  auto turning = [&](Vec3 field) {
    return [=](double t) {
      return SimState{axisAngle({0, 0, 1}, rate * (t - 10.0)), {0, 0, rate}, {}, field, bias};
    };
  };
  sim.run(10.0, turning({30.0, 50.0, -20.0}));
  CadenceOutcome o{0.0, 0.0};
  sim.run(16.0, turning(kField), [&](double t, const Rot3DQ& q) {
    if (t > 28.0) o.worstError = fmax(o.worstError, headingError(sim.output(), q));
  });
  double q[5] = {0, 0, 0, 0, 0};
  worldQuaternion(&sim.filter(), q);
  o.accuracy = q[4];
  return o;
}

class WorldHeadingCadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(WorldHeadingCadence, RecoveryAndAccuracyDoNotDependOnTheCalculationRate) {
  static const CadenceOutcome reference = recoverAt({100.0, 2});
  const CadenceOutcome o = recoverAt(GetParam());
  EXPECT_LT(reference.worstError, 10 * kDeg) << "the reference recovers";
  EXPECT_NEAR(o.worstError, reference.worstError, 0.5 * kDeg);
  EXPECT_NEAR(o.accuracy, reference.accuracy, 0.1 * reference.accuracy);
}

INSTANTIATE_TEST_SUITE_P(Cadences, WorldHeadingCadence,
                         ::testing::Values(CadenceCase{100.0, 1}, CadenceCase{400.0, 8},
                                           CadenceCase{400.0, 1}, CadenceCase{1000.0, 1}));

// Linear acceleration without rotation must not tilt the estimate: in the
// almost-inertial frame it averages out.
struct AccelerationCase {
  Vec3 direction;    // world
  double amplitude;  // m/s^2
  double hz;
};

TEST(WorldInclination, LinearAccelerationWithoutRotationDoesNotTilt) {
  const AccelerationCase cases[] = {
      {{1, 0, 0}, 3.0, 1.0}, {{0, 1, 0}, 5.0, 2.0}, {{0, 0, 1}, 4.0, 1.5}, {{1, 1, 0}, 8.0, 3.0}};
  const Rot3DQ pose = mul(axisAngle({0, 0, 1}, -0.7), axisAngle({0, 1, 0}, 0.5));
  for (const AccelerationCase& c : cases) {
    for (uint32_t mode : {0u, 2u}) {
      Sim sim(mode);
      sim.run(5.0, still(pose));
      const Vec3 u = unit(c.direction);
      double worst = 0.0;
      sim.run(
          30.0,
          [&](double t) {
            const double a = c.amplitude * sin(2 * M_PI * c.hz * t);
            return SimState{pose, {}, {u[0] * a, u[1] * a, u[2] * a}, kField, {}};
          },
          [&](double, const Rot3DQ& truth) {
            worst = fmax(worst, inclinationError(sim.output(), truth));
          });
      EXPECT_LT(worst, 1.0 * kDeg) << "mode " << mode << " amplitude " << c.amplitude;
    }
  }
}

// A phone lying flat and turned about the vertical: the world heading follows
// within 2 deg all the way round.
TEST(WorldHeading, FlatTurnAboutTheVerticalIsFollowed) {
  Sim sim(0);
  sim.run(3.0, still(kFlatNorth));
  const double rate = 0.5;
  double worst = 0.0;
  sim.run(
      10.0,
      [&](double t) {
        return SimState{axisAngle({0, 0, 1}, rate * (t - 3.0)), {0, 0, rate}, {}, kField, {}};
      },
      [&](double, const Rot3DQ& truth) { worst = fmax(worst, angleBetween(sim.output(), truth)); });
  EXPECT_LT(worst, 2 * kDeg);
}

// Mode 3 has no gyroscope: the orientation follows accelerometer and
// magnetometer, settling on each pose of a sequence.
TEST(WorldNoGyroscope, FollowsAccelerometerAndMagnetometer) {
  const Rot3DQ poses[] = {kFlatNorth, axisAngle({1, 0, 0}, 1.2), axisAngle({0, 0, 1}, 2.5),
                          mul(axisAngle({0, 1, 0}, -0.8), axisAngle({0, 0, 1}, -1.0))};
  Sim sim(3);
  for (const Rot3DQ& q : poses) {
    sim.run(3.0, still(q));
    EXPECT_LT(angleBetween(sim.output(), q), 0.1 * kDeg);
  }
}

// Samples are consumed once: the same batch delivered again changes nothing.
TEST(WorldIntake, ABatchDeliveredAgainChangesNothing) {
  WorldFilter f;
  worldClear(&f);
  worldSetEnabled(&f, 1u);
  Sample g[2] = {{10, {0.1, 0.2, 0.3}}, {20000000, {0.1, 0.2, 0.3}}};
  Sample a[2] = {{10, {0.0, 0.0, 9.8}}, {20000000, {0.0, 0.1, 9.8}}};
  Sample m[2] = {{10, {0.0, 20.0, -40.0}}, {20000000, {0.0, 20.0, -40.0}}};
  const Sample zero = {0, {0, 0, 0}};
  WorldInput in = {{g, a, m, &zero}, {2, 2, 2, 0}, {&zero, &zero, &zero, &zero}, 0u};
  worldUpdate(&f, &in);
  WorldFilter before = f;
  worldUpdate(&f, &in);
  EXPECT_EQ(memcmp(&before, &f, sizeof f), 0);
}

// A reading with a NaN or an infinity is skipped: the orientation stays
// finite and where it was, whichever kind brought it.
TEST(WorldIntake, NonFiniteReadingsAreSkipped) {
  const Rot3DQ pose = axisAngle({0, 1, 0}, 0.6);
  for (int kind = 0; kind < 3; ++kind) {
    for (double bad : {static_cast<double>(NAN), static_cast<double>(INFINITY), 1e200}) {
      Sim sim(0);
      sim.run(5.0, still(pose));
      WorldFilter& f = sim.filter();
      const Sample zero = {0, {0, 0, 0}};
      Sample batch[3][1];
      const int64_t t = sim.stamp() + 10000000;
      const Vec3 up = rotateBy(conj(pose), {0, 0, kG});
      const Vec3 field = rotateBy(conj(pose), kField);
      batch[0][0] = {t, {0, 0, 0}};
      batch[1][0] = {t, {up[0], up[1], up[2]}};
      batch[2][0] = {t, {field[0], field[1], field[2]}};
      batch[kind][0].values[1] = bad;
      WorldInput in = {
          {batch[0], batch[1], batch[2], &zero}, {1, 1, 1, 0}, {&zero, &zero, &zero, &zero}, 0u};
      worldUpdate(&f, &in);
      EXPECT_LT(angleBetween(sim.output(), pose), 0.1 * kDeg) << "kind " << kind << " " << bad;
      sim.run(1.0, still(pose));
      EXPECT_LT(angleBetween(sim.output(), pose), 0.1 * kDeg) << "kind " << kind << " " << bad;
    }
  }
}

// A gyroscope reading far beyond any sensor's range is skipped like a NaN:
// integrated, the sine and cosine of its huge half angle are no longer a
// rotation (sin x = cos x once x - pi/2 rounds to x), and a batch of them drove
// the first-order renormalisation to non-finite values. Each case is a
// batch of eight such readings in the mode that integrates them; the last two
// lie within the interface's bound on sample values.
struct AbsurdRateCase {
  uint32_t mode;
  double rate;  // rad/s, about z
};

TEST(WorldIntake, AbsurdGyroscopeRatesAreSkipped) {
  const Rot3DQ pose = axisAngle({1, 0, 0}, 0.4);
  const AbsurdRateCase cases[] = {{1, 1e20},  {1, 1e40}, {0, 1e40}, {2, -1e100},
                                  {0, 1e149}, {1, 1e9},  {1, 1e7}};
  for (const AbsurdRateCase& c : cases) {
    Sim sim(c.mode);
    sim.run(2.0, still(pose));
    const Rot3DQ before = sim.output();
    const Sample zero = {0, {0, 0, 0}};
    Sample g[8];
    Sample a[8];
    const Vec3 up = rotateBy(conj(pose), {0, 0, kG});
    for (int i = 0; i < 8; ++i) {
      const int64_t t = sim.stamp() + 10000000 * (i + 1);
      g[i] = {t, {0.0, 0.0, c.rate}};
      a[i] = {t, {up[0], up[1], up[2]}};
    }
    WorldInput in = {{g, a, &zero, &zero}, {8, 8, 0, 0}, {&zero, &zero, &zero, &zero}, c.mode};
    worldUpdate(&sim.filter(), &in);
    const Rot3DQ q = sim.output();
    const double n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    EXPECT_NEAR(n2, 1.0, 1e-12) << "mode " << c.mode << " rate " << c.rate;
    EXPECT_LT(angleBetween(q, before), 1e-6) << "mode " << c.mode << " rate " << c.rate;
  }
}

// Mode 4: a rotation vector whose squares overflow normalised to a zero or
// NaN quaternion; it is skipped and the previous sample's orientation stays.
TEST(WorldIntake, UnusableRotationVectorKeepsThePreviousOne) {
  const double big = 1.7976931348623157e308;
  const double bad[][3] = {{1e200, 0, 0}, {big, big, 1}, {INFINITY, 0, 0}, {0, NAN, 0}};
  for (const auto& v : bad) {
    WorldFilter f;
    worldClear(&f);
    worldSetEnabled(&f, 1u);
    const Sample zero = {0, {0, 0, 0}};
    Sample rv = {1, {0.0, 0.6, 0.0}};
    // The interface hands over the newest vector completed with its w, 0 when
    // 1 - |v|^2 is not positive (also NaN).
    Rot3DQ completed = {0.0, 0.6, 0.0, 0.8};
    WorldInput in = {
        {&zero, &zero, &zero, &rv}, {0, 0, 0, 1}, {&zero, &zero, &zero, &zero}, 4u, &completed};
    worldUpdate(&f, &in);
    double before[5];
    ASSERT_TRUE(worldQuaternion(&f, before));
    rv = {2, {v[0], v[1], v[2]}};
    completed = {v[0], v[1], v[2], 0.0};
    worldUpdate(&f, &in);
    double q[5];
    ASSERT_TRUE(worldQuaternion(&f, q));
    EXPECT_EQ(memcmp(q, before, sizeof q), 0) << v[0] << " " << v[1] << " " << v[2];
  }
}

}  // namespace
}  // namespace kelvra::test
