#!/usr/bin/python3
"""Plots heading, pitch and roll of kelvra-replay CSV files as a PNG.

One panel row each for heading, pitch and roll (degrees) over the sensor time
(seconds from the recording's first sample); one column per CSV file, so that
replays of several modes stand side by side with shared axes.

Usage: plot_replay.py [-o OUT.png] [--title TEXT] REPLAY.csv [REPLAY.csv ...]

Needs matplotlib (Debian: python3-matplotlib, for /usr/bin/python3).
"""

import argparse
import math
import re
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MultipleLocator  # noqa: E402

MODE_NAMES = {
    "0": "mode 0: all sensors",
    "1": "mode 1: gyroscope only",
    "2": "mode 2: no magnetometer",
    "3": "mode 3: no gyroscope",
    "4": "mode 4: rotation vector",
}
ANGLES = ("heading", "pitch", "roll")


def parse_double(text):
    # The replay writes NaN as nan(0x<bits>); float() reads the rest.
    if text.startswith("nan") or text.startswith("-nan"):
        return math.nan
    return float(text)


def read_replay(path):
    meta = {}
    times, angles, failed = [], {a: [] for a in ANGLES}, 0
    header = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                meta.update(re.findall(r"([\w-]+)=(\S+)", line))
                continue
            fields = line.split(",")
            if header is None:
                header = fields
                continue
            row = dict(zip(header, fields))
            times.append(int(row["time_ns"]))
            if int(row["result"], 16) != 0:
                failed += 1
            for a in ANGLES:
                angles[a].append(parse_double(row[a]) if row[a] else math.nan)
    if header is None:
        sys.exit("%s: not a kelvra-replay CSV (no header)" % path)
    start = int(meta.get("start-ns", times[0] if times else 0))
    seconds = [(t - start) * 1e-9 for t in times]
    return meta, seconds, angles, failed


def degrees_with_breaks(seconds, radians, wrap):
    """Degrees; where a wrapping angle jumps by more than half a turn, a NaN
    breaks the line instead of drawing a vertical stroke across the panel."""
    xs, ys = [], []
    prev = None
    for t, r in zip(seconds, radians):
        d = math.degrees(r)
        if wrap and prev is not None and abs(d - prev) > 180.0:
            xs.append(t)
            ys.append(math.nan)
        xs.append(t)
        ys.append(d)
        prev = d if not math.isnan(d) else prev
    return xs, ys


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("csv", nargs="+", help="kelvra-replay output files")
    p.add_argument("-o", "--output", default="replay.png", help="PNG to write")
    p.add_argument("--title", default=None, help="title over the panels")
    args = p.parse_args(argv[1:])

    runs = [(path,) + read_replay(path) for path in args.csv]
    cols = len(runs)
    fig, axes = plt.subplots(3, cols, figsize=(4.2 * cols + 1.0, 7.5), sharex=True,
                             sharey="row", squeeze=False)
    for c, (path, meta, seconds, angles, failed) in enumerate(runs):
        name = MODE_NAMES.get(meta.get("mode"), path)
        for r, a in enumerate(ANGLES):
            ax = axes[r][c]
            xs, ys = degrees_with_breaks(seconds, angles[a], wrap=(a != "pitch"))
            if all(math.isnan(y) for y in ys):
                ax.text(0.5, 0.5, "no angles", ha="center", va="center",
                        transform=ax.transAxes, color="gray")
            else:
                ax.plot(xs, ys, linewidth=0.8, color="C%d" % r)
            ax.grid(True, linewidth=0.3)
            if c == 0:
                ax.set_ylabel("%s (deg)" % a)
            if r == 0:
                ax.set_title(name + ("\n(%d failed cycles)" % failed if failed else ""),
                             fontsize=10)
            if r == 2:
                ax.set_xlabel("sensor time (s)")
    for r in range(3):
        # The engine blends angles as plain numbers, so they may leave +-180.
        axes[r][0].yaxis.set_major_locator(MultipleLocator(90))
    if args.title:
        fig.suptitle(args.title)
    fig.tight_layout()
    fig.savefig(args.output, dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
