// A second, independent model of the rotation estimator and its optimiser,
// written straight from the estimator's formulas and operation orders, for
// bit-for-bit comparison with the library. It shares no code with estimator/:
// only the elementary functions (square root, sine, cosine, arcsine,
// two-argument arctangent) and the matrix and quaternion routines of math/,
// which the estimator is built on, come from the library.
//
// Frames live in a plain vector indexed by frame number (no ring), so the
// model also checks the ring's slot arithmetic.
#ifndef KELVRA_TESTS_ESTIMATOR_ESTIMATOR_MODEL_H
#define KELVRA_TESTS_ESTIMATOR_ESTIMATOR_MODEL_H

#include <stdint.h>

#include <vector>

#include "estimator/sensor_fusion2.h"
#include "math/raw_double.h"
#include "math/rot3d.h"

namespace kelvra::model {

inline double absolute(double x) {
  return x < 0 ? -x : (x == 0 ? 0.0 : x);  // |-0| = +0; a NaN stays NaN
}

inline Rot3DQ mul(const Rot3DQ& p, const Rot3DQ& q) {
  Rot3DQ out;
  zutel_Rot3DQ_mult(&out, &p, &q);
  return out;
}

inline Rot3DR matrix(const Rot3DQ& q) {
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &q);
  return r;
}

inline Rot3DR transpose(const Rot3DR& a) {
  Rot3DR t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t.m[3 * i + j] = a.m[3 * j + i];
  }
  return t;
}

// ---- the optimiser, angle modes ---------------------------------------------

// A term of an element formula of setYXZ / setZXY: a signed product of one,
// two or three of the six sines and cosines, bracketed from the left.
enum Factor { SA, CA, SB, CB, SC, CC };
struct Term {
  int sign;  // +1 or -1
  int count;
  Factor f[3];
};
struct Element {
  int count;
  Term t[2];
};

// The element tables of setYXZ and setZXY, row-major, term by term.
inline const Element* tableYXZ() {
  static const Element t[9] = {
      {2, {{+1, 2, {CA, CC}}, {-1, 3, {SB, SA, SC}}}},  // ca cc - (sb sa) sc
      {2, {{+1, 3, {SB, SA, CC}}, {+1, 2, {CA, SC}}}},  // (sb sa) cc + ca sc
      {1, {{-1, 2, {CB, SA}}}},                         // -(cb sa)
      {1, {{-1, 2, {CB, SC}}}},                         // -(cb sc)
      {1, {{+1, 2, {CB, CC}}}},                         // cb cc
      {1, {{+1, 1, {SB}}}},                             // sb
      {2, {{+1, 2, {SA, CC}}, {+1, 3, {SB, CA, SC}}}},  // sa cc + (sb ca) sc
      {2, {{+1, 2, {SA, SC}}, {-1, 3, {SB, CA, CC}}}},  // sa sc - (sb ca) cc
      {1, {{+1, 2, {CB, CA}}}},                         // cb ca
  };
  return t;
}
inline const Element* tableZXY() {
  static const Element t[9] = {
      {2, {{+1, 2, {CC, CA}}, {+1, 3, {SB, SC, SA}}}},  // cc ca + (sb sc) sa
      {1, {{+1, 2, {CB, SA}}}},                         // cb sa
      {2, {{+1, 3, {SB, CC, SA}}, {-1, 2, {SC, CA}}}},  // (sb cc) sa - sc ca
      {2, {{+1, 3, {SB, SC, CA}}, {-1, 2, {CC, SA}}}},  // (sb sc) ca - cc sa
      {1, {{+1, 2, {CB, CA}}}},                         // cb ca
      {2, {{+1, 3, {SB, CC, CA}}, {+1, 2, {SC, SA}}}},  // (sb cc) ca + sc sa
      {1, {{+1, 2, {CB, SC}}}},                         // cb sc
      {1, {{-1, 1, {SB}}}},                             // -sb
      {1, {{+1, 2, {CB, CC}}}},                         // cb cc
  };
  return t;
}

