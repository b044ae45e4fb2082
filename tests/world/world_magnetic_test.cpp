// The world filter against the field's own troubles: an offset fixed in the
// device's axes (a magnet carried with it, put on and taken off) and slow
// turns that must not be taken for rest.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/world/world_sim.h"
#include "world/world_filter.h"
#include "world/world_internal.h"
#include "world/world_root.h"

namespace kelvra::test {
namespace {

constexpr double kDeg = M_PI / 180.0;

/// A small deterministic noise source: sums of uniforms from a linear
/// congruential generator, spread about 1.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  double next() {
    double s = 0.0;
    for (int i = 0; i < 4; ++i) {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      s += static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
    return s * 1.7320508075688772;  // four uniforms of variance 1/12 each: variance 1
  }
  Vec3 vec(double sigma) { return {sigma * next(), sigma * next(), sigma * next()}; }

 private:
  uint64_t state_;
};

double offsetLength(const double o[4]) {
  return sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
}

/// A hand turning the device about two axes at once (about Up and about a
/// horizontal axis), so that an offset fixed in its axes shows; the field has
/// 0.5 uT of noise per sample, the gyroscope 0.005 rad/s.
struct HandMotion {
  Noise noise{7};
  SimState operator()(double t) {
    const double a = 0.8 * sin(0.5 * t);
    const double b = 0.5 * sin(0.37 * t + 1.0);
    const double da = 0.4 * cos(0.5 * t);
    const double db = 0.185 * cos(0.37 * t + 1.0);
    // q = qz(a) (x) qx(b): body rate = Rx(b)^T (0, 0, da) + (db, 0, 0).
    const Rot3DQ q = mul(axisAngle({0, 0, 1}, a), axisAngle({1, 0, 0}, b));
    const Vec3 rate = {db, da * sin(b), da * cos(b)};
    const Vec3 n = noise.vec(0.5);
    const Vec3 g = noise.vec(0.005);
    return SimState{q,
                    {rate[0] + g[0], rate[1] + g[1], rate[2] + g[2]},
                    {},
                    {kField[0] + n[0], kField[1] + n[1], kField[2] + n[2]},
                    {}};
  }
};

// The learned dip is kept with its cosine and sine, turned along by each
// small low-pass step; the dip of each field is measured from them. Through
// a hand's motion with noise and a field whose dip moves by 4 deg and back
// (within the dip test: accepted and learned over kMagRefTau), the pair stays
// the cosine and sine of the dip it goes with and the dip learned follows
// the field's; a field 20 deg off is rejected and teaches nothing.
TEST(WorldHeading, LearnedDipKeepsItsCosineAndSine) {
  Sim sim(0);
  HandMotion hand;
  auto runWithDip = [&](double dipDeg, double seconds) {
    const double d = dipDeg * kDeg, n = 44.72;
    const Vec3 field = {0.0, n * cos(d), -n * sin(d)};
    sim.run(seconds, [&](double t) {
      SimState s = hand(t);
      for (int i = 0; i < 3; ++i) s.field[i] += field[i] - kField[i];
      return s;
    });
    const WorldHeading& h = sim.filter().heading;
    EXPECT_EQ(h.referenced, 1u);
    EXPECT_NEAR(h.dipCos, cos(h.dipRef), 1e-12) << "at dip " << dipDeg;
    EXPECT_NEAR(h.dipSin, sin(h.dipRef), 1e-12) << "at dip " << dipDeg;
    return h.dipRef / kDeg;  // signed as the field's angle above the horizontal
  };
  const double settled = runWithDip(63.4, 60.0);
  EXPECT_NEAR(settled, -63.4, 0.5);
  // 30 s of kMagRefTau = 30 s: 1 - 1/e of the 4 deg.
  EXPECT_NEAR(runWithDip(67.4, 30.0), settled - 4.0 * (1.0 - exp(-1.0)), 0.5);
  const double back = runWithDip(63.4, 30.0);
  EXPECT_DOUBLE_EQ(runWithDip(83.4, 30.0), back) << "a field outside the dip test is not learned";
}

// The filter's root is the correctly rounded one: the same bits as the C
// library's on a table of edges and a spread of sums of squares and variances.
TEST(WorldRoot, IsTheCorrectlyRoundedRoot) {
  std::vector<double> xs = {0.0, 1e-300, 4.9e-324, 2.2250738585072014e-308, 0.5, 1.0, 2.0,
                            3.0, 1e-12,  1e300,    1.7976931348623157e308};
  Noise noise(3);
  for (int i = 0; i < 2000; ++i) {
    const double e = 40.0 * noise.next();
    xs.push_back(fabs(noise.next()) * pow(2.0, e));
  }
  for (double x : xs) {
    const double got = world::root(x);
    const double want = sqrt(x);
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << x;
  }
  EXPECT_TRUE(isnan(world::root(NAN)));
}

// A constant offset in device axes (10 to 60 uT, a magnet in a case at a few
// cm to 1 cm) is put on while the device moves and taken off again: the
// offset is found, the heading stays bounded throughout, and the reported
// accuracy covers the heading error while the filter settles.
TEST(WorldHardIron, OffsetPutOnAndTakenOffIsFollowed) {
  const Vec3 offsets[] = {{10.0, 0.0, 0.0}, {0.0, -25.0, 10.0}, {-20.0, 30.0, -45.0}};
  for (const Vec3& b : offsets) {
    SCOPED_TRACE(testing::Message() << "offset " << b[0] << " " << b[1] << " " << b[2]);
    Sim sim(0, 100.0, 2);
    HandMotion hand;
    bool on = false;
    double worst = 0.0;
    int uncovered = 0;
    int outputs = 0;
    auto motion = [&](double t) {
      SimState s = hand(t);
      if (on) {
        // The offset is fixed in device axes: added to the field as seen
        // there, i.e. turned into the world by the present orientation.
        const Vec3 w = rotateBy(s.truth, b);
        for (int i = 0; i < 3; ++i) s.field[i] += w[i];
      }
      return s;
    };
    auto track = [&](double, const Rot3DQ& truth) {
      double q[5];
      ASSERT_TRUE(worldQuaternion(&sim.filter(), q));
      const double e = headingError(Rot3DQ{q[0], q[1], q[2], q[3]}, truth);
      worst = fmax(worst, e);
      outputs += 1;
      if (e > 3.0 * q[4]) uncovered += 1;
    };
    sim.run(20.0, motion, track);
    on = true;
    sim.run(60.0, motion, track);
    double o[4];
    ASSERT_TRUE(worldMagneticOffset(&sim.filter(), o));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], b[i], 1.5) << "axis " << i;
    EXPECT_EQ(o[3], world::kOffsetModelSigma)
        << "the offset is determined: only the model's own error is left";
    on = false;
    sim.run(60.0, motion, track);
    ASSERT_TRUE(worldMagneticOffset(&sim.filter(), o));
    EXPECT_LT(offsetLength(o), 1.5) << "the offset is followed back to zero";
    EXPECT_LT(worst, 6.0 * kDeg) << "the heading never jumps";
    EXPECT_LE(uncovered, outputs / 20) << "the accuracy covers the error (3 sigma, 95 %)";
  }
}

