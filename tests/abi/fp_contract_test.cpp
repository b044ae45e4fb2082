// Guards the build against contraction and excess precision.
//
// Each case is a multiply followed by an add (or a product followed by a
// division) whose bits change when the compiler fuses the multiply into the
// add, rounding once instead of twice, or keeps the intermediate in a wider
// register (x87 on 32-bit x86). This file is compiled with the library's
// floating-point flags, and the last cases go through the library's own
// objects, so a build that lets the compiler fuse, on any ABI, fails here.
//
// The operands are read from volatile storage, so the compiler cannot fold
// the arithmetic at compile time, where it would round each step separately
// whatever the flags say.
//
// The operand x = 1 + 2^-27 has the exact square 1 + 2^-26 + 2^-54, which
// rounds to 1 + 2^-26: the 2^-54 that a fused operation keeps is the
// difference every case looks for.
#include <gtest/gtest.h>
#include <stdint.h>

#include "math/rot3d.h"
#include "tests/support/bits_compare.h"

namespace kelvra::test {
namespace {

volatile double gX = 0x1.0000002p+0;   // 1 + 2^-27
volatile double gXX = 0x1.0000004p+0;  // 1 + 2^-26, x * x rounded
volatile double gZ = 0x1.0000001p+0;   // 1 + 2^-28
volatile double gLarge = 0x1p+1023;    // 8.98846567431158e307
volatile double gFour = 4.0;

// Kept out of line so that each is compiled as the one expression it shows.
__attribute__((noinline)) double mulAdd(double a, double b, double c) {
  return a * b + c;
}
__attribute__((noinline)) double mulSub(double a, double b, double c) {
  return a * b - c;
}
__attribute__((noinline)) double subMul(double a, double b, double c) {
  return c - a * b;
}
__attribute__((noinline)) double mulDiv(double a, double b, double c) {
  return a * b / c;
}

struct ExpressionCase {
  const char* name;
  double (*f)(double, double, double);
  double a, b, c;
  double separate;  // both operations rounded
  double fused;     // what a fused multiply-add gives
};

TEST(FpContract, ExpressionsRoundEveryOperation) {
  const double x = gX, xx = gXX;
  const ExpressionCase cases[] = {
      {"x * x + (-xx)", mulAdd, x, x, -xx, 0.0, 0x1p-54},
      {"x * x - xx", mulSub, x, x, xx, 0.0, 0x1p-54},
      {"xx - x * x", subMul, x, x, xx, 0.0, -0x1p-54},
  };
  for (const ExpressionCase& c : cases) {
    const double r = c.f(c.a, c.b, c.c);
    EXPECT_SAME_BITS(r, c.separate) << c.name << (sameBits(r, c.fused) ? ": fused" : "");
  }
}

// 2^1023 * 4 overflows to +inf in binary64; an 80-bit x87 register holds
// 2^1025, and dividing by 4 brings back 2^1023.
TEST(FpContract, NoWiderIntermediates) {
  const double r = mulDiv(gLarge, gFour, gFour);
  EXPECT_SAME_BITS(r, doubleFromBits(0x7FF0000000000000u))
      << (r == 0x1p+1023 ? "the product was kept in a wider register" : "");
}

// The library's matrix product: out_00 = ((1 * (-xx) + 0) + x * x) + 0 * 0,
// which is +0 rounded step by step and 2^-54 when x * x is fused into the sum.
// Every other element is a sum of exact zeros.
TEST(FpContract, LibraryMatrixProductRoundsEveryOperation) {
  const double x = gX, xx = gXX;
  const Rot3DR a = {{1.0, x, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
  const Rot3DR b = {{-xx, 0.0, 0.0, x, 0.0, 0.0, 0.0, 0.0, 0.0}};
  Rot3DR out;
  zutel_Rot3DR_mult(&out, &a, &b);
  const Rot3DR zero = {};
  EXPECT_TRUE(sameBitsArray(out.m, zero.m, 9)) << (out.m[0] == 0x1p-54 ? "fused" : "");
}

// The library's quaternion product with p = (x, z, 0, 0), q = (x, -z, 0, 0),
// z = 1 + 2^-28: out.w = 0 * 0 + ((-(x * x) - z * (-z)) - 0 * 0), whose
// inner difference of two inexact squares is -2^-27 rounded step by step;
// fusing either square gives -(2^-27 + 2^-54) or -(2^-27 - 2^-56).
TEST(FpContract, LibraryQuaternionProductRoundsEveryOperation) {
  const double x = gX, z = gZ;
  const Rot3DQ p = {x, z, 0.0, 0.0};
  const Rot3DQ q = {x, -z, 0.0, 0.0};
  Rot3DQ out;
  zutel_Rot3DQ_mult(&out, &p, &q);
  EXPECT_SAME_BITS(out.x, 0.0);
  EXPECT_SAME_BITS(out.y, 0.0);
  // x * (-z) - z * x: both products round to -(1 + 3 * 2^-28) (the 2^-55 of
  // the exact product is below half an ulp, fused or not).
  EXPECT_SAME_BITS(out.z, -0x1.0000003p+1);
  EXPECT_SAME_BITS(out.w, -0x1p-27);
}

}  // namespace
}  // namespace kelvra::test