// Evaluates an element, or with angle >= 0 (0 = a, 1 = b, 2 = c) its
// derivative by the term rule: the one factor of that angle is exchanged
// (sine -> cosine, cosine -> sine with the term's sign flipped), bracketing
// kept; terms without the angle are dropped; no term left gives +0.
inline double evaluate(const Element& e, const double v[6], int angle) {
  bool any = false;
  double r = 0.0;
  for (int i = 0; i < e.count; ++i) {
    Term t = e.t[i];
    if (angle >= 0) {
      int at = -1;
      for (int k = 0; k < t.count; ++k) {
        if (t.f[k] / 2 == angle) at = k;
      }
      if (at < 0) continue;
      const bool wasCosine = t.f[at] % 2 == 1;
      t.f[at] = static_cast<Factor>(wasCosine ? t.f[at] - 1 : t.f[at] + 1);
      if (wasCosine) t.sign = -t.sign;
    }
    double p = v[t.f[0]];
    if (t.count > 1) p = p * v[t.f[1]];
    if (t.count > 2) p = p * v[t.f[2]];
    if (!any) {
      r = t.sign > 0 ? p : -p;
      any = true;
    } else {
      r = t.sign > 0 ? r + p : r - p;
    }
  }
  return r;
}

struct Optimiser {
  uint32_t mode = 1;
  uint32_t status = 0;
  uint32_t locked[3] = {0, 0, 0};
  int32_t maxIterations = 10;
  double damping = 0.0;
  double tolerance = 1e-12;
  double p[3] = {0, 0, 0};
  double s[15] = {};

  void add(const double* a, const double* b, double w) {
    const double la = zutel_RawDouble_sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]);
    const double lb = zutel_RawDouble_sqrt((b[0] * b[0] + b[1] * b[1]) + b[2] * b[2]);
    const double ah[3] = {a[0] / la, a[1] / la, a[2] / la};
    const double bh[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
    // Sums 0..14 in the order of the table: b0b0 b0b1 b0b2 b1b1 b1b2 b2b2,
    // then a0b0 a0b1 a0b2 a1b0 a1b1 a1b2 a2b0 a2b1 a2b2.
    const double u[15] = {bh[0], bh[0], bh[0], bh[1], bh[1], bh[2], ah[0], ah[0],
                          ah[0], ah[1], ah[1], ah[1], ah[2], ah[2], ah[2]};
    const double v[15] = {bh[0], bh[1], bh[2], bh[1], bh[2], bh[2], bh[0], bh[1],
                          bh[2], bh[0], bh[1], bh[2], bh[0], bh[1], bh[2]};
    for (int i = 0; i < 15; ++i) s[i] = s[i] + w * (u[i] * v[i]);
  }

  // M and D0..D2 of the current parameters.
  void model(Rot3DR* m, Rot3DR d[3]) const {
    // Mode 1: setYXZ(a = p0, b = p1, c = p2); mode 0: setZXY(a = p2, b = p1, c = p0).
    const double a = mode == 1 ? p[0] : p[2], b = p[1], c = mode == 1 ? p[2] : p[0];
    const double v[6] = {zutel_RawDouble_sin(a), zutel_RawDouble_cos(a), zutel_RawDouble_sin(b),
                         zutel_RawDouble_cos(b), zutel_RawDouble_sin(c), zutel_RawDouble_cos(c)};
    const Element* t = mode == 1 ? tableYXZ() : tableZXY();
    // Parameter k is angle a, b, c in mode 1 and c, b, a in mode 0.
    const int angleOf[3] = {mode == 1 ? 0 : 2, 1, mode == 1 ? 2 : 0};
    for (int e = 0; e < 9; ++e) {
      m->m[e] = evaluate(t[e], v, -1);
      for (int k = 0; k < 3; ++k) d[k].m[e] = locked[k] != 0 ? 0.0 : evaluate(t[e], v, angleOf[k]);
    }
  }

  static double trace(const Rot3DR& y) { return (y.m[0] + y.m[4]) + y.m[8]; }
  static Rot3DR product(const Rot3DR& a, const Rot3DR& b) {
    Rot3DR out;
    zutel_Rot3DR_mult(&out, &a, &b);
    return out;
  }
  static Rot3DR productT(const Rot3DR& a, const Rot3DR& b) {
    Rot3DR out;
    zutel_Rot3DR_div(&out, &a, &b);
    return out;
  }

  void solve() {
    status = 0;
    if (maxIterations < 1) {
      if (maxIterations == 0) status = 1;
      return;
    }
    const Rot3DR sbb = {{s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]}};
    const Rot3DR sab = {{s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14]}};
    for (int i = 0;; ++i) {
      Rot3DR m, d[3];
      model(&m, d);
      double h[3][3], g[3];
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) h[k][l] = trace(product(productT(d[k], d[l]), sbb));
      }
      for (int k = 0; k < 3; ++k) h[k][k] = h[k][k] + damping;
      for (int k = 0; k < 3; ++k) {
        g[k] = trace(product(productT(d[k], m), sbb)) - trace(product(d[k], sab));
      }
      const Rot3DR hm = {
          {h[0][0], h[0][1], h[0][2], h[1][0], h[1][1], h[1][2], h[2][0], h[2][1], h[2][2]}};
      double det;
      zutel_Rot3DR_det(&det, &hm);
      if (absolute(det) < 1e-8) {
        status = 1;
        return;
      }
      double adj[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
          const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
          adj[r][c] = h[c1][r1] * h[c2][r2] - h[c1][r2] * h[c2][r1];
        }
      }
      double step[3];
      for (int k = 0; k < 3; ++k) {
        step[k] = -(((adj[k][0] * g[0] + adj[k][1] * g[1]) + adj[k][2] * g[2]) / det);
      }
      double change[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = p[k] + step[k];
        change[k] = absolute(step[k]) / (p[k] > 1 ? p[k] : 1.0);
      }
      if (change[0] < tolerance && change[1] < tolerance && change[2] < tolerance) return;
      if (i + 1 == maxIterations) {
        status = 1;
        return;
      }
    }
  }
};

