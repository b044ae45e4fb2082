// Internal: the element formulas of zutel_Rot3DR_mult (A B) and
// zutel_Rot3DR_div (A B^T), whose sums start from +0, inline, for those
// exported routines (math/rot3d_r.cpp) and for callers inside the library
// that need only part of a product, such as its trace, or run products in an
// inner loop where the exported routines' copies and calls would dominate.
// (math/matrix3.h holds the products without the +0 start; they round -0
// terms differently, so the two families stay apart.)
//
//   mult (A B)_ij   = ((A_i0 B_0j + 0) + A_i1 B_1j) + A_i2 B_2j
//   div  (A B^T)_ij = ((A_i0 B_j0 + 0) + A_i1 B_j1) + A_i2 B_j2
//
// Row-major nine doubles; none of these functions copies its inputs, so an
// output must not be the storage of an input.
#ifndef KELVRA_MATH_ROT3D_KERNELS_H
#define KELVRA_MATH_ROT3D_KERNELS_H

namespace kelvra {

/// Element (i, j) of A B, summed from +0.
inline double multElement(const double* a, const double* b, int i, int j) {
  return ((a[3 * i] * b[j] + 0.0) + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
}

/// Element (i, j) of A B^T, summed from +0.
inline double divElement(const double* a, const double* b, int i, int j) {
  return ((a[3 * i] * b[3 * j] + 0.0) + a[3 * i + 1] * b[3 * j + 1]) + a[3 * i + 2] * b[3 * j + 2];
}

/// out = div(A, B) = A B^T; out is neither input.
inline void divInto(double* out, const double* a, const double* b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[3 * i + j] = divElement(a, b, i, j);
  }
}

/// tr(mult(A, B)) = (P_00 + P_11) + P_22 of P = A B as zutel_Rot3DR_mult
/// forms it: the same bits without the six elements off the diagonal.
inline double traceOfMult(const double* a, const double* b) {
  return (multElement(a, b, 0, 0) + multElement(a, b, 1, 1)) + multElement(a, b, 2, 2);
}

/// tr(mult(A^T, B)) as traceOfMult(T, B) forms it for T the transpose of A
/// held element for element: (A^T B)_ii = ((A_0i B_0i + 0) + A_1i B_1i) +
/// A_2i B_2i, the diagonal summed (0 + 1) + 2. Where div(L, K) is the
/// transpose of div(K, L) bit for bit (their products are the same with the
/// factors exchanged, which only two NaN factors can tell apart), this gives
/// traceOfMult(div(L, K), B) from div(K, L) alone.
inline double traceOfTransposedMult(const double* a, const double* b) {
  double d[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = ((a[i] * b[i] + 0.0) + a[3 + i] * b[3 + i]) + a[6 + i] * b[6 + i];
  }
  return (d[0] + d[1]) + d[2];
}

}  // namespace kelvra

#endif  // KELVRA_MATH_ROT3D_KERNELS_H
