// Rot3DOpt2, angle modes 0 and 1: the model M(p) with its derivatives, and
// the damped Gauss-Newton solve.
//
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
//   use the products of zutel_Rot3DR_mult / zutel_Rot3DR_div (sums from +0,
//   math/rot3d_kernels.h) and tr(Y) = (Y00 + Y11) + Y22, the determinant is
//   zutel_Rot3DR_det.
#include <string.h>

#include "estimator/estimator_internal.h"
#include "estimator/rot3d_opt2.h"
#include "math/bits.h"
#include "math/raw_double.h"
#include "math/rot3d_kernels.h"

namespace {

using kelvra::absBits;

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

}  // namespace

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

void rot3dOpt2AngleSolve(Rot3DOpt2* opt) {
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
    rot3dOpt2Model(opt, &m, d);

    // Normal equations: every H[k][l] on its own (H is not symmetrised).
    // The products are those of zutel_Rot3DR_div and zutel_Rot3DR_mult, inline
    // and without copies, and of a product with Sbb or Sab only the diagonal
    // is formed: the trace reads nothing else.
    // With finite angles every element of the Dk is finite, and Dl Dk^T is
    // the transpose of Dk Dl^T bit for bit (the same products with the
    // factors exchanged, summed in the same order): H[l][k] is then read off
    // the product formed for H[k][l], three products of twelve saved. With a
    // NaN angle two NaN factors could make the order tell, so every product
    // is formed as written.
    const bool finite = kelvra::biasedExponent(p[0]) != 2047u &&
                        kelvra::biasedExponent(p[1]) != 2047u &&
                        kelvra::biasedExponent(p[2]) != 2047u;
    Rot3DR h;
    double g[3];
    for (int k = 0; k < 3; ++k) {
      double y[9];
      for (int l = finite ? k : 0; l < 3; ++l) {
        divInto(y, d[k].m, d[l].m);
        h.m[3 * k + l] = traceOfMult(y, sbb.m);
        if (finite && l > k) h.m[3 * l + k] = traceOfTransposedMult(y, sbb.m);
      }
      h.m[3 * k + k] = h.m[3 * k + k] + opt->damping;
      divInto(y, d[k].m, m.m);
      const double t1 = traceOfMult(y, sbb.m);
      g[k] = t1 - traceOfMult(d[k].m, sab.m);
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

}  // namespace kelvra
