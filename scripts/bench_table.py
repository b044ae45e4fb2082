#!/usr/bin/env python3
"""Turns the JSON results of the bench/ programs into the Markdown tables of
the README's performance section (medians of the CPU time over the
repetitions)."""
import argparse
import json
import os
import re
import sys

BEGIN = "<!-- performance-table:begin (written by scripts/bench.sh) -->"
END = "<!-- performance-table:end -->"
LOADS = {"0": ("realistic", 4), "1": ("worst case", 512)}
# Further programs whose figures stand in the goals table only.
GOAL_PROGRAMS = {"recording_bench", "orientation_bench"}
MODES = {"4": "4 (rotation vector + gyroscope)", "0": "0 (all sensors)", "1": "1 (gyroscope)",
         "2": "2 (no magnetometer)", "3": "3 (no gyroscope)"}


def medians(path):
    """name -> (median real time in ns, counters) of each benchmark."""
    with open(path) as f:
        data = json.load(f)
    plain, med = {}, {}
    for b in data["benchmarks"]:
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        # CPU time: on a shared machine the wall time also counts the
        # moments the pinned process waited for its core.
        entry = (b["cpu_time"] * scale, b)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                med[b["run_name"]] = entry
        else:
            plain.setdefault(b["run_name"], entry)
    plain.update(med)
    return plain


