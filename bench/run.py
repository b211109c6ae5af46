#!/usr/bin/env python3
"""Times whole runs of build/zorvel on generated netmail areas.

For each source format and size N it generates an area once with
build/zorvel-mkarea, then, on a fresh copy each time, times
  - a scan where no rule matches,
  - MOVE YES of every message into each of the three destination formats,
  - MOVE YES of the messages to one name (an eighth of them) into a new area
    of the source's own format,
  - a scan where none of 200 RULE lines, 25 of each field kind, matches,
  - a RULE line that routes every message into an outbound for one link,
  - with --many-rules N, a scan where none of N RULE lines with literal
    to-names fits, beside the same scan with one such line,
beside a baseline that copies the area's files with `cp -a` (timed from a
cached source to the page cache; the copy is then written to the disk
with `sync`, untimed, before zorvel runs on it). Prints one
table: seconds (median), messages per second, the ratio to the baseline, the
growth factor T(10N)/T(N) and the peak resident memory.

  bench/run.py [--sizes 1000,10000] [--big] [--runs 3] [--sources FSJ]
               [--only "to msg,one name"] [--zorvel PATH] [--check OLD_ZORVEL]
               [--syscalls] [--sync-no] [--many-rules 10000,100000]
               [--beside-writer MB]

--big adds 100,000 messages for Squish and JAM sources (a *.MSG area holds
at most 61,439); --zorvel times another build (default build/zorvel).
--syscalls adds a column with the system calls per message, counted once per
case with `strace -c -f` (a run of the same case on a one-message area
subtracted, so that the start of the process does not count). --check runs every
case a second time with another build of zorvel (for example one of the
previous commit) and fails when any file that the two runs leave differs
(the creation date of a new JAM base aside). --sync-no adds `SYNC NO` to
every configuration (no flushes). --many-rules adds the runs "1 rule" and
"N rules" for each N given: N lines RULE TO="NOBODY <i>", COPY <area> that
fit no message (the lines that a sysop writes for many single names).
--beside-writer MB times every run of zorvel while another program writes MB
megabytes (with no flush of its own) to a file on the same file system,
started a moment before zorvel and stopped after it: the flushes of a group
commit should wait only for zorvel's own writes, so the times should stay
those of a run without it.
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
SYNC_NO = False
BESIDE_WRITER_MB = 0
MKAREA = os.path.join(TOP, "build", "zorvel-mkarea")
NAMES = ["Sysop", "Robot", "Areafix", "Ivan Petrov", "Anna Smirnova", "Boris", "Greta", "Point One"]
FORMATS = {"F": "msg", "S": "squish", "J": "jam"}
EXTS = {"S": ["sqd", "sqi", "sql"], "J": ["jhr", "jdt", "jdx", "jlr"]}
# The runs of one source: (label, destination format or None, rule names).
RUNS = [("no match", None, []), ("to msg", "F", NAMES), ("to squish", "S", NAMES), ("to jam", "J", NAMES),
        ("one name", "same", NAMES[:1]), ("200 rules", "rules", []), ("to outbound", "outbound", [])]
# Attributes that zorvel-mkarea never sets.
UNSET_ATTRS = ["CRASH", "RCVD", "SENT", "FILE", "TRANSIT", "ORPHAN", "KILLSENT", "HOLD", "FREQ", "RRQ", "RECEIPT",
               "ARQ", "URQ"]


def rule_lines(dest):
    """200 RULE lines that fit no generated message: 25 of each field kind,
    with patterns of every shape (anchored, starred at either end or both,
    with "?"), address masks, attributes, and NOT, AND, OR and groups."""
    lines = []
    for i in range(25):
        conditions = [
            ['TO=USER%d' % i, 'TO="*ROBOT%d*"' % i, 'TO=?ARK%d' % i][i % 3],
            ['FROM="SENDER %dX*"' % i, 'FROM="*UUCP%d"' % i, 'FROM="SYS?OP%d *"' % i][i % 3],
            ['SUBJECT="*FILE%d.ZIP"' % i, 'SUBJECT="RE: TOPIC %d"' % i, 'SUBJECT="*LIST*%d*"' % i][i % 3],
            'TOADDR=2:%d/*' % (5100 + i) if i % 2 else 'TOADDR=1:%d/*' % i,
            'FROMADDR=2:%d/*' % (4900 + i) if i % 2 else 'NOT FROMADDR=* OR FROMADDR=3:%d/1.*' % i,
            ['KLUDGE="PID: TOOL%d*"' % i, 'KLUDGE="FLAGS *DIR%d*"' % i, 'KLUDGE="*NOTHERE%d*"' % i][i % 3],
            ['TEXT="BEGIN 6%d4 *"' % i, 'TEXT="*PATTERN%d*"' % i, 'TEXT="SECTION %d OF *"' % i][i % 3],
            'ATTR=%s AND (TO=SYSOP OR NOT FROM="SENDER *")' % UNSET_ATTRS[i % len(UNSET_ATTRS)],
        ]
        lines += ["RULE %s, COPY %s\n" % (c, dest) for c in conditions]
    return "".join(lines)


def many_rule_lines(dest, count):
    """`count` RULE lines of literal to-names that no generated message has."""
    return "".join('RULE TO="NOBODY %d", COPY %s\n' % (i, dest) for i in range(count))


def area_files(work, fmt, name):
    if fmt == "F":
        return [os.path.join(work, name)]
    return [os.path.join(work, name + "." + e) for e in EXTS[fmt] if os.path.exists(os.path.join(work, name + "." + e))]


def write_config(work, fmt, dest, names):
    if dest == "same":
        dest = fmt
    if dest == "rules":
        rules = rule_lines(fmt + os.path.join(work, "dest"))
        dest = None
    elif dest == "outbound":
        # Every message packed for one uplink, as a point or leaf node does.
        rules = "ADDRESS 2:5020/999\nOUTBOUND %s\nRULE FROMADDR=*, ROUTE 2:5020/1\n" % os.path.join(work, "out")
        dest = None
    elif dest is not None and dest.startswith("many:"):
        rules = many_rule_lines(fmt + os.path.join(work, "dest"), int(dest[5:]))
        dest = None
    elif dest is None:
        rules = "TO NOBODY AT ALL,KILL\n"
    else:
        rules = "".join("TO %s,%s%s\n" % (n, dest, os.path.join(work, "dest")) for n in names)
    with open(os.path.join(work, "zorvel.cfg"), "w") as cfg:
        cfg.write("NETMAIL %s%s\n%sPRIORITY TO\n%s%s" % (fmt, os.path.join(work, "net"), rules,
                                                        "" if dest is None else "MOVE YES\n",
                                                        "SYNC NO\n" if SYNC_NO else ""))


def timed(cmd, cwd):
    """Seconds and peak resident kilobytes of one command."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), proc.stderr))
    return elapsed, int(proc.stderr.strip().splitlines()[-1])


