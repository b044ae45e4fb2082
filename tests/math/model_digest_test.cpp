// Every function and rotation operation against the independent model of
// tools/coeffs/raw_double_model.py over 4096 arguments each: both draw the
// arguments from the same sequence and fold the bits of every result into a
// 64-bit digest, so one operation out of order or one mistyped bit anywhere
// in the range changes the digest. On a mismatch,
//   tools/coeffs/raw_double_model.py dump NAME [COUNT]
// lists the model's first results, to compare with the ones printed here.
#include "math/raw_double.h"
#include "math/rot3d.h"
#include "tests/math/math_test_support.h"

namespace kelvra::test {
namespace {

constexpr int kDigestCount = 4096;

// Draws the arguments of one call (in the model's order) and writes the
// results; returns how many.
using Runner = int (*)(Lcg& g, double* out);

struct DigestCase {
  const char* name;
  Runner run;
  uint64_t expected;
};

uint64_t fold(uint64_t h, const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    h = (h ^ bitsOf(v[i])) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

template <double (*F)(double)>
int finiteAny(Lcg& g, double* out) {
  out[0] = F(g.finite(false));
  return 1;
}

template <double (*F)(double)>
int finitePositive(Lcg& g, double* out) {
  out[0] = F(g.finite(true));
  return 1;
}

// A runner over [lo, hi]; the bounds are template arguments through a tag.
#define KELVRA_UNIFORM(f, lo, hi)  \
  [](Lcg& g, double* out) -> int { \
    out[0] = f(g.in((lo), (hi)));  \
    return 1;                      \
  }
#define KELVRA_UNIFORM2(f, lo1, hi1, lo2, hi2) \
  [](Lcg& g, double* out) -> int {             \
    const double a = g.in((lo1), (hi1));       \
    const double b = g.in((lo2), (hi2));       \
    out[0] = f(a, b);                          \
    return 1;                                  \
  }

Rot3DQ drawQuat(Lcg& g) {
  Rot3DQ q;
  q.x = g.in(-1.0, 1.0);
  q.y = g.in(-1.0, 1.0);
  q.z = g.in(-1.0, 1.0);
  q.w = g.in(-1.0, 1.0);
  return q;
}

Rot3DR drawMatrix(Lcg& g) {
  Rot3DR r;
  for (double& v : r.m) v = g.in(-1.0, 1.0);
  return r;
}

int copyQuat(const Rot3DQ& q, double* out) {
  out[0] = q.x;
  out[1] = q.y;
  out[2] = q.z;
  out[3] = q.w;
  return 4;
}

int copyMatrix(const Rot3DR& r, double* out) {
  for (int i = 0; i < 9; ++i) out[i] = r.m[i];
  return 9;
}

int runConvQ2R(Lcg& g, double* out) {
  const Rot3DQ q = drawQuat(g);
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &q);
  return copyMatrix(r, out);
}

int runConvR2Q(Lcg& g, double* out) {
  Rot3DQ q = drawQuat(g);
  zutel_Rot3DQ_normalize(&q, &q);
  Rot3DR r;
  zutel_Rot3D_convQ2R(&r, &q);
  zutel_Rot3D_convR2Q(&q, &r);
  return copyQuat(q, out);
}

int runMult(Lcg& g, double* out) {
  const Rot3DR a = drawMatrix(g);
  const Rot3DR b = drawMatrix(g);
  Rot3DR r;
  zutel_Rot3DR_mult(&r, &a, &b);
  return copyMatrix(r, out);
}

int runDiv(Lcg& g, double* out) {
  const Rot3DR a = drawMatrix(g);
  const Rot3DR b = drawMatrix(g);
  Rot3DR r;
  zutel_Rot3DR_div(&r, &a, &b);
  return copyMatrix(r, out);
}

int runTrans3DV(Lcg& g, double* out) {
  const Rot3DR r = drawMatrix(g);
  double v[3];
  for (double& c : v) c = g.in(-10.0, 10.0);
  zutel_Rot3DR_trans3DV(out, &r, v);
  return 3;
}

int runDet(Lcg& g, double* out) {
  const Rot3DR r = drawMatrix(g);
  zutel_Rot3DR_det(out, &r);
  return 1;
}

template <uint32_t (*Set)(Rot3DR*, double, double, double)>
int runSet(Lcg& g, double* out) {
  const double a = g.in(-4.0, 4.0);
  const double b = g.in(-4.0, 4.0);
  const double c = g.in(-4.0, 4.0);
  Rot3DR r;
  Set(&r, a, b, c);
  return copyMatrix(r, out);
}

template <uint32_t (*Get)(double*, double*, double*, const Rot3DR*)>
int runGet(Lcg& g, double* out) {
  const Rot3DR r = drawMatrix(g);
  Get(&out[0], &out[1], &out[2], &r);
  return 3;
}

int runNormalize(Lcg& g, double* out) {
  const Rot3DQ q = drawQuat(g);
  Rot3DQ u;
  zutel_Rot3DQ_normalize(&u, &q);
  return copyQuat(u, out);
}

int runQMult(Lcg& g, double* out) {
  const Rot3DQ p = drawQuat(g);
  const Rot3DQ q = drawQuat(g);
  Rot3DQ r;
  zutel_Rot3DQ_mult(&r, &p, &q);
  return copyQuat(r, out);
}

int runQInv(Lcg& g, double* out) {
  const Rot3DQ q = drawQuat(g);
  Rot3DQ r;
  zutel_Rot3DQ_inv(&r, &q);
  return copyQuat(r, out);
}

// In the model's order: the seed of row i is i + 1. Digests from
//   tools/coeffs/raw_double_model.py digest
const DigestCase kCases[] = {
    {"ceil", finiteAny<zutel_RawDouble_ceil>, 0x291427775ACA1E1DULL},
    {"floor", finiteAny<zutel_RawDouble_floor>, 0xED94F448ED049C1CULL},
    {"round", KELVRA_UNIFORM(zutel_RawDouble_round, -1e6, 1e6), 0xB696E0192EABA18CULL},
    {"ulp", finiteAny<zutel_RawDouble_ulp>, 0xD2C108A9DE4605C0ULL},
    {"exp2", KELVRA_UNIFORM(zutel_RawDouble_exp2, -1100.0, 1100.0), 0xA49091FFDB45C9BAULL},
    {"exp2 small", KELVRA_UNIFORM(zutel_RawDouble_exp2, -2.0, 2.0), 0x2605C7BC71A5E7BDULL},
    {"log2", finitePositive<zutel_RawDouble_log2>, 0x7805A769BAC66074ULL},
    {"log2 near 1", KELVRA_UNIFORM(zutel_RawDouble_log2, 0.5, 2.0), 0x741CE82A1CD44B3BULL},
    {"exp", KELVRA_UNIFORM(zutel_RawDouble_exp, -750.0, 750.0), 0x2CA6E4DCB18B123FULL},
    {"log", finitePositive<zutel_RawDouble_log>, 0x547ACC6BF888373FULL},
    {"pow", KELVRA_UNIFORM2(zutel_RawDouble_incomplete_pow, 0.0, 10.0, -30.0, 30.0),
     0x417D08F25EDD054DULL},
    {"sqrt", finitePositive<zutel_RawDouble_sqrt>, 0x22E2F69E2E48FB86ULL},
    {"cbrt", finiteAny<zutel_RawDouble_cbrt>, 0x1D0975D5058F5EF3ULL},
    {"hypot", KELVRA_UNIFORM2(zutel_RawDouble_hypot, -10.0, 10.0, -10.0, 10.0),
     0x36578200B4428314ULL},
    {"sinh", KELVRA_UNIFORM(zutel_RawDouble_sinh, -30.0, 30.0), 0xBBE19A635624F3C2ULL},
    {"cosh", KELVRA_UNIFORM(zutel_RawDouble_cosh, -30.0, 30.0), 0xFB8CB13E3A2D088DULL},
    {"tanh", KELVRA_UNIFORM(zutel_RawDouble_tanh, -30.0, 30.0), 0x10C92EF60C132804ULL},
    {"cos", KELVRA_UNIFORM(zutel_RawDouble_cos, -20.0, 20.0), 0xF98D794CC32518ABULL},
    {"cos large", finiteAny<zutel_RawDouble_cos>, 0x0B9F417692BD0A91ULL},
    {"sin", KELVRA_UNIFORM(zutel_RawDouble_sin, -20.0, 20.0), 0x2B46AE022E7AB629ULL},
    {"tan", KELVRA_UNIFORM(zutel_RawDouble_tan, -20.0, 20.0), 0x577E11FC4109B2B0ULL},
    {"atan", KELVRA_UNIFORM(zutel_RawDouble_atan, -20.0, 20.0), 0xDE6BE2E85C7D3DB8ULL},
    {"atan2", KELVRA_UNIFORM2(zutel_RawDouble_atan2, -10.0, 10.0, -10.0, 10.0),
     0x4E8FCC4EE7F6595BULL},
    {"asin", KELVRA_UNIFORM(zutel_RawDouble_asin, -1.0, 1.0), 0x8BDF81E56A3D60C7ULL},
    {"acos", KELVRA_UNIFORM(zutel_RawDouble_acos, -1.0, 1.0), 0xEE98B6691A7AC680ULL},
    {"convQ2R", runConvQ2R, 0xCA2A7EBDE877A2B3ULL},
    {"convR2Q", runConvR2Q, 0xAAD15DA900549CB5ULL},
    {"mult", runMult, 0x079CD3C0BB545DE4ULL},
    {"div", runDiv, 0xB37018C353F6D4F9ULL},
    {"trans3DV", runTrans3DV, 0x12BB37DCFFFB89CFULL},
    {"det", runDet, 0x0F57F4AE5DFD411DULL},
    {"setYXZ", runSet<zutel_Rot3DR_setYXZ>, 0x9F93B58EF7F15E13ULL},
    {"setZXY", runSet<zutel_Rot3DR_setZXY>, 0xF9BCC86A8BD412A6ULL},
    {"getYXZ", runGet<zutel_Rot3DR_getYXZ>, 0xE2A7D7B8131492C6ULL},
    {"getZXY", runGet<zutel_Rot3DR_getZXY>, 0xBE032668958C1994ULL},
    {"normalize", runNormalize, 0x841A532147383C36ULL},
    {"qmult", runQMult, 0xA218A8C98517C78AULL},
    {"qinv", runQInv, 0x6525B5FEFDBE3767ULL},
};

TEST(ModelDigest, EveryFunctionMatchesTheModel) {
  uint64_t seed = 1;
  for (const DigestCase& c : kCases) {
    Lcg g(seed++);
    uint64_t h = 0xCBF29CE484222325ull;
    double first[3][9];
    int firstCount[3] = {0, 0, 0};
    for (int i = 0; i < kDigestCount; ++i) {
      double out[9];
      const int n = c.run(g, out);
      if (i < 3) {
        firstCount[i] = n;
        for (int k = 0; k < n; ++k) first[i][k] = out[k];
      }
      h = fold(h, out, n);
    }
    if (h != c.expected) {
      std::string detail;
      for (int i = 0; i < 3; ++i) {
        detail += "\n  " + std::to_string(i);
        for (int k = 0; k < firstCount[i]; ++k) detail += " " + describe(first[i][k]);
      }
      ADD_FAILURE() << c.name << ": digest " << std::hex << h << ", model " << c.expected
                    << "; first results:" << detail;
    }
  }
}

}  // namespace
}  // namespace kelvra::test
