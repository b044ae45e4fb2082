// Quaternion operations: identity, normalisation (a zero quaternion gives
// NaN), the Hamilton product on the basis, the conjugate, bit rows from the
// independent model, and the same bits when the output is an input.
#include "math/rot3d.h"
#include "tests/math/rot3d_test_support.h"

namespace kelvra::test {
namespace {

const Rot3DQ kP{0.2, -0.4, 0.5, 0.7};
const Rot3DQ kQ{-0.3, 0.1, 0.6, -0.2};

TEST(Rot3DQ, IdentityAndConjugate) {
  Rot3DQ q{7, 7, 7, 7};
  EXPECT_EQ(zutel_Rot3DQ_setIdentity(&q), 0u);
  EXPECT_TRUE(sameQuat(q, Rot3DQ{0.0, 0.0, 0.0, 1.0}));
  Rot3DQ c;
  EXPECT_EQ(zutel_Rot3DQ_inv(&c, &q), 0u);
  EXPECT_TRUE(sameQuat(c, Rot3DQ{-0.0, -0.0, -0.0, 1.0})) << "exact sign flips";
  zutel_Rot3DQ_inv(&c, &kP);
  EXPECT_TRUE(sameQuat(c, Rot3DQ{-0.2, 0.4, -0.5, 0.7}));
}

TEST(Rot3DQ, Normalize) {
  Rot3DQ out;
  const Rot3DQ zero{0, 0, 0, 0};
  EXPECT_EQ(zutel_Rot3DQ_normalize(&out, &zero), 0u);
  EXPECT_TRUE(isnan(out.x) && isnan(out.y) && isnan(out.z) && isnan(out.w)) << "0 * inf";
  const Rot3DQ unit{0, 0, 0, 1};
  zutel_Rot3DQ_normalize(&out, &unit);
  EXPECT_TRUE(sameQuat(out, unit));
  const Rot3DQ scaled{0, 0, 0, 4};  // sqrt(16) = 4 exactly
  zutel_Rot3DQ_normalize(&out, &scaled);
  EXPECT_TRUE(sameQuat(out, unit));
}

// Hamilton's rules: i j = k, j i = -k, i i = -1, k i = j.
TEST(Rot3DQ, HamiltonProductOnTheBasis) {
  const Rot3DQ i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0}, one{0, 0, 0, 1};
  struct Case {
    Rot3DQ p, q, expected;
    const char* note;
  };
  const Case cases[] = {
      {i, j, {0, 0, 1, 0}, "i j = k"},   {j, i, {0, 0, -1, 0}, "j i = -k"},
      {i, i, {0, 0, 0, -1}, "i i = -1"}, {k, i, {0, 1, 0, 0}, "k i = j"},
      {j, k, {1, 0, 0, 0}, "j k = i"},   {one, kP, kP, "1 p = p"},
      {kP, one, kP, "p 1 = p"},
  };
  for (const Case& c : cases) {
    Rot3DQ out;
    EXPECT_EQ(zutel_Rot3DQ_mult(&out, &c.p, &c.q), 0u);
    EXPECT_TRUE(nearArray(&out.x, &c.expected.x, 4, 0.0)) << c.note;
  }
}

TEST(Rot3DQ, ModelRows) {
  const uint64_t kNormalize[4] = {0x3FCA6785B41BACF8ULL, 0xBFDA6785B41BACF8ULL,
                                  0x3FE080B390914C1BULL, 0x3FE71A94FD983759ULL};
  const uint64_t kQMult[4] = {0xBFE147AE147AE148ULL, 0xBFBEB851EB851EB7ULL, 0x3FCC28F5C28F5C28ULL,
                              0xBFD5C28F5C28F5C2ULL};
  Rot3DQ out;
  zutel_Rot3DQ_normalize(&out, &kP);
  EXPECT_TRUE(sameQuat(out, quatFromBits(kNormalize)));
  zutel_Rot3DQ_mult(&out, &kP, &kQ);
  EXPECT_TRUE(sameQuat(out, quatFromBits(kQMult)));
}

TEST(Rot3DQ, AliasedOutputsGiveTheSameBits) {
  Rot3DQ expected, x;
  zutel_Rot3DQ_mult(&expected, &kP, &kQ);
  x = kP;
  zutel_Rot3DQ_mult(&x, &x, &kQ);
  EXPECT_TRUE(sameQuat(x, expected)) << "mult out = p";
  x = kQ;
  zutel_Rot3DQ_mult(&x, &kP, &x);
  EXPECT_TRUE(sameQuat(x, expected)) << "mult out = q";
  zutel_Rot3DQ_mult(&expected, &kP, &kP);
  x = kP;
  zutel_Rot3DQ_mult(&x, &x, &x);
  EXPECT_TRUE(sameQuat(x, expected)) << "mult out = p = q";
  zutel_Rot3DQ_normalize(&expected, &kP);
  x = kP;
  zutel_Rot3DQ_normalize(&x, &x);
  EXPECT_TRUE(sameQuat(x, expected)) << "normalize";
  zutel_Rot3DQ_inv(&expected, &kP);
  x = kP;
  zutel_Rot3DQ_inv(&x, &x);
  EXPECT_TRUE(sameQuat(x, expected)) << "inv";
}

// Random quaternions: normalize gives norm 1, and q q* = (0, 0, 0, 1) for a
// unit q, within a few ulps.
TEST(Rot3DQ, UnitProperties) {
  Lcg rng(61);
  for (int n = 0; n < 20000; ++n) {
    const Rot3DQ q{rng.in(-5, 5), rng.in(-5, 5), rng.in(-5, 5), rng.in(-5, 5)};
    Rot3DQ u, c, prod;
    zutel_Rot3DQ_normalize(&u, &q);
    const double norm = ((u.x * u.x + u.y * u.y) + u.z * u.z) + u.w * u.w;
    ASSERT_NEAR(norm, 1.0, 8 * 0x1p-52);
    zutel_Rot3DQ_inv(&c, &u);
    zutel_Rot3DQ_mult(&prod, &u, &c);
    const double one[4] = {0, 0, 0, 1};
    ASSERT_TRUE(nearArray(&prod.x, one, 4, 8 * 0x1p-52));
  }
}

}  // namespace
}  // namespace kelvra::test
