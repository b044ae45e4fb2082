// Internal: the library's square root of several arguments at once, for
// callers with independent roots side by side (the mode 4 gyroscope
// intervals of a batch, the records of an estimator frame, the pairs of a
// correction).
#ifndef KELVRA_MATH_SQRT_GROUP_H
#define KELVRA_MATH_SQRT_GROUP_H

#include <stdint.h>

namespace kelvra {

/// out[k] = zutel_RawDouble_sqrt(in[k]) for k < count, bit for bit; out may
/// be in.
void sqrtEach(double* out, const double* in, int32_t count);

}  // namespace kelvra

#endif  // KELVRA_MATH_SQRT_GROUP_H
