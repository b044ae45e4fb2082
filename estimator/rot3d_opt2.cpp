// Rot3DOpt2: fit of a rotation M to weighted vector pairs, M a ~ b.
//
// Method (angle modes 0 and 1)
//   Pairs are scaled to unit length when added and folded into
//     Sbb = sum w b b^T  (sums 0..5, symmetric)   Sab = sum w a b^T  (sums 6..14)
//   The solve minimises  E(p) = sum w |M(p)^T b - a|^2  over three angles
//   p = (y-angle, x-angle, z-angle) by damped Gauss-Newton:
//
//     Dk = dM/dpk                         (locked parameter: Dk = 0)
//     H[k][l] = tr(Dk Dl^T Sbb) + damping [k == l]
//     g[k]    = tr(Dk M^T Sbb) - tr(Dk Sab)
//     s       = -adj(H) g / det H         (stop, status 1, when |det H| < 1e-8)
//     p      += s
//
//   until every relative step |sk| / max(pk, 1) is below the tolerance
//   (status 0) or the iteration limit is reached (status 1).
//
//   Every floating-point operation has a fixed order so that the solve gives
//   the same bits everywhere: M and Dk come from the element formulas of
//   setYXZ / setZXY differentiated term by term (bracketing kept), the traces
//   use zutel_Rot3DR_mult / zutel_Rot3DR_div (sums from +0) and
//   tr(Y) = (Y00 + Y11) + Y22, the determinant is zutel_Rot3DR_det.
//
// Method (mode 2, quaternion) is described above quaternionSolve below.
#include "estimator/rot3d_opt2.h"

#include <string.h>

#include "estimator/estimator_internal.h"
#include "math/bits.h"
#include "math/raw_double.h"

namespace {

using kelvra::absBits;

// Mode 2 sums 6..20: a_first times a_second or b_second, unscaled.
struct QuaternionSum {
  int first;
  int second;
  bool secondIsB;
};
constexpr QuaternionSum kQuaternionSums[15] = {
    {0, 0, false}, {1, 1, false}, {2, 2, false}, {0, 1, false}, {0, 2, false},
    {0, 0, true},  {0, 1, true},  {0, 2, true},  {1, 2, false}, {1, 0, true},
    {1, 1, true},  {1, 2, true},  {2, 0, true},  {2, 1, true},  {2, 2, true}};

void buildYXZ(double sa, double ca, double sb, double cb, double sc, double cc, Rot3DR* m,
              Rot3DR* da, Rot3DR* db, Rot3DR* dc);
void buildZXY(double sa, double ca, double sb, double cb, double sc, double cc, Rot3DR* m,
              Rot3DR* da, Rot3DR* db, Rot3DR* dc);
double trace(const Rot3DR* y);
void angleSolve(Rot3DOpt2* opt);
void quaternionSolve(Rot3DOpt2* opt);

}  // namespace

extern "C" {

uint32_t zutel_construct_Rot3DOpt2(Rot3DOpt2* opt, Env* env) {
  memset(opt, 0, sizeof *opt);
  opt->env = env;
  opt->mode = ROT3D_OPT2_MODE_YXZ;
  opt->maxIterations = 10;
  opt->tolerance = 1e-12;
  return RESULT_OK;
}

uint32_t zutel_Rot3DOpt2_init(Rot3DOpt2* opt) {
  memset(opt->locked, 0, sizeof opt->locked);
  opt->status = 0;
  memset(opt->params, 0, sizeof opt->params);
  memset(opt->sums, 0, sizeof opt->sums);
  return RESULT_OK;
}

uint32_t zutel_destruct_Rot3DOpt2(Rot3DOpt2* opt) {
  (void)opt;
  return RESULT_OK;
}

uint32_t zutel_Rot3DOpt2_add(Rot3DOpt2* opt, const double* a, const double* b, double weight) {
  if (opt->mode > ROT3D_OPT2_MODE_QUATERNION) return RESULT_BAD_STATE;
  double* s = opt->sums;
  if (opt->mode == ROT3D_OPT2_MODE_QUATERNION) {
    for (int i = 0; i < 15; ++i) {
      const QuaternionSum& t = kQuaternionSums[i];
      const double v = t.secondIsB ? b[t.second] : a[t.second];
      s[6 + i] = s[6 + i] + weight * (a[t.first] * v);
    }
    return RESULT_OK;
  }
  // No guard against a zero vector: its components become NaN, and so do the sums.
  const double la = zutel_RawDouble_sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]);
  const double lb = zutel_RawDouble_sqrt((b[0] * b[0] + b[1] * b[1]) + b[2] * b[2]);
  const double ua[3] = {a[0] / la, a[1] / la, a[2] / la};
  const double ub[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
  // Sbb, upper triangle row by row: b0b0 b0b1 b0b2 b1b1 b1b2 b2b2.
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j, ++k) s[k] = s[k] + weight * (ub[i] * ub[j]);
  }
  // Sab[i][j] = a_i b_j at 6 + 3i + j.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) s[6 + 3 * i + j] = s[6 + 3 * i + j] + weight * (ua[i] * ub[j]);
  }
  return RESULT_OK;
}

