// Shared pieces of the rotation tests: bit rows of whole matrices and
// quaternions, and a table of deliberately hard rotations.
#ifndef KELVRA_TESTS_MATH_ROT3D_TEST_SUPPORT_H
#define KELVRA_TESTS_MATH_ROT3D_TEST_SUPPORT_H

#include "math/rot3d.h"
#include "tests/math/math_test_support.h"

namespace kelvra::test {

inline Rot3DR matrixOf(const double (&m)[9]) {
  Rot3DR r;
  for (int i = 0; i < 9; ++i) r.m[i] = m[i];
  return r;
}

inline Rot3DR matrixFromBits(const uint64_t (&b)[9]) {
  Rot3DR r;
  for (int i = 0; i < 9; ++i) r.m[i] = fromHex(b[i]);
  return r;
}

inline Rot3DQ quatFromBits(const uint64_t (&b)[4]) {
  return Rot3DQ{fromHex(b[0]), fromHex(b[1]), fromHex(b[2]), fromHex(b[3])};
}

inline ::testing::AssertionResult sameMatrix(const Rot3DR& a, const Rot3DR& b) {
  return sameBitsArray(a.m, b.m, 9);
}

inline ::testing::AssertionResult sameQuat(const Rot3DQ& a, const Rot3DQ& b) {
  return sameBitsArray(&a.x, &b.x, 4);
}

inline ::testing::AssertionResult nearMatrix(const Rot3DR& a, const Rot3DR& b, double tol) {
  return nearArray(a.m, b.m, 9, tol);
}

/// Rotations that stress the conversions: the identity, half-turns about
/// each axis, w near 0, w = -1, a third of a turn about the diagonal, a tiny
/// angle. Unit quaternions (up to the rounding of their components).
struct HardRotation {
  Rot3DQ q;
  const char* note;
};

inline const HardRotation kHardRotations[] = {
    {{0.0, 0.0, 0.0, 1.0}, "identity"},
    {{0.0, 0.0, 0.0, -1.0}, "identity as w = -1"},
    {{1.0, 0.0, 0.0, 0.0}, "half-turn about x"},
    {{0.0, 1.0, 0.0, 0.0}, "half-turn about y"},
    {{0.0, 0.0, 1.0, 0.0}, "half-turn about z"},
    {{0.6, 0.8, 0.0, 1e-9}, "w near 0"},
    {{0.5, 0.5, 0.5, 0.5}, "third of a turn about the diagonal"},
    {{-0.5, 0.5, -0.5, 0.5}, "mixed signs"},
    {{0.0, 5e-9, 0.0, 1.0}, "tiny angle about y"},
    {{0.28, -0.96, 0.0, 0.0}, "half-turn about an axis in the x-y plane"},
};

/// A random unit quaternion (a normalised 4-vector of uniform components).
inline Rot3DQ randomUnitQuat(Lcg& rng) {
  for (;;) {
    const double x = rng.in(-1, 1), y = rng.in(-1, 1), z = rng.in(-1, 1), w = rng.in(-1, 1);
    const double n = sqrt(x * x + y * y + z * z + w * w);
    if (n > 0.1 && n <= 1.0) return Rot3DQ{x / n, y / n, z / n, w / n};
  }
}

}  // namespace kelvra::test

#endif  // KELVRA_TESTS_MATH_ROT3D_TEST_SUPPORT_H