// A carried magnet whose field is no pure offset: close to the sensor it
// also scales the field along one axis by a few percent (soft iron), an
// error that follows the orientation and does not average down with more
// fields. The claimed uncertainty of the offset covers what the estimate
// errs by.
TEST(WorldHardIron, OffsetUncertaintyCoversAFieldThatIsNoPureOffset) {
  const double scales[] = {0.03, 0.06};
  for (const double scale : scales) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    const Vec3 b = {-20.0, 30.0, -45.0};
    Sim sim(0, 100.0, 2);
    HandMotion hand;
    double worst = 0.0;
    sim.run(
        120.0,
        [&](double t) {
          SimState s = hand(t);
          // In device axes: m_d = (I + scale e_z e_z^T) m + b.
          const Vec3 d = rotateBy(conj(s.truth), s.field);
          const Vec3 bent = {d[0] + b[0], d[1] + b[1], d[2] * (1.0 + scale) + b[2]};
          s.field = rotateBy(s.truth, bent);
          return s;
        },
        [&](double t, const Rot3DQ&) {
          double o[4];
          if (t < 60.0 || !worldMagneticOffset(&sim.filter(), o)) return;
          for (int i = 0; i < 3; ++i) worst = fmax(worst, fabs(o[i] - b[i]) / o[3]);
        });
    EXPECT_LT(worst, 3.0) << "largest error per axis in claimed sigmas";
  }
}

// A device that delivers calibrated fields: the offset stays near zero and
// costs nothing; the heading matches the one without the estimate's help.
TEST(WorldHardIron, NoOffsetCostsNothing) {
  Sim sim(0, 100.0, 2);
  HandMotion hand;
  double worst = 0.0;
  sim.run(120.0, hand, [&](double t, const Rot3DQ& truth) {
    if (t > 10.0) worst = fmax(worst, headingError(sim.output(), truth));
  });
  double o[4];
  ASSERT_TRUE(worldMagneticOffset(&sim.filter(), o));
  EXPECT_LT(offsetLength(o), 1.0);
  EXPECT_EQ(sim.filter().hardIron.applied, 0u) << "a zero offset is not taken off";
  EXPECT_LT(worst, 2.0 * kDeg);
}

// A field the model of a world field plus a device-fixed offset cannot
// explain for long (a magnet that moves on its own) widens the estimate
// instead of teaching it: the reported uncertainty rises.
TEST(WorldHardIron, UnexplainedFieldWidensTheOffset) {
  Sim sim(0, 100.0, 2);
  HandMotion hand;
  sim.run(40.0, hand);
  double before[4];
  ASSERT_TRUE(worldMagneticOffset(&sim.filter(), before));
  sim.run(3.0, [&](double t) {
    SimState s = hand(t);
    s.field[0] += 30.0 * sin(3.0 * t);  // swings in the world, not with the device
    return s;
  });
  double after[4];
  ASSERT_TRUE(worldMagneticOffset(&sim.filter(), after));
  EXPECT_EQ(before[3], world::kOffsetModelSigma) << "determined before: the model's floor";
  EXPECT_GT(after[3], 5.0 * before[3]) << "widened: tens of uT";
}

