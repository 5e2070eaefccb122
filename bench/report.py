#!/usr/bin/env python3
"""Turns one benchmark run into docs/bench/results.md and its plot,
docs/bench/throughput.png: one panel per method, throughput against input
size on log scales.

Inputs: the Google Benchmark JSON of textcodecs_bench (native: ours, the
baseline plug-in, the peers, memcpy), the CSV rows of textcodecs_timer
for the 32-bit and the native plug-in, and optionally those of
textcodecs_core_timer and textcodecs_bare_timer. Prints the table too.

  report.py --gbench native.json --timer i386.csv --timer native.csv \
            [--timer ... (more turns; each build's best counts)] \
            [--core core.csv ...] [--bare bare.csv ...] \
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


def times_memcpy(timed, ours, mem):
    """× memcpy of a whole call: the timing driver's, timed alternating with
    memcpy, where it has one; else from figures taken apart."""
    if timed and timed[2] is not None:
        return "%.2f" % timed[2]
    return ratio(ours, mem)


def best_peer(gbench, case, size):
    """The fastest peer of a case and size, (name, bytes per second), or None."""
    peers = [(impl, v) for (c, impl, s), v in gbench.items()
             if c == case and s == size and impl not in ("ours", "baseline", "core")]
    return max(peers, key=lambda p: p[1]) if peers else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gbench", required=True)
    ap.add_argument("--timer", action="append", default=[])
    ap.add_argument("--core", action="append", default=[],
                    help="CSV rows of textcodecs_core_timer (label, case, ..., x_memcpy)")
    ap.add_argument("--bare", action="append", default=[],
                    help="CSV rows of textcodecs_bare_timer (label, case, size, ns, ...)")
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
    # timer[label][(case, size)] = (bytes per second, calls per second,
    # × memcpy timed alternating with the call, or None). A build timed in
    # several turns counts its fastest call and its fastest memcpy: memcpy
    # of the same size moves by a quarter from process to process here
    # (where its buffers land), and the ratio of a turn's best call to that
    # turn's memcpy would favour the turn whose memcpy ran slow.
    fastest = {}  # fastest[label][(case, size)] = [call ns, memcpy ns or None]
    for path in args.timer:
        with open(path) as f:
            for row in csv.reader(f):
                if len(row) < 6:
                    continue
                label, case, size, ns = row[0], row[1], int(row[2]), float(row[3])
                mem = float(row[6]) * ns if len(row) > 6 else None
                b = fastest.setdefault(label, {}).setdefault((case, size), [ns, mem])
                b[0] = min(b[0], ns)
                if mem is not None:
                    b[1] = mem if b[1] is None else min(b[1], mem)
    timer = {label: {key: (key[1] / (ns * 1e-9), 1 / (ns * 1e-9), mem / ns if mem is not None else None)
                     for key, (ns, mem) in rows.items()}
             for label, rows in fastest.items()}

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
                 "memcpy timed in the same 32-bit process. Both \"× memcpy\" columns are the timing driver's "
                 "whole calls (native and i386) against memcpy of a buffer of the input's size, timed in rounds "
                 "alternating with the call; \"i386/native\" compares the timing driver's figures of both builds. \"baseline\": the plain walk before the fast kernels, "
                 "loaded beside ours in the same process. \"core\": our codec core alone in the same run (the "
                 "counting and the writing pass into a buffer of the exact size, no host calls); it is not a peer, "
                 "and \"core × peer\" compares it with the best peer.\n")
    header = ("| case | size | native | core | baseline | best peer | × best peer | core × peer | × memcpy "
              "| i386 | i386 × memcpy "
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
            core = gbench.get((case, "core", size))
            best = best_peer(gbench, case, size)
            mem = gbench.get(("memcpy", "memcpy", size))
            t32 = timer.get("i386", {}).get((case, size))
            t64 = timer.get("native", {}).get((case, size))
            m32 = timer.get("i386", {}).get(("memcpy", size))
            cells = [case, SIZE_NAMES.get(size, str(size)), gb(ours), gb(core) if core else "-", gb(base),
                     ("%s %s" % (best[0], gb(best[1]))) if best else "-",
                     ratio(ours, best[1]) if best else "-",
                     ratio(core, best[1]) if best and core else "-", times_memcpy(t64, ours, mem),
                     gb(t32[0]) if t32 else "-", times_memcpy(t32, t32[0] if t32 else None, m32[0] if m32 else None),
                     ratio(t32[0], t64[0]) if t32 and t64 else "-",
                     "%.3g" % (ours / size), "%.3g" % (base / size) if base else "-",
                     "%.3g" % t32[1] if t32 else "-"]
            lines.append("| " + " | ".join(cells) + " |")
            plot_rows.append((case, size, ours, t32[0] if t32 else 0, best[1] if best else 0, mem or 0,
                              m32[0] if m32 else 0))
    lines.extend(short_call_table(gbench, args.bare))
    lines.extend(core_table(args.core))
    text = "\n".join(lines) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)

    plot(args.out, args.gnuplot, plot_rows)


def short_call_table(gbench, paths):
    """A short call four ways, native, in ns: the core alone and the whole
    call through the host double (Google Benchmark), the whole call through
    the bare host (textcodecs_bare_timer), and the best peer's call."""
    bare = {}  # bare[(case, size)] = ns, the best of the turns
    for path in paths:
        with open(path) as f:
            for row in csv.reader(f):
                if len(row) >= 6 and row[0] == "bare-native":
                    key = (row[1], int(row[2]))
                    bare[key] = min(bare.get(key, 1e30), float(row[3]))
    if not bare:
        return []
    lines = ["", "## A short call, native\n",
             "Nanoseconds per call. \"core\": the codec alone; \"host double\": the whole call through the "
             "benchmarks' host, which checks every string's guards; \"bare host\": the whole call through "
             "textcodecs_bare_timer's host, whose services only keep a free list and a reference count; the "
             "best peer's call writes into a buffer made before it. \"× peer\" is the peer's time over ours.\n",
             "| case | size | core | host double | bare host | best peer | host double × peer | bare host × peer |",
             "|---|---|---|---|---|---|---|---|"]
    ns = lambda bps, size: size / bps * 1e9 if bps else None
    order = list(dict.fromkeys(case for case, _size in bare))  # as the timer ran them
    for (case, size) in sorted(bare, key=lambda k: (k[1], order.index(k[0]))):
        best = best_peer(gbench, case, size)
        core, ours = ns(gbench.get((case, "core", size)), size), ns(gbench.get((case, "ours", size)), size)
        peer = ns(best[1], size) if best else None
        fmt = lambda x: "%.1f" % x if x else "-"
        lines.append("| " + " | ".join([case, SIZE_NAMES.get(size, str(size)), fmt(core), fmt(ours),
                                        fmt(bare[(case, size)]), "%s %s" % (best[0], fmt(peer)) if best else "-",
                                        ratio(peer, ours), ratio(peer, bare[(case, size)])]) + " |")
    return lines