def prepare(pristine, fmt, dest, names):
    """A fresh work directory with a copy of the area; seconds of the copy."""
    work = tempfile.mkdtemp(prefix="W", dir=os.path.dirname(pristine))
    upper = os.path.join(os.path.dirname(work), os.path.basename(work).upper())
    os.rename(work, upper)
    work = upper
    start = time.perf_counter()
    subprocess.run(["cp", "-a"] + area_files(pristine, fmt, "net") + [work], check=True)
    seconds = time.perf_counter() - start
    write_config(work, fmt, dest, names)
    # An area that zorvel sorts has usually been on the disk for a while; and
    # the first flush of a run must not be charged with writing back the copy
    # just made. Not timed, in every case alike.
    os.sync()
    return work, seconds


def tree(work):
    """Every file below work (the configuration aside): relative path -> bytes."""
    files = {}
    for dirpath, _, filenames in os.walk(work):
        for name in filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, work)
            if rel == "zorvel.cfg":
                continue
            with open(path, "rb") as f:
                data = f.read()
            if rel.startswith("dest.") and rel.endswith(".jhr"):
                data = data[:4] + b"\0\0\0\0" + data[8:]  # DateCreated of the new base
            files[rel] = data
    return files


def check_case(pristine, fmt, dest, names, old):
    trees = []
    for binary in (ZORVEL, old):
        work, _ = prepare(pristine, fmt, dest, names)
        timed([binary, "zorvel.cfg"], work)
        trees.append(tree(work))
        shutil.rmtree(work)
    new, ref = trees
    if new.keys() != ref.keys():
        sys.exit("check: different files: %s" % sorted(set(new) ^ set(ref))[:10])
    differ = sorted(k for k in new if new[k] != ref[k])
    if differ:
        sys.exit("check: %s %s: files differ: %s" % (fmt, dest, differ[:10]))
    return len(new)


def strace_calls(pristine, fmt, dest, names):
    """System calls of one run of the case, as strace -c -f counts them."""
    work, _ = prepare(pristine, fmt, dest, names)
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out, ZORVEL, "zorvel.cfg"], cwd=work, stdout=subprocess.DEVNULL,
                   check=True)
    total = 0
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                total = int(fields[3])
    shutil.rmtree(work)
    return total


def syscalls_per_message(root, pristine, fmt, dest, names, n):
    one = os.path.join(root, "%s1" % fmt)
    if not os.path.exists(one):
        os.makedirs(one)
        subprocess.run([MKAREA, fmt, os.path.join(one, "net"), "1", "1"], check=True, cwd=one)
    start = strace_calls(one, fmt, dest, names)
    return (strace_calls(pristine, fmt, dest, names) - start) / (n - 1)


