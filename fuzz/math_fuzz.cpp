// Fuzz target for the library's own math: every zutel_RawDouble_* function on
// arbitrary bit patterns, and the rotation operations on arbitrary matrices,
// vectors and quaternions, checked for what must hold for every input:
//   - NaN exactly where the function's domain rules put it, and no NaN
//     elsewhere; results inside the promised range (sin and cos of a finite
//     argument in [-1, 1], atan2 in [-pi, pi], asin and acos in theirs, exp2,
//     exp, sqrt, cosh and the power never negative, |tanh| <= 1);
//   - the exact rules: ceil and floor are the integral neighbours (the same
//     bits as libm's), ulp is the gap to the next double up, exp2 of an
//     integer and log2 of a power of two are exact, saturation of exp2, the
//     symmetries (cos, cosh and hypot even, atan, asin, cbrt odd, sin and tan
//     as the cosine formulas), the sign of atan2 that of y;
//   - loose agreement with libm where the value is well conditioned: bounds
//     far above the few ulps the unit tests measure, so a failure here means
//     a broken branch, not a rounding detail;
//   - the cosine's argument reduction ends: modelled here with libm's ceil
//     and a cap of kMaxReductionPasses passes before the library runs it,
//     then the library's pass count and remainder must agree with the model;
//   - the rotation operations documented alias-safe give the same bits when
//     the output is one of the inputs, inv and the quaternion inverse are the
//     exact transpose and conjugate, and every operation returns 0.
//
// Input: consecutive 8-byte little-endian bit patterns (a short last one is
// padded with zero bytes), at most kMaxValues of them. Each value is checked
// by every one-argument function and, with its successor (cyclically), by
// atan2, hypot and incomplete_pow; windows of the values fill the matrices,
// vectors and quaternions of the rotation checks.
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_assert.h"
#include "math/math_internal.h"
#include "math/raw_double.h"
#include "math/rot3d.h"

