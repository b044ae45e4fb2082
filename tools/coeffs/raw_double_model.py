#!/usr/bin/env python3
"""An independent model of the library's elementary functions.

Written from the decimal coefficient tables and the step lists, not from the
C++ sources, in plain Python floats: IEEE binary64 with every +, -, *, /
rounded to nearest-even and no fused multiply-add, so each step below is one
rounded operation, as in the library. It prints rows of
{argument bits, result bits} for the golden tables of tests/math, so that an
operation done out of order or a mistyped literal in the C++ shows up as a
different bit pattern.

It also models the rotation operations (matrices as nine row-major
doubles, quaternions as (x, y, z, w)) for the golden rows of the Rot3D tests.

Usage: raw_double_model.py         (prints the scalar rows, grouped by function)
       raw_double_model.py rot3d   (prints the rotation rows)
       raw_double_model.py digest  (prints the digests of tests/math/model_digest_test.cpp)
       raw_double_model.py dump NAME [COUNT]   (the first results behind one digest)
"""
import sys
import struct

EXP2_C = [1.0000000000000002, 0.6931471805598729, 0.24022650696198009, 0.05550410862015973,
          0.00961812946262613, 0.0013333541706066724, 0.00015404004101871477,
          1.5243996624121435e-05, 1.3318412101751585e-06, 9.433920362359275e-08,
          1.0006697217452461e-08]
LOG2_L = [2.8853900817779268, 0.9617966939259899, 0.5770780163454408, 0.41219858585711044,
          0.3205985333399848, 0.2623344309522164, 0.22091114554609512, 0.2136777781712274]
COS_C = [1.0, -0.5, 0.04166666666666666, -0.001388888888888853, 2.4801587301492746e-05,
         -2.7557319209666754e-07, 2.087675566742367e-09, -1.1470670199182995e-11,
         4.776872981008344e-14, -1.5119893746599977e-16]
ATAN_A = [0.9999999999999961, -0.3333333333327423, 0.1999999999642143, -0.14285714170762942,
          0.11111108844676319, -0.09090879156425137, 0.07692027114124143, -0.0666472335167253,
          0.05872109106447547, -0.05221133894328429, 0.04625375758514148, -0.039914685169369954,
          0.03243006170557842, -0.023774517687559032, 0.015008370685651312, -0.007764818061546401,
          0.0031126159637883295, -0.0008972802727697887, 0.00016434320345232596,
          -1.4296106976230644e-05]
PI = 3.141592653589793
TWO_PI = 6.283185307179586
HALF_PI = 1.5707963267948966
QUARTER_PI = 0.7853981633974483
LOG2E = 1.4426950408889634
LN2 = 0.6931471805599453
TWO_LOG2E = 2.8853900817779268


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(u):
    return struct.unpack("<d", struct.pack("<Q", u & 0xFFFFFFFFFFFFFFFF))[0]


def div(a, b):
    """a / b as IEEE 754 divides (Python raises for a zero divisor)."""
    if b == 0.0:
        if a != a or a == 0.0:
            return float("nan")
        return negb(float("inf")) if sign(a) ^ sign(b) else float("inf")
    return a / b


def sign(x):
    return bits(x) >> 63


def absb(x):
    return from_bits(bits(x) & 0x7FFFFFFFFFFFFFFF)


def negb(x):
    return from_bits(bits(x) ^ 0x8000000000000000)


def ceil_rule(x):
    u = bits(x)
    e = (u >> 52) & 0x7FF
    if e <= 1022:
        if 0.0 < x < 1.0:
            return 1.0
        return -0.0 if sign(x) else 0.0
    if e > 1074:
        return x
    mask = 0x000FFFFFFFFFFFFF >> (e - 1023)
    if not sign(x):
        u += mask
    return from_bits(u & ~mask)


def exp2(x):
    if x <= -1074 or x >= 1024:
        if x <= -1075:
            return 0.0
        if x < 0:
            return from_bits(1)
        return float("inf")
    n = 0 if x != x else int(x)  # int() truncates toward zero
    if float(n) > x:
        n -= 1
    scale = from_bits((n + 1023) << 52) if n >= -1022 else from_bits(1 << (n + 1074))
    if float(n) == x:
        return scale
    f = x - n
    h = EXP2_C[10] * f + EXP2_C[9]
    for k in range(8, 0, -1):
        h = h * f + EXP2_C[k]
    p = h * f + EXP2_C[0]
    return p * scale


