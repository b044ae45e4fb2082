// The world filter's square root: the processor's own IEEE 754 root, one
// instruction.
//
// The square root is one of the basic operations IEEE 754 requires correctly
// rounded, like + - * /: SSE2's sqrtsd (x86-64, and 32-bit x86, built with
// SSE2 arithmetic), AArch64's fsqrt and the ARM VFP's vsqrt.f64 all give the
// same bits for the same operand, so the filter's results stay the same on
// every ABI. It is written as the instruction itself, not the C library's
// sqrt (which would be a call, and with errno handling a branch to one), so
// the shared object imports no math routine.
//
// The fixed stack keeps its own root (math/sqrt_hypot.h), whose roundings its
// bits depend on. The filter is ours and needs only an accurate root; the
// instruction is correctly rounded and about a tenth of that routine's
// latency, which matters on the filter's per-calculation chain.
//
// Operands: every root the filter takes is of a sum of squares or a variance
// (0 or more, or a NaN that the filter screens out before it matters); a
// negative operand would give a NaN whose sign bit differs between the
// processors, so none is ever passed.
#ifndef KELVRA_WORLD_WORLD_ROOT_H
#define KELVRA_WORLD_WORLD_ROOT_H

namespace kelvra {
namespace world {

/// The correctly rounded square root of x >= 0.
inline double root(double x) {
  double r;
#if defined(__x86_64__) || defined(__i386__)
#if !defined(__SSE2_MATH__) && !defined(__x86_64__)
#error "32-bit x86 builds need SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(x));
#elif defined(__aarch64__)
  __asm__("fsqrt %d0, %d1" : "=w"(r) : "w"(x));
#elif defined(__arm__) && defined(__ARM_FP) && (__ARM_FP & 8)
  // 32-bit ARM with double-precision VFP (armhf, and armeabi-v7a, whose
  // soft-float calling convention still has the instructions).
  __asm__("vsqrt.f64 %P0, %P1" : "=w"(r) : "w"(x));
#else
#error "no IEEE square-root instruction known for this processor"
#endif
  return r;
}

}  // namespace world
}  // namespace kelvra

#endif  // KELVRA_WORLD_WORLD_ROOT_H
