#!/usr/bin/env python3
"""Times whole runs of build/zorvel on generated netmail areas.

For each source format and size N it generates an area once with
build/zorvel-mkarea, then, on a fresh copy each time, times a scan where no
rule matches and MOVE YES runs into each of the three destination formats,
beside a baseline that copies the area's files with `cp -a`. Prints one
table: messages per second, the ratio to the baseline and the growth factor
T(10N)/T(N). Usage: bench/run.py [--sizes 1000,10000] [--big] [--runs 3]
(--big adds 50,000 for Squish and JAM sources).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZORVEL = os.path.join(TOP, "build", "zorvel")
MKAREA = os.path.join(TOP, "build", "zorvel-mkarea")
NAMES = ["Sysop", "Robot", "Areafix", "Ivan Petrov", "Anna Smirnova", "Boris", "Greta", "Point One"]
FORMATS = {"F": "msg", "S": "squish", "J": "jam"}


def area_files(work, fmt, name):
    if fmt == "F":
        return [os.path.join(work, name)]
    exts = ["sqd", "sqi", "sql"] if fmt == "S" else ["jhr", "jdt", "jdx", "jlr"]
    return [os.path.join(work, name + "." + e) for e in exts if os.path.exists(os.path.join(work, name + "." + e))]


def timed(cmd, cwd):
    """Seconds and peak resident kilobytes of one command."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), proc.stderr))
    return elapsed, int(proc.stderr.strip().splitlines()[-1])


def one_case(pristine, fmt, dest, runs):
    times, baseline, peak = [], [], 0
    for _ in range(runs):
        work = tempfile.mkdtemp(prefix="zorvel-bench-", dir=os.path.dirname(pristine))
        start = time.perf_counter()
        subprocess.run(["cp", "-a"] + area_files(pristine, fmt, "net") + [work], check=True)
        baseline.append(time.perf_counter() - start)
        rules = "TO NOBODY AT ALL,KILL\n" if dest is None else "".join(
            "TO %s,%s%s\n" % (n, dest, os.path.join(work, "dest")) for n in NAMES)
        with open(os.path.join(work, "zorvel.cfg"), "w") as cfg:
            cfg.write("NETMAIL %s%s\n%sPRIORITY TO\n%s" % (fmt, os.path.join(work, "net"), rules,
                                                          "" if dest is None else "MOVE YES\n"))
        seconds, kb = timed([ZORVEL, "zorvel.cfg"], work)
        times.append(seconds)
        peak = max(peak, kb)
        shutil.rmtree(work)
    return statistics.median(times), statistics.median(baseline), peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sources", default="FSJ")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    root = tempfile.mkdtemp(prefix="zorvel-bench-")
    results = {}
    try:
        for fmt in args.sources:
            fmt_sizes = sizes + ([50000] if args.big and fmt != "F" else [])
            for n in fmt_sizes:
                pristine = os.path.join(root, "%s%d" % (fmt, n))
                os.makedirs(pristine)
                subprocess.run([MKAREA, fmt, os.path.join(pristine, "net"), str(n), "1"], check=True, cwd=pristine)
                for dest in [None, "F", "S", "J"]:
                    results[(fmt, dest, n)] = one_case(pristine, fmt, dest, args.runs)
                shutil.rmtree(pristine)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print("%-7s %-9s %7s %9s %10s %9s %8s %7s" % ("source", "run", "N", "seconds", "msg/s", "x cp -a",
                                                  "T10N/TN", "peakMB"))
    for (fmt, dest, n), (seconds, base, peak) in sorted(results.items(), key=lambda kv: (kv[0][0], str(kv[0][1]), kv[0][2])):
        growth = results.get((fmt, dest, n * 10))
        print("%-7s %-9s %7d %9.3f %10.0f %9.1f %8s %7.1f" % (
            FORMATS[fmt], "no match" if dest is None else "to " + FORMATS[dest], n, seconds, n / seconds,
            seconds / base if base > 0 else 0, "%.1f" % (growth[0] / seconds) if growth else "", peak / 1024))


if __name__ == "__main__":
    main()
