// Rot3DOpt2: the record's life cycle, folding pairs into the sums, and the
// dispatch of a solve to its mode. The solves live beside this file:
//   angle modes 0 and 1   estimator/rot3d_opt2_angle.cpp
//   quaternion mode 2     estimator/rot3d_opt2_quaternion.cpp
//                         (its linear solve: estimator/pivoted_ldlt.cpp)
#include "estimator/rot3d_opt2.h"

#include <string.h>

#include "estimator/estimator_internal.h"
#include "math/raw_double.h"
#include "math/sqrt_group.h"

namespace {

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

/// Folds one pair of the angle modes into the sums, its lengths la and lb
/// formed by the caller.
void foldUnitPair(double* s, const double* a, const double* b, double weight, double la,
                  double lb) {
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
}

double squaredLength(const double* v) {
  return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
}

}  // namespace

namespace kelvra {

void rot3dOpt2AddPairs(Rot3DOpt2* opt, const Rot3DOpt2Pair* pairs, int32_t count) {
  if ((opt->mode != ROT3D_OPT2_MODE_YXZ && opt->mode != ROT3D_OPT2_MODE_ZXY) ||
      count > kRot3DOpt2MaxPairs) {
    for (int32_t i = 0; i < count; ++i) {
      zutel_Rot3DOpt2_add(opt, pairs[i].a, pairs[i].b, pairs[i].weight);
    }
    return;
  }
  // Every pair's two lengths first, side by side (four in the lanes of one
  // chain, the library's root in every lane), then the pairs folded in
  // order: the sums see the operations of one add after another.
  double lengths[2 * kRot3DOpt2MaxPairs] = {};
  for (int32_t i = 0; i < count; ++i) {
    lengths[2 * i] = squaredLength(pairs[i].a);
    lengths[2 * i + 1] = squaredLength(pairs[i].b);
  }
  sqrtEach(lengths, lengths, 2 * count);
  for (int32_t i = 0; i < count; ++i) {
    foldUnitPair(opt->sums, pairs[i].a, pairs[i].b, pairs[i].weight, lengths[2 * i],
                 lengths[2 * i + 1]);
  }
}

}  // namespace kelvra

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
  const double la = zutel_RawDouble_sqrt(squaredLength(a));
  const double lb = zutel_RawDouble_sqrt(squaredLength(b));
  foldUnitPair(s, a, b, weight, la, lb);
  return RESULT_OK;
}

uint32_t zutel_Rot3DOpt2_calc(Rot3DOpt2* opt) {
  if (opt->mode > ROT3D_OPT2_MODE_QUATERNION) return RESULT_BAD_STATE;
  if (opt->mode == ROT3D_OPT2_MODE_QUATERNION) {
    kelvra::rot3dOpt2QuaternionSolve(opt);
  } else {
    kelvra::rot3dOpt2AngleSolve(opt);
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
