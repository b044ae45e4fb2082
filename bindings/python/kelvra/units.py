"""The gyroscope unit: rad/s as the library takes it, deg/s as many IMU
tools record it.

A gyroscope in deg/s given as rad/s turns the orientation 57.3 times too far
and nothing in the library can tell. Before a recording goes in, three checks
look at it as a whole; each is far from where real rad/s data lies, so a
warning means the unit, not a lively recording:

1. size: a phone's gyroscope saturates near 35 to 70 rad/s, so a recording
   whose samples reach 35 "rad/s" in more than 1 % of them is in deg/s
   (35 deg/s is an ordinary hand turn);
2. rest: where the accelerometer shows the device still, a gyroscope reads
   its bias and noise, well below 0.15 rad/s (8.6 deg/s; phone biases are a
   few hundredths of a rad/s). In deg/s the same reading is 57 times larger;
3. scale: the tilt the accelerometer sees (its direction turning) is the part
   of the turn across gravity, so over the stretches where it tilts the
   gyroscope's turn across gravity matches it (within the hand's linear
   accelerations, which only add apparent tilt). A gyroscope turning 8 times
   further (halfway, on a log scale, from 1 to 57) is in deg/s.
"""

import math
import warnings

import numpy as np

DEGREES_PER_SECOND = "deg/s"
RADIANS_PER_SECOND = "rad/s"
GYRO_UNITS = (RADIANS_PER_SECOND, DEGREES_PER_SECOND)

# Check 1: rad/s beyond what a phone reports, and the share of samples there.
_SATURATION = 35.0
_SATURATED_SHARE = 0.01
# Check 2: still windows of 0.5 s whose accelerometer varies less than
# 0.15 m/s^2 per axis (above its noise, below a hand's tremor); at least
# 1 s of them; the largest median rate a still gyroscope gives in rad/s
# (recorded still stretches: 0.01 rad/s, and 0.32 to 0.6 read as deg/s).
_WINDOW_S = 0.5
_STILL_ACC_STD = 0.15
_STILL_MIN_S = 1.0
_REST_RATE = 0.15
# Check 3: 0.1 s steps whose accelerometer direction turns faster than
# 0.15 rad/s (above what its noise makes of a 0.1 s mean), together at least
# 0.5 rad of tilt; the ratio that says deg/s (recorded hand and robot
# motion: 0.4 to 1.3 in rad/s, 16 to 60 read as deg/s).
_STEP_S = 0.1
_TILTING = 0.15
_MIN_TILT = 0.5
_SCALE_RATIO = 8.0


class GyroUnitWarning(UserWarning):
    """The gyroscope samples look like deg/s where rad/s was expected."""


def gyro_in_radians(values, unit, where):
    """n x 3 gyroscope values in rad/s from the unit given (None: rad/s)."""
    if unit is None or unit == RADIANS_PER_SECOND:
        return values
    if unit == DEGREES_PER_SECOND:
        return values * (math.pi / 180.0)
    raise ValueError("%s: gyro_unit %r is not one of %s" % (where, unit, ", ".join(GYRO_UNITS)))


def _window(t_ns, lo, hi):
    """The samples stamped in [lo, hi) of time-ordered stamps, as a slice
    (a view of the arrays, no copy)."""
    return slice(int(np.searchsorted(t_ns, lo, "left")), int(np.searchsorted(t_ns, hi, "left")))


def _bin_starts(t_ns, start, width_ns, count):
    """Index of the first sample of each of the count bins [start + k width,
    start + (k + 1) width) of time-ordered stamps that all lie in the bins,
    and one past the last: bin k holds samples starts[k] to starts[k + 1]."""
    edges = start + width_ns * np.arange(count + 1, dtype=np.int64)
    starts = np.searchsorted(t_ns, edges, "left")
    starts[-1] = t_ns.shape[0]
    return starts


def _bin_sums(v, starts):
    """Per bin the sums of the rows of v (n x 3) from its bin starts, summed
    in sample order; 0 for an empty bin. Only the bins that hold samples are
    reduced: from one such bin's first sample to the next one's are exactly
    its samples, and the last one's run to the end."""
    n = np.diff(starts)
    sums = np.zeros((n.shape[0], v.shape[1]))
    held = n > 0
    if np.any(held):
        sums[held] = np.add.reduceat(v, starts[:-1][held], axis=0)
    return sums, n


def _binned_means(v, starts):
    sums, n = _bin_sums(v, starts)
    with np.errstate(invalid="ignore", divide="ignore"):
        return sums / n[:, None], n


def _ordered(t_ns):
    return t_ns.shape[0] < 2 or bool(np.all(t_ns[1:] >= t_ns[:-1]))


