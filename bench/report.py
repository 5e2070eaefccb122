#!/usr/bin/env python3
"""Turns one benchmark run into docs/bench/results.md and a plot.

Inputs: the Google Benchmark JSON of textcodecs_bench (native: ours, the
baseline plug-in, the peers, memcpy) and the CSV rows of textcodecs_timer
for the 32-bit and the native plug-in. Prints the table too.

  report.py --gbench native.json --timer i386.csv --timer native.csv \
            --out docs/bench [--gnuplot gnuplot]
"""
import argparse
import csv
import json
import os
import subprocess

SIZE_NAMES = {16: "16 B", 100: "100 B", 1024: "1 KiB", 65536: "64 KiB", 1048576: "1 MiB", 67108864: "64 MiB"}


def gb(x):
    return "%.2f" % (x / 1e9) if x else "-"


def ratio(a, b):
    return "%.2f" % (a / b) if a and b else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gbench", required=True)
    ap.add_argument("--timer", action="append", default=[])
    ap.add_argument("--out", required=True)
    ap.add_argument("--gnuplot", default="gnuplot")
    ap.add_argument("--machine", default="")
    args = ap.parse_args()

    # gbench[(case, impl, size)] = bytes per second
    gbench = {}
    with open(args.gbench) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        # With repetitions the best one counts: the machine may be shared.
        case, impl, size = b["name"].split("@")
        key = (case, impl, int(size))
        gbench[key] = max(gbench.get(key, 0), b["bytes_per_second"])
    # timer[label][(case, size)] = (bytes per second, calls per second)
    timer = {}
    for path in args.timer:
        with open(path) as f:
            for row in csv.reader(f):
                if len(row) != 6:
                    continue
                label, case, size, _ns, bps, cps = row
                timer.setdefault(label, {})[(case, int(size))] = (float(bps), float(cps))

    cases = []
    for (case, impl, size) in gbench:
        if case != "memcpy" and case not in cases:
            cases.append(case)
    sizes = sorted({s for (_c, _i, s) in gbench})

    lines = []
    lines.append("# Benchmark results\n")
    if args.machine:
        lines.append(args.machine + "\n")
    lines.append("Throughput in GB/s of input (10^9 bytes per second), best of the repetitions. "
                 "\"native\" and the peers: Google Benchmark, one process; \"i386\": the 32-bit plug-in in the timing driver, with "
                 "memcpy timed in the same 32-bit process; \"i386/native\" compares the timing "
                 "driver's figures of both builds. \"baseline\": the plain walk before the fast kernels, "
                 "loaded beside ours in the same process.\n")
    header = ("| case | size | native | baseline | best peer | × best peer | × memcpy | i386 | i386 × memcpy "
              "| i386/native | calls/s native | calls/s baseline | calls/s i386 |")
    lines.append(header)
    lines.append("|" + "|".join(["---"] * (header.count("|") - 1)) + "|")
    plot_rows = []
    for case in cases:
        for size in sizes:
            ours = gbench.get((case, "ours", size))
            if ours is None:
                continue
            base = gbench.get((case, "baseline", size))
            peers = [(impl, v) for (c, impl, s), v in gbench.items()
                     if c == case and s == size and impl not in ("ours", "baseline")]
            best = max(peers, key=lambda p: p[1]) if peers else None
            mem = gbench.get(("memcpy", "memcpy", size))
            t32 = timer.get("i386", {}).get((case, size))
            t64 = timer.get("native", {}).get((case, size))
            m32 = timer.get("i386", {}).get(("memcpy", size))
            cells = [case, SIZE_NAMES.get(size, str(size)), gb(ours), gb(base),
                     ("%s %s" % (best[0], gb(best[1]))) if best else "-",
                     ratio(ours, best[1]) if best else "-", ratio(ours, mem),
                     gb(t32[0]) if t32 else "-", ratio(t32[0], m32[0]) if t32 and m32 else "-",
                     ratio(t32[0], t64[0]) if t32 and t64 else "-",
                     "%.3g" % (ours / size), "%.3g" % (base / size) if base else "-",
                     "%.3g" % t32[1] if t32 else "-"]
            lines.append("| " + " | ".join(cells) + " |")
            if size == 1048576:
                plot_rows.append((case, ours, t32[0] if t32 else 0, best[1] if best else 0,
                                  best[0] if best else "-", base or 0))
    text = "\n".join(lines) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)

    dat = os.path.join(args.out, "throughput-1MiB.dat")
    with open(dat, "w") as f:
        f.write("# case native i386 best_peer baseline\n")
        for case, ours, t32, best, _name, base in plot_rows:
            f.write('"%s" %.4f %.4f %.4f %.4f\n' % (case.replace("/", " "), ours / 1e9, t32 / 1e9, best / 1e9,
                                                    base / 1e9))
    png = os.path.join(args.out, "throughput-1MiB.png")
    script = """
set terminal pngcairo size 1400,800 font ",10"
set bmargin 12
set rmargin 14
set output '%s'
set title "1 MiB inputs: GB/s of input (native and i386 plug-in, best Debian peer, plain walk before the kernels)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set xtics rotate by -35 noenhanced
set ylabel "GB/s"
set grid ytics
set key top right
plot '%s' using 2:xtic(1) title 'ours, native', '' using 3 title 'ours, i386', \\
     '' using 4 title 'best peer', '' using 5 title 'plain walk (before)'
""" % (png, dat)
    try:
        subprocess.run([args.gnuplot], input=script.encode(), check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print("no plot: %s" % e)


if __name__ == "__main__":
    main()
