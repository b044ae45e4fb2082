// Arcsine and arccosine in the half-angle form.
//
// Method:
//   c = sqrt(1 - x x) + 1, the square root as the library's sqrt computes it
//       (x x rounded, then subtracted from 1);
//   h = atan2(x, c), half the arcsine since tan(asin(x) / 2) = x / (1 + cos);
//   asin(x) = h + h;   acos(x) = h * (-2.0) + pi/2.
// For |x| > 1 the logarithm of a negative number makes c, and so the result,
// a NaN. asin(-0) = -0 through the sign rule of atan2.
#include "math/math_internal.h"
#include "math/raw_double.h"

namespace {

// h = asin(x) / 2.
double halfArcsine(double x) {
  const double c = kelvra::sqrtRaw(1.0 - x * x) + 1.0;
  return kelvra::atan2Raw(x, c);
}

}  // namespace

namespace kelvra {

double asinRaw(double x) {
  const double h = halfArcsine(x);
  return h + h;
}

}  // namespace kelvra

extern "C" {

double zutel_RawDouble_asin(double x) {
  return kelvra::asinRaw(x);
}

double zutel_RawDouble_acos(double x) {
  const double h = halfArcsine(x);
  return h * -2.0 + kelvra::kHalfPi;
}

}  // extern "C"