namespace {

constexpr size_t kMaxValues = 64;
/// Every pass shrinks the argument by about 2^52, so DBL_MAX needs about 20.
constexpr int kMaxReductionPasses = 64;

constexpr double kPi = 0x1.921fb54442d18p+1;      // 3.141592653589793
constexpr double kHalfPi = 0x1.921fb54442d18p+0;  // 1.5707963267948966
constexpr double kTwoPi = 0x1.921fb54442d18p+2;   // 6.283185307179586

uint64_t bitsOf(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

double fromBits(uint64_t u) {
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

bool same(double a, double b) {
  return bitsOf(a) == bitsOf(b);
}

bool nan(double d) {
  return d != d;
}

bool signBit(double d) {
  return (bitsOf(d) >> 63) != 0;
}

double neg(double d) {
  return fromBits(bitsOf(d) ^ 0x8000000000000000ull);
}

/// |ours - reference| <= rel * |reference| + abs, for a finite reference.
bool near(double ours, double reference, double rel, double abs) {
  return fabs(ours - reference) <= rel * fabs(reference) + abs;
}

#define CHECK_VALUE(cond, name, x, result)                                             \
  KELVRA_FUZZ_ASSERT(cond, "%s(%a) = %a [x %016llx, result %016llx]", name, x, result, \
                     static_cast<unsigned long long>(bitsOf(x)),                       \
                     static_cast<unsigned long long>(bitsOf(result)))
#define CHECK_PAIR(cond, name, x, y, result)                                                    \
  KELVRA_FUZZ_ASSERT(cond, "%s(%a, %a) = %a [%016llx, %016llx -> %016llx]", name, x, y, result, \
                     static_cast<unsigned long long>(bitsOf(x)),                                \
                     static_cast<unsigned long long>(bitsOf(y)),                                \
                     static_cast<unsigned long long>(bitsOf(result)))

// ---- rounding ---------------------------------------------------------------

void checkRounding(double x) {
  const double c = zutel_RawDouble_ceil(x);
  const double f = zutel_RawDouble_floor(x);
  const double r = zutel_RawDouble_round(x);
  const double u = zutel_RawDouble_ulp(x);
  if (nan(x)) {
    CHECK_VALUE(nan(c), "ceil", x, c);
    CHECK_VALUE(nan(f), "floor", x, f);
    CHECK_VALUE(nan(r), "round", x, r);
  } else {
    CHECK_VALUE(same(c, ceil(x)), "ceil", x, c);
    CHECK_VALUE(same(f, floor(x)), "floor", x, f);
    CHECK_VALUE(f <= x && x <= c, "floor <= x <= ceil", x, x);
    if (isinf(x)) {
      CHECK_VALUE(r == x, "round", x, r);
    } else {
      // Halves through x +- 0.5, the sum rounded first: from 2^52 on the
      // sum can round to the next integer, so only |r - x| <= 1 holds there.
      CHECK_VALUE(floor(r) == r && fabs(r - x) <= 1.0, "round", x, r);
      if (fabs(x) < 0x1p52) CHECK_VALUE(r == f || r == c, "round", x, r);
    }
  }
  // ulp: the gap from |x| to the next double up; inf and NaN with the sign
  // cleared.
  const double a = fromBits(bitsOf(x) & 0x7FFFFFFFFFFFFFFFull);
  if (nan(x)) {
    // Where doubles are returned on the x87 stack (32-bit x86), loading a
    // signalling NaN sets its quiet bit; the rest of the pattern must stay.
    constexpr uint64_t kQuiet = 0x0008000000000000ull;
    CHECK_VALUE((bitsOf(u) | kQuiet) == (bitsOf(a) | kQuiet), "ulp", x, u);
  } else if (isinf(x)) {
    CHECK_VALUE(same(u, a), "ulp", x, u);
  } else if (a < DBL_MAX) {
    CHECK_VALUE(same(u, nextafter(a, INFINITY) - a), "ulp", x, u);
  } else {
    CHECK_VALUE(same(u, 0x1p971), "ulp", x, u);
  }
}

// ---- exponential and logarithm ----------------------------------------------

void checkExpLog(double x) {
  const double e2 = zutel_RawDouble_exp2(x);
  const double e = zutel_RawDouble_exp(x);
  CHECK_VALUE(nan(e2) == nan(x), "exp2", x, e2);
  CHECK_VALUE(nan(e) == nan(x), "exp", x, e);
  if (!nan(x)) {
    CHECK_VALUE(!signBit(e2), "exp2 never negative", x, e2);
    CHECK_VALUE(!signBit(e), "exp never negative", x, e);
    if (x >= 1024) CHECK_VALUE(same(e2, INFINITY), "exp2 saturates", x, e2);
    if (x <= -1075) CHECK_VALUE(same(e2, 0.0), "exp2 saturates", x, e2);
    if (x < 1024) CHECK_VALUE(e2 < INFINITY, "exp2 finite below 1024", x, e2);
    if (x >= -1074 && x <= 1023 && floor(x) == x) {
      CHECK_VALUE(same(e2, ldexp(1.0, static_cast<int>(x))), "exp2 of an integer", x, e2);
    }
    if (x >= -1022 && x < 1024) CHECK_VALUE(near(e2, exp2(x), 1e-13, 0), "exp2", x, e2);
    if (fabs(x) <= 708) CHECK_VALUE(near(e, exp(x), 1e-12, 0), "exp", x, e);
  }

  const double l2 = zutel_RawDouble_log2(x);
  const double l = zutel_RawDouble_log(x);
  const bool negative = x < 0;  // -0 is not
  CHECK_VALUE(nan(l2) == (nan(x) || negative), "log2", x, l2);
  CHECK_VALUE(nan(l) == (nan(x) || negative), "log", x, l);
  if (x == 0) {
    CHECK_VALUE(same(l2, -INFINITY) && same(l, -INFINITY), "log of zero", x, l2);
  } else if (x > 0 && isfinite(x)) {
    CHECK_VALUE(isfinite(l2) && isfinite(l), "log2 finite", x, l2);
    int exponent;
    if (frexp(x, &exponent) == 0.5) {
      CHECK_VALUE(l2 == exponent - 1, "log2 of a power of two", x, l2);
    }
    CHECK_VALUE(near(l2, log2(x), 1e-13, 1e-300), "log2", x, l2);
    CHECK_VALUE(near(l, log(x), 1e-13, 1e-300), "log", x, l);
  } else if (x > 0) {
    CHECK_VALUE(same(l2, INFINITY), "log2 of +inf", x, l2);
  }
}

// ---- roots and hyperbolic functions -----------------------------------------

void checkRootsHyperbolic(double x) {
  const double s = zutel_RawDouble_sqrt(x);
  CHECK_VALUE(nan(s) == (nan(x) || x < 0), "sqrt", x, s);
  if (x == 0) CHECK_VALUE(same(s, 0.0), "sqrt of zero", x, s);
  if (x > 0 && isfinite(x)) {
    CHECK_VALUE(isfinite(s) && s > 0, "sqrt finite and positive", x, s);
    CHECK_VALUE(near(s, sqrt(x), 1e-12, 0), "sqrt", x, s);
  }
  if (x == INFINITY) CHECK_VALUE(same(s, INFINITY), "sqrt of +inf", x, s);

  const double c = zutel_RawDouble_cbrt(x);
  CHECK_VALUE(nan(c) == nan(x), "cbrt", x, c);
  if (x < 0) {
    CHECK_VALUE(same(c, neg(zutel_RawDouble_cbrt(neg(x)))), "cbrt odd", x, c);
    CHECK_VALUE(c < 0, "cbrt sign", x, c);
  }
  if (x > 0) CHECK_VALUE(c > 0, "cbrt sign", x, c);
  if (x == 0) CHECK_VALUE(same(c, 0.0), "cbrt of zero", x, c);
  if (x != 0 && isfinite(x)) CHECK_VALUE(near(c, cbrt(x), 1e-12, 0), "cbrt", x, c);

  const double sh = zutel_RawDouble_sinh(x);
  const double ch = zutel_RawDouble_cosh(x);
  const double th = zutel_RawDouble_tanh(x);
  CHECK_VALUE(nan(sh) == nan(x), "sinh", x, sh);
  CHECK_VALUE(nan(ch) == nan(x), "cosh", x, ch);
  CHECK_VALUE(nan(th) == nan(x), "tanh", x, th);
  if (nan(x)) return;
  if (x != 0) CHECK_VALUE(zutel_RawDouble_sinh(neg(x)) == -sh, "sinh odd", x, sh);
  CHECK_VALUE(same(zutel_RawDouble_cosh(neg(x)), ch), "cosh even", x, ch);
  CHECK_VALUE(!signBit(ch), "cosh never negative", x, ch);
  CHECK_VALUE(fabs(th) <= 1.0, "|tanh| <= 1", x, th);
  if (isinf(x)) CHECK_VALUE(th == (x > 0 ? 1.0 : -1.0), "tanh of inf", x, th);
  if (fabs(x) <= 700) {
    CHECK_VALUE(near(sh, sinh(x), 1e-11, 1e-15), "sinh", x, sh);
    CHECK_VALUE(near(ch, cosh(x), 1e-11, 0), "cosh", x, ch);
  }
  CHECK_VALUE(near(th, tanh(x), 1e-12, 1e-15), "tanh", x, th);
}

// ---- trigonometric functions ------------------------------------------------

/// The cosine's reduction of a = |x| as written down, with libm's ceil and a
/// cap on the passes. @return the number of passes, or -1 at the cap.
int modelReduction(double a, double* out) {
  for (int passes = 0; passes <= kMaxReductionPasses; ++passes) {
    if (!(a > kPi)) {
      *out = a;
      return passes;
    }
    const double q = (a - kPi) / kTwoPi;
    const double k = ceil(q);
    a = fabs(a - k * kTwoPi);
  }
  return -1;
}

void checkTrig(double x) {
  if (isfinite(x)) {
    // Before the library runs it: the reduction must end, and soon.
    double model;
    const int passes = modelReduction(fabs(x), &model);
    KELVRA_FUZZ_ASSERT(passes >= 0, "cosine reduction of %a [%016llx] runs past %d passes", x,
                       static_cast<unsigned long long>(bitsOf(x)), kMaxReductionPasses);
    int rounds = -1;
    const double reduced = kelvra::reduceCosArgument(fabs(x), &rounds);
    KELVRA_FUZZ_ASSERT(rounds == passes && same(reduced, model),
                       "reduction of %a: %d passes to %a, modelled %d to %a", x, rounds, reduced,
                       passes, model);
    KELVRA_FUZZ_ASSERT(reduced >= 0 && reduced <= kPi, "reduction of %a gives %a", x, reduced);
  }
  const double c = zutel_RawDouble_cos(x);
  const double s = zutel_RawDouble_sin(x);
  const double t = zutel_RawDouble_tan(x);
  if (!isfinite(x)) {
    CHECK_VALUE(bitsOf(c) == 0x7FF8000000000000ull, "cos of inf or NaN", x, c);
    CHECK_VALUE(bitsOf(s) == 0x7FF8000000000000ull, "sin of inf or NaN", x, s);
    CHECK_VALUE(nan(t), "tan of inf or NaN", x, t);
  } else {
    CHECK_VALUE(c >= -1.0 && c <= 1.0, "cos in [-1, 1]", x, c);
    CHECK_VALUE(s >= -1.0 && s <= 1.0, "sin in [-1, 1]", x, s);
    CHECK_VALUE(!nan(t), "tan", x, t);
    CHECK_VALUE(same(zutel_RawDouble_cos(neg(x)), c), "cos even", x, c);
    CHECK_VALUE(same(s, zutel_RawDouble_cos(x - kHalfPi)), "sin = cos(x - pi/2)", x, s);
    CHECK_VALUE(same(t, s / c), "tan = sin / cos", x, t);
    // The reduction removes turns of the rounded 2pi with rounded products:
    // an absolute error of a few 1e-16 per unit of |x|.
    if (fabs(x) <= 0x1p20) {
      const double tol = 1e-15 + 4e-16 * fabs(x);
      CHECK_VALUE(fabs(c - cos(x)) <= tol, "cos", x, c);
      CHECK_VALUE(fabs(s - sin(x)) <= tol, "sin", x, s);
    }
  }

  const double at = zutel_RawDouble_atan(x);
  CHECK_VALUE(nan(at) == nan(x), "atan", x, at);
  if (!nan(x)) {
    CHECK_VALUE(fabs(at) <= kHalfPi, "atan in [-pi/2, pi/2]", x, at);
    CHECK_VALUE(same(zutel_RawDouble_atan(neg(x)), neg(at)), "atan odd", x, at);
    CHECK_VALUE(near(at, atan(x), 1e-13, 1e-300), "atan", x, at);
  }

  const double as = zutel_RawDouble_asin(x);
  const double ac = zutel_RawDouble_acos(x);
  const bool inDomain = x >= -1.0 && x <= 1.0;
  CHECK_VALUE(nan(as) == !inDomain, "asin", x, as);
  CHECK_VALUE(nan(ac) == !inDomain, "acos", x, ac);
  if (inDomain) {
    CHECK_VALUE(fabs(as) <= kHalfPi, "asin in [-pi/2, pi/2]", x, as);
    CHECK_VALUE(ac >= 0 && ac <= kPi, "acos in [0, pi]", x, ac);
    CHECK_VALUE(same(zutel_RawDouble_asin(neg(x)), neg(as)), "asin odd", x, as);
    // Both take sqrt(1 - x*x) with x*x rounded: near |x| = 1 that rounding is
    // up to 2^-28 of 1 - x^2, so acos(x), which is about that root there,
    // carries a relative error of up to 2^-29; asin adds the root to pi/2.
    CHECK_VALUE(near(as, asin(x), 1e-10, 1e-300), "asin", x, as);
    CHECK_VALUE(near(ac, acos(x), 1e-8, 1e-15), "acos", x, ac);
  }
}

// ---- two arguments ----------------------------------------------------------

void checkPair(double x, double y) {
  // atan2 takes y first.
  const double a = zutel_RawDouble_atan2(y, x);
  CHECK_PAIR(nan(a) == (nan(x) || nan(y)), "atan2(y, x) at x, y", x, y, a);
  if (!nan(a)) {
    CHECK_PAIR(a >= -kPi && a <= kPi, "atan2 in [-pi, pi] at x, y", x, y, a);
    CHECK_PAIR(signBit(a) == signBit(y), "atan2 takes the sign of y at x, y", x, y, a);
    CHECK_PAIR(near(a, atan2(y, x), 1e-13, 1e-300), "atan2 at x, y", x, y, a);
  }

  const double h = zutel_RawDouble_hypot(x, y);
  if (isinf(x) || isinf(y)) {
    CHECK_PAIR(same(h, INFINITY), "hypot with an infinity", x, y, h);
  } else if (nan(x) || nan(y)) {
    CHECK_PAIR(nan(h), "hypot with a NaN", x, y, h);
  } else {
    CHECK_PAIR(!nan(h) && !signBit(h), "hypot", x, y, h);
    CHECK_PAIR(same(zutel_RawDouble_hypot(y, x), h), "hypot symmetric", x, y, h);
    CHECK_PAIR(same(zutel_RawDouble_hypot(neg(x), y), h), "hypot even", x, y, h);
    const double reference = hypot(x, y);
    // Subnormal results carry the absolute rounding of their grid.
    if (reference <= 1e308) CHECK_PAIR(near(h, reference, 1e-12, 0x1p-1072), "hypot", x, y, h);
  }

  // exp2(log2(x) * y): NaN from a NaN, a negative base, 0 * inf in the
  // product (base 0 or +inf with y = 0, base 1 with an infinite y).
  const double p = zutel_RawDouble_incomplete_pow(x, y);
  const bool wantNan = nan(x) || nan(y) || x < 0 || (x == 0 && y == 0) ||
                       (x == INFINITY && y == 0) || (x == 1 && isinf(y));
  CHECK_PAIR(nan(p) == wantNan, "incomplete_pow", x, y, p);
  if (!wantNan) {
    CHECK_PAIR(!signBit(p), "incomplete_pow never negative", x, y, p);
    const double reference = pow(x, y);
    const double exponent = log2(x) * y;
    if (x > 0 && isfinite(x) && isfinite(y) && reference > 1e-300 && reference < 1e300) {
      CHECK_PAIR(near(p, reference, 1e-13 * (1 + fabs(exponent)), 0), "incomplete_pow", x, y, p);
    }
  }
}

// ---- rotations --------------------------------------------------------------

bool sameArray(const double* a, const double* b, size_t n) {
  return memcmp(a, b, n * sizeof(double)) == 0;
}

void checkRotations(const double* v, size_t n, size_t start) {
  auto at = [&](size_t i) { return v[(start + i) % n]; };
  Rot3DR a, b;
  for (int i = 0; i < 9; ++i) {
    a.m[i] = at(i);
    b.m[i] = at(9 + i);
  }
  const double vec[3] = {at(18), at(19), at(20)};
  const Rot3DQ p = {at(21), at(22), at(23), at(24)};
  const Rot3DQ q = {at(25), at(26), at(27), at(28)};

  using MatrixOp = uint32_t (*)(Rot3DR*, const Rot3DR*, const Rot3DR*);
  const struct {
    const char* name;
    MatrixOp op;
  } kBinary[] = {{"Rot3DR_mult", zutel_Rot3DR_mult}, {"Rot3DR_div", zutel_Rot3DR_div}};
  for (const auto& f : kBinary) {
    Rot3DR apart, out;
    KELVRA_FUZZ_ASSERT(f.op(&apart, &a, &b) == 0, "%s result", f.name);
    out = a;
    f.op(&out, &out, &b);
    KELVRA_FUZZ_ASSERT(sameArray(out.m, apart.m, 9), "%s not alias-safe as out = A", f.name);
    out = b;
    f.op(&out, &a, &out);
    KELVRA_FUZZ_ASSERT(sameArray(out.m, apart.m, 9), "%s not alias-safe as out = B", f.name);
    f.op(&apart, &a, &a);
    out = a;
    f.op(&out, &out, &out);
    KELVRA_FUZZ_ASSERT(sameArray(out.m, apart.m, 9), "%s not alias-safe as out = A = B", f.name);
  }

  Rot3DR transposed, out = a;
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_inv(&transposed, &a) == 0, "Rot3DR_inv result");
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      KELVRA_FUZZ_ASSERT(same(transposed.m[3 * i + j], a.m[3 * j + i]), "Rot3DR_inv (%d, %d)", i,
                         j);
    }
  }
  zutel_Rot3DR_inv(&out, &out);
  KELVRA_FUZZ_ASSERT(sameArray(out.m, transposed.m, 9), "Rot3DR_inv not alias-safe");