def log2(x):
    u = bits(x)
    e = (u >> 52) & 0x7FF
    if e == 0x7FF:
        return from_bits(u | (1 << 51)) if sign(x) else x
    if x == 0:
        return float("-inf")
    if x < 0:
        return from_bits(0xFFF8000000000000)
    frac = u & 0x000FFFFFFFFFFFFF
    if e:
        n = e - 1023
    else:
        p = frac.bit_length() - 1
        n = -1074 + p
        frac = (frac << (52 - p)) & 0x000FFFFFFFFFFFFF
    mb = frac | (1023 << 52)
    if mb >= 0x3FF6A09E667F3BCD:
        mb = frac | (1022 << 52)
        n += 1
    m = from_bits(mb)
    s = div(m - 1.0, m + 1.0)
    z = s * s
    h = LOG2_L[7] * z + LOG2_L[6]
    for k in range(5, 0, -1):
        h = h * z + LOG2_L[k]
    p = h * z + LOG2_L[0]
    return s * p + float(n)


def sqrt(x):
    return exp2(log2(x) * 0.5)


def cbrt(x):
    if x < 0:
        return negb(exp2(div(log2(-x), 3.0)))
    return exp2(div(log2(x), 3.0))


def exp(x):
    return exp2(x * LOG2E)


def log(x):
    return log2(x) * LN2


def tanh(x):
    t = exp2(x * TWO_LOG2E)
    if t == float("inf"):
        return 1.0
    return div(t - 1.0, t + 1.0)


def hypot(x, y):
    if abs(x) == float("inf") or abs(y) == float("inf"):
        return float("inf")
    if x == 0 and y == 0:
        return 0.0
    ax, ay = absb(x), absb(y)
    if ax < ay:
        r = div(x, y)
    else:
        r = div(y, x)
    v = sqrt(r * r + 1.0)
    return ay * v if ax < ay else ax * v


def cos(x):
    if (bits(x) >> 52) & 0x7FF == 0x7FF:
        return from_bits(0x7FF8000000000000)
    a = absb(x)
    while a > PI:
        q = div(a - PI, TWO_PI)
        k = ceil_rule(q)
        a = absb(a - k * TWO_PI)
    if a > HALF_PI:
        t, sgn = PI - a, -1.0
    else:
        t, sgn = a, 1.0
    z = t * t
    h = COS_C[9] * z + COS_C[8]
    for k in range(7, 0, -1):
        h = h * z + COS_C[k]
    p = h * z + 1.0
    return sgn * p


def sin(x):
    return cos(x - HALF_PI)


def tan(x):
    return div(cos(x - HALF_PI), cos(x))


def kernel(r):
    z = r * r
    h = ATAN_A[19] * z + ATAN_A[18]
    for k in range(17, 0, -1):
        h = h * z + ATAN_A[k]
    q = h * z + ATAN_A[0]
    return r * q


def atan(x):
    large = absb(x) > 1.0
    r = div(-1.0, x) if large else x
    t = kernel(r)
    if large:
        t = t - HALF_PI if sign(x) else t + HALF_PI
    return t


def atan2(y, x):
    if y == 0 and x == 0:
        b = 0.0
    else:
        ax, ay = absb(x), absb(y)
        if ax == ay:
            b = QUARTER_PI
        elif ax < ay:
            b = HALF_PI - kernel(div(ax, ay))
        else:
            b = kernel(div(ay, ax))
    if sign(x):
        b = PI - b
    if sign(y):
        b = negb(b)
    return b


def asin(x):
    h = atan2(x, sqrt(1.0 - x * x) + 1.0)
    return h + h


def acos(x):
    h = atan2(x, sqrt(1.0 - x * x) + 1.0)
    return h * -2.0 + HALF_PI


