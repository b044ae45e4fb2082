// Conversions and angle constructions: the listed values and signed zeros,
// round trips away from gimbal lock, gimbal lock itself, bit rows from the
// independent model, and identities over hard and random rotations.
#include "math/raw_double.h"
#include "math/rot3d.h"
#include "tests/math/rot3d_test_support.h"

namespace kelvra::test {
namespace {

constexpr double kHalfPi = 1.5707963267948966;

Rot3DR toMatrix(const Rot3DQ& q) {
  Rot3DR r;
  EXPECT_EQ(zutel_Rot3D_convQ2R(&r, &q), 0u);
  return r;
}

Rot3DQ toQuat(const Rot3DR& r) {
  Rot3DQ q;
  EXPECT_EQ(zutel_Rot3D_convR2Q(&q, &r), 0u);
  return q;
}

Rot3DR product(const Rot3DR& a, const Rot3DR& b) {
  Rot3DR out;
  zutel_Rot3DR_mult(&out, &a, &b);
  return out;
}

TEST(Rot3DConv, ListedConversions) {
  const Rot3DR identity = matrixOf({1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_TRUE(sameMatrix(toMatrix(Rot3DQ{0, 0, 0, 1}), identity));
  EXPECT_TRUE(sameQuat(toQuat(identity), Rot3DQ{0, 0, 0, 1})) << "first case, s = 1, f = 0.25";
  EXPECT_TRUE(sameQuat(toQuat(matrixOf({1, 0, 0, 0, -1, 0, 0, 0, -1})), Rot3DQ{1, 0, 0, 0}))
      << "half-turn about x: second case";
  // Half-turns about y and z take the second case with s = 0.
  for (const Rot3DR& r :
       {matrixOf({-1, 0, 0, 0, 1, 0, 0, 0, -1}), matrixOf({-1, 0, 0, 0, -1, 0, 0, 0, 1})}) {
    const Rot3DQ q = toQuat(r);
    EXPECT_SAME_BITS(q.x, 0.0);
    EXPECT_TRUE(isnan(q.y) && isnan(q.z) && isnan(q.w));
  }
}

TEST(Rot3DConv, ZeroAnglesGiveTheIdentityWithSignedZeros) {
  Rot3DR r;
  EXPECT_EQ(zutel_Rot3DR_setYXZ(&r, 0, 0, 0), 0u);
  EXPECT_TRUE(sameMatrix(r, matrixOf({1, 0, -0.0, -0.0, 1, 0, 0, 0, 1}))) << "R02, R10 = -0";
  EXPECT_EQ(zutel_Rot3DR_setZXY(&r, 0, 0, 0), 0u);
  EXPECT_TRUE(sameMatrix(r, matrixOf({1, 0, 0, 0, 1, 0, 0, -0.0, 1}))) << "R21 = -0";
}

TEST(Rot3DConv, ListedRoundTrips) {
  using Set = uint32_t (*)(Rot3DR*, double, double, double);
  using Get = uint32_t (*)(double*, double*, double*, const Rot3DR*);
  const struct {
    Set set;
    Get get;
    const char* name;
  } orders[] = {{zutel_Rot3DR_setYXZ, zutel_Rot3DR_getYXZ, "YXZ"},
                {zutel_Rot3DR_setZXY, zutel_Rot3DR_getZXY, "ZXY"}};
  for (const auto& o : orders) {
    Rot3DR r;
    double a, b, c;
    o.set(&r, 0.3, -0.4, 1.2);
    EXPECT_EQ(o.get(&a, &b, &c, &r), 0u);
    EXPECT_SAME_BITS(a, 0.3000000000000001) << o.name;
    EXPECT_SAME_BITS(b, -0.3999999999999999) << o.name;
    EXPECT_SAME_BITS(c, 1.2) << o.name;
    // Gimbal lock: cos b evaluates to 0, atan2 sees signed zeros, a and c
    // are lost.
    o.set(&r, 0.3, kHalfPi, 0.5);
    o.get(&a, &b, &c, &r);
    EXPECT_SAME_BITS(a, 0.0) << o.name;
    EXPECT_SAME_BITS(b, kHalfPi) << o.name;
    EXPECT_SAME_BITS(c, 0.0) << o.name;
    // The outputs may point into the matrix itself.
    o.set(&r, 0.3, -0.4, 1.2);
    o.get(&r.m[0], &r.m[4], &r.m[8], &r);
    EXPECT_SAME_BITS(r.m[0], 0.3000000000000001) << o.name << " outputs inside the matrix";
    EXPECT_SAME_BITS(r.m[4], -0.3999999999999999) << o.name;
    EXPECT_SAME_BITS(r.m[8], 1.2) << o.name;
  }
}

TEST(Rot3DConv, ModelRows) {
  const uint64_t kConvQ2R[9] = {
      0x3FC70A3D70A3D708ULL, 0xBFEB851EB851EB85ULL, 0xBFD70A3D70A3D709ULL,
      0x3FE147AE147AE147ULL, 0x3FDAE147AE147AE0ULL, 0xBFE5C28F5C28F5C2ULL,
      0x3FE851EB851EB852ULL, 0xBFBEB851EB851EBCULL, 0x3FE3333333333332ULL};
  const uint64_t kConvR2QFirst[4] = {0x3FCF566B8CFEFD5FULL, 0xBF8466362E6CFACEULL,
                                     0xBFE0B9B69666AD61ULL, 0x3FEA214BE0250D80ULL};
  const uint64_t kConvR2QSecond[4] = {0x3FDC9F25C5BFEDDAULL, 0x0000000000000000ULL,
                                      0x3FEC9F25C5BFEDD8ULL, 0x0000000000000000ULL};
  const uint64_t kSetYXZ[9] = {0x3FDD050E36E5046CULL, 0x3FEB28A2D6572BD6ULL, 0xBFD16B988FD4A055ULL,
                               0xBFEB788B455020CAULL, 0x3FD55C3808469FB5ULL, 0xBFD8EC3AE92B676AULL,
                               0xBFCEAD1FACA69FE8ULL, 0x3FDA416AB5E05B24ULL, 0x3FEC2854A623DAA9ULL};
  const uint64_t kSetZXY[9] = {0x3FCE94B894647C6FULL, 0x3FD16B988FD4A055ULL, 0xBFEDD3DB5D32E9F6ULL,
                               0xBFDD0B7DDBF0DA8AULL, 0x3FEC2854A623DAA9ULL, 0x3FC2002A46A7D561ULL,
                               0x3FEB788B455020CAULL, 0x3FD8EC3AE92B676AULL, 0x3FD55C3808469FB5ULL};
  const uint64_t kGetYXZ[3] = {0xC0068F095FDF593CULL, 0xBFE4978FA3269EE1ULL, 0x3FE5977A5103EA93ULL};
  const uint64_t kGetZXY[3] = {0x3FD85A376B677DC0ULL, 0xBFEDAC670561BB4FULL, 0x4003D82A5408834EULL};
  EXPECT_TRUE(sameMatrix(toMatrix(Rot3DQ{0.2, -0.4, 0.5, 0.7}), matrixFromBits(kConvQ2R)))
      << "not normalised first";
  Rot3DR r;
  zutel_Rot3DR_setYXZ(&r, 0.3, -0.4, 1.2);
  EXPECT_TRUE(sameMatrix(r, matrixFromBits(kSetYXZ)));
  EXPECT_TRUE(sameQuat(toQuat(r), quatFromBits(kConvR2QFirst)));
  zutel_Rot3DR_setZXY(&r, 0.3, -0.4, 1.2);
  EXPECT_TRUE(sameMatrix(r, matrixFromBits(kSetZXY)));
  EXPECT_TRUE(sameQuat(toQuat(matrixOf({-0.6, 0, 0.8, 0, -1, 0, 0.8, 0, 0.6})),
                       quatFromBits(kConvR2QSecond)))
      << "half-turn about (1, 0, 2) / sqrt(5): second case";
  const Rot3DR b = matrixOf({0.1, 0.2, 0.3, -0.4, 0.5, -0.6, 0.7, 0.8, -0.9});
  double angles[3];
  zutel_Rot3DR_getYXZ(&angles[0], &angles[1], &angles[2], &b);
  for (int i = 0; i < 3; ++i) EXPECT_SAME_BITS(angles[i], fromHex(kGetYXZ[i])) << "YXZ " << i;
  zutel_Rot3DR_getZXY(&angles[0], &angles[1], &angles[2], &b);
  for (int i = 0; i < 3; ++i) EXPECT_SAME_BITS(angles[i], fromHex(kGetZXY[i])) << "ZXY " << i;
}

// The axis rotations of the conventions, from the library's cos and sin.
Rot3DR rx(double t) {
  const double c = zutel_RawDouble_cos(t), s = zutel_RawDouble_sin(t);
  return matrixOf({1, 0, 0, 0, c, -s, 0, s, c});
}
Rot3DR ry(double t) {
  const double c = zutel_RawDouble_cos(t), s = zutel_RawDouble_sin(t);
  return matrixOf({c, 0, s, 0, 1, 0, -s, 0, c});
}
Rot3DR rz(double t) {
  const double c = zutel_RawDouble_cos(t), s = zutel_RawDouble_sin(t);
  return matrixOf({c, -s, 0, s, c, 0, 0, 0, 1});
}

// Largest absolute difference of n doubles, in units of 2^-52 (NaN counts
// as infinite).
double maxDiff(const double* a, const double* b, int n) {
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = fabs(a[i] - b[i]) * 0x1p52;
    if (!(d <= worst)) worst = isnan(d) ? kInf : d;
  }
  return worst;
}

// setYXZ = Ry(-a) Rx(-b) Rz(-c) and setZXY = Rz(-a) Rx(-b) Ry(-c) (the
// library's sin is not exactly odd, so the two differ by its rounding), and
// the decompositions return the angles for |b| < pi/2; asin loses accuracy as
// |b| nears pi/2 (slope 1 / cos b), so the angle errors are measured times
// cos b. Bounds in units of 2^-52: the worst measured, with some room.
TEST(Rot3DConv, AngleConstructionsMatchTheAxisProducts) {
  using Set = uint32_t (*)(Rot3DR*, double, double, double);
  using Get = uint32_t (*)(double*, double*, double*, const Rot3DR*);
  const struct {
    Set set;
    Get get;
    Rot3DR (*first)(double);
    Rot3DR (*last)(double);
    const char* name;
  } orders[] = {{zutel_Rot3DR_setYXZ, zutel_Rot3DR_getYXZ, ry, rz, "YXZ"},
                {zutel_Rot3DR_setZXY, zutel_Rot3DR_getZXY, rz, ry, "ZXY"}};
  for (const auto& o : orders) {
    Lcg rng(71);
    double matrixError = 0.0, angleError = 0.0;
    for (int n = 0; n < 20000; ++n) {
      const double a = rng.in(-3.14, 3.14), b = rng.in(-1.5, 1.5), c = rng.in(-3.14, 3.14);
      Rot3DR r;
      o.set(&r, a, b, c);
      const Rot3DR expected = product(product(o.first(-a), rx(-b)), o.last(-c));
      matrixError = fmax(matrixError, maxDiff(r.m, expected.m, 9));
      double got[3];
      o.get(&got[0], &got[1], &got[2], &r);
      const double angles[3] = {a, b, c};
      angleError = fmax(angleError, maxDiff(got, angles, 3) * cos(b));
    }
    if (getenv("KELVRA_MATH_REPORT") != nullptr) {
      printf("  %s: matrix %.2f angles x cos b %.2f\n", o.name, matrixError, angleError);
    }
    EXPECT_LE(matrixError, 6.0) << o.name;  // measured 4.75 and 4.5
    EXPECT_LE(angleError, 3.0) << o.name;   // measured 2 and 2
  }
}

// The worst errors of the rotation identities, in units of 2^-52.
struct IdentityErrors {
  double productMatrix = 0;  // matrix of p (x) q against R(p) R(q)
  double det = 0;            // det R(p) against 1
  double orthogonal = 0;     // R(p) R(p)^T against I
  double rotation = 0;       // R(p) v against p v p*, |v| about 2.8
  double quatBack = 0;       // convR2Q(convQ2R(q)) against +-q, times s
  double matrixBack = 0;     // its matrix against convQ2R(q), times s

  void take(double& field, double e) {
    if (!(e <= field)) field = e;
  }
};

void measureRotationIdentities(const Rot3DQ& p, const Rot3DQ& q, IdentityErrors& e) {
  const Rot3DR rp = toMatrix(p), rq = toMatrix(q);
  Rot3DQ pq;
  zutel_Rot3DQ_mult(&pq, &p, &q);
  const Rot3DR rpq = toMatrix(pq), prod = product(rp, rq);
  e.take(e.productMatrix, maxDiff(rpq.m, prod.m, 9));
  double d;
  zutel_Rot3DR_det(&d, &rp);
  const double one = 1.0;
  e.take(e.det, maxDiff(&d, &one, 1));
  Rot3DR rrt;
  zutel_Rot3DR_div(&rrt, &rp, &rp);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  e.take(e.orthogonal, maxDiff(rrt.m, identity, 9));
  const double v[3] = {0.3, -1.7, 2.2};
  double rv[3];
  zutel_Rot3DR_trans3DV(rv, &rp, v);
  const Rot3DQ vq{v[0], v[1], v[2], 0.0};
  Rot3DQ conj, t, rotated;
  zutel_Rot3DQ_inv(&conj, &p);
  zutel_Rot3DQ_mult(&t, &p, &vq);
  zutel_Rot3DQ_mult(&rotated, &t, &conj);
  e.take(e.rotation, maxDiff(rv, &rotated.x, 3));
}

// convR2Q(convQ2R(q)) is q or -q (w >= 0 in the first case, x >= 0 in the
// second). The chosen case divides by s = max(|w|, |x|), so its error grows
// as 1 / s: measured times s, and skipped near the half-turns about axes in
// the y-z plane where s -> 0 (exact ones give NaN, tested above).
void measureQuatRoundTrip(const Rot3DQ& q, IdentityErrors& e) {
  const double s = fmax(fabs(q.w), fabs(q.x));
  if (s < 0.01) return;
  const Rot3DQ back = toQuat(toMatrix(q));
  const double sign = (back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w) < 0 ? -1 : 1;
  const double expected[4] = {sign * q.x, sign * q.y, sign * q.z, sign * q.w};
  e.take(e.quatBack, maxDiff(&back.x, expected, 4) * s);
  const Rot3DR a = toMatrix(back), b = toMatrix(q);
  e.take(e.matrixBack, maxDiff(a.m, b.m, 9) * s);
}

void reportIdentityErrors(const char* what, const IdentityErrors& e) {
  if (getenv("KELVRA_MATH_REPORT") != nullptr) {
    printf("  %s: p(x)q %.2f det %.2f RR^T %.2f rotate %.2f q back %.2f R back %.2f\n", what,
           e.productMatrix, e.det, e.orthogonal, e.rotation, e.quatBack, e.matrixBack);
  }
}

void expectIdentityBounds(const IdentityErrors& e, const IdentityErrors& bound) {
  EXPECT_LE(e.productMatrix, bound.productMatrix);
  EXPECT_LE(e.det, bound.det);
  EXPECT_LE(e.orthogonal, bound.orthogonal);
  EXPECT_LE(e.rotation, bound.rotation);
  EXPECT_LE(e.quatBack, bound.quatBack);
  EXPECT_LE(e.matrixBack, bound.matrixBack);
}

// Bounds, in units of 2^-52: the worst errors measured, with some room (the
// operations are bit-exact, so only a change of the code moves them). The
// random quaternions are normalised by the test with libm, to within a few
// ulps of unit length, which the determinant and R R^T see.
TEST(Rot3DConv, HardRotations) {
  IdentityErrors e;
  for (const HardRotation& p : kHardRotations) {
    measureQuatRoundTrip(p.q, e);
    for (const HardRotation& q : kHardRotations) measureRotationIdentities(p.q, q.q, e);
  }
  reportIdentityErrors("hard rotations", e);
  // measured: 2, 1, 2, 2, 0.56, 1.96
  expectIdentityBounds(e, IdentityErrors{3, 2, 3, 3, 1, 3});
}

TEST(Rot3DConv, RandomRotations) {
  Lcg rng(72);
  IdentityErrors e;
  for (int n = 0; n < 50000; ++n) {
    const Rot3DQ p = randomUnitQuat(rng), q = randomUnitQuat(rng);
    measureQuatRoundTrip(p, e);
    measureRotationIdentities(p, q, e);
  }
  reportIdentityErrors("random rotations", e);
  // measured: 6.5, 9, 9, 8, 26.6, 106.6
  expectIdentityBounds(e, IdentityErrors{8, 10, 10, 10, 30, 120});
}

}  // namespace
}  // namespace kelvra::test