  double moved[3], inPlace[3] = {vec[0], vec[1], vec[2]};
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_trans3DV(moved, &a, vec) == 0, "Rot3DR_trans3DV result");
  zutel_Rot3DR_trans3DV(inPlace, &a, inPlace);
  KELVRA_FUZZ_ASSERT(sameArray(inPlace, moved, 3), "Rot3DR_trans3DV not alias-safe");

  using QuatOp = uint32_t (*)(Rot3DQ*, const Rot3DQ*);
  const struct {
    const char* name;
    QuatOp op;
  } kUnary[] = {{"Rot3DQ_normalize", zutel_Rot3DQ_normalize}, {"Rot3DQ_inv", zutel_Rot3DQ_inv}};
  for (const auto& f : kUnary) {
    Rot3DQ apart, self = p;
    KELVRA_FUZZ_ASSERT(f.op(&apart, &p) == 0, "%s result", f.name);
    f.op(&self, &self);
    KELVRA_FUZZ_ASSERT(memcmp(&self, &apart, sizeof apart) == 0, "%s not alias-safe", f.name);
  }
  Rot3DQ conj;
  zutel_Rot3DQ_inv(&conj, &p);
  KELVRA_FUZZ_ASSERT(same(conj.x, neg(p.x)) && same(conj.y, neg(p.y)) && same(conj.z, neg(p.z)) &&
                         same(conj.w, p.w),
                     "Rot3DQ_inv is not the conjugate");

  Rot3DQ product, self;
  KELVRA_FUZZ_ASSERT(zutel_Rot3DQ_mult(&product, &p, &q) == 0, "Rot3DQ_mult result");
  self = p;
  zutel_Rot3DQ_mult(&self, &self, &q);
  KELVRA_FUZZ_ASSERT(memcmp(&self, &product, sizeof self) == 0, "Rot3DQ_mult not alias-safe as p");
  self = q;
  zutel_Rot3DQ_mult(&self, &p, &self);
  KELVRA_FUZZ_ASSERT(memcmp(&self, &product, sizeof self) == 0, "Rot3DQ_mult not alias-safe as q");
  zutel_Rot3DQ_mult(&product, &p, &p);
  self = p;
  zutel_Rot3DQ_mult(&self, &self, &self);
  KELVRA_FUZZ_ASSERT(memcmp(&self, &product, sizeof self) == 0,
                     "Rot3DQ_mult not alias-safe as p = q");

  // The rest only has to run (the sanitizers watch) and return 0.
  Rot3DR r;
  Rot3DQ quat;
  double angles[3], det;
  KELVRA_FUZZ_ASSERT(zutel_Rot3D_convR2Q(&quat, &a) == 0, "convR2Q result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3D_convQ2R(&r, &p) == 0, "convQ2R result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_setYXZ(&r, vec[0], vec[1], vec[2]) == 0, "setYXZ result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_setZXY(&r, vec[0], vec[1], vec[2]) == 0, "setZXY result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_getYXZ(&angles[0], &angles[1], &angles[2], &a) == 0,
                     "getYXZ result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_getZXY(&angles[0], &angles[1], &angles[2], &a) == 0,
                     "getZXY result");
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_det(&det, &a) == 0, "det result");
  r = a;
  KELVRA_FUZZ_ASSERT(zutel_Rot3DR_setIdentity(&r) == 0, "setIdentity result");
  for (int i = 0; i < 9; ++i) {
    KELVRA_FUZZ_ASSERT(same(r.m[i], i % 4 == 0 ? 1.0 : 0.0), "setIdentity element %d", i);
  }
  quat = p;
  KELVRA_FUZZ_ASSERT(zutel_Rot3DQ_setIdentity(&quat) == 0, "Rot3DQ_setIdentity result");
  KELVRA_FUZZ_ASSERT(
      same(quat.x, 0.0) && same(quat.y, 0.0) && same(quat.z, 0.0) && same(quat.w, 1.0),
      "Rot3DQ_setIdentity");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KELVRA_FUZZ_ASSERT(bitsOf(zutel_RawDouble_const_NAN) == 0x7FF8000000000000ull &&
                         bitsOf(zutel_RawDouble_const_POSITIVE_INFINITY) == 0x7FF0000000000000ull &&
                         bitsOf(zutel_RawDouble_const_NEGATIVE_INFINITY) == 0xFFF0000000000000ull,
                     "exported constants");
  std::vector<double> values;
  for (size_t at = 0; at < size && values.size() < kMaxValues; at += 8) {
    uint8_t chunk[8] = {};
    memcpy(chunk, data + at, size - at < 8 ? size - at : 8);
    double d;
    memcpy(&d, chunk, sizeof d);
    values.push_back(d);
  }
  if (values.empty()) values.push_back(0.0);
  const size_t n = values.size();
  for (size_t i = 0; i < n; ++i) {
    const double x = values[i];
    checkRounding(x);
    checkExpLog(x);
    checkRootsHyperbolic(x);
    checkTrig(x);
    checkPair(x, values[(i + 1) % n]);
  }
  for (size_t start = 0; start == 0 || start < n; start += 29)
    checkRotations(values.data(), n, start);
  return 0;
}