# Arguments of the golden rows: interval ends, the branch points of each
# method and a few ordinary values.
ARGS = {
    "exp2": [0.25, 0.999, -0.001, 1e-300, -1e-300, 7.7, -7.7, 1023.5, 1023.9999999999999,
             -1022.5, -1073.25, -1060.3, 100.01],
    "log2": [0.7071067811865475, 0.7071067811865476, 1.4142135623730951, 1.414213562373095,
             1.0000000000000002, 0.9999999999999999, 1e-310, 2.5e-320, 1e300, 7.0, 0.1],
    "exp": [-1.0, 0.5, 10.0, 709.0, -745.0],
    "log": [2.0, 10.0, 1e-5],
    "sqrt": [3.0, 0.5, 1e-310, 1e300, 0.0001],
    "cbrt": [2.0, -2.0, 1e-300, 0.001],
    "tanh": [0.5, -0.5, 1e-8, 3.0, 20.0, 354.89135644669193],
    "cos": [1.5, 1.5707963267948966, 1.6, 3.14159, 3.1415926535897936, 4.0, -100.0, 1e6,
            123456.789, 1e15, 1e300, 1.7976931348623157e308],
    "sin": [1e-8, 2.0, 3.0, -4.5, 1e6],
    "tan": [0.5, 1.5, -1.2, 1e-3],
    "atan": [0.5, -0.999, 1.0000000000000002, 3.0, 1e10, -1e-10],
    "asin": [0.1, 0.9, -0.7, 0.99999999, 1e-10],
    "acos": [0.1, -0.9, 0.99999999, -0.99999999],
}
ARGS2 = {
    "atan2": [(3.0, 4.0), (4.0, 3.0), (-4.0, 3.0), (1e-300, 1.0), (1.0, 1e-300), (2.0, -5.0),
              (-0.0, 5.0), (0.5, -0.0000001)],
    "hypot": [(1.0, 1.0), (-3.0, 1e-5), (1e300, 1e300), (1e-310, 3e-310), (7.0, -24.0)],
}


# ---- rotation matrices and quaternions ---------------------------------------

def conv_q2r(q):
    x, y, z, w = q
    X, Y, Z = x + x, y + y, z + z
    return [(1.0 - y * Y) - z * Z, X * y - w * Z, X * z + w * Y,
            X * y + w * Z, (1.0 - x * X) - z * Z, Y * z - w * X,
            X * z - w * Y, w * X + Y * z, (1.0 - x * X) - y * Y]


def conv_r2q(m):
    t = m[4] + m[8]
    u = m[0] + 1.0
    if t > 0:
        s = sqrt(t + u) * 0.5
        f = div(0.25, s)
        return [f * (m[7] - m[5]), f * (m[2] - m[6]), f * (m[3] - m[1]), s]
    s = sqrt(u - t) * 0.5
    f = div(0.25, s)
    return [s, f * (m[1] + m[3]), f * (m[2] + m[6]), f * (m[7] - m[5])]


def mult(a, b):
    return [((a[3 * i] * b[j] + 0.0) + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j]
            for i in range(3) for j in range(3)]


def rdiv(a, b):
    return [((a[3 * i] * b[3 * j] + 0.0) + a[3 * i + 1] * b[3 * j + 1]) + a[3 * i + 2] * b[3 * j + 2]
            for i in range(3) for j in range(3)]


def trans3dv(r, v):
    return [((r[3 * i] * v[0] + 0.0) + r[3 * i + 1] * v[1]) + r[3 * i + 2] * v[2] for i in range(3)]


def det(m):
    return ((((m[0] * m[4]) * m[8] + (m[1] * m[5]) * m[6]) + (m[2] * m[3]) * m[7]) -
            (((m[4] * m[6]) * m[2] + (m[1] * m[3]) * m[8]) + (m[0] * m[7]) * m[5]))


def set_yxz(a, b, c):
    ca, sa, cb, sb, cc, sc = cos(a), sin(a), cos(b), sin(b), cos(c), sin(c)
    return [ca * cc - (sb * sa) * sc, (sb * sa) * cc + ca * sc, negb(cb * sa),
            negb(cb * sc), cb * cc, sb,
            sa * cc + (sb * ca) * sc, sa * sc - (sb * ca) * cc, cb * ca]


def set_zxy(a, b, c):
    ca, sa, cb, sb, cc, sc = cos(a), sin(a), cos(b), sin(b), cos(c), sin(c)
    return [cc * ca + (sb * sc) * sa, cb * sa, (sb * cc) * sa - sc * ca,
            (sb * sc) * ca - cc * sa, cb * ca, (sb * cc) * ca + sc * sa,
            cb * sc, negb(sb), cb * cc]


def get_yxz(m):
    return [atan2(negb(m[2]), m[8]), asin(m[5]), atan2(negb(m[3]), m[4])]


def get_zxy(m):
    return [atan2(m[1], m[4]), asin(negb(m[7])), atan2(m[6], m[8])]


def normalize(q):
    n = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]
    k = div(1.0, sqrt(n))
    return [k * v for v in q]


