// Shared pieces of the math tests: bit-pattern rows, a deterministic argument
// generator and the worst-error search against the platform's libm.
#ifndef KELVRA_TESTS_MATH_MATH_TEST_SUPPORT_H
#define KELVRA_TESTS_MATH_MATH_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/support/bits_compare.h"

namespace kelvra::test {

inline double fromHex(uint64_t bits) {
  return doubleFromBits(bits);
}

inline const double kQuietNaN = fromHex(0x7FF8000000000000ull);
inline const double kNegQuietNaN = fromHex(0xFFF8000000000000ull);
inline const double kInf = fromHex(0x7FF0000000000000ull);
inline const double kMinSub = fromHex(1);  // 2^-1074

/// One argument, the expected bits of the result, and what the row shows.
struct Row1 {
  double x;
  double expected;
  const char* note;
};

struct Row2 {
  double a, b;
  double expected;
  const char* note;
};

/// Runs every row of a table through f and compares bit patterns.
template <size_t N>
void expectRows(double (*f)(double), const Row1 (&rows)[N]) {
  for (const Row1& r : rows) {
    EXPECT_SAME_BITS(f(r.x), r.expected) << r.note << ", x = " << describe(r.x);
  }
}

template <size_t N>
void expectRows(double (*f)(double, double), const Row2 (&rows)[N]) {
  for (const Row2& r : rows) {
    EXPECT_SAME_BITS(f(r.a, r.b), r.expected)
        << r.note << ", arguments " << describe(r.a) << ", " << describe(r.b);
  }
}

/// A fixed 64-bit linear congruential sequence: the same arguments on every
/// platform and standard library.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return s_;
  }
  /// Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  /// Uniform in [lo, hi].
  double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
  /// A finite double from random bits (any sign, or the sign bit cleared):
  /// every binade as often as its share of the patterns.
  double finite(bool positive) {
    for (;;) {
      uint64_t b = next();
      if (positive) b >>= 1;
      if (((b >> 52) & 0x7FF) != 0x7FF) return fromHex(b);
    }
  }
  /// In [lo, hi], 0 < lo < hi, every binade equally often: a uniform
  /// exponent and uniform fraction bits (a subnormal binade counts once per
  /// leading bit). Drawing exp2 of a uniform double instead would make log2 x
  /// nearly a double and hide the rounding of the logarithm.
  double logIn(double lo, double hi) {
    const int64_t eLo = binade(lo), eHi = binade(hi);
    for (;;) {
      const int64_t e = eLo + static_cast<int64_t>(next() % static_cast<uint64_t>(eHi - eLo + 1));
      const uint64_t fraction = next() >> 12;
      uint64_t bits;
      if (e >= 1) {
        bits = (static_cast<uint64_t>(e) << 52) | fraction;
      } else {  // subnormal binade with leading fraction bit 51 + e
        bits = ((fraction | (1ull << 51)) >> (-e)) & 0x000FFFFFFFFFFFFFull;
      }
      const double x = fromHex(bits);
      if (x >= lo && x <= hi) return x;
    }
  }

 private:
  // Biased exponent for a normal x; 0, -1, ... -51 for the subnormal binades.
  static int64_t binade(double x) {
    const uint64_t b = bitsOf(x);
    const int64_t e = static_cast<int64_t>(b >> 52);
    if (e != 0) return e;
    int64_t k = 0;
    while (((b << k) & (1ull << 51)) == 0) ++k;
    return -k;
  }
  uint64_t s_;
};

/// Rows of bit patterns from the independent model (tools/coeffs/raw_double_model.py).
struct HexRow1 {
  uint64_t x, expected;
};
struct HexRow2 {
  uint64_t a, b, expected;
};

template <size_t N>
void expectHexRows(const char* what, double (*f)(double), const HexRow1 (&rows)[N]) {
  for (const HexRow1& r : rows) {
    const double x = fromHex(r.x);
    EXPECT_SAME_BITS(f(x), fromHex(r.expected)) << what << "(" << describe(x) << ")";
  }
}

template <size_t N>
void expectHexRows(const char* what, double (*f)(double, double), const HexRow2 (&rows)[N]) {
  for (const HexRow2& r : rows) {
    const double a = fromHex(r.a), b = fromHex(r.b);
    EXPECT_SAME_BITS(f(a, b), fromHex(r.expected))
        << what << "(" << describe(a) << ", " << describe(b) << ")";
  }
}

/// Error of a result against the reference at argument x.
using ErrorMeasure = double (*)(double ours, double reference, double x);

/// Error in units in the last place of the reference value.
inline double ulpError(double ours, double reference, double) {
  return static_cast<double>(ulpDistance(ours, reference));
}

/// Absolute error in units of 2^-52 (the ulp of 1.0), for results that pass
/// through zero, where an ulp measure means nothing.
inline double absError(double ours, double reference, double) {
  return fabs(ours - reference) * 0x1p52;
}

/// One accuracy claim: over [lo, hi] (log-uniform when logScale), the error
/// of ours against the libm reference stays within bound.
struct Accuracy1 {
  const char* name;
  double (*ours)(double);
  double (*reference)(double);
  double lo, hi;
  bool logScale;
  ErrorMeasure error;
  double bound;
};

struct Accuracy2 {
  const char* name;
  double (*ours)(double, double);
  double (*reference)(double, double);
  double lo1, hi1, lo2, hi2;
  ErrorMeasure error;  // x is the first argument
  double bound;
};

/// The largest error found and where.
struct Worst {
  double error = 0.0;
  double at = 0.0;
  double at2 = 0.0;
};

constexpr int kAccuracySamples = 200000;

/// Prints a measured worst error when KELVRA_MATH_REPORT is set, so that the
/// bounds can be re-measured after a change.
inline void reportWorst(const char* what, const Worst& w, double bound) {
  if (getenv("KELVRA_MATH_REPORT") != nullptr) {
    printf("  %-40s worst %12.3f at %.17g %.17g (bound %g)\n", what, w.error, w.at, w.at2, bound);
  }
}

inline Worst measure(const Accuracy1& c, uint64_t seed) {
  Lcg rng(seed);
  Worst w;
  for (int i = 0; i < kAccuracySamples; ++i) {
    const double x = c.logScale ? rng.logIn(c.lo, c.hi) : rng.in(c.lo, c.hi);
    const double e = c.error(c.ours(x), c.reference(x), x);
    if (!(e <= w.error)) w = Worst{e, x, 0.0};
    if (isnan(e)) break;  // a NaN result where libm has a number fails at once
  }
  return w;
}

inline Worst measure(const Accuracy2& c, uint64_t seed) {
  Lcg rng(seed);
  Worst w;
  for (int i = 0; i < kAccuracySamples; ++i) {
    const double a = rng.in(c.lo1, c.hi1), b = rng.in(c.lo2, c.hi2);
    const double e = c.error(c.ours(a, b), c.reference(a, b), a);
    if (!(e <= w.error)) w = Worst{e, a, b};
    if (isnan(e)) break;
  }
  return w;
}

/// Checks every claim of a table; the seed differs per row.
template <class Case, size_t N>
void expectAccuracy(const Case (&cases)[N]) {
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const Worst w = measure(c, seed++);
    reportWorst(c.name, w, c.bound);
    EXPECT_LE(w.error, c.bound) << c.name << ": worst at " << describe(w.at) << " "
                                << describe(w.at2);
  }
}

}  // namespace kelvra::test

#endif  // KELVRA_TESTS_MATH_MATH_TEST_SUPPORT_H
