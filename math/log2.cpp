// Base-2 logarithm, and ln x built on it.
//
// Method (log2):
//   1. Exponent field all ones: a set sign bit (-inf, negative NaN) gives the
//      pattern with the quiet bit (fraction bit 51) set, so -inf yields
//      0xFFF8000000000000; +inf and positive NaNs come back unchanged.
//   2. +-0 gives -inf; any other negative x the NaN 0xFFF8000000000000.
//   3. x = m 2^n with 1 <= m < 2: for a normal x, n = e - 1023 and m is x with
//      biased exponent 1023; a subnormal is normalised first, its leading one
//      shifted up to bit 52 and n = -1074 + that bit's former position.
//   4. m >= sqrt(2) (pattern 0x3FF6A09E667F3BCD and above): m is halved and n
//      grows by one, so m lies in [0.7071.., 1.4142..).
//   5. s = (m - 1) / (m + 1), z = s s; log2 m = s P(z) with P by Horner's rule
//      from L7 inward; result s P(z) + n, the exact n added last.
//
// log(x) = log2(x) * ln 2.
#include "math/bits.h"
#include "math/math_internal.h"
#include "math/raw_double.h"

namespace kelvra {

namespace {

// P(z) ~ 2 atanh(s) / (s ln 2), z = s^2; coefficient of z^k at index k.
constexpr double kLog2Coeffs[8] = {
    0x1.71547652b82fep+1,  // L0 2.8853900817779268
    0x1.ec709dc3a047ep-1,  // L1 0.9617966939259899
    0x1.2776c50ee3710p-1,  // L2 0.5770780163454408
    0x1.a61762d6dade0p-2,  // L3 0.41219858585711044
    0x1.484afb5f5cfacp-2,  // L4 0.3205985333399848
    0x1.0ca165a637d94p-2,  // L5 0.2623344309522164
    0x1.c46d100b89fbbp-3,  // L6 0.22091114554609512
    0x1.b59cb1e904d7ap-3,  // L7 0.2136777781712274
};

constexpr uint64_t kSqrt2Bits = 0x3FF6A09E667F3BCDull;  // 1.4142135623730951
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kExponentOne = 0x3FF0000000000000ull;  // biased exponent 1023
constexpr double kLn2 = 0x1.62e42fefa39efp-1;             // 0.6931471805599453

// Position (0 to 51) of the highest set bit of a nonzero fraction.
int highestBit(uint64_t f) {
  int p = 51;
  while ((f >> p) == 0) --p;
  return p;
}

}  // namespace

double log2Raw(double x) {
  const uint64_t u = asBits(x);
  const uint32_t e = biasedExponent(x);
  if (e == 2047) {  // +-inf, NaN
    if (signBit(x)) return fromBits(u | 0x0008000000000000ull);
    return x;
  }
  if (x == 0.0) return fromBits(0xFFF0000000000000ull);  // log2(+-0) = -inf
  if (x < 0.0) return fromBits(0xFFF8000000000000ull);
  int32_t n;
  uint64_t mBits;
  if (e != 0) {  // normal
    n = static_cast<int32_t>(e) - 1023;
    mBits = (u & kFractionMask) | kExponentOne;
  } else {  // subnormal: leading one moved to the implicit-bit position
    const uint64_t f = u & kFractionMask;
    const int p = highestBit(f);
    n = -1074 + p;
    mBits = ((f << (52 - p)) & kFractionMask) | kExponentOne;
  }
  if (mBits >= kSqrt2Bits) {  // m >= sqrt(2): halve m
    mBits -= 1ull << 52;
    n = n + 1;
  }
  const double m = fromBits(mBits);
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  double h = kLog2Coeffs[7] * z + kLog2Coeffs[6];
  for (int k = 5; k >= 1; --k) h = h * z + kLog2Coeffs[k];
  const double p = h * z + kLog2Coeffs[0];
  return s * p + static_cast<double>(n);
}

}  // namespace kelvra

extern "C" {

double zutel_RawDouble_log2(double x) {
  return kelvra::log2Raw(x);
}

double zutel_RawDouble_log(double x) {
  return kelvra::log2Raw(x) * kelvra::kLn2;
}

}  // extern "C"