def deg_per_second_evidence(gyro_t, gyro, acc_t=None, acc=None):
    """Why the gyroscope (n x 3, taken as rad/s) looks like deg/s, or None.
    Stamps are int64 ns. The bins of the checks are runs of consecutive
    samples, found in time-ordered stamps by bisection (stamps out of order
    are put in order first, the values with them)."""
    g = np.asarray(gyro, dtype=np.float64)
    if g.shape[0] < 10:
        return None
    rate = np.sqrt(np.einsum("ij,ij->i", g, g))
    # The share as a count over the length: the mean of the flags sums ones
    # exactly (whole numbers below 2^53), so both are the one correctly
    # rounded quotient.
    share = np.count_nonzero(rate >= _SATURATION) / rate.shape[0]
    if share > _SATURATED_SHARE:
        return ("%.0f %% of the gyroscope samples reach %.0f rad/s, beyond what a phone's "
                "gyroscope reports" % (100 * share, _SATURATION))
    if acc is None or len(acc) < 10:
        return None
    a = np.asarray(acc, dtype=np.float64)
    gt = np.asarray(gyro_t, dtype=np.int64)
    at = np.asarray(acc_t, dtype=np.int64)
    if not _ordered(gt):
        order = np.argsort(gt, kind="stable")
        gt, g, rate = gt[order], g[order], rate[order]
    if not _ordered(at):
        order = np.argsort(at, kind="stable")
        at, a = at[order], a[order]
    start = int(max(gt[0], at[0]))
    end = int(min(gt[-1], at[-1]))
    if end <= start:
        return None

    # Check 2: still windows.
    width = int(_WINDOW_S * 1e9)
    count = (end - start) // width
    if count >= 2:
        wa = _window(at, start, start + count * width)
        wg = _window(gt, start, start + count * width)
        starts = _bin_starts(at[wa], start, width, count)
        mean, n = _binned_means(a[wa], starts)
        dev = a[wa] - np.repeat(mean, n, axis=0)
        var, _ = _bin_sums(dev * dev, starts)
        with np.errstate(invalid="ignore", divide="ignore"):
            std = np.sqrt(var / n[:, None])
        still = (n >= 3) & np.all(std < _STILL_ACC_STD, axis=1)
        if np.sum(still) * _WINDOW_S >= _STILL_MIN_S:
            starts = _bin_starts(gt[wg], start, width, count)
            ng = np.diff(starts)
            # The median of the m still rates can exceed _REST_RATE only when
            # at least ceil(m / 2) of them do (below that the middle one, or
            # both middle ones, are at most _REST_RATE, and so is their mean:
            # their sum rounds to at most twice it). Counting them first, per
            # window from running totals, spares the sort where they do not,
            # as at rest in rad/s; a NaN counts as not above, and the median
            # of rates with a NaN is NaN, not above either.
            m = int(np.sum(ng[still]))
            above = np.concatenate(([0], np.cumsum(rate[wg] > _REST_RATE)))
            k = int(np.sum((above[starts[1:]] - above[starts[:-1]])[still]))
            if m >= 10 and 2 * k >= m:
                still_rates = rate[wg][np.repeat(still, ng)]
                median = float(np.median(still_rates))
                if median > _REST_RATE:
                    return ("its median magnitude is %.2f rad/s (%.0f deg/s) while the "
                            "accelerometer shows the device still for %.1f s"
                            % (median, math.degrees(median), np.sum(still) * _WINDOW_S))

    # Check 3: the turn across gravity against the tilt.
    width = int(_STEP_S * 1e9)
    count = (end - start) // width
    if count < 3:
        return None
    wa = _window(at, start, start + count * width)
    wg = _window(gt, start, start + count * width)
    am, na = _binned_means(a[wa], _bin_starts(at[wa], start, width, count))
    gm, ng = _binned_means(g[wg], _bin_starts(gt[wg], start, width, count))
    norm = np.sqrt(np.sum(am * am, axis=1))
    with np.errstate(invalid="ignore", divide="ignore"):
        up = am / norm[:, None]
    ok = (na[:-1] > 0) & (na[1:] > 0) & (ng[:-1] > 0) & (norm[:-1] > 1.0) & (norm[1:] > 1.0)
    cosine = np.clip(np.sum(up[:-1] * up[1:], axis=1), -1.0, 1.0)
    tilt = np.where(ok, np.arccos(np.where(ok, cosine, 1.0)), 0.0)
    across = np.where(ok[:, None], np.cross(gm[:-1], np.where(ok[:, None], up[:-1], 0.0)), 0.0)
    turn = np.sqrt(np.sum(across * across, axis=1)) * _STEP_S
    tilting = ok & (tilt > _TILTING * _STEP_S)
    total_tilt = float(np.sum(tilt[tilting]))
    if total_tilt < _MIN_TILT:
        return None
    ratio = float(np.sum(turn[tilting])) / total_tilt
    if ratio > _SCALE_RATIO:
        return ("it turns %.0f times as far across gravity as the accelerometer tilts "
                "(%.1f rad of tilt)" % (ratio, total_tilt))
    return None


def warn_if_deg_per_second(where, gyro_t, gyro, acc_t=None, acc=None, stacklevel=3):
    """Warns (GyroUnitWarning) when the evidence says deg/s; returns it."""
    why = deg_per_second_evidence(gyro_t, gyro, acc_t, acc)
    if why:
        warnings.warn("%s: the gyroscope looks like deg/s, not rad/s: %s. Pass "
                      "gyro_unit=\"deg/s\" to convert it (or gyro_unit=\"rad/s\" to keep it "
                      "as it is without this check)" % (where, why), GyroUnitWarning,
                      stacklevel=stacklevel)
    return why
