"""kelvra.orientation(): the bits of the app's loop over SensorFusion in every
mode, the forms its stamps and rates come in, the inputs it refuses, the
helpers on exact postures, and the gyroscope unit check on a real recording."""

import importlib
import math
import os
import unittest
import warnings

import numpy as np

import kelvra

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
RECORDING = os.path.join(ROOT, "data", "xio_sensor_data.csv")
G = 9.81
FIELD = np.array([0.0, 22.0, -41.0])  # uT in East, North, Up: north and down


def xio(seconds=None):
    """The bundled recording as {sensor: (stamps, values)}, cut after so many
    seconds of gyroscope time."""
    r = kelvra.read_recording(RECORDING)
    out = {"gyr": r["gyro"], "acc": r["accel"], "mag": r["mag"]}
    if seconds is not None:
        end = int(out["gyr"][0][0]) + int(seconds * 1e9)
        out = {k: (t[t <= end], v[t <= end]) for k, (t, v) in out.items()}
    return out


def loop_through_the_interface(mode, rec):
    """The app's loop: per primary sample the others stamped up to it, an
    empty rotation-vector batch, calc, the world quaternion (NaN when there
    is none yet)."""
    kinds = {"gyr": kelvra.GYROSCOPE, "acc": kelvra.ACCELEROMETER, "mag": kelvra.MAGNETOMETER}
    primary = "acc" if mode == 3 else "gyr"
    nxt = {k: 0 for k in rec}
    out = []
    with kelvra.SensorFusion() as f:
        f.set_mode(mode)
        f.set_world_orientation(True)
        for i, t in enumerate(rec[primary][0]):
            for k, (stamps, values) in rec.items():
                if k == primary:
                    f.set_sensor_data((stamps[i:i + 1], values[i:i + 1]), kinds[k])
                    continue
                end = nxt[k]
                while end < len(stamps) and stamps[end] <= t:
                    end += 1
                assert end - nxt[k] <= kelvra.MAX_BATCH
                f.set_sensor_data((stamps[nxt[k]:end], values[nxt[k]:end]), kinds[k])
                nxt[k] = end
            for k in set(kinds) - set(rec):
                f.set_sensor_data((np.zeros(0, np.int64), np.zeros((0, 3))), kinds[k])
            f.set_sensor_data((np.zeros(0, np.int64), np.zeros((0, 3))), kelvra.ROTATION_VECTOR)
            f.calc()
            try:
                out.append(f.output_world_quaternion())
            except kelvra.BadStateError:
                out.append(np.full(5, np.nan))
    return np.array(out)


def still_phone(attitude, n=300, rate=100.0):
    """gyr, acc, mag of a phone held still in attitude (device -> ENU)."""
    acc = np.tile(attitude.T @ np.array([0.0, 0.0, G]), (n, 1))
    mag = np.tile(attitude.T @ FIELD, (n, 1))
    return np.zeros((n, 3)), acc, mag


def turn(axis, angle):
    """Rotation matrix of angle (rad) about a unit axis."""
    x, y, z = axis
    c, s = math.cos(angle), math.sin(angle)
    k = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]], dtype=float)
    return np.eye(3) + s * k + (1 - c) * (k @ k)


def quaternion_of(r):
    """x, y, z, w (w >= 0) of a rotation matrix without a near-180 deg turn."""
    w = math.sqrt(max(0.0, 1 + r[0, 0] + r[1, 1] + r[2, 2])) / 2
    return np.array([(r[2, 1] - r[1, 2]) / (4 * w), (r[0, 2] - r[2, 0]) / (4 * w),
                     (r[1, 0] - r[0, 1]) / (4 * w), w])


class OrientationBitsTest(unittest.TestCase):
    def test_every_mode_gives_the_bits_of_the_app_loop(self):
        rec = xio(seconds=4)
        for mode, sensors in ((0, "gyr acc mag"), (1, "gyr"), (2, "gyr acc"), (3, "acc mag")):
            with self.subTest(mode=mode):
                given = {k: rec[k] for k in sensors.split()}
                o = kelvra.orientation(*(given[k][1] if k in given else None
                                         for k in ("gyr", "acc", "mag")),
                                       timestamps=tuple(given[k][0] if k in given else None
                                                        for k in ("gyr", "acc", "mag")),
                                       gyro_unit="rad/s")
                self.assertEqual(o.mode, mode)
                want = loop_through_the_interface(mode, given)
                got = np.column_stack([o.quaternion, o.heading_accuracy])
                self.assertEqual(got.shape, want.shape)
                np.testing.assert_array_equal(got.view(np.uint64), want.view(np.uint64))
                np.testing.assert_array_equal(o.time_ns, given[o.primary][0])