uint32_t zutel_Rot3DOpt2_calc(Rot3DOpt2* opt) {
  if (opt->mode > ROT3D_OPT2_MODE_QUATERNION) return RESULT_BAD_STATE;
  if (opt->mode == ROT3D_OPT2_MODE_QUATERNION) {
    quaternionSolve(opt);
  } else {
    angleSolve(opt);
  }
  return RESULT_OK;
}

uint32_t zutel_Rot3DOpt2_outputR(Rot3DOpt2* opt, Rot3DR* out) {
  const double* p = opt->params;
  switch (opt->mode) {
    case ROT3D_OPT2_MODE_ZXY:
      zutel_Rot3DR_setZXY(out, p[2], p[1], p[0]);
      return RESULT_OK;
    case ROT3D_OPT2_MODE_YXZ:
      zutel_Rot3DR_setYXZ(out, p[0], p[1], p[2]);
      return RESULT_OK;
    case ROT3D_OPT2_MODE_QUATERNION: {
      const Rot3DQ q = {p[0], p[1], p[2], p[3]};
      zutel_Rot3D_convQ2R(out, &q);
      return RESULT_OK;
    }
    default:
      return RESULT_UNSUPPORTED;
  }
}

}  // extern "C"

namespace kelvra {

// M(p) and its three derivative matrices D0, D1, D2 (with respect to p0, p1,
// p2), built from one sine and one cosine of each parameter.
//   mode 1: M = setYXZ(a = p0, b = p1, c = p2), D = (dM/da, dM/db, dM/dc)
//   mode 0: M = setZXY(a = p2, b = p1, c = p0), D = (dM/dc, dM/db, dM/da)
// Locks act per parameter in both modes (also in mode 0, where only the
// first flag could be meant): a locked parameter's matrix is nine +0, so its
// row and column of H hold only the damping and its step is zero.
void rot3dOpt2Model(const Rot3DOpt2* opt, Rot3DR* m, Rot3DR d[3]) {
  const double* p = opt->params;
  const double s0 = zutel_RawDouble_sin(p[0]), c0 = zutel_RawDouble_cos(p[0]);
  const double s1 = zutel_RawDouble_sin(p[1]), c1 = zutel_RawDouble_cos(p[1]);
  const double s2 = zutel_RawDouble_sin(p[2]), c2 = zutel_RawDouble_cos(p[2]);
  if (opt->mode == ROT3D_OPT2_MODE_YXZ) {
    buildYXZ(s0, c0, s1, c1, s2, c2, m, &d[0], &d[1], &d[2]);
  } else {
    buildZXY(s2, c2, s1, c1, s0, c0, m, &d[2], &d[1], &d[0]);
  }
  for (int k = 0; k < 3; ++k) {
    if (opt->locked[k] != 0) memset(&d[k], 0, sizeof d[k]);
  }
}

}  // namespace kelvra

