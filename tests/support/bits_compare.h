// Bit-exact comparison helpers for doubles, matrices and quaternions.
#ifndef KELVRA_TESTS_SUPPORT_BITS_COMPARE_H
#define KELVRA_TESTS_SUPPORT_BITS_COMPARE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

namespace kelvra::test {

uint64_t bitsOf(double x);
double doubleFromBits(uint64_t bits);
/// "0x3ff0000000000000 (1)" for messages.
std::string describe(double x);

/// Success when a and b have the same 64-bit pattern (so +0 != -0, and a NaN
/// equals only the same NaN pattern).
::testing::AssertionResult sameBits(double actual, double expected);
/// Element-wise sameBits over n doubles.
::testing::AssertionResult sameBitsArray(const double* actual, const double* expected, int n);
/// Success when |actual - expected| <= tol for each of n doubles (NaN fails).
::testing::AssertionResult nearArray(const double* actual, const double* expected, int n,
                                     double tol);
/// Distance in units in the last place between two finite doubles.
uint64_t ulpDistance(double a, double b);

}  // namespace kelvra::test

#define EXPECT_SAME_BITS(actual, expected) \
  EXPECT_TRUE(::kelvra::test::sameBits((actual), (expected)))
#define ASSERT_SAME_BITS(actual, expected) \
  ASSERT_TRUE(::kelvra::test::sameBits((actual), (expected)))

#endif  // KELVRA_TESTS_SUPPORT_BITS_COMPARE_H