// ---- conversions -------------------------------------------------------------

// How often the runs reach the rarer branches, so that a test can show it
// exercised them.
struct Reached {
  long guarded = 0;      // conversions without a positive radicand
  long limited = 0;      // arcsine arguments beyond [-1, 1]
  long headings = 0;     // heading solves
  long refinements = 0;  // bias refinements
  long stillMeans = 0;   // frames taking the still-phase mean as bias
  long flips = 0;        // averaging terms negated
  long farNewest = 0;    // newest terms (j = 3) nearer to -r, which stay as they are
};
inline Reached reached;

inline double clampUnit(double x) {
  if (x > 1 || x < -1) ++reached.limited;
  return x > 1 ? 1.0 : (x < -1 ? -1.0 : x);
}

// The estimator's matrix-to-quaternion conversion: the exported two-case
// conversion, and the case of the larger of R11 and R22 where neither case
// has a positive radicand.
inline Rot3DQ toQuaternion(const Rot3DR& r) {
  const double* m = r.m;
  const double t = m[4] + m[8];
  const double u = m[0] + 1.0;
  Rot3DQ q;
  if (t > 0) {
    const double s = zutel_RawDouble_sqrt(t + u) * 0.5;
    const double f = 0.25 / s;
    q = {f * (m[7] - m[5]), f * (m[2] - m[6]), f * (m[3] - m[1]), s};
  } else if (u - t > 0) {
    const double s = zutel_RawDouble_sqrt(u - t) * 0.5;
    const double f = 0.25 / s;
    q = {s, f * (m[1] + m[3]), f * (m[2] + m[6]), f * (m[7] - m[5])};
  } else {
    ++reached.guarded;
    if (m[4] >= m[8]) {
      const double s = zutel_RawDouble_sqrt(((1 + m[4]) - m[0]) - m[8]) * 0.5;
      const double f = 0.25 / s;
      q = {f * (m[1] + m[3]), s, f * (m[5] + m[7]), f * (m[2] - m[6])};
    } else {
      const double s = zutel_RawDouble_sqrt(((1 + m[8]) - m[0]) - m[4]) * 0.5;
      const double f = 0.25 / s;
      q = {f * (m[2] + m[6]), f * (m[5] + m[7]), s, f * (m[3] - m[1])};
    }
  }
  return q;
}