namespace {

// setYXZ(a, b, c) and its partial derivatives. Each derivative element takes
// the terms of the element formula that contain the angle, in their order,
// with that angle's sine and cosine exchanged (bracketing kept) and the sign
// of the term flipped where a cosine was replaced.
void buildYXZ(double sa, double ca, double sb, double cb, double sc, double cc, Rot3DR* m,
              Rot3DR* da, Rot3DR* db, Rot3DR* dc) {
  double* r = m->m;
  r[0] = ca * cc - (sb * sa) * sc;
  r[1] = (sb * sa) * cc + ca * sc;
  r[2] = -(cb * sa);
  r[3] = -(cb * sc);
  r[4] = cb * cc;
  r[5] = sb;
  r[6] = sa * cc + (sb * ca) * sc;
  r[7] = sa * sc - (sb * ca) * cc;
  r[8] = cb * ca;

  double* x = da->m;
  x[0] = -(sa * cc) - (sb * ca) * sc;
  x[1] = (sb * ca) * cc - sa * sc;
  x[2] = -(cb * ca);
  x[3] = 0.0;
  x[4] = 0.0;
  x[5] = 0.0;
  x[6] = ca * cc - (sb * sa) * sc;
  x[7] = ca * sc + (sb * sa) * cc;
  x[8] = -(cb * sa);

  x = db->m;
  x[0] = -((cb * sa) * sc);
  x[1] = (cb * sa) * cc;
  x[2] = sb * sa;
  x[3] = sb * sc;
  x[4] = -(sb * cc);
  x[5] = cb;
  x[6] = (cb * ca) * sc;
  x[7] = -((cb * ca) * cc);
  x[8] = -(sb * ca);

  x = dc->m;
  x[0] = -(ca * sc) - (sb * sa) * cc;
  x[1] = -((sb * sa) * sc) + ca * cc;
  x[2] = 0.0;
  x[3] = -(cb * cc);
  x[4] = -(cb * sc);
  x[5] = 0.0;
  x[6] = -(sa * sc) + (sb * ca) * cc;
  x[7] = sa * cc + (sb * ca) * sc;
  x[8] = 0.0;
}

// setZXY(a, b, c) and its partial derivatives, by the same rule.
void buildZXY(double sa, double ca, double sb, double cb, double sc, double cc, Rot3DR* m,
              Rot3DR* da, Rot3DR* db, Rot3DR* dc) {
  double* r = m->m;
  r[0] = cc * ca + (sb * sc) * sa;
  r[1] = cb * sa;
  r[2] = (sb * cc) * sa - sc * ca;
  r[3] = (sb * sc) * ca - cc * sa;
  r[4] = cb * ca;
  r[5] = (sb * cc) * ca + sc * sa;
  r[6] = cb * sc;
  r[7] = -sb;
  r[8] = cb * cc;

  double* x = da->m;
  x[0] = -(cc * sa) + (sb * sc) * ca;
  x[1] = cb * ca;
  x[2] = (sb * cc) * ca + sc * sa;
  x[3] = -((sb * sc) * sa) - cc * ca;
  x[4] = -(cb * sa);
  x[5] = -((sb * cc) * sa) + sc * ca;
  x[6] = 0.0;
  x[7] = 0.0;
  x[8] = 0.0;

  x = db->m;
  x[0] = (cb * sc) * sa;
  x[1] = -(sb * sa);
  x[2] = (cb * cc) * sa;
  x[3] = (cb * sc) * ca;
  x[4] = -(sb * ca);
  x[5] = (cb * cc) * ca;
  x[6] = -(sb * sc);
  x[7] = -cb;
  x[8] = -(sb * cc);

  x = dc->m;
  x[0] = -(sc * ca) + (sb * cc) * sa;
  x[1] = 0.0;
  x[2] = -((sb * sc) * sa) - cc * ca;
  x[3] = (sb * cc) * ca + sc * sa;
  x[4] = 0.0;
  x[5] = -((sb * sc) * ca) + cc * sa;
  x[6] = cb * cc;
  x[7] = 0.0;
  x[8] = -(cb * sc);
}

double trace(const Rot3DR* y) {
  return (y->m[0] + y->m[4]) + y->m[8];
}

void angleSolve(Rot3DOpt2* opt) {
  opt->status = 0;
  if (opt->maxIterations < 1) {
    // A limit of 0 reports "not converged"; a negative limit runs nothing and says nothing.
    if (opt->maxIterations == 0) opt->status = 1;
    return;
  }
  const double* s = opt->sums;
  const Rot3DR sbb = {{s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]}};
  Rot3DR sab;
  memcpy(sab.m, s + 6, sizeof sab.m);
  double* p = opt->params;

