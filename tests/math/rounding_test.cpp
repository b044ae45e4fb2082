// Ceiling, floor, rounding and ulp: the listed values by bit pattern, and
// agreement with libm over every binade.
#include <float.h>

#include "math/raw_double.h"
#include "tests/math/math_test_support.h"

namespace kelvra::test {
namespace {

TEST(RawDoubleRounding, CeilValues) {
  const Row1 rows[] = {
      {1.5, 2.0, "carry of the mask into the exponent"},
      {-1.5, -1.0, "negative: truncated only"},
      {0.2, 1.0, "0 < x < 1"},
      {-0.5, -0.0, "-1 < x < 0 keeps the sign"},
      {-0.0, -0.0, "negative zero"},
      {0.0, 0.0, "positive zero"},
      {kMinSub, 1.0, "smallest subnormal"},
      {-kMinSub, -0.0, "negative subnormal"},
      {1.0, 1.0, "integral"},
      {0x1.fffffffffffffp+51, 0x1p+52, "last binade with a fraction, carry into 2^52"},
      {-0x1.fffffffffffffp+51, -0x1.ffffffffffffep+51, "same, negative"},
      {0x1p+52, 0x1p+52, "2^52 unchanged"},
      {0x1.0000000000001p+52, 0x1.0000000000001p+52, "above 2^52 unchanged"},
      {DBL_MAX, DBL_MAX, "largest double"},
      {kInf, kInf, "+inf"},
      {-kInf, -kInf, "-inf"},
      {kQuietNaN, kQuietNaN, "NaN unchanged"},
      {fromHex(0xFFF4000000000001ull), fromHex(0xFFF4000000000001ull), "signalling NaN unchanged"},
  };
  expectRows(zutel_RawDouble_ceil, rows);
}

TEST(RawDoubleRounding, FloorValues) {
  const Row1 rows[] = {
      {-1.5, -2.0, "carry into the exponent for a negative x"},
      {1.5, 1.0, "positive: truncated only"},
      {-0.5, -1.0, "-1 < x < 0"},
      {0.5, 0.0, "0 < x < 1"},
      {-0.0, -0.0, "negative zero"},
      {-kMinSub, -1.0, "negative subnormal"},
      {kMinSub, 0.0, "positive subnormal"},
      {-0x1.fffffffffffffp+51, -0x1p+52, "carry into 2^52"},
      {-0x1p+52, -0x1p+52, "-2^52 unchanged"},
      {-DBL_MAX, -DBL_MAX, "most negative double"},
      {kInf, kInf, "+inf"},
      {-kInf, -kInf, "-inf"},
      {kNegQuietNaN, kNegQuietNaN, "NaN unchanged"},
  };
  expectRows(zutel_RawDouble_floor, rows);
}

TEST(RawDoubleRounding, RoundValues) {
  const Row1 rows[] = {
      {2.5, 3.0, "half away from zero"},
      {-2.5, -3.0, "negative half away from zero"},
      {-0.3, -0.0, "ceil(-0.8) keeps the sign"},
      {-0.0, 0.0, "-0 is not below 0: floor(-0 + 0.5) = +0"},
      {0.49999999999999994, 1.0, "the sum 0.49999999999999994 + 0.5 rounds to 1.0 first"},
      {-0.49999999999999994, -1.0, "mirror image"},
      {1.4, 1.0, "below the half"},
      // The same rounding of the sum to even in the binade of ulp 1: the
      // integral 2^52 + 1 plus 0.5 is 2^52 + 2 before the floor.
      {0x1.0000000000001p+52, 0x1.0000000000002p+52, "sum rounded to even above 2^52"},
      {kInf, kInf, "+inf"},
      {-kInf, -kInf, "-inf"},
  };
  expectRows(zutel_RawDouble_round, rows);
  EXPECT_TRUE(isnan(zutel_RawDouble_round(kQuietNaN)));
}

TEST(RawDoubleRounding, UlpValues) {
  const Row1 rows[] = {
      {1.0, 0x1p-52, "ulp(1) = 2^-52"},
      {-1.0, 0x1p-52, "sign ignored"},
      {0.0, kMinSub, "+0"},
      {-0.0, kMinSub, "-0"},
      {0x1p-1022, kMinSub, "smallest normal: e = 1"},
      {kMinSub, kMinSub, "subnormal"},
      {0x1p-970, 0x1p-1022, "e = 53: first normal result"},
      {0x1p-971, fromHex(0x0008000000000000ull), "e = 52: largest subnormal result"},
      {DBL_MAX, 0x1p+971, "largest double"},
      {-kInf, kInf, "-inf gives +inf"},
      {kNegQuietNaN, kQuietNaN, "NaN with its sign cleared"},
  };
  expectRows(zutel_RawDouble_ulp, rows);
}

// Random finite doubles spread over the binades around the binary point and
// over the whole range, against libm's ceil and floor.
TEST(RawDoubleRounding, CeilFloorAgreeWithLibm) {
  Lcg rng(11);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng.next();
    if (i % 2 == 0) {  // exponents 990 to 1089, where the mask rule acts
      const uint64_t e = 990 + rng.next() % 100;
      bits = (bits & 0x800FFFFFFFFFFFFFull) | (e << 52);
    }
    const double x = fromHex(bits);
    if (isnan(x)) continue;
    ASSERT_SAME_BITS(zutel_RawDouble_ceil(x), ceil(x)) << describe(x);
    ASSERT_SAME_BITS(zutel_RawDouble_floor(x), floor(x)) << describe(x);
  }
}

// Where x + 0.5 and x - 0.5 are exact (quarter steps), the rule is libm's
// round, halves away from zero.
TEST(RawDoubleRounding, RoundAgreesWithLibmOnQuarterSteps) {
  Lcg rng(12);
  for (int i = 0; i < 100000; ++i) {
    const int64_t quarters = static_cast<int64_t>(rng.next() >> 14) - (int64_t{1} << 49);
    const double x = static_cast<double>(quarters) * 0.25;
    ASSERT_SAME_BITS(zutel_RawDouble_round(x), round(x)) << describe(x);
  }
}

// ulp(x) is the gap from |x| to the next double up, for every finite x below
// the largest binade's top.
TEST(RawDoubleRounding, UlpIsTheGapAbove) {
  Lcg rng(13);
  for (int i = 0; i < 200000; ++i) {
    const double x = fromHex(rng.next());
    const double a = fabs(x);
    if (!(a < DBL_MAX)) continue;
    ASSERT_SAME_BITS(zutel_RawDouble_ulp(x), nextafter(a, kInf) - a) << describe(x);
  }
}

}  // namespace
}  // namespace kelvra::test