// ---- the estimator -------------------------------------------------------------

struct Frame {
  std::vector<GyroRecord> records;
  double bias[3] = {0, 0, 0};
  double gravity[3] = {0, 0, 0}, gravityDirection[3] = {0, 0, 0};
  double field[3] = {0, 0, 0}, fieldDirection[3] = {0, 0, 0};
  double tilt[3] = {0, 0, 0};
  Rot3DQ attitude = {0, 0, 0, 0}, propagated = {0, 0, 0, 0};
  Rot3DQ gravityCorrected = {0, 0, 0, 0}, headingCorrected = {0, 0, 0, 0};
  double motion = 0, motionChange = 0;
};

// The increment of one record, or false when the record is skipped.
inline bool increment(Rot3DQ* delta, const GyroRecord& r, const double* b) {
  const double d[3] = {r.rate0 - b[0], r.rate1 - b[1], r.rate2 - b[2]};
  const double rho = zutel_RawDouble_sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
  if (rho < 1e-16) return false;
  if (r.halfInterval > 0.1 || r.halfInterval < 0) return false;
  const double theta = rho * r.halfInterval;
  const double k = zutel_RawDouble_sin(theta) / rho;
  *delta = {-(k * d[0]), -(k * d[1]), -(k * d[2]), zutel_RawDouble_cos(theta)};
  return true;
}

inline Rot3DQ integrate(const Frame& f, Rot3DQ q, const double* b) {
  for (const GyroRecord& r : f.records) {
    Rot3DQ delta;
    if (increment(&delta, r, b)) q = mul(q, delta);
  }
  return q;
}

inline void unitScale(double* out, const double* v) {
  double s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  if (s < 1e-16) s = 1;
  const double k = 1 / zutel_RawDouble_sqrt(s);
  for (int i = 0; i < 3; ++i) out[i] = v[i] * k;
}

inline bool zeroLength(const double* v) {
  return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2] == 0;
}