  for (int32_t iteration = 0;; ++iteration) {
    Rot3DR m;
    Rot3DR d[3];
    kelvra::rot3dOpt2Model(opt, &m, d);

    // Normal equations: every H[k][l] on its own (H is not symmetrised).
    Rot3DR h;
    double g[3];
    for (int k = 0; k < 3; ++k) {
      Rot3DR y;
      for (int l = 0; l < 3; ++l) {
        zutel_Rot3DR_div(&y, &d[k], &d[l]);
        zutel_Rot3DR_mult(&y, &y, &sbb);
        h.m[3 * k + l] = trace(&y);
      }
      h.m[3 * k + k] = h.m[3 * k + k] + opt->damping;
      zutel_Rot3DR_div(&y, &d[k], &m);
      zutel_Rot3DR_mult(&y, &y, &sbb);
      const double t1 = trace(&y);
      zutel_Rot3DR_mult(&y, &d[k], &sab);
      g[k] = t1 - trace(&y);
    }

    double det;
    zutel_Rot3DR_det(&det, &h);
    if (absBits(det) < 1e-8) {  // singular (a NaN determinant goes on)
      opt->status = 1;
      return;
    }

    // s = -adj(H) g / det H, adj[i][j] = H[j1][i1] H[j2][i2] - H[j1][i2] H[j2][i1].
    double adj[3][3];
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        adj[i][j] = h.m[3 * j1 + i1] * h.m[3 * j2 + i2] - h.m[3 * j1 + i2] * h.m[3 * j2 + i1];
      }
    }
    bool converged = true;
    for (int k = 0; k < 3; ++k) {
      const double step = -(((adj[k][0] * g[0] + adj[k][1] * g[1]) + adj[k][2] * g[2]) / det);
      p[k] = p[k] + step;
      // Relative change; an angle of at most 1 (negative ones too) is measured absolutely.
      const double scale = p[k] > 1.0 ? p[k] : 1.0;
      if (!(absBits(step) / scale < opt->tolerance)) converged = false;
    }
    if (converged) return;
    if (iteration + 1 == opt->maxIterations) {
      opt->status = 1;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Quaternion solve (mode 2)
//
//   minimise   f(q) = sum w |R(q) a - b|^2     subject to   c(q) = q.q - 1 = 0
//
// with R(q) the matrix formula of zutel_Rot3D_convQ2R applied to q as it is,
// R = I + 2 Q(q), Q quadratic in q. Through the sums C = sum w a a^T (6, 7, 8,
// 9, 10, 14) and F = sum w a b^T (11..13, 15..20), with Rm = dR/dqm (linear in
// q) and Rmn = d2R/dqm dqn (constant):
//
//   f       = tr(R C R^T) - 2 tr(R F) + sum w b.b   (the last term is not needed)
//   grad_m  = 2 tr(Rm C R^T) - 2 tr(Rm F)
//   hess_mn = 2 tr(Rmn C R^T) + 2 tr(Rm C Rn^T) - 2 tr(Rmn F)
//
// Newton on the Lagrangian L = f + lambda c, five variables ordered
// (x, y, z, w, lambda):
//
//   [ hess + 2 lambda I   2q ] [dq     ]     [ grad + 2 lambda q ]
//   [ 2q^T                 0 ] [dlambda] = - [ q.q - 1           ]
//
//   - Scaling: C and F are divided by the power of two at or below the
//     largest magnitude among the sums 6..20 (exact, so the sums keep their
//     ratios to the bit). f is only multiplied by a constant, so neither the
//     minimiser nor the constraint changes, but every entry of the system is
//     now of order one and the pivot floor below means the same for vectors
//     of length 1e-8 or 1e12. Unscaled, the constraint's pivot (about
//     -4 q.q / |hess|) fell below the floor once the sums reached 1e16.
//     Sums that are all zero, or a largest one that is infinite or NaN, are
//     used as they are; a subnormal largest one is divided by itself.
//   - lambda starts at its least-squares value -(q.grad) / (2 q.q) at the
//     start point, where the Lagrangian's gradient is orthogonal to q.
//   - The system is factorised as P K P^T = L D L^T with symmetric pivoting
//     (complete pivoting after Bunch and Parlett): of the remaining block,
//     the largest diagonal element is the next 1x1 pivot when it is at least
//     alpha = (1 + sqrt 17) / 8 times the largest off-diagonal element;
//     otherwise the 2x2 block at that off-diagonal element is the pivot. The
//     KKT matrix has a zero (2, 2) corner and may have zero Hessian
//     diagonals (a quarter turn about z seen from the identity has
//     hess_zz = 0 while the gradient is along z), so a factorisation in the
//     given order would hit zero pivots of a nonsingular matrix.
//   - A pivot of magnitude below 1e-16 is taken as zero; the magnitude of a
//     2x2 pivot is that of its off-diagonal element, its largest. Its column
//     of L is zero and the solution has no part along it (the step ignores
//     that direction). When the whole remaining block is below the floor,
//     every remaining pivot is zero (no pairs at all: the step is zero).
//   - Inertia: a 1x1 pivot counts as negative when it is below zero, a 2x2
//     block by its eigenvalue signs from determinant and trace (det < 0: one
//     negative; det > 0 and trace < 0: two). Where the curvature of the
//     Lagrangian along the sphere is positive (as near a constrained minimum)
//     exactly one eigenvalue is negative, the constraint's. More mean a
//     saddle or a maximum of f on the sphere is near, and a plain Newton
//     step would head for it; then delta I is added to the Hessian block
//     (delta from 1e-3 of the sum of |hess_mm|, times 4 per retry, at most 40
//     retries) until the count is right, which makes the step a damped
//     descent step.
//   - A step whose largest quaternion component exceeds 0.5 is scaled down as
//     a whole to 0.5: f is quartic off the sphere, and long steps leave it far.
//   - Stop when max(max |dq_m|, q.q - 1) falls below the tolerance (a NaN
//     never does) or after maxIterations iterations.
//   - Stationary start: a start that is exactly a stationary point of f on
//     the sphere but not its minimum (the identity for a half-turn target)
//     has a zero gradient, so every step is zero and the stopping test is met
//     at once. The solve knows it: the last factorisation before the stop
//     needed a shift. Then the solve is repeated from the start's three
//     half-turn flips s (x) i, s (x) j, s (x) k. On the sphere f is a
//     quadratic form in q whose stationary points are its eigenvectors; the
//     flips and the start are an orthonormal basis of R^4, so either a flip
//     is not an eigenvector and its solve moves, or all four are
//     eigenvectors and one of them is the minimum. The result with the
//     smallest f at its normalised quaternion is kept; a flip replaces the
//     first result only when it lowers f by more than 1e-12 of the largest
//     scaled sum, so rounding on a flat minimum never swaps it. A solve that
//     ends on the iteration limit is never repeated.
// Finally params becomes the kept quaternion normalised
// (zutel_Rot3DQ_normalize). A start with q.q below 1e-8 takes w = 1 first.
// status, damping and locked play no part. With consistent pairs from three
// independent directions the solve ends at the rotation that carries every a
// onto its b.
// ---------------------------------------------------------------------------

// d2Q/dqm dqn for Q = (R - I) / 2, row-major, m, n in (x, y, z, w).
const double kSecondDerivativesQ[4][4][9] = {{{0, 0, 0, 0, -2, 0, 0, 0, -2},
                                              {0, 1, 0, 1, 0, 0, 0, 0, 0},
                                              {0, 0, 1, 0, 0, 0, 1, 0, 0},
                                              {0, 0, 0, 0, 0, -1, 0, 1, 0}},
                                             {{0, 1, 0, 1, 0, 0, 0, 0, 0},
                                              {-2, 0, 0, 0, 0, 0, 0, 0, -2},
                                              {0, 0, 0, 0, 0, 1, 0, 1, 0},
                                              {0, 0, 1, 0, 0, 0, -1, 0, 0}},
                                             {{0, 0, 1, 0, 0, 0, 1, 0, 0},
                                              {0, 0, 0, 0, 0, 1, 0, 1, 0},
                                              {-2, 0, 0, 0, -2, 0, 0, 0, 0},
                                              {0, -1, 0, 1, 0, 0, 0, 0, 0}},
                                             {{0, 0, 0, 0, 0, -1, 0, 1, 0},
                                              {0, 0, 1, 0, 0, 0, -1, 0, 0},
                                              {0, -1, 0, 1, 0, 0, 0, 0, 0},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0}}};