def ns(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def calc_table(res, f32, f64):
    rows = ["| mode | load | ns per cycle | ns per gyroscope sample | per sample / f32 update"
            " | per sample / f64 update | cycle in f32 updates | cycle in f64 updates |",
            "|---|---|---:|---:|---:|---:|---:|---:|"]
    worlds = (("BM_Calc", ""), ("BM_CalcWorld", ", world orientation on"),
              ("BM_CalcWorldOnly", ", world orientation alone"))
    for world, suffix in worlds:
        for load in ("0", "1"):
            for mode in ("4", "0", "1", "2", "3"):
                name = f"{world}/mode:{mode}/worst:{load}"
                if name not in res:
                    continue
                t = res[name][0]
                label, gyro = LOADS[load]
                rows.append(f"| {MODES[mode]}{suffix} | {label} | {ns(t)} | {ns(t / gyro)}"
                            f" | {t / gyro / f32:.2f} | {t / gyro / f64:.2f} | {t / f32:.1f}"
                            f" | {t / f64:.1f} |")
    # The bundled recording (about two gyroscope samples per 20 ms
    # calculation): its counter gyro_sample is seconds per gyroscope sample.
    for arg, label in (("0", "0 (all sensors), bundled recording"),
                       ("1", "0 (all sensors), world orientation alone, bundled recording")):
        entry = res.get(f"BM_Xio/world_only:{arg}")
        if entry is None:
            continue
        t, per = entry[0], entry[1]["gyro_sample"] * 1e9
        rows.append(f"| {label} | 20 ms | {ns(t)} | {ns(per)} | {per / f32:.2f} | {per / f64:.2f}"
                    f" | {t / f32:.1f} | {t / f64:.1f} |")
    for label, t in (("yardstick: 9-axis gradient-descent update, float", f32),
                     ("yardstick: 9-axis gradient-descent update, double", f64)):
        rows.append(f"| {label} | one update | {ns(t)} | {ns(t)} | {t / f32:.2f} | {t / f64:.2f}"
                    f" | {t / f32:.1f} | {t / f64:.1f} |")
    return rows


def world_table(res, f32, f64):
    rows = ["| world filter update alone | load | ns per calculation | ns per gyroscope sample"
            " | per sample / f32 update | per sample / f64 update |",
            "|---|---|---:|---:|---:|---:|"]
    for load in ("0", "1"):
        for mode in ("0", "4"):
            name = f"BM_WorldFilter/mode:{mode}/worst:{load}"
            if name not in res:
                continue
            t = res[name][0]
            label, gyro = LOADS[load]
            rows.append(f"| {MODES[mode]} | {label} | {ns(t)} | {ns(t / gyro)}"
                        f" | {t / gyro / f32:.2f} | {t / gyro / f64:.2f} |")
    entry = res.get("BM_WorldFilterBundled")
    if entry is not None:
        t, per = entry[0], entry[1]["gyro_sample"] * 1e9
        rows.append(f"| {MODES['0']} | bundled recording, 20 ms | {ns(t)} | {ns(per)}"
                    f" | {per / f32:.2f} | {per / f64:.2f} |")
    return rows


def goals_table(calc, world, extra, f32, f64):
    """The goals in f32 updates, each row from this run; rows whose benchmark
    is not there yet say so."""
    rows = ["| measure | measured | in f32 updates | in f64 updates | goal, in the lean C filter's"
            " updates (one is about half an f32 update) |",
            "|---|---:|---:|---:|---:|"]
    gyro = LOADS["0"][1]

    def row(label, t, per, goal, unit="ns"):
        if t is None:
            rows.append(f"| {label} | not measured yet | | | {goal} |")
            return
        v = t / per
        rows.append(f"| {label} | {ns(v)} {unit} | {v / f32:.2f} | {v / f64:.2f} | {goal} |")

    def get(res, name):
        return res[name][0] if name in res else None

    row("world orientation alone, mode 0, per gyroscope sample",
        get(calc, "BM_CalcWorldOnly/mode:0/worst:0"), gyro, "at most 2")
    xio = calc.get("BM_Xio/world_only:1")
    row("world orientation alone, mode 0, bundled recording (about 2 gyroscope samples per"
        " calculation), per gyroscope sample",
        xio[1]["gyro_sample"] * 1e9 if xio else None, 1, "at most 2")
    row("the world filter's own update, mode 0, per gyroscope sample",
        get(world, "BM_WorldFilter/mode:0/worst:0"), gyro, "at most 1")
    bundled = world.get("BM_WorldFilterBundled")
    row("the world filter's own update, mode 0, bundled recording, per gyroscope sample",
        bundled[1]["gyro_sample"] * 1e9 if bundled else None, 1, "at most 1")
    row("mode 4, per gyroscope sample", get(calc, "BM_Calc/mode:4/worst:0"), gyro, "at most 1")
    row("mode 0, per calculation", get(calc, "BM_Calc/mode:0/worst:0"), 1, "at most 64")
    row("mode 0, bundled recording, per calculation", get(calc, "BM_Xio/world_only:0"), 1,
        "at most 64")
    # The whole-recording call in C (recording_bench, a simulated phone; its
    # counter "sample" is seconds per gyroscope sample) and from Python
    # (orientation_bench.json: one case whose time is per sample, on BROAD
    # trial 02 or, without it, a simulated recording, as its entry says).
    recording = extra.get("recording_bench", {})
    for arg, label in (("1", "every sensor at the gyroscope's rate"), ("0", "phone rates")):
        entry = recording.get(f"BM_WholeRecording/equal_rates:{arg}")
        row(f"whole-recording call in C, simulated phone, {label}, per gyroscope sample",
            entry[1]["sample"] * 1e9 if entry else None, 1, "(part of the row below)")
    orient = extra.get("orientation_bench", {})
    first = next(iter(orient.values()), None)
    source = "BROAD trial 02" if first and "BROAD" in first[1].get("source", "") else \
        "a simulated recording"
    row(f"kelvra.orientation from Python, {source}, per sample",
        first[0] if first else None, 1, "at most 8")
    return rows


def extra_tables(extra):
    """Every further bench program's cases (replay_parse_bench and those to
    come): time per iteration and, where counted, bytes per second."""
    rows = []
    for prog in sorted(p for p in extra if p not in GOAL_PROGRAMS):
        rows += ["", f"`{prog}`:", "", "| case | ns per iteration | MB/s |", "|---|---:|---:|"]
        for name, (t, b) in sorted(extra[prog].items()):
            rate = b.get("bytes_per_second")
            rows.append(f"| {name} | {ns(t)} | {rate / 1e6:,.0f} |" if rate else
                        f"| {name} | {ns(t)} | |")
    return rows


def math_table(res):
    rows = ["| function | ours, ns | glibc, ns | ours / glibc |", "|---|---:|---:|---:|"]
    # In the order the program declares them (the runs come interleaved).
    ours = sorted((n for n in res if n.endswith("/ours")),
                  key=lambda n: res[n][1].get("family_index", 0))
    names = [n[:-5] for n in ours]
    for n in names:
        ours, libm = res[n + "/ours"][0], res.get(n + "/libm", (None,))[0]
        if libm:
            rows.append(f"| {n} | {ours:.1f} | {libm:.1f} | {ours / libm:.1f} |")
    return rows


def memory_table(res):
    rows = ["| mode | load | work buffer | heap held between calculations | heap blocks per"
            " calculation | peak stack of one calculation | total |",
            "|---|---|---:|---:|---:|---:|---:|"]
    for load in ("0", "1"):
        for mode in ("4", "0", "1", "2", "3"):
            hit = [v for k, v in res.items() if k.startswith(f"BM_Memory/mode:{mode}/worst:{load}")]
            if not hit:
                continue
            c = hit[0][1]
            buf, held, blocks = c["buffer_bytes"], c["heap_peak_bytes"], c["heap_blocks"]
            stack = c["stack_bytes"]
            rows.append(f"| {MODES[mode]} | {LOADS[load][0]} | {buf:,.0f} B | {held:,.0f} B in"
                        f" {blocks:.0f} blocks | {c['calc_blocks']:.0f} | {stack:,.0f} B |"
                        f" {buf + held + stack:,.0f} B |")
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--machine", required=True)
    ap.add_argument("--readme")
    a = ap.parse_args()
    calc = medians(os.path.join(a.results, "calc_bench.json"))
    world = medians(os.path.join(a.results, "world_bench.json"))
    f32, f64 = calc["BM_MadgwickF32"][0], calc["BM_Madgwick"][0]
    known = {"calc_bench", "world_bench", "math_bench", "memory_bench"}
    extra = {n[:-5]: medians(os.path.join(a.results, n)) for n in sorted(os.listdir(a.results))
             if n.endswith(".json") and n[:-5] not in known}
    lines = [BEGIN, "", f"Measured on: {a.machine}. Medians of the repetitions (CPU time).", "",
             "The goals, against the two yardsticks of the same run:", ""]
    lines += goals_table(calc, world, extra, f32, f64)
    lines += ["", "Calculation cycles (batches delivered, calc, outputs read):", ""]
    lines += calc_table(calc, f32, f64)
    lines += ["", "The world filter's own update on a calculation's batches (`world_bench`):", ""]
    lines += world_table(world, f32, f64)
    lines += extra_tables(extra)
    lines += ["", "Elementary functions, ns per call:", ""]
    lines += math_table(medians(os.path.join(a.results, "math_bench.json")))
    lines += ["", "Memory of one instance:", ""]
    lines += memory_table(medians(os.path.join(a.results, "memory_bench.json")))
    lines += ["", END]
    text = "\n".join(lines)
    print(text)
    if a.readme:
        with open(a.readme) as f:
            readme = f.read()
        pattern = re.escape(BEGIN) + ".*?" + re.escape(END)
        if not re.search(pattern, readme, flags=re.S):
            sys.exit(f"{a.readme}: no performance markers")
        readme = re.sub(pattern, lambda _: text, readme, flags=re.S)
        with open(a.readme, "w") as f:
            f.write(readme)


if __name__ == "__main__":
    main()
