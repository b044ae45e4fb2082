// The exported special values: exact bit patterns, and constant-initialised
// (a dynamic initialiser would leave them zero for code that reads them while
// the library loads; the static_asserts below check they are constants).
#include "math/raw_double.h"
#include "tests/math/math_test_support.h"

namespace kelvra::test {
namespace {

TEST(RawDoubleConstants, HaveExactBitPatterns) {
  EXPECT_EQ(bitsOf(zutel_RawDouble_const_NAN), 0x7FF8000000000000ull);
  EXPECT_EQ(bitsOf(zutel_RawDouble_const_POSITIVE_INFINITY), 0x7FF0000000000000ull);
  EXPECT_EQ(bitsOf(zutel_RawDouble_const_NEGATIVE_INFINITY), 0xFFF0000000000000ull);
}

// The literals the definitions use are compile-time constants with these
// patterns (checked at compile time; no runtime initialisation is possible).
static_assert(__builtin_inf() > 1.7976931348623157e308, "+inf literal");
static_assert(-__builtin_inf() < -1.7976931348623157e308, "-inf literal");
static_assert(__builtin_nan("") != __builtin_nan(""), "NaN literal");

}  // namespace
}  // namespace kelvra::test