constexpr int kKkt = 5;                // x, y, z, w, lambda
constexpr double kPivotFloor = 1e-16;  // smaller pivots count as zero
// (1 + sqrt 17) / 8 = 0.6403882032022076: the pivot choice's growth bound.
constexpr double kPivotAlpha = 0x1.47e0f66afed07p-1;
constexpr double kMaxComponentStep = 0.5;
constexpr int kMaxShiftRetries = 40;
constexpr double kFlipGain = 1e-12;  // of the largest scaled sum (1)
constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;

// dR/dqm = 2 dQ/dqm.
void quaternionFirstDerivatives(Rot3DR out[4], const double* q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double dq[4][9] = {{0, y, z, y, -2 * x, -w, z, w, -2 * x},
                           {-2 * y, x, w, x, 0, z, -w, z, -2 * y},
                           {-2 * z, -w, x, w, -2 * z, y, x, y, 0},
                           {0, -z, y, z, 0, -x, -y, x, 0}};
  for (int m = 0; m < 4; ++m) {
    for (int k = 0; k < 9; ++k) out[m].m[k] = 2 * dq[m][k];
  }
}

// tr(A B C^T) through the matrix routines.
double traceABCt(const Rot3DR* a, const Rot3DR* b, const Rot3DR* c) {
  Rot3DR y;
  zutel_Rot3DR_mult(&y, a, b);
  zutel_Rot3DR_div(&y, &y, c);
  return trace(&y);
}

