"""orientation(): the world orientation of a whole recording in one call over
(N, 3) arrays, one result per sample of the primary stream.

    import kelvra
    o = kelvra.orientation(gyr, acc, mag, rate=100.0)     # rad/s, m/s^2, uT
    o.quaternion            # N x 4: x, y, z, w, device -> East, North, Up
    o.heading_accuracy      # N, rad
    o.azimuth_pitch_roll()  # N x 3, as Android's SensorManager.getOrientation
    o.heading()             # N, compass degrees of the device's y axis

The primary stream is the gyroscope, or the accelerometer when no gyroscope
is given (mode 3): its samples are the rows of the result. The mode follows
from the sensors given: gyroscope, accelerometer and magnetometer 0;
gyroscope and accelerometer 2 (heading relative to the start); accelerometer
and magnetometer 3; gyroscope alone 1.
"""

import functools
import math

import numpy as np

from .fusion import (MAX_SAMPLE_VALUE, SAMPLE_DTYPE, SensorFusion, stamps_int64,
                     values_float64)
from .units import GYRO_UNITS, gyro_in_radians, warn_if_deg_per_second

SENSORS = ("gyr", "acc", "mag")
_NAMES = {"gyr": "gyr", "gyro": "gyr", "gyroscope": "gyr", "acc": "acc", "accel": "acc",
          "accelerometer": "acc", "mag": "mag", "magnetometer": "mag"}
# (gyroscope, accelerometer, magnetometer given) -> mode
_MODES = {(True, True, True): 0, (True, False, False): 1, (True, True, False): 2,
          (False, True, True): 3}
_MODE_TEXT = {0: "all sensors", 1: "gyroscope only", 2: "no magnetometer",
              3: "no gyroscope"}
# The largest stamp in seconds whose nanoseconds fit a signed 64-bit integer.
_MAX_SECONDS = 9.2e9


class Orientation:
    """The world orientation at every sample of the primary stream.

    time_ns           N int64: the primary samples' stamps
    quaternion        N x 4: x, y, z, w (scipy's Rotation.from_quat order),
                      device -> world (East, North (magnetic), Up), w >= 0;
                      NaN before the filter has an orientation (before the
                      first accelerometer sample, modes 0, 2, 3)
    heading_accuracy  N: rad, in modes 0 and 3 (-1 in modes 1 and 2, whose
                      heading has no north; NaN where quaternion is)
    rest              N bool: the filter judges the device at rest (it then
                      learns the gyroscope's bias); False without an
                      accelerometer or gyroscope
    magnetic_disturbance N bool: the filter rejects the field as disturbed
                      and carries the heading on the gyroscope (mode 0)
    magnetic_offset   None: the filter's magnetometer offset, added when the
                      filter exposes it
    mode, primary     the mode run and the primary stream ("gyr" or "acc")
    """

    def __init__(self, time_ns, values, mode, primary):
        # Views of the call's N x 7 result (no copy, which would cost about
        # a tenth of the whole call): quaternion and accuracy are strided.
        self.time_ns = time_ns
        self.quaternion = values[:, 0:4]
        self.heading_accuracy = values[:, 4]
        self._values = values
        self.magnetic_offset = None
        self.mode = mode
        self.primary = primary

    # The two flags are made on first use and kept: each is a pass over a
    # strided column of the whole result, which a caller after the
    # orientation alone never needs. They are attributes all the same (read,
    # and replaced by assignment, as before).
    @functools.cached_property
    def rest(self):
        return self._values[:, 5] == 1.0

    @functools.cached_property
    def magnetic_disturbance(self):
        return self._values[:, 6] == 1.0

    def __len__(self):
        return self.time_ns.shape[0]

    def __repr__(self):
        return "<kelvra.Orientation: %d samples of %s, mode %d (%s)>" % (
            len(self), self.primary, self.mode, _MODE_TEXT[self.mode])

    def matrix(self):
        """N x 3 x 3 rotation matrices R, world = R . device (the convention
        of Android's SensorManager.getRotationMatrix)."""
        x, y, z, w = (self.quaternion[:, i] for i in range(4))
        r = np.empty((len(self), 3, 3))
        r[:, 0, 0] = 1 - 2 * (y * y + z * z)
        r[:, 0, 1] = 2 * (x * y - w * z)
        r[:, 0, 2] = 2 * (x * z + w * y)
        r[:, 1, 0] = 2 * (x * y + w * z)
        r[:, 1, 1] = 1 - 2 * (x * x + z * z)
        r[:, 1, 2] = 2 * (y * z - w * x)
        r[:, 2, 0] = 2 * (x * z - w * y)
        r[:, 2, 1] = 2 * (y * z + w * x)
        r[:, 2, 2] = 1 - 2 * (x * x + y * y)
        return r

    def azimuth_pitch_roll(self):
        """N x 3 radians as Android's SensorManager.getOrientation computes
        them from the matrix: azimuth atan2(R01, R11), the angle from magnetic
        north to the device's y axis (east pi/2, range -pi to pi); pitch
        asin(-R21), positive with the top edge tilted down; roll
        atan2(-R20, R22), positive with the right edge tilted down (a turn
        about +y). Well defined while the phone lies roughly flat; near
        upright (|pitch| -> 90 deg) azimuth and roll lose meaning."""
        r = self.matrix()
        azimuth = np.arctan2(r[:, 0, 1], r[:, 1, 1])
        pitch = np.arcsin(np.clip(-r[:, 2, 1], -1.0, 1.0))
        roll = np.arctan2(-r[:, 2, 0], r[:, 2, 2])
        return np.stack([azimuth, pitch, roll], axis=1)

    def heading(self, degrees=True, declination=0.0):
        """N compass headings of the device's y axis, clockwise from north:
        0 to 360 degrees (or 0 to 2 pi with degrees=False). declination (in
        the same unit, east positive) turns magnetic north into true north.
        Modes 1 and 2 have no north: there it is the heading from the start."""
        a = self.azimuth_pitch_roll()[:, 0]
        if degrees:
            return np.mod(np.degrees(a) + declination, 360.0)
        return np.mod(a + declination, 2 * math.pi)


