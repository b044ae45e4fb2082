// First check that every family gives its landmark values.
#include <gtest/gtest.h>

#include "math/raw_double.h"
#include "math/rot3d.h"
#include "tests/support/bits_compare.h"

namespace {

TEST(MathSmoke, LandmarkValues) {
  EXPECT_SAME_BITS(zutel_RawDouble_exp2(3.0), 8.0);
  EXPECT_SAME_BITS(zutel_RawDouble_log2(8.0), 3.0);
  EXPECT_SAME_BITS(zutel_RawDouble_sqrt(4.0), 2.0);
  EXPECT_SAME_BITS(zutel_RawDouble_hypot(5.0, 12.0), 13.0);
  EXPECT_SAME_BITS(zutel_RawDouble_cos(0.5), 0.8775825618903728);
  EXPECT_SAME_BITS(zutel_RawDouble_sin(1.0), 0.8414709848078965);
  EXPECT_SAME_BITS(zutel_RawDouble_atan2(1.0, 2.0), 0.4636476090008061);
  EXPECT_SAME_BITS(zutel_RawDouble_asin(0.5), 0.5235987755982988);
  double a, b, c;
  Rot3DR r;
  zutel_Rot3DR_setYXZ(&r, 0.3, -0.4, 1.2);
  zutel_Rot3DR_getYXZ(&a, &b, &c, &r);
  EXPECT_SAME_BITS(a, 0.3000000000000001);
  EXPECT_SAME_BITS(b, -0.3999999999999999);
  EXPECT_SAME_BITS(c, 1.2);
}

}  // namespace