double traceAB(const Rot3DR* a, const Rot3DR* b) {
  Rot3DR y;
  zutel_Rot3DR_mult(&y, a, b);
  return trace(&y);
}

// Exchanges variables i and j of the remaining block (rows and columns of
// a), the rows of the finished columns of l before column k, and the
// permutation.
void swapVariables(double a[kKkt][kKkt], double l[kKkt][kKkt], int perm[kKkt], int k, int i,
                   int j) {
  if (i == j) return;
  for (int t = 0; t < kKkt; ++t) {
    const double v = a[i][t];
    a[i][t] = a[j][t];
    a[j][t] = v;
  }
  for (int t = 0; t < kKkt; ++t) {
    const double v = a[t][i];
    a[t][i] = a[t][j];
    a[t][j] = v;
  }
  for (int t = 0; t < k; ++t) {
    const double v = l[i][t];
    l[i][t] = l[j][t];
    l[j][t] = v;
  }
  const int p = perm[i];
  perm[i] = perm[j];
  perm[j] = p;
}

// Factorises P k P^T = L D L^T with symmetric 1x1 / 2x2 pivoting (k
// symmetric, read whole) and solves k x = r. A NaN anywhere gives a NaN
// solution. @return the number of negative eigenvalues of D.
int solveLdlt(const double k[kKkt][kKkt], const double* r, double* x) {
  for (int i = 0; i < kKkt; ++i) {
    bool nan = r[i] != r[i];
    for (int j = 0; j < kKkt; ++j) nan = nan || k[i][j] != k[i][j];
    if (nan) {
      for (int t = 0; t < kKkt; ++t) x[t] = kelvra::fromBits(kQuietNaN);
      return 0;
    }
  }
  double a[kKkt][kKkt];
  memcpy(a, k, sizeof a);
  double l[kKkt][kKkt] = {};
  int perm[kKkt] = {0, 1, 2, 3, 4};
  int size[kKkt] = {};     // 1 or 2 at the first row of a pivot, 0 for a zero pivot
  double d[kKkt] = {};     // diagonal of D
  double dOff[kKkt] = {};  // D[j + 1][j] at the first row j of a 2x2 pivot
  int negative = 0;
  int j = 0;
  while (j < kKkt) {
    double diagMax = 0.0, offMax = 0.0;
    int r0 = j, p0 = j, p1 = j;
    for (int i = j; i < kKkt; ++i) {
      if (absBits(a[i][i]) > diagMax) {
        diagMax = absBits(a[i][i]);
        r0 = i;
      }
      for (int t = j; t < i; ++t) {
        if (absBits(a[i][t]) > offMax) {
          offMax = absBits(a[i][t]);
          p0 = t;
          p1 = i;
        }
      }
    }
    if (diagMax < kPivotFloor && offMax < kPivotFloor) break;  // the rest are zero pivots
    if (diagMax >= kPivotAlpha * offMax) {
      swapVariables(a, l, perm, j, j, r0);
      const double pivot = a[j][j];
      if (absBits(pivot) < kPivotFloor) {
        ++j;  // zero pivot: its column of L stays zero, the block is not updated
        continue;
      }
      size[j] = 1;
      d[j] = pivot;
      if (pivot < 0) ++negative;
      for (int i = j + 1; i < kKkt; ++i) l[i][j] = a[i][j] / pivot;
      for (int i = j + 1; i < kKkt; ++i) {
        for (int t = j + 1; t < kKkt; ++t) a[i][t] = a[i][t] - l[i][j] * a[j][t];
      }
      ++j;
      continue;
    }
    // 2x2 pivot on variables p0 < p1: bring them to j and j + 1.
    swapVariables(a, l, perm, j, j, p0);
    if (p1 == j) p1 = p0;
    swapVariables(a, l, perm, j, j + 1, p1);
    const double e00 = a[j][j], e10 = a[j + 1][j], e11 = a[j + 1][j + 1];
    const double det = e00 * e11 - e10 * e10;
    const double tr = e00 + e11;
    if (det < 0) {
      negative += 1;
    } else if (det > 0 && tr < 0) {
      negative += 2;
    }
    size[j] = 2;
    d[j] = e00;
    d[j + 1] = e11;
    dOff[j] = e10;
    for (int i = j + 2; i < kKkt; ++i) {
      l[i][j] = (a[i][j] * e11 - a[i][j + 1] * e10) / det;
      l[i][j + 1] = (a[i][j + 1] * e00 - a[i][j] * e10) / det;
    }
    for (int i = j + 2; i < kKkt; ++i) {
      for (int t = j + 2; t < kKkt; ++t) {
        a[i][t] = a[i][t] - (l[i][j] * a[j][t] + l[i][j + 1] * a[j + 1][t]);
      }
    }
    j += 2;
  }
  double y[kKkt];
  for (int i = 0; i < kKkt; ++i) {
    double v = r[perm[i]];
    for (int t = 0; t < i; ++t) v = v - l[i][t] * y[t];
    y[i] = v;
  }
  for (int i = 0; i < kKkt;) {
    if (size[i] == 2) {
      const double det = d[i] * d[i + 1] - dOff[i] * dOff[i];
      const double y0 = y[i], y1 = y[i + 1];
      y[i] = (d[i + 1] * y0 - dOff[i] * y1) / det;
      y[i + 1] = (d[i] * y1 - dOff[i] * y0) / det;
      i += 2;
    } else {
      y[i] = size[i] == 1 ? y[i] / d[i] : 0.0;
      ++i;
    }
  }
  double z[kKkt];
  for (int i = kKkt - 1; i >= 0; --i) {
    double v = y[i];
    for (int t = i + 1; t < kKkt; ++t) v = v - l[t][i] * z[t];
    z[i] = v;
  }
  for (int i = 0; i < kKkt; ++i) x[perm[i]] = z[i];
  return negative;
}