class InputsTest(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(5)
        self.n = 300
        self.gyr = rng.normal(0.0, 0.3, (self.n, 3))
        self.acc = np.array([0.5, 1.0, 9.6]) + rng.normal(0.0, 0.3, (self.n, 3))
        self.mag = np.array([18.0, -30.0, -25.0]) + rng.normal(0.0, 1.0, (self.n, 3))

    def run_with(self, **kwargs):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return kelvra.orientation(self.gyr, self.acc, self.mag, **kwargs)

    def test_stamp_forms_agree(self):
        ns = np.arange(self.n, dtype=np.int64) * 10_000_000
        seconds = np.arange(self.n) * 0.01
        forms = {
            "rate": dict(rate=100.0),
            "rate per sensor": dict(rate={"gyr": 100, "acc": 100, "mag": 100}),
            "one ns array": dict(timestamps=ns),
            "one array of seconds": dict(timestamps=seconds),
            "ns per sensor": dict(timestamps=(ns, ns, ns)),
            "seconds by name": dict(timestamps={"gyro": seconds, "accel": seconds,
                                                "magnetometer": seconds}),
            "uint64 ns": dict(timestamps=ns.astype(np.uint64)),
            "Python ints": dict(timestamps=[int(x) for x in ns]),
        }
        first = None
        for what, kwargs in forms.items():
            with self.subTest(form=what):
                o = self.run_with(**kwargs)
                np.testing.assert_array_equal(o.time_ns, ns)
                if first is None:
                    first = o.quaternion
                np.testing.assert_array_equal(o.quaternion, first)

    def test_each_sensor_at_its_own_rate(self):
        # The magnetometer at a quarter of the rate: its samples go in at
        # the first gyroscope sample stamped at or after them.
        o = kelvra.orientation(self.gyr, self.acc, self.mag[::4],
                               rate={"gyr": 100, "acc": 100, "mag": 25})
        same = kelvra.orientation(self.gyr, self.acc, self.mag[::4],
                                  timestamps={"gyr": np.arange(self.n) * 10_000_000,
                                              "acc": np.arange(self.n) * 10_000_000,
                                              "mag": np.arange(self.n // 4) * 40_000_000})
        np.testing.assert_array_equal(o.quaternion, same.quaternion)
        self.assertEqual(len(o), self.n)

    def test_the_sensors_given_choose_the_mode(self):
        # (gyr, acc, mag given) -> mode, primary stream
        table = [((1, 1, 1), 0, "gyr"), ((1, 0, 0), 1, "gyr"), ((1, 1, 0), 2, "gyr"),
                 ((0, 1, 1), 3, "acc")]
        for given, mode, primary in table:
            with self.subTest(given=given):
                arrays = [a if g else None for a, g in zip((self.gyr, self.acc[:200],
                                                           self.mag[:50]), given)]
                o = kelvra.orientation(*arrays, rate={"gyr": 100, "acc": 100, "mag": 50})
                self.assertEqual((o.mode, o.primary), (mode, primary))
                self.assertEqual(len(o), self.n if primary == "gyr" else 200)
                self.assertEqual(o.quaternion.shape, (len(o), 4))
                self.assertEqual(o.rest.dtype, np.bool_)
                self.assertIsNone(o.magnetic_offset)
                if mode in (1, 2):
                    self.assertTrue(np.all(o.heading_accuracy[1:] == -1.0))

    def test_refused_before_any_work(self):
        ns = np.arange(self.n, dtype=np.int64) * 10_000_000
        nan = self.acc.copy()
        nan[17, 2] = np.nan
        back = ns.copy()
        back[40] = back[39] - 1
        table = [
            (dict(acc=None, mag=None, gyr=None), ValueError, "no mode takes no sensor"),
            (dict(gyr=None, acc=None), ValueError, "no mode takes mag alone"),
            (dict(gyr=None, mag=None), ValueError, "no mode takes acc alone"),
            (dict(acc=None), ValueError, "no mode takes gyr and mag"),
            (dict(), ValueError, "either rate .* or timestamps, not neither"),
            (dict(rate=100, timestamps=ns), ValueError, "not both"),
            (dict(rate=0), ValueError, "not a positive number of Hz"),
            (dict(rate={"gyr": 100, "acc": 100}), ValueError, "rate missing for mag"),
            (dict(rate={"compass": 1}), ValueError, "unknown sensor 'compass'"),
            (dict(rate=(100, 100)), ValueError, "one entry per sensor"),
            (dict(acc=nan, rate=100), ValueError, r"acc sample 17 \(0\.5.*nan\)"),
            (dict(gyr=self.gyr[:, :2], rate=100), ValueError, r"\(N, 3\) array"),
            (dict(gyr=self.gyr.astype(complex), rate=100), TypeError, "real numbers"),
            (dict(timestamps=ns[:-1]), ValueError, "time stamps for 300 samples"),
            (dict(mag=self.mag[:10], timestamps=ns), ValueError, "different lengths"),
            (dict(timestamps=back), ValueError, r"gyr sample 40 .* before sample 39"),
            (dict(timestamps=np.full(self.n, 2 ** 63, dtype=np.uint64)), ValueError,
             "signed 64-bit range"),
            (dict(timestamps=[2 ** 63] * self.n), ValueError, "signed 64-bit range"),
            (dict(timestamps=np.full(self.n, 1e10)), ValueError, "not a finite time"),
            (dict(timestamps=np.full(self.n, np.nan)), ValueError, "not a finite time"),
            (dict(timestamps=ns.astype(str)), TypeError, "integers"),
            (dict(rate=100, gyro_unit="rpm"), ValueError, "gyro_unit 'rpm'"),
        ]
        for kwargs, exc, pattern in table:
            with self.subTest(pattern=pattern):
                args = {"gyr": self.gyr, "acc": self.acc, "mag": self.mag}
                for k in ("gyr", "acc", "mag"):
                    if k in kwargs:
                        args[k] = kwargs.pop(k)
                with self.assertRaisesRegex(exc, pattern):
                    kelvra.orientation(args["gyr"], args["acc"], args["mag"], **kwargs)


class SampleArraysTest(unittest.TestCase):
    """The Sample arrays are written into one buffer, rows of adjacent
    doubles as 24-byte items and other layouts column by column."""

    def setUp(self):
        rng = np.random.default_rng(11)
        self.n = 240
        self.gyr = rng.normal(0.0, 0.3, (self.n, 3))
        self.acc = np.array([0.5, 1.0, 9.6]) + rng.normal(0.0, 0.3, (self.n, 3))
        self.mag = np.array([18.0, -30.0, -25.0]) + rng.normal(0.0, 1.0, (self.n, 3))
        self.module = importlib.import_module("kelvra.orientation")

    def layouts(self, v):
        """The same (N, 3) values in the memory layouts a caller may hand in."""
        wide = np.zeros((v.shape[0], 5))
        wide[:, 1:4] = v
        spread = np.zeros((v.shape[0], 6))
        spread[:, ::2] = v
        every_other = np.zeros((2 * v.shape[0], 3))
        every_other[::2] = v
        backwards = v[::-1].copy()[::-1]
        return {"C order": v, "Fortran order": np.asfortranarray(v),
                "columns of a wider array": wide[:, 1:4], "every other column": spread[:, ::2],
                "every other row": every_other[::2], "rows backwards": backwards,
                "big-endian": v.astype(">f8"), "one row repeated": np.broadcast_to(v[7], v.shape)}

    def orientation_of(self, given, stamps):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            o = kelvra.orientation(given["gyr"], given["acc"], given["mag"], timestamps=stamps)
        return o._values.view(np.uint64), [str(w.message) for w in caught]

    def test_every_layout_gives_the_samples_and_bits_of_its_plain_copy(self):
        # Against samples_array (field by field) of a C-ordered float64 copy
        # and through the library (warnings included).
        stamps = {"gyr": np.arange(self.n, dtype=np.int64) * 5_000_000 + 3,
                  "acc": np.arange(self.n // 2, dtype=np.int64) * 10_000_000 + 1,
                  "mag": np.arange(self.n // 4, dtype=np.int64) * 20_000_000}
        base = {"gyr": self.gyr, "acc": self.acc[:self.n // 2], "mag": self.mag[:self.n // 4]}
        for what in self.layouts(self.gyr):
            with self.subTest(layout=what):
                given = {k: self.layouts(v)[what] for k, v in base.items()}
                plain = {k: np.array(v, dtype=np.float64, order="C") for k, v in given.items()}
                values = {k: self.module._values(v, k) for k, v in given.items()}
                samples = self.module._sample_arrays(stamps, values, ("gyr", "acc", "mag"))
                for k in base:
                    want = kelvra.samples_array(stamps[k], plain[k])
                    self.assertEqual(samples[k].tobytes(), want.tobytes(), k)
                got = self.orientation_of(given, stamps)
                want = self.orientation_of(plain, stamps)
                np.testing.assert_array_equal(got[0], want[0])
                self.assertEqual(got[1], want[1])

    def test_a_call_leaves_earlier_results_and_later_calls_alone(self):
        # Short and long calls in turn, in three modes: each as it is alone,
        # and each result untouched by the calls after it.
        calls = [dict(gyr=None, acc=self.acc[:50], mag=self.mag[:20],
                      rate={"acc": 100, "mag": 40}),
                 dict(gyr=self.gyr, acc=self.acc, mag=self.mag, rate=100.0),
                 dict(gyr=self.gyr[:120], acc=None, mag=None, rate=50.0),
                 dict(gyr=self.gyr, acc=self.acc[:200], mag=self.mag, rate=100.0)]
        alone = []
        for kwargs in calls:
            alone.append(kelvra.orientation(**kwargs)._values.copy())
        results = []
        for kwargs, want in zip(calls, alone):
            results.append(kelvra.orientation(**kwargs))
            with self.subTest(mode=results[-1].mode):
                np.testing.assert_array_equal(results[-1]._values.view(np.uint64),
                                              want.view(np.uint64))
        for o, want in zip(results, alone):
            np.testing.assert_array_equal(o._values.view(np.uint64), want.view(np.uint64))
            np.testing.assert_array_equal(o.rest, want[:, 5] == 1.0)
            np.testing.assert_array_equal(o.magnetic_disturbance, want[:, 6] == 1.0)


class HelpersTest(unittest.TestCase):
    # Postures as (what, attitude device -> ENU, azimuth, pitch, roll in deg).
    POSTURES = [
        ("flat, top to north", np.eye(3), 0.0, 0.0, 0.0),
        ("flat, top to east", turn((0, 0, 1), -math.pi / 2), 90.0, 0.0, 0.0),
        ("flat, top to west", turn((0, 0, 1), math.pi / 2), -90.0, 0.0, 0.0),
        ("top edge tilted down 30 deg", turn((1, 0, 0), -math.pi / 6), 0.0, 30.0, 0.0),
        ("right edge tilted down 20 deg", turn((0, 1, 0), math.pi / 9), 0.0, 0.0, 20.0),
        ("flat to east, top down 10 deg", turn((0, 0, 1), -math.pi / 2) @
         turn((1, 0, 0), -math.pi / 18), 90.0, 10.0, 0.0),
    ]

    def test_postures_as_the_platform_reads_them(self):
        for what, r, azimuth, pitch, roll in self.POSTURES:
            with self.subTest(posture=what):
                q = quaternion_of(r)
                values = np.concatenate([q, [0.1, 0.0, 0.0]])[None, :]
                o = kelvra.Orientation(np.zeros(1, np.int64), values, 0, "gyr")
                np.testing.assert_allclose(o.matrix()[0], r, atol=1e-12)
                np.testing.assert_allclose(np.degrees(o.azimuth_pitch_roll()[0]),
                                           [azimuth, pitch, roll], atol=1e-9)
                self.assertAlmostEqual(float(o.heading()[0]), azimuth % 360.0, places=9)
                self.assertAlmostEqual(float(o.heading(declination=5.0)[0]),
                                       (azimuth + 5.0) % 360.0, places=9)
                self.assertAlmostEqual(float(o.heading(degrees=False)[0]),
                                       math.radians(azimuth) % (2 * math.pi), places=9)

    def test_scipy_takes_the_quaternions(self):
        try:
            from scipy.spatial.transform import Rotation
        except ImportError:
            self.skipTest("no SciPy")
        gyr, acc, mag = still_phone(self.POSTURES[-1][1], n=50)
        o = kelvra.orientation(gyr, acc, mag, rate=100.0)
        np.testing.assert_allclose(Rotation.from_quat(o.quaternion[1:]).as_matrix(),
                                   o.matrix()[1:], atol=1e-12)

    def test_a_still_phone_through_the_library(self):
        for what, r, azimuth, pitch, roll in self.POSTURES:
            with self.subTest(posture=what):
                gyr, acc, mag = still_phone(r)
                o = kelvra.orientation(gyr, acc, mag, rate=100.0)
                np.testing.assert_allclose(o.matrix()[-1], r, atol=1e-6)
                got = np.degrees(o.azimuth_pitch_roll()[-1])
                np.testing.assert_allclose(got, [azimuth, pitch, roll], atol=1e-4)
                self.assertTrue(o.rest[-1])
                self.assertFalse(o.magnetic_disturbance[-1])
                self.assertGreater(o.heading_accuracy[-1], 0.0)
        # matrix() against the library's own world matrix.
        gyr, acc, mag = still_phone(self.POSTURES[-1][1], n=50)
        o = kelvra.orientation(gyr, acc, mag, rate=100.0)
        with kelvra.SensorFusion() as f:
            f.set_mode(0)
            f.world_orientation_of_recording(*(kelvra.samples_array(o.time_ns, v)
                                               for v in (gyr, acc, mag)))
            np.testing.assert_allclose(o.matrix()[-1], f.output_world_rotation_matrix(),
                                       atol=1e-15)


class GroundTruthTest(unittest.TestCase):
    def test_the_bundled_broad_trial_against_its_optical_truth(self):
        # A fault in the plumbing (the quaternion's order or frame, the
        # stamps, the mode) costs tens of degrees; the filter itself is at
        # 1.2 deg here (mode 0, every sample of the movement phase).
        import h5py
        path = os.path.join(ROOT, "data", "broad", "02_undisturbed_slow_rotation_B.hdf5")
        with h5py.File(path, "r") as f:
            gyr, acc, mag = f["imu_gyr"][:], f["imu_acc"][:], f["imu_mag"][:]
            truth = f["opt_quat"][:]  # w, x, y, z, device -> ENU
            scored = f["movement"][:].astype(bool) & np.all(np.isfinite(truth), axis=1)
            rate = float(f.attrs["sampling_rate"])
        o = kelvra.orientation(gyr, acc, mag, rate=rate)
        q = o.quaternion[scored]
        t = truth[scored]
        # |<q, truth>| = cos(angle / 2) of the rotation between the two.
        dot = np.abs(q[:, 3] * t[:, 0] + np.sum(q[:, :3] * t[:, 1:], axis=1))
        error = 2 * np.degrees(np.arccos(np.clip(dot / np.linalg.norm(t, axis=1), 0, 1)))
        self.assertLess(float(np.sqrt(np.mean(error ** 2))), 3.0)


class GyroUnitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rec = xio()

    def run_orientation(self, scale, **kwargs):
        r = self.rec
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            o = kelvra.orientation(r["gyr"][1] * scale, r["acc"][1], r["mag"][1],
                                   timestamps={k: r[k][0] for k in r}, **kwargs)
        return o, [w for w in caught if issubclass(w.category, kelvra.GyroUnitWarning)]

    def test_warned_named_and_converted(self):
        rad, warned = self.run_orientation(1.0)
        self.assertEqual(warned, [])
        deg = 180.0 / math.pi
        _, warned = self.run_orientation(deg)
        self.assertEqual(len(warned), 1)
        self.assertIn("deg/s", str(warned[0].message))
        self.assertIn('gyro_unit="deg/s"', str(warned[0].message))
        converted, warned = self.run_orientation(deg, gyro_unit="deg/s")
        self.assertEqual(warned, [])
        np.testing.assert_allclose(converted.quaternion, rad.quaternion, atol=1e-9)
        # rad/s said outright: taken as it is, unchecked.
        _, warned = self.run_orientation(deg, gyro_unit="rad/s")
        self.assertEqual(warned, [])

    def test_each_check_on_its_own(self):
        # The size check would catch all three; each of the other two catches
        # the recording in deg/s as well, and none fires on it in rad/s.
        from kelvra import units
        r = self.rec
        saved = (units._SATURATION, units._REST_RATE, units._SCALE_RATIO)
        self.addCleanup(lambda: setattr(units, "_SATURATION", saved[0]) or
                        setattr(units, "_REST_RATE", saved[1]) or
                        setattr(units, "_SCALE_RATIO", saved[2]))
        for check, off in (("size", {}), ("rest", {"_SATURATION": 1e12, "_SCALE_RATIO": 1e12}),
                           ("scale", {"_SATURATION": 1e12, "_REST_RATE": 1e12})):
            with self.subTest(check=check):
                units._SATURATION, units._REST_RATE, units._SCALE_RATIO = saved
                for name, value in off.items():
                    setattr(units, name, value)
                args = (r["gyr"][0], r["gyr"][1], r["acc"][0], r["acc"][1])
                self.assertIsNone(units.deg_per_second_evidence(*args))
                deg = (args[0], args[1] * (180.0 / math.pi), args[2], args[3])
                self.assertIsNotNone(units.deg_per_second_evidence(*deg))

    def test_the_rest_check_is_the_median_of_the_still_rates(self):
        # A device lying still for 2.5 s (five 0.5 s windows), then shaken
        # for 1 s while its gyroscope reads 5 rad/s: the check fires exactly
        # when the median of the rates in the still windows exceeds 0.15
        # rad/s, around the count of rates above it that decides without the
        # median: (what, samples in the still windows, rates above, their
        # size, the others' size).
        from kelvra import units
        nan = float("nan")
        table = [
            ("all low", 250, 0, 0.0, 0.01),
            ("half above, mean of the middle two just above", 250, 125, 0.2, 0.1),
            ("half above, mean of the middle two below", 250, 125, 0.2, 0.09),
            ("one short of half, far above", 250, 124, 30.0, 0.15),
            ("one past half", 250, 126, 0.16, 0.0),
            ("odd count, one short of the middle", 175, 87, 0.5, 0.15),
            ("odd count, the middle one above", 175, 88, 0.5, 0.15),
            ("all at the limit", 250, 0, 0.0, units._REST_RATE),
            ("most above, one NaN", 250, 200, 0.5, nan),
            ("few above, one NaN", 250, 10, 0.5, nan),
        ]
        still_end = 2_500_000_000
        acc_t = np.arange(400, dtype=np.int64) * 10_000_000
        acc = np.tile([0.1, 0.2, 9.8], (400, 1))
        acc[250:350, 0] += np.where(np.arange(100) % 2 == 0, 1.0, -1.0)
        rng = np.random.default_rng(3)
        for what, m, k, high, low in table:
            with self.subTest(case=what):
                step = -(-still_end // m)
                gyro_t = np.arange(4_000_000_000 // step, dtype=np.int64) * step
                size = np.full(gyro_t.shape[0], 5.0)
                size[:m] = 0.1 if math.isnan(low) else low
                size[rng.permutation(m)[:k]] = high
                if math.isnan(low):
                    size[np.flatnonzero(size[:m] != high)[0]] = nan
                # Each rate along one axis, either way: its magnitude exactly.
                gyro = np.zeros((gyro_t.shape[0], 3))
                gyro[np.arange(gyro_t.shape[0]), rng.integers(0, 3, gyro_t.shape[0])] = \
                    size * rng.choice([-1.0, 1.0], gyro_t.shape[0])
                still = gyro_t < still_end
                self.assertEqual(int(np.sum(still)), m)
                median = np.median(np.abs(gyro[still]).max(axis=1) if not math.isnan(low)
                                   else size[still])
                why = units.deg_per_second_evidence(gyro_t, gyro, acc_t, acc)
                if median > units._REST_RATE:
                    self.assertEqual(why, "its median magnitude is %.2f rad/s (%.0f deg/s) while "
                                     "the accelerometer shows the device still for 2.5 s"
                                     % (median, math.degrees(median)))
                else:
                    self.assertIsNone(why)

    def test_replay_warns_and_converts_too(self):
        r = kelvra.read_recording(RECORDING)
        cut = {k: (t[:3000], v[:3000]) for k, (t, v) in r.items()}
        deg = dict(cut)
        deg["gyro"] = (cut["gyro"][0], cut["gyro"][1] * (180.0 / math.pi))
        with self.assertWarnsRegex(kelvra.GyroUnitWarning, "deg/s"):
            kelvra.replay(deg, mode=0)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            a = kelvra.replay(cut, mode=0)
            b = kelvra.replay(deg, mode=0, gyro_unit="deg/s")
        np.testing.assert_allclose(a.angles, b.angles, atol=1e-9)


if __name__ == "__main__":
    unittest.main()
