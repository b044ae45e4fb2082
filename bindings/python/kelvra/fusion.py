"""SensorFusion: one instance of the library over the C interface.

Each method calls the C function of the same name (``set_mode`` calls
``kelvra_SensorFusion_setMode``) with the arguments in the same order, and
raises the KelvraError of any failure code; a success code is returned.
The work buffer is owned by the object (or by the caller, see ``buffer``).

Threads: the C interface forbids overlapping calls on one instance, and
ctypes lets other Python threads run during every call. Each object holds a
lock, taken around every call into the library (and around the few calls a
method makes together), so threads sharing one object take turns: the object
is never corrupted, and each call sees the state the one before it left.
Distinct objects do not wait for each other. Several calls that must follow
each other without another thread's calls in between (deliver the batches,
then calc) are made inside ``with fusion.lock:``.
"""

import ctypes
import threading

import numpy as np

from . import _library
from .errors import (BadArgumentError, RESULT_BAD_ARGUMENT, RESULT_BAD_STATE, check,
                     error_for, is_failure)

GYROSCOPE = 0
ACCELEROMETER = 1
MAGNETOMETER = 2
ROTATION_VECTOR = 3
SENSOR_KINDS = {"gyro": GYROSCOPE, "accel": ACCELEROMETER, "mag": MAGNETOMETER,
                "rotvec": ROTATION_VECTOR}

MAX_BATCH = 512
WORLD_OFF, WORLD_ON, WORLD_ONLY = 0, 1, 2  # set_world_orientation: off, on, alone (no engine)

# The samples as NumPy lays out the C struct: the same 32 bytes.
SAMPLE_DTYPE = np.dtype([("timeStamp", "<i8"), ("values", "<f8", (3,))], align=True)
assert SAMPLE_DTYPE.itemsize == ctypes.sizeof(_library.Sample)

_UINT32 = (0, 0xFFFFFFFF)
_INT32 = (-0x80000000, 0x7FFFFFFF)
_INT64 = (-0x8000000000000000, 0x7FFFFFFFFFFFFFFF)

# The largest magnitude setSensorData accepts (KELVRA_MAX_SAMPLE_VALUE).
MAX_SAMPLE_VALUE = 1e9