def qmult(p, q):
    p0, p1, p2, p3 = p
    q0, q1, q2, q3 = q
    return [((q3 * p0 + q2 * p1) - q1 * p2) + q0 * p3,
            ((q3 * p1 - p0 * q2) + p2 * q0) + q1 * p3,
            q2 * p3 + (q3 * p2 + (p0 * q1 - p1 * q0)),
            q3 * p3 + ((negb(p0 * q0) - p1 * q1) - q2 * p2)]


# Inputs of the rotation rows (the C++ tests hold the same inputs).
ROT_Q = [0.2, -0.4, 0.5, 0.7]           # not quite unit
ROT_Q2 = [-0.3, 0.1, 0.6, -0.2]
ROT_A = [0.36, -0.48, 0.8, 0.8, 0.6, 0.0, -0.48, -0.64, -0.6]  # det -1 would be fine too
ROT_B = [0.1, 0.2, 0.3, -0.4, 0.5, -0.6, 0.7, 0.8, -0.9]
ROT_V = [1.5, -2.25, 0.125]
ROT_M2 = [-0.6, 0.0, 0.8, 0.0, -1.0, 0.0, 0.8, 0.0, 0.6]     # t = -0.4: second case
ANGLES = [0.3, -0.4, 1.2]


def rot_rows():
    def arr(name, xs):
        body = ", ".join(hexs(x) for x in xs)
        print(f"const uint64_t {name}[{len(xs)}] = {{{body}}};")
    arr("kConvQ2R", conv_q2r(ROT_Q))
    arr("kConvR2QFirst", conv_r2q(set_yxz(*ANGLES)))
    arr("kConvR2QSecond", conv_r2q(ROT_M2))
    arr("kMult", mult(ROT_A, ROT_B))
    arr("kDiv", rdiv(ROT_A, ROT_B))
    arr("kTrans3DV", trans3dv(ROT_B, ROT_V))
    arr("kDet", [det(ROT_B)])
    arr("kSetYXZ", set_yxz(*ANGLES))
    arr("kSetZXY", set_zxy(*ANGLES))
    arr("kGetYXZ", get_yxz(ROT_B))
    arr("kGetZXY", get_zxy(ROT_B))
    arr("kNormalize", normalize(ROT_Q))
    arr("kQMult", qmult(ROT_Q, ROT_Q2))


# ---- the rest of the scalar functions ----------------------------------------

def floor_rule(x):
    u = bits(x)
    e = (u >> 52) & 0x7FF
    if e <= 1022:
        if -1.0 < x < 0.0:
            return -1.0
        return -0.0 if sign(x) else 0.0
    if e > 1074:
        return x
    mask = 0x000FFFFFFFFFFFFF >> (e - 1023)
    if sign(x):
        u += mask
    return from_bits(u & ~mask)


def round_rule(x):
    if x < 0:
        return ceil_rule(x - 0.5)
    return floor_rule(x + 0.5)


def ulp(x):
    e = (bits(x) >> 52) & 0x7FF
    if e == 2047:
        return absb(x)
    if e >= 53:
        return from_bits((e - 52) << 52)
    if e >= 1:
        return from_bits(1 << (e - 1))
    return from_bits(1)


def incomplete_pow(x, y):
    return exp2(log2(x) * y)


def sinh(x):
    u = x * LOG2E
    return exp2(u - 1.0) - exp2(-1.0 - u)


def cosh(x):
    u = x * LOG2E
    return exp2(u - 1.0) + exp2(-1.0 - u)


# ---- digests over many arguments ----------------------------------------------
# The C++ test draws the same arguments from the same sequence and folds the
# result bits the same way; a single differing bit changes the digest.

class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.s

    def unit(self):
        return float(self.next() >> 11) * 2.0 ** -53

    def in_(self, lo, hi):
        return lo + (hi - lo) * self.unit()

    def finite(self, positive):
        while True:
            b = self.next()
            if positive:
                b >>= 1
            if (b >> 52) & 0x7FF != 0x7FF:
                return from_bits(b)


DIGEST_COUNT = 4096