struct QuaternionProblem {
  Rot3DR c;             // sum w a a^T, scaled
  Rot3DR f;             // sum w a b^T, scaled
  Rot3DR second[4][4];  // d2R/dqm dqn
};

struct NewtonEnd {
  bool converged;  // the stopping test was met (not the iteration limit)
  bool saddle;     // the last factorisation before it needed a shift
};

// Newton iterations from q (in place), at most maxIterations of them.
NewtonEnd newtonSolve(const QuaternionProblem& pb, int32_t maxIterations, double tolerance,
                      double* q) {
  NewtonEnd end = {false, false};
  double lambda = 0.0;
  for (int32_t iteration = 0; iteration < maxIterations; ++iteration) {
    const Rot3DQ qq = {q[0], q[1], q[2], q[3]};
    Rot3DR r;
    zutel_Rot3D_convQ2R(&r, &qq);
    Rot3DR first[4];
    quaternionFirstDerivatives(first, q);
    double grad[4];
    double hess[4][4];
    for (int m = 0; m < 4; ++m) {
      grad[m] = 2 * traceABCt(&first[m], &pb.c, &r) - 2 * traceAB(&first[m], &pb.f);
      for (int n = 0; n < 4; ++n) {
        hess[m][n] = (2 * traceABCt(&pb.second[m][n], &pb.c, &r) +
                      2 * traceABCt(&first[m], &pb.c, &first[n])) -
                     2 * traceAB(&pb.second[m][n], &pb.f);
      }
    }
    const double norm2 = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
    if (iteration == 0) {
      const double qg = ((q[0] * grad[0] + q[1] * grad[1]) + q[2] * grad[2]) + q[3] * grad[3];
      lambda = -qg / (2 * norm2);
    }

    double rhs[kKkt];
    for (int m = 0; m < 4; ++m) rhs[m] = -(grad[m] + (2 * lambda) * q[m]);
    rhs[4] = -(norm2 - 1.0);

    double step[kKkt];
    double shift = 0.0;
    const double curvature =
        ((absBits(hess[0][0]) + absBits(hess[1][1])) + absBits(hess[2][2])) + absBits(hess[3][3]);
    end.saddle = false;
    for (int retry = 0;; ++retry) {
      double k[kKkt][kKkt];
      for (int m = 0; m < 4; ++m) {
        for (int n = 0; n < 4; ++n) k[m][n] = hess[m][n];
        k[m][m] = (k[m][m] + 2 * lambda) + shift;
        k[m][4] = 2 * q[m];
        k[4][m] = 2 * q[m];
      }
      k[4][4] = 0.0;
      const int negative = solveLdlt(k, rhs, step);
      if (negative > 1 && retry == 0) end.saddle = true;
      if (negative <= 1 || retry == kMaxShiftRetries || !(curvature > 0)) break;
      shift = shift == 0.0 ? 1e-3 * curvature : 4 * shift;
    }

    double largest = 0.0;
    for (int m = 0; m < 4; ++m) {
      if (absBits(step[m]) > largest) largest = absBits(step[m]);
    }
    if (largest > kMaxComponentStep) {
      const double scale = kMaxComponentStep / largest;
      for (int i = 0; i < kKkt; ++i) step[i] = step[i] * scale;
    }
    double change = 0.0;
    for (int m = 0; m < 4; ++m) {
      q[m] = q[m] + step[m];
      if (absBits(step[m]) > change) change = absBits(step[m]);
    }
    lambda = lambda + step[4];
    const double violation = (((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]) - 1.0;
    const double measure = change > violation ? change : violation;
    // A NaN step makes the violation NaN and so the measure: the test fails.
    if (measure < tolerance) {
      end.converged = true;
      break;
    }
  }
  return end;
}

// q normalised, and f (without its constant sum w b.b) there.
double normalisedObjective(const QuaternionProblem& pb, const double* q, Rot3DQ* unitQ) {
  const Rot3DQ qq = {q[0], q[1], q[2], q[3]};
  zutel_Rot3DQ_normalize(unitQ, &qq);
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, unitQ);
  return traceABCt(&r, &pb.c, &r) - 2 * traceAB(&r, &pb.f);
}

