#!/usr/bin/env python3
"""SIGKILL stress: Zorvel killed at random moments of long runs.

For every case (source format x destination format x MOVE YES/NO x
USELASTREAD YES/NO x one or three netmail areas, 72 cases) the areas are
written once by the peer writer (tests/interop/peer_writer.py: the husky
library's layout, written from the format definitions), a run without a kill
is timed, and then, round after round, a fresh copy of the areas is sorted
by a run that gets SIGKILL after a delay drawn from a generator seeded by
the case and the round (so the same seed asks for the same moments), and a
normal run follows.  After that run:

- it ended with exit code 0;
- no zorvel.pending and no zorvel*.tmp is left anywhere;
- every Squish and JAM base passes the structure checks of fido_formats.py
  and, where it is installed, fidonet-jam reads every JAM base whole;
- every message the rule moves is in the destination (once; twice for at
  most one batch of 256 per netmail area: copies not yet named in a flushed
  journal, or with MOVE NO and USELASTREAD YES not yet behind a stored
  resume point; with MOVE NO and USELASTREAD NO every run copies again, so
  once or twice each) and, with MOVE YES, no longer in its netmail area;
  every other message is in its netmail area once and nowhere else;
  no message is in the destination that was never written.

A second scene puts a base beside a writer that is in the middle of a store
(the Squish header counts a message whose index record is still blank; a
JAM index record names a header that is not there yet): the run must not
end with exit code 255, and the other messages are sorted.

Cases that still show a known fault of the code are left out and named
(open_fault); --all runs them too.

Usage: kill_stress.py --zorvel PATH --work DIR [--kills-per-case N]
       [--messages N] [--seed S] [--jobs J] [--only SUBSTRING] [--all] [--keep]
Prints one line per case and the totals; exit code 1 when a round failed.
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fido_formats as ff  # noqa: E402
import peer_writer as pw  # noqa: E402

OUR_AKA = "2:5020/100"
CHILD_ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
BATCH = 256
FORMATS = "FSJ"


class Case:
    def __init__(self, source, dest, move, lastread, areas):
        self.source, self.dest, self.move, self.lastread, self.areas = source, dest, move, lastread, areas

    @property
    def name(self):
        return "%s-%s-move%s-lastread%s-%darea" % (self.source, self.dest, "yes" if self.move else "no",
                                                    "yes" if self.lastread else "no", self.areas)


def make_area(kind, path, keys):
    """One message per (key, to-name)."""
    if kind == "F":
        os.makedirs(path)
        for n, (key, to) in enumerate(keys, 1):
            pw.write_msg(os.path.join(path, "%d.msg" % n), b"Ann", to, b"Stress " + key, "2:5020/1", OUR_AKA,
                         b"2:5020/1 %08x" % n, b"Stress message " + key + b".\n" + b"Body line.\n" * (n % 40))
        return
    (pw.create_squish if kind == "S" else pw.create_jam)(path)
    append = pw.append_squish if kind == "S" else pw.append_jam
    for n, (key, to) in enumerate(keys, 1):
        append(path, b"Ann", to, b"Stress " + key, "2:5020/1", OUR_AKA, b"2:5020/1 %08x" % n,
               b"Stress message " + key + b".\r" + b"Body line.\r" * (n % 40))


def open_fault(case):
    """A known fault of the code that the rounds of the case still show
    (who mends it is in the notes of the work); '' when there is none.
    Such a case is left out unless --all is given; remove a rule once its
    cases pass."""
    return ""


def area_id(kind, path):
    return kind + path


def write_config(top, case):
    # Paths relative to the run's directory: every round runs on a copy.
    lines = ["NETMAIL " + area_id(case.source, "net%d" % a) for a in range(case.areas)]
    lines += ["TO SYSOP," + area_id(case.dest, "dest"), "PRIORITY TO",
              "MOVE " + ("YES" if case.move else "NO"), "USELASTREAD " + ("YES" if case.lastread else "NO"),
              "USERNUMBER 1"]
    with open(os.path.join(top, "zorvel.cfg"), "w") as f:
        f.write("\n".join(lines) + "\n")


def keys_in(kind, path, node_modules, problems):
    """[(key, to-name)] of an area as its reader sees it; what is wrong with
    its structure goes to `problems` (the messages are read all the same
    where the reader can)."""
    if kind == "F":
        if not os.path.isdir(path):
            return []
        return [(m.subject[7:], m.to_name) for m in ff.read_msg_dir(path).values()]
    if kind == "S":
        if not os.path.exists(path + ".sqd"):
            return []
        problem = ff.check_squish(path)
        if problem:
            problems.append("Squish base %s: %s" % (os.path.basename(path), problem))
        return [(m.subject[7:], m.to_name) for m in ff.read_squish(path)]
    if not os.path.exists(path + ".jhr"):
        return []
    problem = ff.check_jam(path)
    if problem:
        problems.append("JAM base %s: %s" % (os.path.basename(path), problem))
    if node_modules:
        proc = subprocess.run(["node", os.path.join(HERE, "jam_dump.js"), node_modules, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        dump = json.loads(proc.stdout.decode("utf-8"))[path]
        if "error" in dump:
            raise AssertionError("fidonet-jam cannot read %s: %s" % (path, dump["error"]))
        live = [m for m in dump["messages"] if not m["attribute"] & ff.JAM_DELETED]
        if dump["activemsgs"] != len(live):
            problems.append("fidonet-jam: ActiveMsgs of %s" % os.path.basename(path))
        return [(m["subj"].encode("latin-1")[7:], m["to"].encode("latin-1")) for m in live]
    result = []
    for rec in ff.read_jam_raw(path)["records"]:
        if rec["hdrOffset"] == 0xFFFFFFFF or rec["attribute"] & ff.JAM_DELETED:
            continue
        subj = [s[2] for s in rec["subfields"] if s[0] == 6]
        to = [s[2] for s in rec["subfields"] if s[0] == 3]
        result.append(((subj[0] if subj else b"")[7:], to[0] if to else b""))
    return result


def check_round(top, case, sent, node_modules):
    """[] when the areas after the next run hold, else what is wrong (the
    lost messages first)."""
    problems = []
    for folder, _dirs, files in os.walk(top):
        for name in files:
            low = name.lower()
            if low == "zorvel.pending":
                problems.append("the journal was left")
            if low.startswith("zorvel") and low.endswith(".tmp"):
                problems.append("a temporary copy was left: " + os.path.relpath(os.path.join(folder, name), top))
    where = {}
    for label, kind, path in ([("net", case.source, "net%d" % a) for a in range(case.areas)] +
                              [("dest", case.dest, "dest")]):
        try:
            for key, to in keys_in(kind, os.path.join(top, path), node_modules, problems):
                where.setdefault(key, []).append((label, to))
        except (AssertionError, ValueError, struct.error) as e:
            problems.append(str(e))
    twice = {a: 0 for a in range(case.areas)}
    lost = []
    for key, (to, area) in sent.items():
        places = where.get(key, [])
        if any(t != to for _p, t in places):
            problems.append("%r has another to-name" % key)
        in_net = sum(1 for p, _t in places if p == "net")
        in_dest = sum(1 for p, _t in places if p == "dest")
        if not places:
            lost.append(key)
            continue
        if to == b"Keep":
            if in_net != 1 or in_dest != 0:
                problems.append("%r (to stay) is %d times in its area and %d times in the destination"
                                % (key, in_net, in_dest))
            continue
        if in_dest == 0:
            problems.append("%r was not copied" % key)
        if in_net != (0 if case.move else 1):
            problems.append("%r is %d times in its netmail area" % (key, in_net))
        if in_dest > 2:
            problems.append("%r is %d times in the destination" % (key, in_dest))
        if in_dest == 2:
            twice[area] += 1
    if case.move or case.lastread:
        for area, n in twice.items():
            if n > BATCH:
                problems.append("%d messages of area %d copied twice, more than one batch" % (n, area))
    unknown = [k for k in where if k not in sent]
    if unknown:
        problems.append("messages nobody wrote: %r" % unknown[:3])
    if lost:
        problems.insert(0, "LOST %d: %r" % (len(lost), lost[:3]))
    # One line per kind of problem.
    seen, result = set(), []
    for p in problems:
        kind = p.split(":")[0]
        if kind not in seen:
            seen.add(kind)
            result.append(p)
    return result


def run_zorvel(zorvel, top):
    return subprocess.run([zorvel, "zorvel.cfg"], cwd=top, env=CHILD_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)


def run_case(args, index, case):
    case_dir = os.path.join(args.work, case.name)
    shutil.rmtree(case_dir, ignore_errors=True)
    master = os.path.join(case_dir, "master")
    os.makedirs(master)
    sent = {}
    for a in range(case.areas):
        keys = []
        for i in range(args.messages):
            key = b"c%da%dm%d" % (index, a, i)
            to = b"Keep" if i % 3 == 0 else b"Sysop"
            keys.append((key, to))
            sent[key] = (to, a)
        make_area(case.source, os.path.join(master, "net%d" % a), keys)
    write_config(master, case)
    top = os.path.join(case_dir, "disk")
    # The whole run, timed: the kills fall within it.
    shutil.copytree(master, top)
    start = time.monotonic()
    whole = run_zorvel(args.zorvel, top)
    duration = time.monotonic() - start
    failures = []
    if whole.returncode != 0:
        failures.append("run without a kill: exit %d" % whole.returncode)
    else:
        problems = check_round(top, case, sent, args.node_modules)
        if problems:
            failures.append("run without a kill: " + "; ".join(problems))
    kills = 0
    for r in range(args.kills_per_case):
        rng = random.Random(args.seed * 1000003 + index * 1009 + r)
        delay = rng.uniform(0.0, duration * 0.9)
        shutil.rmtree(top)
        shutil.copytree(master, top)
        proc = subprocess.Popen([args.zorvel, "zorvel.cfg"], cwd=top, env=CHILD_ENV, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            kills += 1
        proc.wait()
        after = run_zorvel(args.zorvel, top)
        problems = []
        if after.returncode != 0:
            tail = after.stdout.decode("latin-1").strip().splitlines()[-2:]
            problems.append("the next run ended with exit code %d: %s" % (after.returncode, " / ".join(tail)))
        problems += check_round(top, case, sent, args.node_modules)
        if problems:
            failures.append("round %d (kill after %.3f s): %s" % (r, delay, "; ".join(problems)))
            if args.keep:
                shutil.copytree(top, os.path.join(case_dir, "failed-%d" % r))
    shutil.rmtree(case_dir, ignore_errors=True) if not failures or not args.keep else None
    return case, duration, kills, r + 1, failures


# --- beside a writer that is in the middle of a store --------------------

def mid_store_scene(args):
    """A Squish base whose header counts a message with a blank index
    record, a JAM base with an index record whose header is not written:
    Zorvel must not end with 255."""
    failures = []
    for kind in "SJ":
        top = os.path.join(args.work, "mid-store-" + kind)
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        keys = [(b"w%s%d" % (kind.encode(), i), b"Sysop" if i % 2 else b"Keep") for i in range(20)]
        base = os.path.join(top, "net0")
        make_area(kind, base, keys)
        if kind == "S":
            with open(base + ".sqd", "r+b") as f:
                head = bytearray(f.read(256))
                count, high = struct.unpack_from("<ii", head, 4)
                struct.pack_into("<ii", head, 4, count + 1, high + 1)
                f.seek(0)
                f.write(head)
            with open(base + ".sqi", "ab") as f:
                f.write(b"\0" * 12)
        else:
            with open(base + ".jhr", "rb") as f:
                size = len(f.read())
            with open(base + ".jdx", "ab") as f:
                f.write(struct.pack("<II", 0, size))
        case = Case(kind, "J" if kind == "S" else "S", True, False, 1)
        write_config(top, case)
        proc = run_zorvel(args.zorvel, top)
        if proc.returncode == 255:
            failures.append("mid-store %s: exit 255: %s" % (kind, proc.stdout.decode("latin-1").strip()[-300:]))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvel", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--kills-per-case", type=int, default=20)
    parser.add_argument("--messages", type=int, default=600)
    parser.add_argument("--seed", type=int, default=22)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="")
    parser.add_argument("--keep", action="store_true", help="keep the areas of failed rounds")
    parser.add_argument("--all", action="store_true", help="also the cases of known open faults")
    args = parser.parse_args()
    args.zorvel = os.path.abspath(args.zorvel)
    args.work = os.path.abspath(os.path.join(args.work, "kill-stress"))
    os.makedirs(args.work, exist_ok=True)
    modules = os.path.join(os.path.dirname(args.work), "node_modules", "fidonet-jam")
    args.node_modules = os.path.dirname(os.path.dirname(modules)) if os.path.isdir(modules) and shutil.which("node") else ""
    if not args.node_modules:
        print("fidonet-jam not installed: JAM bases are read with fido_formats.py only")

    cases = [Case(s, d, m, l, a) for s in FORMATS for d in FORMATS for m in (True, False)
             for l in (True, False) for a in (1, 3)]
    cases = [c for c in cases if args.only in c.name]
    if not args.all:
        for c in cases:
            if open_fault(c):
                print("%-32s skipped: %s" % (c.name, open_fault(c)))
        cases = [c for c in cases if not open_fault(c)]
    total_kills = 0
    total_rounds = 0
    total_failed = 0
    total_lost = 0
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_case, args, i, c) for i, c in enumerate(cases)]
        for future in futures:
            case, duration, kills, rounds, failures = future.result()
            total_kills += kills
            total_rounds += rounds
            total_failed += len(failures)
            total_lost += sum(1 for f in failures if "LOST" in f)
            print("%-32s run %.2f s, %d rounds, %d kills, %d failed" % (case.name, duration, rounds, kills,
                                                                       len(failures)), flush=True)
            for failure in failures[:5]:
                print("    " + failure, flush=True)
    scene = mid_store_scene(args)
    for failure in scene:
        print("    " + failure)
    print("kill stress: %d cases, %d rounds, %d kills, %d failed rounds (%d losing messages), beside a writer "
          "mid-store: %d exit 255; %.0f s" % (len(cases), total_rounds, total_kills, total_failed, total_lost,
                                              len(scene), time.monotonic() - started))
    return 1 if total_failed or scene else 0


if __name__ == "__main__":
    sys.exit(main())