def fold(h, values):
    for v in values:
        h = ((h ^ bits(v)) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        h ^= h >> 29
    return h


def unary(f, lo, hi):
    return lambda g: [f(g.in_(lo, hi))]


def unary_finite(f, positive):
    return lambda g: [f(g.finite(positive))]


def binary(f, lo1, hi1, lo2, hi2):
    def run(g):
        a = g.in_(lo1, hi1)
        b = g.in_(lo2, hi2)
        return [f(a, b)]
    return run


def quat(g):
    return [g.in_(-1.0, 1.0) for _ in range(4)]


def matrix(g):
    return [g.in_(-1.0, 1.0) for _ in range(9)]


def conv_r2q_of_rotation(g):
    return conv_r2q(conv_q2r(normalize(quat(g))))


DIGESTS = [
    ("ceil", unary_finite(ceil_rule, False)),
    ("floor", unary_finite(floor_rule, False)),
    ("round", lambda g: [round_rule(g.in_(-1e6, 1e6))]),
    ("ulp", unary_finite(ulp, False)),
    ("exp2", unary(exp2, -1100.0, 1100.0)),
    ("exp2 small", unary(exp2, -2.0, 2.0)),
    ("log2", unary_finite(log2, True)),
    ("log2 near 1", unary(log2, 0.5, 2.0)),
    ("exp", unary(exp, -750.0, 750.0)),
    ("log", unary_finite(log, True)),
    ("pow", binary(incomplete_pow, 0.0, 10.0, -30.0, 30.0)),
    ("sqrt", unary_finite(sqrt, True)),
    ("cbrt", unary_finite(cbrt, False)),
    ("hypot", binary(hypot, -10.0, 10.0, -10.0, 10.0)),
    ("sinh", unary(sinh, -30.0, 30.0)),
    ("cosh", unary(cosh, -30.0, 30.0)),
    ("tanh", unary(tanh, -30.0, 30.0)),
    ("cos", unary(cos, -20.0, 20.0)),
    ("cos large", unary_finite(cos, False)),
    ("sin", unary(sin, -20.0, 20.0)),
    ("tan", unary(tan, -20.0, 20.0)),
    ("atan", unary(atan, -20.0, 20.0)),
    ("atan2", binary(atan2, -10.0, 10.0, -10.0, 10.0)),
    ("asin", unary(asin, -1.0, 1.0)),
    ("acos", unary(acos, -1.0, 1.0)),
    ("convQ2R", lambda g: conv_q2r(quat(g))),
    ("convR2Q", conv_r2q_of_rotation),
    ("mult", lambda g: mult(matrix(g), matrix(g))),
    ("div", lambda g: rdiv(matrix(g), matrix(g))),
    ("trans3DV", lambda g: trans3dv(matrix(g), [g.in_(-10.0, 10.0) for _ in range(3)])),
    ("det", lambda g: [det(matrix(g))]),
    ("setYXZ", lambda g: set_yxz(g.in_(-4.0, 4.0), g.in_(-4.0, 4.0), g.in_(-4.0, 4.0))),
    ("setZXY", lambda g: set_zxy(g.in_(-4.0, 4.0), g.in_(-4.0, 4.0), g.in_(-4.0, 4.0))),
    ("getYXZ", lambda g: get_yxz(matrix(g))),
    ("getZXY", lambda g: get_zxy(matrix(g))),
    ("normalize", lambda g: normalize(quat(g))),
    ("qmult", lambda g: qmult(quat(g), quat(g))),
    ("qinv", lambda g: (lambda q: [negb(q[0]), negb(q[1]), negb(q[2]), q[3]])(quat(g))),
]


def digests():
    for seed, (name, run) in enumerate(DIGESTS, 1):
        g = Lcg(seed)
        h = 0xCBF29CE484222325
        for _ in range(DIGEST_COUNT):
            h = fold(h, run(g))
        print(f'    {{"{name}", 0x{h:016X}ULL}},')


def dump(name, count):
    for seed, (n, run) in enumerate(DIGESTS, 1):
        if n != name:
            continue
        g = Lcg(seed)
        for i in range(count):
            print(i, " ".join("%016X" % bits(v) for v in run(g)))


def hexs(x):
    return "0x%016XULL" % bits(x)


def main():
    g = globals()
    for name, xs in ARGS.items():
        print(f"// {name}")
        for x in xs:
            print(f"{{{hexs(x)}, {hexs(g[name](x))}}},  // {x!r}")
    for name, ps in ARGS2.items():
        print(f"// {name}")
        for a, b in ps:
            print(f"{{{hexs(a)}, {hexs(b)}, {hexs(g[name](a, b))}}},  // {a!r}, {b!r}")


if __name__ == "__main__":
    if sys.argv[1:] == ["rot3d"]:
        rot_rows()
    elif sys.argv[1:] == ["digest"]:
        digests()
    elif sys.argv[1:2] == ["dump"]:
        dump(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10)
    else:
        main()