// A magnet fixed in the world near the path (9 to 11 s) while the device
// turns (5 to 12 s), then the device lies still. Once the magnet is gone the
// field read is the one learned before (its strength and dip) and stays put
// in the gyroscope's frame: it is taken again after the consistency time
// although a still device cannot tell the world field from the offset. While
// the heading rests on the gyroscope its accuracy says what the gyroscope
// leaves (its drift), not what the widened offset would have left.
TEST(WorldHardIron, FieldTakenAgainAfterAWorldFixedMagnetWhileStill) {
  Sim sim(0, 100.0, 2);
  Noise noise(5);
  const Vec3 magnet = {35.0, 10.0, -60.0};
  auto motion = [&](double t) {
    const double s = t < 5.0 ? 0.0 : (t > 12.0 ? 7.0 : t - 5.0);
    const bool turning = t > 5.0 && t < 12.0;
    const double a = 0.9 * s;
    const double b = 0.5 * sin(0.8 * s);
    const double da = turning ? 0.9 : 0.0;
    const double db = turning ? 0.4 * cos(0.8 * s) : 0.0;
    const Rot3DQ q = mul(axisAngle({0, 0, 1}, a), axisAngle({1, 0, 0}, b));
    const Vec3 n = noise.vec(0.3);
    const bool near = t > 9.0 && t < 11.0;
    Vec3 field = kField;
    if (near) {
      for (int i = 0; i < 3; ++i) field[i] += magnet[i];
    }
    return SimState{q,
                    {db, da * sin(b), da * cos(b)},
                    {},
                    {field[0] + n[0], field[1] + n[1], field[2] + n[2]},
                    {}};
  };
  double worstAccuracy = 0.0;
  double worstError = 0.0;
  double lastError = 0.0;
  double lastAccuracy = 0.0;
  sim.run(40.0, motion, [&](double t, const Rot3DQ& truth) {
    double q[5];
    ASSERT_TRUE(worldQuaternion(&sim.filter(), q));
    const double e = headingError(Rot3DQ{q[0], q[1], q[2], q[3]}, truth);
    if (t > 2.0) {
      worstAccuracy = fmax(worstAccuracy, q[4]);
      worstError = fmax(worstError, e);
      EXPECT_LE(e, 3.0 * q[4]) << "at " << t << " s the accuracy covers the error";
    }
    lastError = e;
    lastAccuracy = q[4];
  });
  EXPECT_EQ(sim.filter().heading.drift, 0.0) << "the field is taken again";
  EXPECT_LT(worstError, 5.0 * kDeg) << "the heading held through the magnet";
  EXPECT_LT(lastError, 2.0 * kDeg);
  EXPECT_LT(worstAccuracy, 10.0 * kDeg) << "the accuracy never claims the offset's widening";
  EXPECT_LT(lastAccuracy, 4.0 * kDeg) << "and falls once the field is taken again";
}

// A turntable: the device turns about the vertical at a constant slow rate
// for 30 minutes, flat or at a fixed tilt, in a clean field with sensor noise.
// The rate must not be taken for gyroscope bias: the heading stays within
// 3 deg. Calculations of 0.1 s keep the run short.
TEST(WorldRest, SlowTurntableIsNotRest) {
  struct Case {
    double degPerS;
    double tilt;  // rad about x
  };
  const Case cases[] = {{0.1, 0.0}, {1.0, 0.0}, {2.0, 0.0}, {0.1, 0.5}, {1.0, 0.5}, {2.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degPerS << " deg/s, tilt " << c.tilt);
    const double w = c.degPerS * kDeg;
    const Rot3DQ tilt = axisAngle({1, 0, 0}, c.tilt);
    Noise noise(11);
    Sim sim(0, 50.0, 5);
    const double t0 = 10.0;
    auto turning = [&](double t) {
      const double a = t < t0 ? 0.0 : w * (t - t0);
      // Turning about world Up: body rate R^T (0, 0, w).
      const Rot3DQ q = mul(axisAngle({0, 0, 1}, a), tilt);
      const Vec3 rate = rotateBy(conj(q), {0.0, 0.0, t < t0 ? 0.0 : w});
      const Vec3 n = noise.vec(0.5);
      const Vec3 g = noise.vec(0.003);
      return SimState{q,
                      {rate[0] + g[0], rate[1] + g[1], rate[2] + g[2]},
                      {},
                      {kField[0] + n[0], kField[1] + n[1], kField[2] + n[2]},
                      {}};
    };
    Rot3DQ truth{};
    double worst = 0.0;
    sim.run(t0 + 1800.0, turning, [&](double t, const Rot3DQ& q) {
      truth = q;
      if (t > t0 + 60.0) worst = fmax(worst, headingError(sim.output(), truth));
    });
    EXPECT_LT(headingError(sim.output(), truth), 3.0 * kDeg) << "after 30 minutes";
    EXPECT_LT(worst, 3.0 * kDeg) << "at any time after the first minute";
  }
}

}  // namespace
}  // namespace kelvra::test