def core_table(paths):
    """The codec core alone, every kernel set, 1 MiB: GB/s of input and
    × memcpy timed in rounds alternating with each call."""
    core = {}  # core[(case, label)] = (bytes per second, x memcpy)
    cases = []
    for path in paths:
        with open(path) as f:
            for row in csv.reader(f):
                if len(row) != 7 or int(row[2]) != 1048576:
                    continue
                core[(row[1], row[0])] = (float(row[4]), float(row[6]))
                if row[1] not in cases:
                    cases.append(row[1])
    if not cases:
        return []
    lines = ["", "## The codec core alone, 1 MiB\n",
             "textcodecs_core_timer: each kernel set's codec functions called directly (no host, no plug-in), "
             "GB/s of input; × memcpy is against memcpy of the input's size timed in rounds alternating with "
             "the call, in the same process.\n",
             "| kernel/case | i386 | i386 × memcpy | native | native × memcpy |", "|---|---|---|---|---|"]
    for case in cases:
        cells = [case]
        for label in ("i386", "native"):
            v = core.get((case, label))
            cells += [gb(v[0]), "%.2f" % v[1]] if v else ["-", "-"]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def method_of(case):
    return case.split("/")[0]


def plot(out, gnuplot, rows):
    """One panel per method: GB/s of input against input size, both on log
    scales; ours native and i386, the best peer at each size and memcpy,
    one dash type per case of the method."""
    methods = []
    for row in rows:
        if method_of(row[0]) not in methods:
            methods.append(method_of(row[0]))
    dat = os.path.join(out, "throughput.dat")
    blocks = []  # (method, case, index of its data block)
    with open(dat, "w") as f:
        f.write("# size native i386 best_peer memcpy_native memcpy_i386 (GB/s of input); one block per case\n")
        for case in dict.fromkeys(r[0] for r in rows):
            f.write("# %s\n" % case)
            for (c, size, ours, t32, best, mem, m32) in rows:
                if c == case:
                    f.write("%d %.4f %.4f %.4f %.4f %.4f\n" % (size, ours / 1e9, t32 / 1e9, best / 1e9, mem / 1e9,
                                                                m32 / 1e9))
            f.write("\n\n")
            blocks.append((method_of(case), case, len(blocks)))
    png = os.path.join(out, "throughput.png")
    columns = 3
    rows_of_panels = (len(methods) + columns - 1) // columns
    script = ["set terminal pngcairo size 1500,%d font \",9\"" % (560 * rows_of_panels),
              "set output '%s'" % png,
              "set multiplot layout %d,%d title \"GB/s of input against input size (ours native and i386 "
              "plug-in, best Debian peer at each size, memcpy of a buffer of the input's size)\"" %
              (rows_of_panels, columns),
              "set logscale xy", "set grid xtics ytics mytics",
              "set key outside below horizontal maxcols 3 samplen 3 noenhanced",
              "unset xlabel", "set ylabel 'GB/s of input'",
              "set xtics (%s)" % ", ".join('"%s" %d' % (SIZE_NAMES[n], n) for n in sorted(SIZE_NAMES)),
              "set datafile missing '0.0000'"]
    for method in methods:
        script.append("set title '%s' noenhanced" % method)
        parts = []
        first = True
        for m, case, index in blocks:
            if m != method:
                continue
            dash = 1 + sum(1 for mm, _c, i in blocks if mm == method and i < index)
            variant = case[len(method) + 1:] or case
            parts.append("'%s' index %d using 1:2 with linespoints lc 1 dt %d pt 7 title 'ours native %s'" %
                         (dat, index, dash, variant))
            parts.append("'%s' index %d using 1:3 with linespoints lc 2 dt %d pt 5 title 'ours i386 %s'" %
                         (dat, index, dash, variant))
            parts.append("'%s' index %d using 1:4 with linespoints lc 3 dt %d pt 9 title 'best peer %s'" %
                         (dat, index, dash, variant))
            if first:
                parts.append("'%s' index %d using 1:5 with lines lc rgb 'gray40' lw 2 title 'memcpy native'" %
                             (dat, index))
                parts.append("'%s' index %d using 1:6 with lines lc rgb 'gray70' lw 2 title 'memcpy i386'" %
                             (dat, index))
                first = False
        script.append("plot " + ", \\\n     ".join(parts))
    script.append("unset multiplot")
    try:
        subprocess.run([gnuplot], input=("\n".join(script) + "\n").encode(), check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print("no plot: %s" % e)

if __name__ == "__main__":
    main()