inline Rot3DQ gravityCorrection(const Frame& f, const Rot3DQ& q, double w) {
  const double* g = f.gravityDirection;
  if (zeroLength(g)) return q;
  const Rot3DR p = transpose(matrix(q));
  Optimiser opt;
  opt.damping = 0.001;
  opt.mode = 1;
  Rot3DR start = p;
  start.m[5] = clampUnit(start.m[5]);
  zutel_Rot3DR_getYXZ(&opt.p[0], &opt.p[1], &opt.p[2], &start);
  const double down[3] = {0, -1, 0}, up[3] = {0, 1, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  const double minusG[3] = {-g[0], -g[1], -g[2]};
  const double col0[3] = {p.m[0], p.m[3], p.m[6]}, col2[3] = {p.m[2], p.m[5], p.m[8]};
  opt.add(down, g, 0.5 * w);
  opt.add(up, minusG, 0.5 * w);
  opt.add(x, col0, 1.0);
  opt.add(z, col2, 1.0);
  opt.solve();
  Rot3DR m;
  zutel_Rot3DR_setYXZ(&m, opt.p[0], opt.p[1], opt.p[2]);
  return toQuaternion(transpose(m));
}

inline Rot3DQ headingCorrection(const double* sum, const Frame& f) {
  const Rot3DQ q = f.gravityCorrected;
  const double l = zutel_RawDouble_sqrt((sum[0] * sum[0] + sum[1] * sum[1]) + sum[2] * sum[2]);
  if (l < 1000) return q;
  if (zeroLength(f.fieldDirection)) return q;
  ++reached.headings;
  const double u[3] = {sum[0] / l, sum[1] / l, sum[2] / l};
  const Rot3DR p = transpose(matrix(q));
  Optimiser opt;
  opt.mode = 0;
  Rot3DR start = p;
  start.m[7] = clampUnit(start.m[7]);
  double za, xa, ya;
  zutel_Rot3DR_getZXY(&za, &xa, &ya, &start);
  opt.p[0] = ya;
  opt.p[1] = xa;
  opt.p[2] = za;
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  const double col0[3] = {p.m[0], p.m[3], p.m[6]}, col1[3] = {p.m[1], p.m[4], p.m[7]},
               col2[3] = {p.m[2], p.m[5], p.m[8]};
  opt.add(u, f.fieldDirection, f.motion < 1e-4 ? 0.01 : 1.0);
  opt.add(y, col1, 10.0);
  opt.add(x, col0, 1.0);
  opt.add(z, col2, 1.0);
  opt.solve();
  Rot3DR m;
  zutel_Rot3DR_setZXY(&m, opt.p[2], opt.p[1], opt.p[0]);
  return toQuaternion(transpose(m));
}

// One axis's sensitivities, element k = 3 row + column, as written.
inline void sensitivities(double j[3][9], const Rot3DQ& d) {
  const double x = d.x, y = d.y, z = d.z, w = d.w;
  const double jx[9] = {0.0,
                        (((2 * x) * z) / w) + (2 * y),
                        ((((-2) * x) * y) / w) + (2 * z),
                        ((((-2) * x) * z) / w) + (2 * y),
                        (-4) * x,
                        ((2 * (x * x)) / w) - (2 * w),
                        (((2 * x) * y) / w) + (2 * z),
                        (((-2) * (x * x)) / w) + (2 * w),
                        (-4) * x};
  const double jy[9] = {(-4) * y,
                        (((2 * y) * z) / w) + (2 * x),
                        (((-2) * (y * y)) / w) + (2 * w),
                        ((((-2) * y) * z) / w) + (2 * x),
                        0.0,
                        (((2 * x) * y) / w) + (2 * z),
                        ((2 * (y * y)) / w) - (2 * w),
                        ((((-2) * x) * y) / w) + (2 * z),
                        (-4) * y};
  const double jz[9] = {(-4) * z,
                        ((2 * (z * z)) / w) - (2 * w),
                        ((((-2) * y) * z) / w) + (2 * x),
                        (((-2) * (z * z)) / w) + (2 * w),
                        (-4) * z,
                        (((2 * x) * z) / w) + (2 * y),
                        (((2 * y) * z) / w) + (2 * x),
                        ((((-2) * x) * z) / w) + (2 * y),
                        0.0};
  for (int k = 0; k < 9; ++k) {
    j[0][k] = jx[k];
    j[1][k] = jy[k];
    j[2][k] = jz[k];
  }
}

// Bias refinement of b from frames before (f - 4) and lagged (f - 3).
inline void refineBias(double* b, const Frame& before, const Frame& lagged) {
  Rot3DQ qref = before.attitude;
  double total = 0.0;
  for (const GyroRecord& r : lagged.records) total = total + r.halfInterval;
  Rot3DQ qa = before.gravityCorrected;
  const Rot3DQ qb = lagged.gravityCorrected;
  if (qa.w * qb.w < 0) qa = {-qa.x, -qa.y, -qa.z, -qa.w};
  double t = 0;
  double sums[3] = {0, 0, 0};
  for (const GyroRecord& r : lagged.records) {
    Rot3DQ delta;
    if (!increment(&delta, r, b)) continue;
    const double h = r.halfInterval;
    t = t + h;
    const double rest = total - t;
    Rot3DQ qi = {(qb.x * t + qa.x * rest) / total, (qb.y * t + qa.y * rest) / total,
                 (qb.z * t + qa.z * rest) / total, (qb.w * t + qa.w * rest) / total};
    zutel_Rot3DQ_normalize(&qi, &qi);
    qref = mul(qref, delta);
    if (h > 1e-16) {
      Rot3DQ conj;
      zutel_Rot3DQ_inv(&conj, &qref);
      const Rot3DR re = matrix(mul(conj, qi)), rd = matrix(delta);
      double dres[9];
      for (int k = 0; k < 9; ++k) dres[k] = re.m[k] - rd.m[k];
      double j[3][9];
      sensitivities(j, delta);
      for (int axis = 0; axis < 3; ++axis) {
        double weight = 0.0, s = 0.0;
        for (int k = 0; k < 9; ++k) {
          const double jk = j[axis][k];
          if (jk != jk || absolute(jk) < 1e-16) continue;
          weight = weight + absolute(jk);
          s = s + (dres[k] * absolute(jk)) / jk;
        }
        if (weight > 1.0) sums[axis] = sums[axis] + s;
      }
    }
    qref = qi;
  }
  const double c1 = 0x1.47ae147ae148p-7, c2 = 0x1.99999999999a1p-4;
  for (int axis = 0; axis < 3; ++axis) {
    const double n = (0.99 * b[axis]) + (c1 * (b[axis] + sums[axis] / c2));
    if (absolute(n - b[axis]) < 0.1) b[axis] = n;
  }
}

struct Estimator {
  std::vector<Frame> frames;
  double initialBias[3] = {0, 0, 0};
  Rot3DQ output = {0, 0, 0, 0};
  double stillRate[3] = {0, 0, 0};
  double stillTime = 0;
  double reference[3] = {0, 0, 0};
  uint32_t mode = 0, offsetMode = 0;
  int32_t appState = 1, previousAppState = 1, appStateChanged = 0;
  int64_t stillStart = 0;

  void calc(const std::vector<GyroRecord>& records, const double* gravity, const double* field) {
    const int64_t f = static_cast<int64_t>(frames.size());
    frames.emplace_back();
    Frame& F = frames.back();
    auto at = [&](int64_t k) -> Frame& { return frames[static_cast<size_t>(k)]; };
    if (appStateChanged != 0 || appState != previousAppState) {
      if (appState == 0) {
        stillStart = f;
        stillRate[0] = stillRate[1] = stillRate[2] = 0;
        stillTime = 0;
      }
    }
    appStateChanged = 0;
    for (int i = 0; i < 3; ++i) F.bias[i] = f != 0 ? at(f - 1).bias[i] : initialBias[i];
    F.records = records;
    for (int i = 0; i < 3; ++i) {
      F.gravity[i] = gravity[i];
      F.field[i] = field[i];
    }
    unitScale(F.gravityDirection, F.gravity);
    unitScale(F.fieldDirection, F.field);
    if (appState == 0) {
      for (const GyroRecord& r : F.records) {
        const double h = r.halfInterval;
        if (h > 0.1 || h < 0) continue;
        stillRate[0] = stillRate[0] + h * r.rate0;
        stillRate[1] = stillRate[1] + h * r.rate1;
        stillRate[2] = stillRate[2] + h * r.rate2;
        stillTime = stillTime + h;
      }
      if (f > stillStart + 10 && stillTime > 1e-6) {
        ++reached.stillMeans;
        for (int i = 0; i < 3; ++i) F.bias[i] = stillRate[i] / stillTime;
      }
    }
    if (f <= 8) {
      const double* g = F.gravityDirection;
      F.tilt[0] = 0;
      F.tilt[1] = zutel_RawDouble_asin(clampUnit(g[2]));
      F.tilt[2] = zutel_RawDouble_atan2(-g[0], -g[1]);
      Rot3DR m;
      zutel_Rot3DR_setZXY(&m, F.tilt[2], F.tilt[1], F.tilt[0]);
      F.attitude = toQuaternion(transpose(m));
      output = F.attitude;
    } else {
      const Rot3DQ identity = {0, 0, 0, 1};
      const Rot3DQ g = integrate(F, identity, F.bias);
      F.motion = ((g.x * g.x + g.y * g.y) + g.z * g.z) + (g.w - 1) * (g.w - 1);
      F.motionChange = 0.5 * absolute((F.motion - 2 * at(f - 1).motion) + at(f - 2).motion);
      Frame& L = at(f - 3);
      L.propagated = integrate(L, at(f - 4).attitude, F.bias);
      L.attitude = L.propagated;
      for (int64_t k = f - 2; k <= f; ++k)
        at(k).attitude = integrate(at(k), at(k - 1).attitude, F.bias);

      double maxMotion = 0, maxChange = 0, maxSpread = 0;
      const Rot3DR a = matrix(L.attitude);
      for (int64_t k = f; k >= f - 5; --k) {
        const Frame& K = at(k);
        if (K.motion > maxMotion) maxMotion = K.motion;
        if (K.motionChange > maxChange) maxChange = K.motionChange;
        const Rot3DR b = matrix(K.attitude);
        double spread = (a.m[0] - b.m[0]) * (a.m[0] - b.m[0]);
        for (int i = 1; i < 9; ++i) spread = spread + (a.m[i] - b.m[i]) * (a.m[i] - b.m[i]);
        if (spread > maxSpread) maxSpread = spread;
      }
      const bool flagA = mode != 1, flagB = mode != 1 && mode != 2;
      const double w = flagA && maxChange < 0.001 ? 0.5 : 0.05;
      L.gravityCorrected = gravityCorrection(L, L.propagated, w);
      L.headingCorrected = flagB ? headingCorrection(reference, L) : L.gravityCorrected;
      L.attitude = L.headingCorrected;
      if (offsetMode != 0 && maxMotion < 1e-5 && maxSpread < 1e-4) {
        ++reached.refinements;
        refineBias(F.bias, at(f - 4), L);
      }
      if (maxMotion < 1e-5 || appState == 0) {
        double v[3];
        const Rot3DR r = matrix(L.attitude);
        zutel_Rot3DR_trans3DV(v, &r, L.field);
        for (int i = 0; i < 3; ++i) reference[i] = reference[i] + v[i];
      }
      if (flagA || flagB) {
        double s[4] = {0, 0, 0, 0};
        Rot3DQ p = identity;
        double c = 1;
        const Rot3DQ r = L.attitude;
        for (int64_t j = 3; j < (f < 13 ? f : 13); ++j) {
          const Frame& K = at(f - j);
          p = mul(integrate(K, identity, F.bias), p);
          Rot3DQ q = mul(K.attitude, p);
          if (j == 3) {
            const double apart =
                ((absolute(q.x - r.x) + absolute(q.y - r.y)) + absolute(q.z - r.z)) +
                absolute(q.w - r.w);
            const double near =
                ((absolute(q.x + r.x) + absolute(q.y + r.y)) + absolute(q.z + r.z)) +
                absolute(q.w + r.w);
            if (apart > near) ++reached.farNewest;
          }
          if (j > 3) {
            const double apart =
                ((absolute(q.x - r.x) + absolute(q.y - r.y)) + absolute(q.z - r.z)) +
                absolute(q.w - r.w);
            const double near =
                ((absolute(q.x + r.x) + absolute(q.y + r.y)) + absolute(q.z + r.z)) +
                absolute(q.w + r.w);
            if (apart > near) {
              ++reached.flips;
              q = {-q.x, -q.y, -q.z, -q.w};
            }
          }
          s[0] = s[0] + c * q.x;
          s[1] = s[1] + c * q.y;
          s[2] = s[2] + c * q.z;
          s[3] = s[3] + c * q.w;
          c = 0.8 * c;
        }
        const Rot3DQ sq = {s[0], s[1], s[2], s[3]};
        zutel_Rot3DQ_normalize(&output, &sq);
      } else {
        output = L.attitude;
      }
      for (int64_t k = f - 2; k <= f; ++k) output = integrate(at(k), output, F.bias);
    }
    previousAppState = appState;
  }
};

}  // namespace kelvra::model

#endif  // KELVRA_TESTS_ESTIMATOR_ESTIMATOR_MODEL_H