void quaternionSolve(Rot3DOpt2* opt) {
  double* q = opt->params;
  if (((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3] < 1e-8) q[3] = 1.0;
  const double start[4] = {q[0], q[1], q[2], q[3]};
  const double* s = opt->sums;
  double largest = 0.0;
  for (int i = 6; i < 21; ++i) {
    if (absBits(s[i]) > largest) largest = absBits(s[i]);
  }
  double scale = 1.0;
  const uint32_t exponent = kelvra::biasedExponent(largest);
  if (exponent == 0 && largest > 0) {
    scale = largest;  // subnormal
  } else if (exponent != 0 && exponent != 0x7FF) {
    scale = kelvra::fromBits(kelvra::asBits(largest) & kExponentMask);
  }
  QuaternionProblem pb = {
      {{s[6] / scale, s[9] / scale, s[10] / scale, s[9] / scale, s[7] / scale, s[14] / scale,
        s[10] / scale, s[14] / scale, s[8] / scale}},
      {{s[11] / scale, s[12] / scale, s[13] / scale, s[15] / scale, s[16] / scale, s[17] / scale,
        s[18] / scale, s[19] / scale, s[20] / scale}},
      {}};
  for (int m = 0; m < 4; ++m) {
    for (int n = 0; n < 4; ++n) {
      for (int e = 0; e < 9; ++e) pb.second[m][n].m[e] = 2 * kSecondDerivativesQ[m][n][e];
    }
  }

  const NewtonEnd end = newtonSolve(pb, opt->maxIterations, opt->tolerance, q);
  Rot3DQ best;
  double bestObjective = normalisedObjective(pb, q, &best);
  if (end.converged && end.saddle) {
    const Rot3DQ from = {start[0], start[1], start[2], start[3]};
    const Rot3DQ axes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const double first = bestObjective;
    for (const Rot3DQ& axis : axes) {
      Rot3DQ flip;
      zutel_Rot3DQ_mult(&flip, &from, &axis);
      double p[4] = {flip.x, flip.y, flip.z, flip.w};
      newtonSolve(pb, opt->maxIterations, opt->tolerance, p);
      Rot3DQ candidate;
      const double objective = normalisedObjective(pb, p, &candidate);
      if (objective < bestObjective && objective < first - kFlipGain) {
        bestObjective = objective;
        best = candidate;
      }
    }
  }
  q[0] = best.x;
  q[1] = best.y;
  q[2] = best.z;
  q[3] = best.w;
}

}  // namespace
