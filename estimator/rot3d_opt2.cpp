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
//   grad_m = 2 tr(Rm C R^T) - 2 tr(Rm F)
//   hess_mn = 2 tr(Rmn C R^T) + 2 tr(Rm C Rn^T) - 2 tr(Rmn F)
//
// Newton on the Lagrangian L = f + lambda c, five variables ordered
// (x, y, z, w, lambda):
//
//   [ hess + 2 lambda I   2q ] [dq     ]     [ grad + 2 lambda q ]
//   [ 2q^T                 0 ] [dlambda] = - [ q.q - 1           ]
//
//   - lambda starts at its least-squares value -(q.grad) / (2 q.q) at the
//     start point, where the Lagrangian's gradient is orthogonal to q.
//   - The system is factorised as L D L^T without pivoting. A pivot of
//     magnitude below 1e-16 is taken as zero: its column of L is zero and the
//     solution has no part along it (the step ignores that direction).
//   - Where the curvature of the Lagrangian along the sphere is positive (as
//     near a constrained minimum) the matrix has exactly one negative pivot,
//     the constraint's. More negative pivots mean a saddle or a maximum of f
//     on the sphere is near, and a plain Newton step would head for it; then
//     delta I is added to the Hessian block (delta from 1e-3 of the sum of
//     |hess_mm|, times 4 per retry, at most 40 retries) until the count is
//     right, which makes the step a damped descent step.
//   - A step whose largest quaternion component exceeds 0.5 is scaled down as
//     a whole to 0.5: f is quartic off the sphere, and long steps leave it far.
//   - Stop when max(max |dq_m|, q.q - 1) falls below the tolerance (a NaN
//     never does) or after maxIterations iterations; then params becomes the
//     quaternion normalised (zutel_Rot3DQ_normalize).
// A start with q.q below 1e-8 takes w = 1 first. status, damping and locked
// play no part. With consistent pairs from three independent directions the
// solve ends at the rotation that carries every a onto its b. A start that is
// exactly a stationary point of f on the sphere (e.g. the identity for a
// half-turn target) has a zero gradient and stays where it is.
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
constexpr double kMaxComponentStep = 0.5;
constexpr int kMaxShiftRetries = 40;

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

// Factorises k = L D L^T (k symmetric, lower triangle read) and solves
// k x = r. @return the number of negative pivots.
int solveLdlt(const double k[kKkt][kKkt], const double* r, double* x) {
  double l[kKkt][kKkt] = {};
  double d[kKkt];
  int negative = 0;
  for (int j = 0; j < kKkt; ++j) {
    double pivot = k[j][j];
    for (int i = 0; i < j; ++i) pivot = pivot - (l[j][i] * l[j][i]) * d[i];
    d[j] = absBits(pivot) < kPivotFloor ? 0.0 : pivot;
    if (d[j] < 0) ++negative;
    for (int i = j + 1; i < kKkt; ++i) {
      double v = k[i][j];
      for (int t = 0; t < j; ++t) v = v - (l[i][t] * l[j][t]) * d[t];
      l[i][j] = d[j] == 0.0 ? 0.0 : v / d[j];
    }
  }
  double y[kKkt];
  for (int i = 0; i < kKkt; ++i) {
    double v = r[i];
    for (int t = 0; t < i; ++t) v = v - l[i][t] * y[t];
    y[i] = v;
  }
  for (int i = 0; i < kKkt; ++i) y[i] = d[i] == 0.0 ? 0.0 : y[i] / d[i];
  for (int i = kKkt - 1; i >= 0; --i) {
    double v = y[i];
    for (int t = i + 1; t < kKkt; ++t) v = v - l[t][i] * x[t];
    x[i] = v;
  }
  return negative;
}

void quaternionSolve(Rot3DOpt2* opt) {
  double* q = opt->params;
  if (((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3] < 1e-8) q[3] = 1.0;
  const double* s = opt->sums;
  const Rot3DR c = {{s[6], s[9], s[10], s[9], s[7], s[14], s[10], s[14], s[8]}};
  const Rot3DR f = {{s[11], s[12], s[13], s[15], s[16], s[17], s[18], s[19], s[20]}};
  Rot3DR second[4][4];
  for (int m = 0; m < 4; ++m) {
    for (int n = 0; n < 4; ++n) {
      for (int e = 0; e < 9; ++e) second[m][n].m[e] = 2 * kSecondDerivativesQ[m][n][e];
    }
  }

  double lambda = 0.0;
  for (int32_t iteration = 0; iteration < opt->maxIterations; ++iteration) {
    const Rot3DQ qq = {q[0], q[1], q[2], q[3]};
    Rot3DR r;
    zutel_Rot3D_convQ2R(&r, &qq);
    Rot3DR first[4];
    quaternionFirstDerivatives(first, q);
    double grad[4];
    double hess[4][4];
    for (int m = 0; m < 4; ++m) {
      grad[m] = 2 * traceABCt(&first[m], &c, &r) - 2 * traceAB(&first[m], &f);
      for (int n = 0; n < 4; ++n) {
        hess[m][n] =
            (2 * traceABCt(&second[m][n], &c, &r) + 2 * traceABCt(&first[m], &c, &first[n])) -
            2 * traceAB(&second[m][n], &f);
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
    if (measure < opt->tolerance) break;
  }
  Rot3DQ out = {q[0], q[1], q[2], q[3]};
  zutel_Rot3DQ_normalize(&out, &out);
  q[0] = out.x;
  q[1] = out.y;
  q[2] = out.z;
  q[3] = out.w;
}

}  // namespace
