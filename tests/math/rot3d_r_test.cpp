// Matrix operations: identity, the +0 start and left-to-right order of the
// sums, the determinant, bit rows from the independent model, and the same
// bits when the output is an input.
#include <utility>

#include "math/rot3d.h"
#include "math/rot3d_kernels.h"
#include "tests/math/rot3d_test_support.h"

namespace kelvra::test {
namespace {

const double kA[9] = {0.36, -0.48, 0.8, 0.8, 0.6, 0.0, -0.48, -0.64, -0.6};
const double kB[9] = {0.1, 0.2, 0.3, -0.4, 0.5, -0.6, 0.7, 0.8, -0.9};
const double kV[3] = {1.5, -2.25, 0.125};

TEST(Rot3DR, IdentityAndDeterminant) {
  Rot3DR r;
  for (double& v : r.m) v = 7.0;
  EXPECT_EQ(zutel_Rot3DR_setIdentity(&r), 0u);
  const double identity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  EXPECT_TRUE(sameBitsArray(r.m, identity, 9));
  double d = 0.0;
  EXPECT_EQ(zutel_Rot3DR_det(&d, &r), 0u);
  EXPECT_SAME_BITS(d, 1.0);
  const Rot3DR swapXY = matrixOf({0, 1, 0, 1, 0, 0, 0, 0, 1});
  zutel_Rot3DR_det(&d, &swapXY);
  EXPECT_SAME_BITS(d, -1.0);
  const Rot3DR singular = matrixOf({1, 2, 3, 2, 4, 6, 7, 8, 9});
  zutel_Rot3DR_det(&d, &singular);
  EXPECT_SAME_BITS(d, 0.0);
}

TEST(Rot3DR, TransposeCopiesExactly) {
  const Rot3DR a = matrixOf({1, -0.0, 3, 4, 5, 6, fromHex(0x7FF4000000000001ull), 8, -kInf});
  Rot3DR t;
  EXPECT_EQ(zutel_Rot3DR_inv(&t, &a), 0u);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_SAME_BITS(t.m[3 * i + j], a.m[3 * j + i]);
  }
}

// Every sum starts from +0, so products that are all -0 give +0 (a sum of
// the three -0 alone would be -0).
TEST(Rot3DR, SumsStartFromPositiveZero) {
  const Rot3DR minusOnes = matrixOf({-1, -1, -1, -1, -1, -1, -1, -1, -1});
  const Rot3DR zeros = matrixOf({0, 0, 0, 0, 0, 0, 0, 0, 0});
  Rot3DR out;
  zutel_Rot3DR_mult(&out, &minusOnes, &zeros);
  for (double v : out.m) EXPECT_SAME_BITS(v, 0.0);
  zutel_Rot3DR_div(&out, &minusOnes, &zeros);
  for (double v : out.m) EXPECT_SAME_BITS(v, 0.0);
  const double zeroV[3] = {0, 0, 0};
  double w[3];
  zutel_Rot3DR_trans3DV(w, &minusOnes, zeroV);
  for (double v : w) EXPECT_SAME_BITS(v, 0.0);
}

// Terms are added k = 0, 1, 2 in order: (1e16 + 1) rounds back to 1e16, so
// the row (1e16, 1, -1e16) against (1, 1, 1) gives 0, where adding the first
// and last terms first would give 1.
TEST(Rot3DR, SumsAddLeftToRight) {
  const Rot3DR a = matrixOf({1e16, 1, -1e16, 0, 0, 0, 0, 0, 0});
  const Rot3DR ones = matrixOf({1, 1, 1, 1, 1, 1, 1, 1, 1});
  Rot3DR out;
  zutel_Rot3DR_mult(&out, &a, &ones);
  EXPECT_SAME_BITS(out.m[0], 0.0);
  zutel_Rot3DR_div(&out, &a, &ones);
  EXPECT_SAME_BITS(out.m[0], 0.0);
  const double v[3] = {1, 1, 1};
  double w[3];
  zutel_Rot3DR_trans3DV(w, &a, v);
  EXPECT_SAME_BITS(w[0], 0.0);
}

TEST(Rot3DR, ModelRows) {
  const uint64_t kMult[9] = {0x3FE9374BC6A7EF9DULL, 0x3FDE353F7CED916BULL, 0xBFD4BC6A7EF9DB25ULL,
                             0xBFC47AE147AE147AULL, 0x3FDD70A3D70A3D71ULL, 0xBFBEB851EB851EB8ULL,
                             0xBFCB22D0E5604188ULL, 0xBFECAC083126E979ULL, 0x3FE8F5C28F5C28F6ULL};
  const uint64_t kDiv[9] = {0x3FC70A3D70A3D70AULL, 0xBFEBA5E353F7CED9ULL, 0xBFEB4395810624DEULL,
                            0x3FC999999999999AULL, 0xBF947AE147AE1490ULL, 0x3FF0A3D70A3D70A4ULL,
                            0xBFD6C8B439581062ULL, 0x3FCDB22D0E560418ULL, 0xBFD3B645A1CAC082ULL};
  const uint64_t kTrans3DV[3] = {0xBFD0CCCCCCCCCCCDULL, 0xBFFCCCCCCCCCCCCDULL,
                                 0xBFEB99999999999CULL};
  const uint64_t kDet[1] = {0xBFD6A7EF9DB22D0EULL};
  const Rot3DR a = matrixOf(kA), b = matrixOf(kB);
  Rot3DR out;
  EXPECT_EQ(zutel_Rot3DR_mult(&out, &a, &b), 0u);
  EXPECT_TRUE(sameMatrix(out, matrixFromBits(kMult)));
  EXPECT_EQ(zutel_Rot3DR_div(&out, &a, &b), 0u);
  EXPECT_TRUE(sameMatrix(out, matrixFromBits(kDiv)));
  double w[3];
  EXPECT_EQ(zutel_Rot3DR_trans3DV(w, &b, kV), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_SAME_BITS(w[i], fromHex(kTrans3DV[i])) << i;
  double d;
  zutel_Rot3DR_det(&d, &b);
  EXPECT_SAME_BITS(d, fromHex(kDet[0]));
}

// The output may be either input, or both: the same bits as with separate
// storage.
TEST(Rot3DR, AliasedOutputsGiveTheSameBits) {
  const Rot3DR a = matrixOf(kA), b = matrixOf(kB);
  Rot3DR expected, x, y;
  using Binary = uint32_t (*)(Rot3DR*, const Rot3DR*, const Rot3DR*);
  const struct {
    Binary f;
    const char* name;
  } binaries[] = {{zutel_Rot3DR_mult, "mult"}, {zutel_Rot3DR_div, "div"}};
  for (const auto& op : binaries) {
    op.f(&expected, &a, &b);
    x = a;
    op.f(&x, &x, &b);
    EXPECT_TRUE(sameMatrix(x, expected)) << op.name << " out = A";
    y = b;
    op.f(&y, &a, &y);
    EXPECT_TRUE(sameMatrix(y, expected)) << op.name << " out = B";
    op.f(&expected, &b, &b);
    x = b;
    op.f(&x, &x, &x);
    EXPECT_TRUE(sameMatrix(x, expected)) << op.name << " out = A = B";
  }
  zutel_Rot3DR_inv(&expected, &b);
  x = b;
  zutel_Rot3DR_inv(&x, &x);
  EXPECT_TRUE(sameMatrix(x, expected)) << "inv";
  double separate[3], inPlace[3] = {kV[0], kV[1], kV[2]};
  zutel_Rot3DR_trans3DV(separate, &b, kV);
  zutel_Rot3DR_trans3DV(inPlace, &b, inPlace);
  EXPECT_TRUE(sameBitsArray(inPlace, separate, 3)) << "trans3DV out = v";
}

// The trace of a product taken from its diagonal alone is the trace of the
// full product, bit for bit: with -0 products, a NaN, infinities and sums that
// cancel, and random matrices. (One NaN per case: where two NaNs meet in a
// sum, which payload survives follows the operand order the compiler picks
// for a commutative operation, on ARM as on x86, which C++ leaves open.)
TEST(Rot3DR, TraceOfProductIsTheTraceOfTheProduct) {
  const double nan = fromHex(0xFFF8000000000123ull);
  const struct {
    Rot3DR a, b;
    const char* note;
  } cases[] = {
      {matrixOf(kA), matrixOf(kB), "plain"},
      {matrixOf({-1, -1, -1, -1, -1, -1, -1, -1, -1}), matrixOf({0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "-0 products"},
      {matrixOf({1e16, 1, -1e16, 0, 1e16, 1, -1, 0, 1e16}),
       matrixOf({1, 1, 1, 1, -1e16, 1, 1, 1, 1}), "cancelling sums"},
      {matrixOf({1, 1, 2, 3, nan, 5, 6, 7, kInf}), matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 2}),
       "a NaN and an infinity"},
      {matrixOf({kInf, 0, 0, 0, 1, 0, 0, 0, -kInf}), matrixOf({0, 1, 1, 1, 1, 1, 1, 1, 1}),
       "infinity times zero"},
  };
  const auto traceOfFull = [](const Rot3DR& a, const Rot3DR& b) {
    Rot3DR p;
    zutel_Rot3DR_mult(&p, &a, &b);
    return (p.m[0] + p.m[4]) + p.m[8];
  };
  for (const auto& c : cases) {
    EXPECT_SAME_BITS(traceOfMult(c.a.m, c.b.m), traceOfFull(c.a, c.b)) << c.note;
  }
  uint64_t s = 0x853C49E6748FEA9Bull;
  for (int n = 0; n < 1000; ++n) {
    Rot3DR a, b;
    for (int i = 0; i < 9; ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      a.m[i] = static_cast<double>(static_cast<int64_t>(s) >> 20) * 0x1p-40;
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      b.m[i] = (s >> 60) == 0 ? 0.0 : static_cast<double>(static_cast<int64_t>(s) >> 20) * 0x1p-43;
    }
    ASSERT_SAME_BITS(traceOfMult(a.m, b.m), traceOfFull(a, b)) << n;
  }
}

// The trace of div(L, K) times S read off div(K, L): the angle solve takes
// H[l][k] so from the product it formed for H[k][l]. Bit for bit on -0
// products, cancelling sums and random matrices (finite: with two NaN factors
// in one product the order of the factors could tell).
TEST(Rot3DR, TraceOfTheTransposedProductMatchesTheProductFormed) {
  const Rot3DR cases[][3] = {
      {matrixOf(kA), matrixOf(kB), matrixOf({2, 1, 0, 1, 3, 1, 0, 1, 4})},
      {matrixOf({-1, -1, -1, -1, -1, -1, -1, -1, -1}), matrixOf({0, 0, 0, 0, 0, 0, 0, 0, 0}),
       matrixOf({1, 1, 1, 1, 1, 1, 1, 1, 1})},
      {matrixOf({1e16, 1, -1e16, 0, 1e16, 1, -1, 0, 1e16}),
       matrixOf({1, 1, 1, 1, -1e16, 1, 1, 1, 1}), matrixOf({1, -1, 1, -1, 1, -1, 1, -1, 1})},
  };
  const auto check = [](const Rot3DR& k, const Rot3DR& l, const Rot3DR& s) {
    Rot3DR kl, lk;
    zutel_Rot3DR_div(&kl, &k, &l);
    zutel_Rot3DR_div(&lk, &l, &k);
    return std::make_pair(traceOfTransposedMult(kl.m, s.m), traceOfMult(lk.m, s.m));
  };
  for (const auto& c : cases) {
    const auto got = check(c[0], c[1], c[2]);
    EXPECT_SAME_BITS(got.first, got.second);
  }
  uint64_t r = 0x2545F4914F6CDD1Dull;
  for (int n = 0; n < 1000; ++n) {
    Rot3DR m[3];
    for (auto& x : m) {
      for (double& v : x.m) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        v = (r >> 61) == 0 ? -0.0 : static_cast<double>(static_cast<int64_t>(r) >> 20) * 0x1p-41;
      }
    }
    const auto got = check(m[0], m[1], m[2]);
    ASSERT_SAME_BITS(got.first, got.second) << n;
  }
}

}  // namespace
}  // namespace kelvra::test