def start_writer(root):
    """Another program writing BESIDE_WRITER_MB megabytes to the file system of `root`, in the page cache."""
    target = os.path.join(root, "writer.bin")
    proc = subprocess.Popen(["dd", "if=/dev/zero", "of=" + target, "bs=1M", "count=%d" % BESIDE_WRITER_MB],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Under way, with dirty pages waiting, before zorvel starts.
    time.sleep(0.3)
    return proc, target


def stop_writer(writer):
    proc, target = writer
    proc.kill()
    proc.wait()
    os.remove(target)
    os.sync()


def one_case(pristine, fmt, dest, names, runs):
    times, baseline, peak = [], [], 0
    for _ in range(runs):
        work, copy_seconds = prepare(pristine, fmt, dest, names)
        baseline.append(copy_seconds)
        writer = start_writer(os.path.dirname(pristine)) if BESIDE_WRITER_MB > 0 else None
        seconds, kb = timed([ZORVEL, "zorvel.cfg"], work)
        if writer:
            stop_writer(writer)
        times.append(seconds)
        peak = max(peak, kb)
        shutil.rmtree(work)
    return statistics.median(times), statistics.median(baseline), peak


def main():
    global ZORVEL, SYNC_NO, BESIDE_WRITER_MB
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sources", default="FSJ")
    parser.add_argument("--only", default="", help="comma-separated run labels to keep")
    parser.add_argument("--check", metavar="OLD_ZORVEL")
    parser.add_argument("--zorvel", default=ZORVEL)
    parser.add_argument("--syscalls", action="store_true")
    parser.add_argument("--sync-no", action="store_true")
    parser.add_argument("--many-rules", default="", metavar="N,N", help="add scans with N literal RULE lines")
    parser.add_argument("--beside-writer", type=int, default=0, metavar="MB")
    args = parser.parse_args()
    SYNC_NO = args.sync_no
    BESIDE_WRITER_MB = args.beside_writer
    ZORVEL = os.path.abspath(args.zorvel)
    if args.check:
        args.check = os.path.abspath(args.check)
    sizes = [int(s) for s in args.sizes.split(",")]
    if args.many_rules:
        RUNS.append(("1 rule", "many:1", []))
        for count in args.many_rules.split(","):
            RUNS.append(("%s rules" % count, "many:%s" % count, []))
    runs = [r for r in RUNS if not args.only or r[0] in args.only.split(",")]
    # The configuration is upper-cased, so every component of an area path
    # that is not upper case on disk is looked up without regard to case, in
    # a listing of its parent that is read again whenever that parent
    # changes. A busy /tmp would make that cost depend on other programs;
    # an upper-case root below it keeps the measurement to our own work.
    made = tempfile.mkdtemp(prefix="ZORVEL-BENCH-")
    root = os.path.join(os.path.dirname(made), os.path.basename(made).upper())
    os.rename(made, root)
    results = {}
    calls = {}
    try:
        for fmt in args.sources:
            fmt_sizes = sizes + ([100000] if args.big and fmt != "F" else [])
            for n in fmt_sizes:
                pristine = os.path.join(root, "%s%d" % (fmt, n))
                os.makedirs(pristine)
                subprocess.run([MKAREA, fmt, os.path.join(pristine, "net"), str(n), "1"], check=True, cwd=pristine)
                for label, dest, names in runs:
                    if args.check:
                        count = check_case(pristine, fmt, dest, names, args.check)
                        print("check %s %s %d: %d files identical" % (FORMATS[fmt], label, n, count), flush=True)
                    results[(fmt, label, n)] = one_case(pristine, fmt, dest, names, args.runs)
                    if args.syscalls:
                        calls[(fmt, label, n)] = syscalls_per_message(root, pristine, fmt, dest, names, n)
                shutil.rmtree(pristine)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    order = {label: i for i, (label, _, _) in enumerate(RUNS)}
    width = max(len(label) for label, _, _ in RUNS)
    print("%-7s %-*s %7s %9s %10s %9s %8s %7s%s" % ("source", width, "run", "N", "seconds", "msg/s", "x cp -a",
                                                    "T10N/TN", "peakMB", "  calls/msg" if calls else ""))
    for (fmt, label, n), (seconds, base, peak) in sorted(results.items(),
                                                         key=lambda kv: ("FSJ".index(kv[0][0]), order[kv[0][1]], kv[0][2])):
        growth = results.get((fmt, label, n * 10))
        print("%-7s %-*s %7d %9.3f %10.0f %9.1f %8s %7.1f%s" % (
            FORMATS[fmt], width, label, n, seconds, n / seconds, seconds / base if base > 0 else 0,
            "%.1f" % (growth[0] / seconds) if growth else "", peak / 1024,
            "%11.1f" % calls[(fmt, label, n)] if (fmt, label, n) in calls else ""))


if __name__ == "__main__":
    main()