def _per_sensor(value, given, what):
    """{sensor: value} from a dict by sensor name, a tuple (gyr, acc, mag), or
    one value for every sensor given."""
    if isinstance(value, dict):
        out = {}
        for key, v in value.items():
            name = _NAMES.get(key)
            if name is None:
                raise ValueError("orientation: %s: unknown sensor %r (one of %s)"
                                 % (what, key, ", ".join(SENSORS)))
            out[name] = v
    elif isinstance(value, tuple):
        if len(value) != 3:
            raise ValueError("orientation: %s as a tuple has one entry per sensor (gyr, acc, "
                             "mag), not %d" % (what, len(value)))
        out = dict(zip(SENSORS, value))
    else:
        out = {s: value for s in SENSORS}
    missing = [s for s in given if out.get(s) is None]
    if missing:
        raise ValueError("orientation: %s missing for %s" % (what, ", ".join(missing)))
    return out


def _stamps_ns(stamps, n, name):
    """Integer ns or float seconds as int64 ns, in time order."""
    t = np.asarray(stamps)
    if t.ndim != 1 or t.shape[0] != n:
        raise ValueError("orientation: %s: %s time stamps for %d samples"
                         % (name, t.shape, n))
    if t.dtype.kind == "f":
        bad = ~(np.abs(t) <= _MAX_SECONDS)
        if np.any(bad):
            i = int(np.argmax(bad))
            raise ValueError("orientation: %s time stamp %d (%r s) is not a finite time "
                             "within the signed 64-bit range of ns" % (name, i, float(t[i])))
        t = np.rint(t * 1e9).astype(np.int64)
    else:
        t = stamps_int64(t, "orientation: " + name)
    back = np.diff(t) < 0
    if np.any(back):
        i = int(np.argmax(back)) + 1
        raise ValueError("orientation: %s sample %d (%d ns) is stamped before sample %d "
                         "(%d ns)" % (name, i, int(t[i]), i - 1, int(t[i - 1])))
    return t


def _stamps_from_rate(rate, n, name):
    r = float(rate)
    if not (r > 0.0 and math.isfinite(r)):
        raise ValueError("orientation: %s: rate %r is not a positive number of Hz" % (name, rate))
    t = np.arange(n, dtype=np.float64)
    t *= 1e9 / r
    return np.rint(t, out=t).astype(np.int64)


def _values(values, name):
    """(N, 3) values as float64, refused when NaN, infinite or beyond 1e9.
    A float64 array is taken as it is (no copy); its range is tested with
    one minimum and one maximum (a NaN makes both NaN, which fails them), and
    only a refused array is searched for its first bad sample."""
    v = np.asarray(values)
    if v.ndim != 2 or v.shape[1:] != (3,):
        raise ValueError("orientation: %s must be an (N, 3) array, not shape %s" % (name, v.shape))
    if v.dtype != np.float64:
        v = values_float64(v, v.shape[0], "orientation: " + name)
    if v.shape[0] > 0 and not (v.min() >= -MAX_SAMPLE_VALUE and v.max() <= MAX_SAMPLE_VALUE):
        ok = np.all((v >= -MAX_SAMPLE_VALUE) & (v <= MAX_SAMPLE_VALUE), axis=1)
        i = int(np.argmin(ok))
        raise ValueError("orientation: %s sample %d (%s) is NaN, infinite or beyond 1e9"
                         % (name, i, ", ".join(repr(float(x)) for x in v[i])))
    return v