def _integer(value, bounds, function, what):
    """value as a Python int inside the C type's range. ctypes would wrap a
    larger one silently (2**32 would become mode 0), so it is refused here
    with the code the library gives for a value out of range."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s: %s must be an integer, not %r" % (function, what, value))
    v = int(value)
    if not bounds[0] <= v <= bounds[1]:
        raise BadArgumentError(RESULT_BAD_ARGUMENT, function,
                               "%s %d does not fit the C argument" % (what, v))
    return v


def kind_index(kind):
    """A sensor kind as its number; names as the replay tool writes them
    ('gyro', 'accel', 'mag', 'rotvec') are accepted too."""
    if isinstance(kind, str):
        try:
            return SENSOR_KINDS[kind]
        except KeyError:
            raise ValueError("unknown sensor kind %r (one of %s)"
                             % (kind, ", ".join(SENSOR_KINDS))) from None
    return kind


def stamps_int64(timestamps, what="samples"):
    """n time stamps (integers, ns) as an int64 array. Anything NumPy would
    wrap or round on the way (an unsigned or Python integer beyond the signed
    64-bit range, floats, booleans) is refused here, before any call."""
    t = np.asarray(timestamps)
    if not isinstance(timestamps, np.ndarray) and t.dtype.kind in "fu":
        # Python integers beyond int64 made NumPy pick floats or uint64: look
        # at them as the integers they are.
        t = np.array(timestamps, dtype=object)
    if t.ndim != 1:
        raise ValueError("%s: time stamps of shape %s; want one dimension" % (what, t.shape))
    if t.size == 0:
        return np.zeros(0, dtype=np.int64)
    if t.dtype == object:
        if not all(isinstance(x, (int, np.integer)) and not isinstance(x, (bool, np.bool_))
                   for x in t):
            raise TypeError("%s: time stamps must be integers (ns)" % what)
        bad = [i for i, x in enumerate(t) if not _INT64[0] <= int(x) <= _INT64[1]]
        if bad:
            raise ValueError("%s: time stamp %d (%d ns) lies outside the signed 64-bit range"
                             % (what, bad[0], int(t[bad[0]])))
        return np.array([int(x) for x in t], dtype=np.int64)
    if not np.issubdtype(t.dtype, np.integer):
        raise TypeError("%s: time stamps must be integers (ns), not %s" % (what, t.dtype))
    if t.dtype == np.uint64 and int(t.max()) > _INT64[1]:
        i = int(np.argmax(t > _INT64[1]))
        raise ValueError("%s: time stamp %d (%d ns) lies outside the signed 64-bit range"
                         % (what, i, int(t[i])))
    return t.astype(np.int64)


def values_float64(values, n, what="samples"):
    """n x 3 real values as float64; complex values (whose imaginary part
    would be dropped), strings and objects are refused."""
    v = np.asarray(values)
    if v.dtype.kind not in "iuf":
        raise TypeError("%s: values must be real numbers, not %s" % (what, v.dtype))
    if v.shape != (n, 3):
        raise ValueError("%s: %d time stamps and values of shape %s; want %d x 3"
                         % (what, n, v.shape, n))
    return v.astype(np.float64)


def samples_array(timestamps, values):
    """A C-contiguous SAMPLE_DTYPE array from n time stamps (ns, integers in
    the signed 64-bit range) and n x 3 real values."""
    t = stamps_int64(timestamps)
    v = values_float64(values, t.shape[0])
    out = np.empty(t.shape[0], dtype=SAMPLE_DTYPE)
    out["timeStamp"] = t
    out["values"] = v
    return out


def first_refused_sample(samples):
    """Index of the first sample whose values setSensorData refuses (NaN,
    infinite, beyond 1e9 in magnitude), or None."""
    v = samples["values"]
    ok = np.all((v >= -MAX_SAMPLE_VALUE) & (v <= MAX_SAMPLE_VALUE), axis=1)
    return None if ok.all() else int(np.argmin(ok))


def describe_sample(samples, i):
    """'sample i at t ns (x, y, z)' for error messages."""
    s = samples[i]
    return "sample %d at %d ns (%s)" % (i, int(s["timeStamp"]),
                                        ", ".join(repr(float(x)) for x in s["values"]))


def as_samples(samples, function):
    """A SAMPLE_DTYPE array or a (time stamps, values) pair as one
    C-contiguous, one-dimensional SAMPLE_DTYPE array."""
    if isinstance(samples, tuple):
        return samples_array(*samples)
    if not (isinstance(samples, np.ndarray) and samples.dtype == SAMPLE_DTYPE):
        raise TypeError("%s: samples must be a SAMPLE_DTYPE array or a "
                        "(time stamps, values) pair" % function)
    if samples.ndim != 1:
        # The C call takes a count and a pointer: a 2-D array (in either
        # order) would be read as its first row's worth of samples.
        raise ValueError("%s: a sample array must have one dimension, not shape %s"
                         % (function, samples.shape))
    return np.ascontiguousarray(samples)


class SensorFusion:
    """One library instance: ``initialize`` on creation, ``finalize`` by
    ``close()`` or at the end of a ``with`` block.

    library: a path to the shared object (default: see kelvra._library).
    buffer:  a writable buffer to use as the work buffer (default: one
             allocated here, 8-byte aligned); it must stay alive and untouched
             while the instance lives, as the C interface requires.
    """

    def __init__(self, library=None, buffer=None):
        self._lib = _library.load_library(library)
        self._f = self._lib.functions
        self._handle = _library._Handle()
        self._open = False
        self._world_on = False
        self._mode = 4
        # Reentrant: a method holding it may call another that takes it, and a
        # caller holding it (``with fusion.lock:``) may call any method.
        self._lock = threading.RLock()
        if buffer is None:
            size = self.get_buffer_size()
            # An array of doubles has at least their alignment.
            buffer = (ctypes.c_double * ((size + 7) // 8))()
            address, length = ctypes.addressof(buffer), size
        else:
            view = memoryview(buffer)
            if view.readonly:
                raise TypeError("the work buffer must be writable")
            length = view.nbytes
            address = ctypes.addressof((ctypes.c_char * max(length, 1)).from_buffer(buffer))
        self._buffer = buffer
        # The empty-batch address: the interface wants a non-null array.
        self._no_sample = _library.Sample()
        self._address, self._length = address, min(length, _INT32[1])
        self.initialize()

    # -- the two queries ---------------------------------------------------
    def get_version(self):
        return self._f["getVersion"]().decode("ascii")

    def get_buffer_size(self):
        return int(self._f["getBufferSize"]())

    @property
    def library_path(self):
        return self._lib.path

    @property
    def lock(self):
        """The object's lock (reentrant): hold it to make several calls one
        step that no other thread's call on this object interrupts."""
        return self._lock

    @property
    def has_world_orientation(self):
        """Always True: every library has the world orientation. Kept for the
        callers that still ask (the BROAD evaluation)."""
        return True

    # -- life cycle ---------------------------------------------------------
    def initialize(self, buffer_address=None, size=None):
        """Calls initialize, by default on the object's own buffer; done by
        the constructor, needed again only after finalize()."""
        if buffer_address is None:
            buffer_address = self._address
        if size is None:
            size = self._length
        size = _integer(size, _INT32, "initialize", "size")
        with self._lock:
            r = check(self._f["initialize"](ctypes.byref(self._handle), buffer_address, size),
                      "initialize")
            self._open = True
            self._world_on = False
            self._mode = 4  # initialize's default
            return r

    def finalize(self):
        """Calls finalize; a second call raises BadStateError as in C."""
        with self._lock:
            r = check(self._f["finalize"](ctypes.byref(self._handle)), "finalize")
            self._open = False
            self._world_on = False
            return r

    def close(self):
        """Finalises the instance if it is open; never raises twice."""
        with self._lock:
            if self._open:
                self.finalize()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    # -- settings -----------------------------------------------------------
    def _call(self, name, *args, explain=None):
        """Calls the C function under the object's lock; explain(code) may
        add a sentence to the error of a failure code."""
        with self._lock:
            code = self._f[name](ctypes.byref(self._handle), *args)
            if is_failure(code):
                raise error_for(code, name, explain(code) if explain else None)
            return code

    def set_mode(self, mode):
        m = _integer(mode, _UINT32, "setMode", "mode")
        with self._lock:
            r = self._call("setMode", m)
            self._mode = m
            return r

    def set_app_state(self, state):
        return self._call("setAppState", _integer(state, _UINT32, "setAppState", "state"))

    def set_rotation(self, rotation):
        return self._call("setRotation",
                          _integer(rotation, _UINT32, "setRotation", "rotation"))

    def set_sensor_reliability(self, reliability, kind):
        return self._call("setSensorReliability",
                          _integer(reliability, _INT32, "setSensorReliability", "reliability"),
                          _integer(kind_index(kind), _UINT32, "setSensorReliability", "kind"))

    def set_offset_mode(self, offset_mode):
        return self._call("setOffsetMode",
                          _integer(offset_mode, _UINT32, "setOffsetMode", "offset mode"))

    def set_offset(self, offset, kind):
        """offset: x, y, z subtracted from the kind's readings."""
        v = np.asarray(offset, dtype=np.float64)
        if v.shape != (3,):
            raise ValueError("setOffset: the offset must be three numbers, not shape %s"
                             % (v.shape,))
        s = _library.Sample(0, (ctypes.c_double * 3)(*v.tolist()))
        return self._call("setOffset", ctypes.byref(s),
                          _integer(kind_index(kind), _UINT32, "setOffset", "kind"))

    def set_world_orientation(self, on):
        """True (WORLD_ON, 1) turns the world orientation on, False (WORLD_OFF,
        0) off; WORLD_ONLY (2) runs the world filter alone, without the fusion
        engine (whose outputs then raise BadStateError). Other integers go to
        the library as they are (and are refused there)."""
        value = int(on) if isinstance(on, (bool, np.bool_)) else \
            _integer(on, _UINT32, "setWorldOrientation", "on")
        with self._lock:
            r = self._call("setWorldOrientation", value)
            self._world_on = value != 0
            return r

    # -- the cycle ----------------------------------------------------------
    def set_sensor_data(self, samples, kind):
        """Delivers one batch of a kind. samples: a one-dimensional
        SAMPLE_DTYPE array (see samples_array) or a pair (time stamps in ns,
        n x 3 values); an empty one empties the batch. The library copies the
        samples. A batch the library refuses for a value raises
        BadArgumentError naming the first such sample, its index and time."""
        samples = as_samples(samples, "setSensorData")
        k = _integer(kind_index(kind), _UINT32, "setSensorData", "kind")
        n = samples.shape[0]
        if n == 0:
            pointer = ctypes.pointer(self._no_sample)
        else:
            pointer = samples.ctypes.data_as(_library._SampleP)

        def explain(code):
            if code != RESULT_BAD_ARGUMENT:
                return None
            if n > MAX_BATCH:
                return "%d samples, more than the %d a batch may hold" % (n, MAX_BATCH)
            bad = first_refused_sample(samples)
            if bad is not None:
                return describe_sample(samples, bad) + \
                    ": a value that is NaN, infinite or beyond 1e9"
            return None
        # A count above the largest int32 cannot be passed; the library
        # refuses anything above 512 itself.
        return self._call("setSensorData", pointer, min(n, _INT32[1]), k, explain=explain)

    def calc(self):
        return self._call("calc")

    def output_rotation_matrix(self, kind=0):
        """The output matrix of a kind as a 3 x 3 array (row-major in C)."""
        out = np.zeros(9, dtype=np.float64)
        self._call("outputRotationMatrix3x3",
                   _integer(kind, _UINT32, "outputRotationMatrix3x3", "kind"),
                   out.ctypes.data_as(_library._DoubleP))
        return out.reshape(3, 3)

    def output_rotation_angle(self):
        """(heading, pitch, roll) in radians."""
        h, p, r = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
        self._call("outputRotationAngle", ctypes.byref(h), ctypes.byref(p), ctypes.byref(r))
        return h.value, p.value, r.value

    def _explain_world(self, code):
        """Why a world output is a bad state, as far as this object knows."""
        if code != RESULT_BAD_STATE:
            return None
        if not self._open:
            return "the instance is finalised"
        if not self._world_on:
            return "the world orientation is off: turn it on with set_world_orientation(True)"
        return ("no orientation yet: modes 0, 2 and 3 need an accelerometer sample, mode 1 "
                "a calculation, mode 4 a rotation-vector sample")

    def output_world_rotation_matrix(self):
        """R as a 3 x 3 array: world (East, North, Up) = R . device."""
        out = np.zeros(9, dtype=np.float64)
        self._call("outputWorldRotationMatrix3x3", out.ctypes.data_as(_library._DoubleP),
                   explain=self._explain_world)
        return out.reshape(3, 3)

    def output_world_quaternion(self):
        """x, y, z, w of the same orientation and the heading accuracy (rad)."""
        out = np.zeros(5, dtype=np.float64)
        self._call("outputWorldQuaternion", out.ctypes.data_as(_library._DoubleP),
                   explain=self._explain_world)
        return out

    def world_orientation_of_recording(self, gyro=None, accel=None, mag=None):
        """kelvra_SensorFusion_worldOrientationOfRecording in one call: the
        world orientation at every sample of the primary stream (the
        gyroscope, in mode 3 the accelerometer) of the mode set before.

        gyro, accel, mag: each None, a one-dimensional SAMPLE_DTYPE array or a
        (time stamps ns, n x 3 values) pair, in time order. Returns an n x 7
        array: x, y, z, w, heading accuracy (NaN while there is no orientation
        yet), rest (1.0 or 0.0), magnetic disturbance (1.0 or 0.0). Turns the
        world orientation on. A refused sample raises BadArgumentError naming
        its sensor, index and time; nothing has been delivered then.
        """
        names = ("gyro", "accel", "mag")
        arrays = [None if a is None else as_samples(a, "worldOrientationOfRecording")
                  for a in (gyro, accel, mag)]
        for name, a in zip(names, arrays):
            if a is not None and a.shape[0] > _INT32[1]:
                raise BadArgumentError(RESULT_BAD_ARGUMENT, "worldOrientationOfRecording",
                                       "%d %s samples do not fit the C count"
                                       % (a.shape[0], name))
        with self._lock:
            primary = arrays[ACCELEROMETER if self._mode == 3 else GYROSCOPE]
            n = 0 if primary is None else primary.shape[0]
            # Room for either primary stream, so that the library never writes
            # past the array whatever mode it holds.
            rows = max([1] + [a.shape[0] for a in arrays[:2] if a is not None])
            # The call writes all of rows 0 to n - 1 when it succeeds and only
            # out[0, 0:2] when it refuses a sample: the rest is zeroed here (as
            # a zeroed array would be), not the megabytes the call overwrites.
            out = np.empty((rows, _library.RECORDING_VALUES), dtype=np.float64)
            out[0] = 0.0
            out[n:] = 0.0
            args = []
            for a in arrays:
                if a is None or a.shape[0] == 0:
                    args += [None, 0]
                else:
                    args += [a.ctypes.data_as(_library._SampleP), a.shape[0]]

            def explain(code):
                if code == RESULT_BAD_ARGUMENT and n > 0:
                    kind, index = int(out[0, 0]), int(out[0, 1])
                    a = arrays[kind]
                    what = names[kind] + " " + describe_sample(a, index)
                    if first_refused_sample(a[index:index + 1]) is not None:
                        return what + ": a value that is NaN, infinite or beyond 1e9"
                    return what + ": stamped before the sample before it (%d ns)" \
                        % int(a[index - 1]["timeStamp"])
                if code == RESULT_BAD_STATE and self._open:
                    return "mode 4 takes rotation vectors: set a mode of 0 to 3 first"
                return None
            self._call("worldOrientationOfRecording", *args,
                       out.ctypes.data_as(_library._DoubleP), explain=explain)
            self._world_on = True
            return out[:n]

    def output_magnetic_offset(self):
        """The field offset fixed in device axes, x, y, z in uT, and its
        uncertainty in uT, as four numbers."""
        out = np.zeros(4, dtype=np.float64)
        self._call("outputMagneticOffset", out.ctypes.data_as(_library._DoubleP),
                   explain=self._explain_offset)
        return out

    def set_magnetic_offset(self, values):
        """Gives the world filter an offset: x, y, z in uT and its uncertainty
        in uT (four numbers, as output_magnetic_offset returns them)."""
        v = np.ascontiguousarray(values, dtype=np.float64)
        if v.shape != (4,):
            raise ValueError("setMagneticOffset: four numbers, not shape %s" % (v.shape,))
        return self._call("setMagneticOffset", v.ctypes.data_as(_library._DoubleP),
                          explain=self._explain_offset)

    def _explain_offset(self, code):
        """Why the magnetic offset calls answer a bad state or a bad argument."""
        if code == RESULT_BAD_ARGUMENT:
            return ("the offset must be finite, at most 2000 uT long, with an uncertainty "
                    "above 0 and at most 2000 uT")
        if code != RESULT_BAD_STATE or not self._open:
            return None
        if not self._world_on:
            return "the world orientation is off: turn it on with set_world_orientation(True)"
        return "no magnetic field has reached the world filter yet"
