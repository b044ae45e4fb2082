// Decoding of fuzz inputs into the values the library's entry points take.
//
// Every reader consumes bytes from the front; missing bytes at the end count
// as 0, so every input, also the empty one, decodes to something. The readers
// that pick a value (double, 32- and 64-bit integers) read one selector byte
// first, so that a short input reaches the values that matter at the edges
// (zeros of both signs, NaNs, infinities, subnormals, the limits of the
// integer types) as often as plain small values, and a long one can still
// spell out any bit pattern:
//   selector < 0x80:          a small value from the selector alone
//   0x80 <= selector < 0xC0:  an entry of the type's table of edge values
//   selector >= 0xC0:         the next 4 or 8 bytes, little-endian, as they are
#ifndef KELVRA_FUZZ_FUZZ_INPUT_H
#define KELVRA_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kelvra::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool done() const { return at_ >= size_; }
  size_t remaining() const { return done() ? 0 : size_ - at_; }

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  /// The next n bytes (n <= 8) as a little-endian number.
  uint64_t raw(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }

  double rawDouble() {
    const uint64_t bits = raw(8);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  }

  /// Small values (selector - 64) / 8, i.e. -8 to 7.875 in steps of 1/8.
  double value() {
    const uint8_t s = byte();
    if (s < 0x80) return (static_cast<int>(s) - 64) / 8.0;
    if (s < 0xC0) return specialDouble(s - 0x80u);
    return rawDouble();
  }

  /// Small values 0 to 7 (the range of every enumerated argument and a few
  /// beyond it).
  uint32_t u32() {
    const uint8_t s = byte();
    if (s < 0x80) return s % 8u;
    if (s < 0xC0) return kU32Specials[(s - 0x80u) % kU32SpecialCount];
    return static_cast<uint32_t>(raw(4));
  }

  /// Small values -8 to 23 (counts and weights).
  int32_t i32() {
    const uint8_t s = byte();
    if (s < 0x80) return static_cast<int32_t>(s % 32u) - 8;
    if (s < 0xC0) return kI32Specials[(s - 0x80u) % kI32SpecialCount];
    const uint32_t u = static_cast<uint32_t>(raw(4));
    int32_t v;
    memcpy(&v, &u, sizeof v);
    return v;
  }

  /// Small values are multiples of 5 ms, -320 ms to 315 ms, in nanoseconds.
  int64_t i64() {
    const uint8_t s = byte();
    if (s < 0x80) return (static_cast<int64_t>(s) - 64) * 5000000;
    if (s < 0xC0) return kI64Specials[(s - 0x80u) % kI64SpecialCount];
    const uint64_t u = raw(8);
    int64_t v;
    memcpy(&v, &u, sizeof v);
    return v;
  }

 private:
  static double specialDouble(unsigned index) {
    static constexpr uint64_t kBits[] = {
        0x0000000000000000ull,  // +0
        0x8000000000000000ull,  // -0
        0x7FF8000000000000ull,  // quiet NaN
        0xFFF8000000000000ull,  // negative quiet NaN
        0x7FF0000000000001ull,  // signalling NaN
        0x7FF0000000000000ull,  // +inf
        0xFFF0000000000000ull,  // -inf
        0x7FEFFFFFFFFFFFFFull,  // largest finite
        0xFFEFFFFFFFFFFFFFull,  // most negative finite
        0x0010000000000000ull,  // smallest normal
        0x000FFFFFFFFFFFFFull,  // largest subnormal
        0x0000000000000001ull,  // smallest subnormal
        0x8000000000000001ull,  // negative smallest subnormal
        0x3FF0000000000001ull,  // 1 + 2^-52
        0x3FEFFFFFFFFFFFFFull,  // 1 - 2^-53
        0xBFF0000000000001ull,  // -(1 + 2^-52)
    };
    // clang-format off
    static constexpr double kValues[] = {
        1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 2.5, 3.0,                   // small
        9.81, -9.81, 9.80665, 45.0, -45.0, 0.01, -0.01, 0.1, -0.1,  // sensor-like
        1e-8, -1e-8, 1e-9, 1e-16, 1e-5, 1e-3,                        // the library's thresholds
        1e-300, 1e300, -1e300, 1e154, 1e-154, 1e20, 100.0,           // where squares overflow
        1e6, -1e6, 1e15, 4.5e15,                                     // large exact integers
        0.7071067811865476, 1.4142135623730951,                      // sqrt(1/2), sqrt(2)
        3.141592653589793, -3.141592653589793, 1.5707963267948966,   // pi, -pi, pi/2
        6.283185307179586, 0.7853981633974483,                       // 2pi, pi/4
        1024.0, -1075.0, 1023.9999999999999,                         // exp2's range ends
    };
    // clang-format on
    constexpr unsigned kBitCount = sizeof kBits / sizeof kBits[0];
    constexpr unsigned kValueCount = sizeof kValues / sizeof kValues[0];
    index %= kBitCount + kValueCount;
    if (index < kBitCount) {
      double d;
      memcpy(&d, &kBits[index], sizeof d);
      return d;
    }
    return kValues[index - kBitCount];
  }

  static constexpr uint32_t kU32Specials[] = {0u,          1u,          2u,          3u,
                                              4u,          5u,          8u,          0x100u,
                                              0x10000u,    0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                              0xFFFFFFFEu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0xFFFFFFFBu};
  static constexpr unsigned kU32SpecialCount = sizeof kU32Specials / sizeof kU32Specials[0];

  static constexpr int32_t kI32Specials[] = {
      0,  1,  2,    3,    100,  255,   256,       511,       512,           513,          1000,
      -1, -2, -511, -512, -513, 65536, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  static constexpr unsigned kI32SpecialCount = sizeof kI32Specials / sizeof kI32Specials[0];

  // clang-format off
  static constexpr int64_t kI64Specials[] = {
      0, 1, -1, 1000000, 10000000, -10000000, 20000000, 100000000, 200000001,  // steps, ns
      1000000000, -1000000000,                                                // one second
      INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1,                     // the ends
      4611686018427387904ll, -4611686018427387904ll,                          // +-2^62
      9007199254740993ll,                                                     // 2^53 + 1
  };
  // clang-format on
  static constexpr unsigned kI64SpecialCount = sizeof kI64Specials / sizeof kI64Specials[0];

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace kelvra::fuzz

#endif  // KELVRA_FUZZ_FUZZ_INPUT_H