def _sample_arrays(stamps, values, given):
    """The C call's Sample arrays (int64 ns, three float64) from stamps and
    values, one per sensor given, as consecutive pieces of one run of 8-byte
    words, four per sample: the stamps' bits at word 0, the values at words
    1 to 3. Zeroed memory rather than np.empty: for arrays of megabytes the
    first writes into it cost a quarter as much here (whole fresh pages from
    the system, mapped at once)."""
    total = 4 * sum(values[s].shape[0] for s in given)
    words = np.zeros(total, dtype=np.float64)
    samples, at = {}, 0
    for s in given:
        v = values[s]
        piece = words[at:at + 4 * v.shape[0]]
        piece.view(np.int64)[0::4] = stamps[s]
        if v.shape[0] > 0 and v.strides[1] == 8:
            # Rows of three adjacent doubles: each row goes as one 24-byte
            # item (its bits as they are), one pass over the piece instead
            # of three.
            piece.reshape(-1, 4)[:, 1:4].view("V24")[:, 0] = v.view("V24")[:, 0]
        else:
            for axis in range(3):
                piece[1 + axis::4] = v[:, axis]
        samples[s] = piece.view(SAMPLE_DTYPE)
        at += piece.shape[0]
    return samples


def orientation(gyr, acc=None, mag=None, *, rate=None, timestamps=None, gyro_unit=None,
                library=None):
    """The world orientation at every sample of the primary stream.

    gyr, acc, mag  (N, 3) arrays in rad/s, m/s^2 and uT (device axes: x right,
                   y up the screen, z out of it), each of its own length, or
                   None where a sensor is missing; the sensors given choose
                   the mode (see the module's text)
    rate           Hz: sample i of a sensor at i / rate s; one number for
                   all, or a dict {"gyr": ..} or tuple (gyr, acc, mag) per
                   sensor
    timestamps     per sample: integer ns or float seconds; one array for
                   sensors of equal length, or a dict / tuple per sensor
                   (only differences between stamps matter; the sensors must
                   share one clock)
    gyro_unit      None: rad/s, checked (a GyroUnitWarning when the samples
                   look like deg/s); "deg/s": converted; "rad/s": taken as it
                   is without the check
    library        the shared object to load (default: see kelvra._library)

    Returns an Orientation. Samples of the other sensors are delivered at
    the first primary sample stamped at or after them; those after the last
    primary sample are not used. Bad input raises ValueError or TypeError
    naming the sensor and sample before any work.
    """
    if gyro_unit not in (None,) + GYRO_UNITS:
        raise ValueError("orientation: gyro_unit %r is not one of %s"
                         % (gyro_unit, ", ".join(GYRO_UNITS)))
    arrays = {"gyr": gyr, "acc": acc, "mag": mag}
    given = tuple(s for s in SENSORS if arrays[s] is not None)
    mode = _MODES.get(tuple(arrays[s] is not None for s in SENSORS))
    if mode is None:
        raise ValueError("orientation: no mode takes %s alone; give gyr, acc and mag (mode 0), "
                         "gyr (1), gyr and acc (2) or acc and mag (3)"
                         % (" and ".join(given) or "no sensor"))
    values = {s: _values(arrays[s], s) for s in given}
    if (rate is None) == (timestamps is None):
        raise ValueError("orientation: give either rate (Hz) or timestamps, not %s"
                         % ("both" if rate is not None else "neither"))
    if rate is not None:
        rates = _per_sensor(rate, given, "rate")
        stamps, made = {}, {}
        for s in given:
            # Sensors of one rate and length share one array of stamps.
            key = (repr(rates[s]), values[s].shape[0])
            if key not in made:
                made[key] = _stamps_from_rate(rates[s], values[s].shape[0], s)
            stamps[s] = made[key]
    else:
        if isinstance(timestamps, (dict, tuple)):
            per = _per_sensor(timestamps, given, "timestamps")
        else:
            lengths = {values[s].shape[0] for s in given}
            if len(lengths) != 1:
                raise ValueError("orientation: one timestamps array for sensors of different "
                                 "lengths (%s); give a dict or tuple per sensor"
                                 % ", ".join("%s %d" % (s, values[s].shape[0]) for s in given))
            per = {s: timestamps for s in given}
        # One array given for several sensors (of one length) is converted
        # and checked once: the first sensor's turn would raise any error.
        stamps, made = {}, {}
        for s in given:
            key = (id(per[s]), values[s].shape[0])
            if key not in made:
                made[key] = _stamps_ns(per[s], values[s].shape[0], s)
            stamps[s] = made[key]
    if "gyr" in given:
        if gyro_unit is None:
            warn_if_deg_per_second("kelvra.orientation", stamps["gyr"], values["gyr"],
                                   stamps.get("acc"), values.get("acc"))
        values["gyr"] = gyro_in_radians(values["gyr"], gyro_unit, "orientation")

    samples = _sample_arrays(stamps, values, given)
    primary = "acc" if mode == 3 else "gyr"
    with SensorFusion(library) as fusion:
        fusion.set_mode(mode)
        out = fusion.world_orientation_of_recording(samples.get("gyr"), samples.get("acc"),
                                                    samples.get("mag"))
    return Orientation(stamps[primary], out, mode, primary)
