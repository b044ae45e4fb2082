#include "tests/support/bits_compare.h"

#include <stdio.h>
#include <string.h>

namespace kelvra::test {

uint64_t bitsOf(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  return u;
}

double doubleFromBits(uint64_t bits) {
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

std::string describe(double x) {
  char buf[64];
  snprintf(buf, sizeof buf, "0x%016llx (%.17g)", static_cast<unsigned long long>(bitsOf(x)), x);
  return buf;
}

::testing::AssertionResult sameBits(double actual, double expected) {
  if (bitsOf(actual) == bitsOf(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << describe(actual) << ", expected " << describe(expected);
}

::testing::AssertionResult sameBitsArray(const double* actual, const double* expected, int n) {
  for (int i = 0; i < n; ++i) {
    if (bitsOf(actual[i]) != bitsOf(expected[i])) {
      return ::testing::AssertionFailure() << "element " << i << ": got " << describe(actual[i])
                                           << ", expected " << describe(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult nearArray(const double* actual, const double* expected, int n,
                                     double tol) {
  for (int i = 0; i < n; ++i) {
    double d = actual[i] - expected[i];
    if (!(d <= tol && -d <= tol)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << describe(actual[i]) << ", expected "
             << describe(expected[i]) << " within " << tol;
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t ulpDistance(double a, double b) {
  // Sign-magnitude patterns mapped onto a monotonic integer line.
  auto ordered = [](double x) -> int64_t {
    uint64_t u = bitsOf(x);
    int64_t mag = static_cast<int64_t>(u & 0x7FFFFFFFFFFFFFFFull);
    return (u >> 63) ? -mag : mag;
  };
  int64_t ka = ordered(a), kb = ordered(b);
  return ka > kb ? static_cast<uint64_t>(ka - kb) : static_cast<uint64_t>(kb - ka);
}

}  // namespace kelvra::test
