#!/usr/bin/env python3
"""Stress suite: Zorvel sorting areas that other programs change meanwhile.

1. crashmail tosses a few hundred netmail messages into a JAM netmail base
   while Zorvel, run again and again, moves messages out of it into a JAM,
   a Squish and a *.MSG area, and moves messages from a *.MSG inbox into it;
   the same with a *.MSG netmail directory, which Zorvel only moves out of
   (crashmail empties whatever is put under the numbers it goes on to use).
2. A writer that locks as the peers do (peer_writer.py) appends messages to
   a Squish and a JAM netmail base while Zorvel sorts both.
3. Two Zorvel runs with their own lock files share areas of every format:
   both move into the same JAM and Squish bases and *.MSG directory, and
   the first one's relay base is the second one's netmail area; and one configuration started
   twice at once, where the lock file keeps the second run waiting.
4. Zorvel keeps a destination's base lock across a short run of stores:
   two runs that copy into two bases in opposite orders both finish, and a
   writer that locks as the peers do gets the lock within that run's bound.

Every message carries a key of its own in its subject.  After each scene
(and one last run that sorts what arrived after the others had passed):
every key is in exactly one area (none lost, none twice), the one its rule
names; every Squish and JAM base passes the structure checks of
fido_formats.py, with its counters in step; fidonet-jam reads every JAM
base whole.  The timings differ from round to round; the checks look only
at the end state, so a loaded machine changes how the programs interleave,
never the verdict.

Usage: sharing_test.py --zorvel PATH/zorvel --work DIR [--rounds N] [--keep]
A longer soak: --rounds 20 (see the README).  Exit code 77: a peer is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fido_formats as ff  # noqa: E402
import peer_writer as pw  # noqa: E402
from interop_test import CHILD_ENV, HERE, SKIP_CODE, locate_peers  # noqa: E402

OUR_AKA = "2:5020/100"
# To-names, and where Zorvel's rules send them.
ROUTES = {b"Robot Jam": "jam", b"Robot Squish": "squish", b"Robot Msg": "msg", b"Keeper": None}


def run(cmd, cwd=None, ok=(0,)):
    proc = subprocess.run(cmd, cwd=cwd, env=CHILD_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if proc.returncode not in ok:
        raise AssertionError("%r failed with %d:\n%s" % (cmd, proc.returncode,
                                                          proc.stdout.decode("latin-1")))
    return proc


def to_name_of(i):
    names = list(ROUTES)
    return names[i % len(names)]


class Sharing(unittest.TestCase):
    zorvel = None
    work = None
    node_modules = None
    rounds = 2
    keep = False

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="share-", dir=self.work)

    def tearDown(self):
        if self.keep:
            print("\nsharing: scene kept in " + self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    # --- the programs ----------------------------------------------------

    def zorvel_config(self, folder, netmail, dests, lock=None, extra=()):
        """A configuration in folder/zorvel.cfg: the netmail areas, TO rules
        for the robots into dests {"jam": id, ...}, MOVE YES."""
        os.makedirs(self.p(folder), exist_ok=True)
        lines = [b"NETMAIL " + area.encode() for area in netmail] + list(extra)
        for name, route in ROUTES.items():
            if route in dests:
                lines.append(b"TO " + name + b", " + dests[route].encode())
        lines += [b"PRIORITY TO", b"MOVE YES"]
        if lock is not None:
            lines.append(b"LOCKFILE " + lock.encode())
        with open(self.p(folder, "zorvel.cfg"), "wb") as f:
            f.write(b"\n".join(lines) + b"\n")
        return self.p(folder)

    def start_zorvel(self, folder):
        return subprocess.Popen([self.zorvel, "zorvel.cfg"], cwd=folder, env=CHILD_ENV,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

    def finish(self, proc):
        out, _ = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 0, out.decode("latin-1"))

    def zorvel_while(self, folder, busy):
        """Runs Zorvel again and again while busy() holds; at least once."""
        runs = 0
        while True:
            still = busy()
            run([self.zorvel, "zorvel.cfg"], cwd=folder)
            runs += 1
            if not still:
                return runs

    def crashmail_config(self, area, kind="JAM"):
        for d in ("cm/in", "cm/out", "cm/tmp", "cm/bad"):
            os.makedirs(self.p(d), exist_ok=True)
        lines = [
            'SYSOP "Stress Sysop"', 'LOGFILE "%s"' % self.p("cm", "log"), "LOGLEVEL 1",
            "DUPEMODE IGNORE", "LOOPMODE IGNORE", "DEFAULTZONE 2",
            'INBOUND "%s"' % self.p("cm", "in"), 'OUTBOUND "%s"' % self.p("cm", "outbound"),
            'TEMPDIR "%s"' % self.p("cm", "tmp"), 'CREATEPKTDIR "%s"' % self.p("cm", "tmp"),
            'PACKETDIR "%s"' % self.p("cm", "out"), 'STATSFILE "%s"' % self.p("cm", "stats"),
            "AKA %s.0" % OUR_AKA, "NOROUTE", "IMPORTEMPTYNETMAIL",
            'NETMAIL "NETMAIL" %s.0 %s "%s"' % (OUR_AKA, kind, area),
            'AREA "BAD" %s.0 MSG "%s"' % (OUR_AKA, self.p("cm", "bad")),
        ]
        config = self.p("cm", "crashmail.prefs")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return config

    def write_packets(self, folder, keys):
        os.makedirs(folder)
        text = self.p("text")
        for i, key in keys:
            with open(text, "wb") as f:
                f.write(b"Stress message " + key + b".\nSecond line.\n")
            run([b"crashwrite", b"DIR", folder.encode(), b"FROMNAME", b"Ann",
                 b"FROMADDR", b"2:5020/1", b"TONAME", to_name_of(i), b"TOADDR", OUR_AKA.encode(),
                 b"SUBJECT", b"Stress " + key, b"TEXT", text.encode()])

    # --- what the areas hold ---------------------------------------------

    def read_jam(self, bases):
        proc = run(["node", os.path.join(HERE, "jam_dump.js"), self.node_modules] + bases)
        result = json.loads(proc.stdout.decode("utf-8"))
        for base, dump in result.items():
            self.assertNotIn("error", dump, "fidonet-jam cannot read " + base)
            live = [m for m in dump["messages"] if not m["attribute"] & ff.JAM_DELETED]
            self.assertEqual(dump["activemsgs"], len(live), base + ": ActiveMsgs")
        return result

    def keys_in(self, kind, path):
        """[(key, to-name)] of every message of an area, after its checks."""
        if kind == "F":
            msgs = ff.read_msg_dir(path).values() if os.path.isdir(path) else []
            return [(m.subject[7:], m.to_name) for m in msgs]
        if kind == "S":
            if not os.path.exists(path + ".sqd"):
                return []
            self.assertEqual(ff.check_squish(path), "", path)
            return [(m.subject[7:], m.to_name) for m in ff.read_squish(path)]
        if not os.path.exists(path + ".jhr"):
            return []
        self.assertEqual(ff.check_jam(path), "", path)
        dump = self.read_jam([path])[path]
        return [(m["subj"].encode("latin-1")[7:], m["to"].encode("latin-1"))
                for m in dump["messages"] if not m["attribute"] & ff.JAM_DELETED]

    def assertEachOnce(self, sent, areas, homes):
        """sent: {key: to-name}; areas: {label: (kind, path)}; homes: where
        a message of each route must end, {route: label}."""
        where = {}
        for label, (kind, path) in areas.items():
            for key, to_name in self.keys_in(kind, path):
                where.setdefault(key, []).append(label)
                self.assertEqual(to_name, sent.get(key), label + ": " + repr(key))
        lost = sorted(k for k in sent if k not in where)
        twice = sorted((k, v) for k, v in where.items() if len(v) > 1)
        self.assertEqual(lost, [], "lost")
        self.assertEqual(twice, [], "more than once")
        self.assertEqual(sorted(where), sorted(sent), "keys nobody sent")
        for key, to_name in sent.items():
            route = ROUTES[to_name]
            want = homes[route] if route is not None else homes[None][key]
            self.assertEqual(where[key], [want], repr(key))

    # --- 1. crashmail tosses while Zorvel sorts -----------------------------

    def test_crashmail_tosses_into_jam_while_zorvel_sorts(self):
        for round_no in range(self.rounds):
            with self.subTest(round=round_no):
                self.crashmail_round(round_no)

    def test_crashmail_tosses_into_msg_while_zorvel_sorts(self):
        # Zorvel moves out of the directory only: crashmail reads a *.MSG
        # directory once per toss and empties any file under the numbers
        # it goes on to write, so nothing may be put into it meanwhile
        # (README, "Sharing areas").
        for round_no in range(self.rounds):
            with self.subTest(round=round_no):
                self.crashmail_round(round_no, kind="MSG")

    def crashmail_round(self, round_no, batches=6, per_batch=50, kind="JAM"):
        top = self.p("%s%d" % (kind.lower(), round_no))
        if kind == "JAM":
            net = os.path.join(top, "jamnet", "netmail")
            os.makedirs(os.path.dirname(net))
            pw.create_jam(net)
        else:
            net = os.path.join(top, "msgnet")
            os.makedirs(net)
        config = self.crashmail_config(net, kind)
        sent = {}
        for b in range(batches):
            keys = [(i, b"c%s%d-%d-%03d" % (kind[0].encode(), round_no, b, i)) for i in range(per_batch)]
            self.write_packets(os.path.join(top, "batch%d" % b), keys)
            sent.update({k: to_name_of(i) for i, k in keys})
        dests = {"jam": "J" + os.path.join(top, "dest", "jam"),
                 "squish": "S" + os.path.join(top, "dest", "squish"),
                 "msg": "F" + os.path.join(top, "dest", "msg")}
        os.makedirs(os.path.join(top, "dest"))
        # Zorvel also moves messages into the base that crashmail tosses
        # into: from a *.MSG inbox, to a name that stays there.
        inbox = os.path.join(top, "inbox")
        os.makedirs(inbox)
        moved_in = {}
        for i in range(100 if kind == "JAM" else 0):
            key = b"c%d-in-%03d" % (round_no, i)
            pw.write_msg(os.path.join(inbox, "%d.msg" % (i + 1)), b"Ann", b"Inbound", b"Stress " + key,
                         "2:5020/1", OUR_AKA, b"2:5020/1 %08x" % (0x10000 + i), b"Stress message " + key + b".\r")
            moved_in[key] = b"Inbound"
        letter = kind[0] if kind == "JAM" else "F"
        folder = self.zorvel_config(os.path.relpath(top, self.root) + "/z", ["F" + inbox, letter + net], dests,
                                    extra=[b"TO Inbound, J" + net.encode()] if kind == "JAM" else [])

        def toss():
            # The rounds start Zorvel at different moments of the tossing.
            for b in range(batches):
                if round_no % 2 == 1 and b == 0:
                    time.sleep(0.05)
                run(["crashmail", "SETTINGS", config, "TOSSDIR", os.path.join(top, "batch%d" % b),
                     "NOSECURITY"])

        tosser = threading.Thread(target=toss)
        tosser.start()
        runs = self.zorvel_while(folder, tosser.is_alive)
        tosser.join()
        run([self.zorvel, "zorvel.cfg"], cwd=folder)
        self.assertEqual(os.listdir(self.p("cm", "bad")), [])
        self.assertGreater(runs, 0)
        areas = {"netmail": (letter, net), "jam": ("J", dests["jam"][1:]),
                 "squish": ("S", dests["squish"][1:]), "msg": ("F", dests["msg"][1:]), "inbox": ("F", inbox)}
        sent.update(moved_in)
        homes = {"jam": "jam", "squish": "squish", "msg": "msg", "netmail": "netmail",
                 None: {k: "netmail" for k in sent}}
        ROUTES[b"Inbound"] = "netmail"
        try:
            self.assertEachOnce(sent, areas, homes)
        finally:
            del ROUTES[b"Inbound"]

    # --- 2. a writer that locks as the peers do ---------------------------

    def test_peer_writer_appends_while_zorvel_sorts(self):
        for round_no in range(self.rounds):
            with self.subTest(round=round_no):
                self.peer_writer_round(round_no)

    def peer_writer_round(self, round_no, count=150):
        top = self.p("w%d" % round_no)
        os.makedirs(os.path.join(top, "dest"))
        sq = os.path.join(top, "sqnet")
        jam = os.path.join(top, "jamnet")
        pw.create_squish(sq)
        pw.create_jam(jam)
        dests = {"jam": "J" + os.path.join(top, "dest", "jam"),
                 "squish": "S" + os.path.join(top, "dest", "squish"),
                 "msg": "F" + os.path.join(top, "dest", "msg")}
        folder = self.zorvel_config("w%d/z" % round_no, ["S" + sq, "J" + jam], dests)
        sent, home = {}, {}

        def write():
            for i in range(count):
                for base, append, kind in ((sq, pw.append_squish, "s"), (jam, pw.append_jam, "j")):
                    key = b"w%d-%s-%03d" % (round_no, kind.encode(), i)
                    name = to_name_of(i)
                    append(base, b"Ann", name, b"Stress " + key, "2:5020/1", OUR_AKA,
                           b"2:5020/1 %08x" % (i * 2 + (kind == "j")), b"Stress message " + key + b".\r")
                    sent[key] = name
                    home[key] = "sqnet" if kind == "s" else "jamnet"
                if i % (10 + round_no) == 0:
                    time.sleep(0.002 * (round_no + 1))

        writer = threading.Thread(target=write)
        writer.start()
        self.zorvel_while(folder, writer.is_alive)
        writer.join()
        run([self.zorvel, "zorvel.cfg"], cwd=folder)
        areas = {"sqnet": ("S", sq), "jamnet": ("J", jam), "jam": ("J", dests["jam"][1:]),
                 "squish": ("S", dests["squish"][1:]), "msg": ("F", dests["msg"][1:])}
        self.assertEachOnce(sent, areas, {"jam": "jam", "squish": "squish", "msg": "msg", None: home})

    # --- 3. two Zorvel runs ------------------------------------------------

    def fill_sources(self, top, tag, count=60):
        """A *.MSG, a Squish and a JAM netmail area of count messages each;
        {key: to-name} and {key: source label}."""
        sent, home = {}, {}
        os.makedirs(os.path.join(top, "fa"))
        pw.create_squish(os.path.join(top, "sa"))
        pw.create_jam(os.path.join(top, "ja"))
        # b's second netmail area, which a fills: it must be there when b
        # starts, as a netmail area always is.
        pw.create_jam(os.path.join(top, "relay"))
        relay_names = list(ROUTES) + [b"Relay"]
        for i in range(count):
            for label in ("fa", "sa", "ja"):
                key = b"%s-%s-%03d" % (tag, label.encode(), i)
                name = relay_names[i % len(relay_names)]
                args = (b"Ann", name, b"Stress " + key, "2:5020/1", OUR_AKA,
                        b"2:5020/1 %08x" % (i * 3 + len(sent)), b"Stress message " + key + b".\r")
                if label == "fa":
                    pw.write_msg(os.path.join(top, "fa", "%d.msg" % (i + 1)), *args)
                elif label == "sa":
                    pw.append_squish(os.path.join(top, "sa"), *args)
                else:
                    pw.append_jam(os.path.join(top, "ja"), *args)
                sent[key] = name
                home[key] = label
        return sent, home

    def two_run_configs(self, top, lock_a, lock_b):
        shared = {"jam": "J" + os.path.join(top, "x", "jam"), "squish": "S" + os.path.join(top, "x", "squish"),
                  "msg": "F" + os.path.join(top, "x", "msg")}
        os.makedirs(os.path.join(top, "x"), exist_ok=True)
        rel = os.path.relpath(top, self.root)
        a = self.zorvel_config(rel + "/a", ["F" + os.path.join(top, "fa"), "S" + os.path.join(top, "sa")],
                               shared, lock_a)
        b = self.zorvel_config(rel + "/b", ["J" + os.path.join(top, "ja"), "J" + os.path.join(top, "relay")],
                               shared, lock_b)
        # The relay: a message to "Relay" goes from a's areas into the JAM
        # base that b sorts, and from there into b's *.MSG area.
        for folder, dest in ((a, "J" + os.path.join(top, "relay")), (b, "F" + os.path.join(top, "final"))):
            with open(os.path.join(folder, "zorvel.cfg"), "ab") as f:
                f.write(b"TO Relay, " + dest.encode() + b"\n")
        return a, b

    def test_two_runs_share_sources_and_destinations(self):
        ROUTES[b"Relay"] = "relay"
        try:
            for round_no in range(self.rounds + 1):
                with self.subTest(round=round_no):
                    self.two_runs_round(round_no)
        finally:
            del ROUTES[b"Relay"]

    def two_runs_round(self, round_no):
        top = self.p("t%d" % round_no)
        sent, home = self.fill_sources(top, b"t%d" % round_no)
        a, b = self.two_run_configs(top, os.path.join(top, "a.lock"), os.path.join(top, "b.lock"))
        first = self.start_zorvel(a)
        time.sleep((0.0, 0.005, 0.02)[round_no % 3])
        second = self.start_zorvel(b)
        self.finish(first)
        self.finish(second)
        # Relay messages that reached b's netmail after b had passed it.
        run([self.zorvel, "zorvel.cfg"], cwd=b)
        areas = {label: (label[0].upper(), os.path.join(top, label)) for label in ("fa", "sa", "ja")}
        areas.update({"jam": ("J", os.path.join(top, "x", "jam")), "squish": ("S", os.path.join(top, "x", "squish")),
                      "msg": ("F", os.path.join(top, "x", "msg")),
                      "relay": ("J", os.path.join(top, "relay")), "final": ("F", os.path.join(top, "final"))})
        homes = {"jam": "jam", "squish": "squish", "msg": "msg", "relay": "final",
                 None: {k: home[k] for k in sent}}
        self.assertEachOnce(sent, areas, homes)

    def test_one_configuration_started_twice_at_once(self):
        ROUTES[b"Relay"] = "relay"
        try:
            top = self.p("same")
            sent, home = self.fill_sources(top, b"same")
            a, _b = self.two_run_configs(top, None, None)
            runs = [self.start_zorvel(a) for _ in range(2)]
            for proc in runs:
                self.finish(proc)
            # Both used a/zorvel.lock, which stays.
            self.assertTrue(os.path.exists(os.path.join(a, "zorvel.lock")))
            areas = {label: (label[0].upper(), os.path.join(top, label)) for label in ("fa", "sa", "ja")}
            areas.update({"jam": ("J", os.path.join(top, "x", "jam")),
                          "squish": ("S", os.path.join(top, "x", "squish")),
                          "msg": ("F", os.path.join(top, "x", "msg")), "relay": ("J", os.path.join(top, "relay"))})
            homes = {"jam": "jam", "squish": "squish", "msg": "msg", "relay": "relay",
                     None: {k: home[k] for k in sent}}
            # Only a ran: what it does not sort stays in ja.
            for key in sent:
                if home[key] == "ja":
                    homes[None][key] = "ja"
            sent_a = {k: v for k, v in sent.items() if home[k] != "ja"}
            sent_ja = {k: v for k, v in sent.items() if home[k] == "ja"}
            where = {}
            for label, (kind, path) in areas.items():
                for key, _to in self.keys_in(kind, path):
                    where.setdefault(key, []).append(label)
            self.assertEqual(sorted(k for k in sent if k not in where), [], "lost")
            self.assertEqual(sorted((k, v) for k, v in where.items() if len(v) > 1), [], "more than once")
            for key, to_name in sent_a.items():
                route = ROUTES[to_name]
                self.assertEqual(where[key], [homes[route] if route else home[key]], repr(key))
            for key in sent_ja:
                self.assertEqual(where[key], ["ja"], repr(key))
        finally:
            del ROUTES[b"Relay"]

    # --- 4. destination locks kept across a run of stores -------------------

    def make_area(self, kind, base, keys, to_name, start=0):
        """A Squish or JAM netmail area of one message per key."""
        (pw.create_squish if kind == "S" else pw.create_jam)(base)
        append = pw.append_squish if kind == "S" else pw.append_jam
        for i, key in enumerate(keys):
            append(base, b"Ann", to_name, b"Stress " + key, "2:5020/1", OUR_AKA,
                   b"2:5020/1 %08x" % (start + i), b"Stress message " + key + b".\r")

    def write_config(self, folder, lines):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "zorvel.cfg"), "wb") as f:
            f.write(b"\n".join(line.encode() for line in lines) + b"\n")
        return folder

    def test_two_runs_copy_into_two_bases_in_opposite_orders(self):
        """Run a moves every message into JAM base p and Squish base q, run
        b into q and p: each keeps one destination's lock while it wants
        the other's. With a lock wait of a few seconds, a run that waited
        while keeping a lock would wait for the other for good and fail."""
        for round_no in range(self.rounds):
            with self.subTest(round=round_no):
                top = self.p("o%d" % round_no)
                os.makedirs(top)
                count = 300
                sent = {"ja": [b"o%d-ja-%03d" % (round_no, i) for i in range(count)],
                        "sb": [b"o%d-sb-%03d" % (round_no, i) for i in range(count)]}
                self.make_area("J", os.path.join(top, "ja"), sent["ja"], b"Twin")
                self.make_area("S", os.path.join(top, "sb"), sent["sb"], b"Twin", count)
                p = "J" + os.path.join(top, "p")
                q = "S" + os.path.join(top, "q")
                a = self.write_config(os.path.join(top, "a"), [
                    "NETMAIL J" + os.path.join(top, "ja"), "RULE TO=TWIN, MOVE %s %s" % (p, q),
                    "PRIORITY RULE", "LOCKWAIT 5", "LOCKFILE " + os.path.join(top, "a.lock")])
                b = self.write_config(os.path.join(top, "b"), [
                    "NETMAIL S" + os.path.join(top, "sb"), "RULE TO=TWIN, MOVE %s %s" % (q, p),
                    "PRIORITY RULE", "LOCKWAIT 5", "LOCKFILE " + os.path.join(top, "b.lock")])
                first = self.start_zorvel(a)
                time.sleep((0.0, 0.003, 0.01)[round_no % 3])
                second = self.start_zorvel(b)
                self.finish(first)
                self.finish(second)
                everything = sorted(sent["ja"] + sent["sb"])
                for kind, base in (("J", p[1:]), ("S", q[1:])):
                    self.assertEqual(sorted(key for key, _to in self.keys_in(kind, base)), everything, base)
                self.assertEqual(self.keys_in("J", os.path.join(top, "ja")), [])
                self.assertEqual(self.keys_in("S", os.path.join(top, "sb")), [])

    def test_a_peer_gets_a_kept_lock_within_its_bound(self):
        """A writer that locks as the peers do appends into the JAM and the
        Squish base Zorvel moves thousands of messages into. Each of its
        waits for the lock ends within the run of stores Zorvel keeps it
        for (KeptLockMaxMs, well under a second; the limit here leaves room
        for a loaded machine), and every message of both is there once."""
        for kind in ("J", "S"):
            with self.subTest(kind=kind):
                top = self.p("k" + kind)
                os.makedirs(top)
                count = 3000
                keys = [b"k%s-z-%04d" % (kind.encode(), i) for i in range(count)]
                self.make_area("J", os.path.join(top, "net"), keys, b"Robot")
                dest = os.path.join(top, "dest")
                self.make_area(kind, dest, [], b"Keeper")
                folder = self.write_config(os.path.join(top, "z"), [
                    "NETMAIL J" + os.path.join(top, "net"), "RULE TO=ROBOT, MOVE %s%s" % (kind, dest),
                    "PRIORITY RULE"])
                append = pw.append_squish if kind == "S" else pw.append_jam
                theirs, waits = [], []
                proc = self.start_zorvel(folder)

                def write():
                    i = 0
                    while proc.poll() is None or i < 10:
                        key = b"k%s-p-%04d" % (kind.encode(), i)
                        started = time.monotonic()
                        append(dest, b"Ann", b"Keeper", b"Stress " + key, "2:5020/1", OUR_AKA,
                               b"2:5020/2 %08x" % i, b"Stress message " + key + b".\r")
                        waits.append(time.monotonic() - started)
                        theirs.append(key)
                        i += 1
                        time.sleep(0.001)

                writer = threading.Thread(target=write)
                writer.start()
                self.finish(proc)
                writer.join()
                self.assertLess(max(waits), 2.0, "longest wait of the peer for the lock")
                found = sorted(key for key, _to in self.keys_in(kind, dest))
                self.assertEqual(found, sorted(keys + theirs))
                self.assertEqual(self.keys_in("J", os.path.join(top, "net")), [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zorvel", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=2, help="rounds of each scene")
    parser.add_argument("--keep", action="store_true")
    args, rest = parser.parse_known_args()
    work = os.path.abspath(args.work)
    node_modules, reason = locate_peers(work)
    if reason is not None:
        required = os.environ.get("ZORVEL_INTEROP_REQUIRED") == "1"
        print("sharing: %s; the suite is %s." % (reason, "FAILED" if required else "SKIPPED"))
        sys.exit(1 if required else SKIP_CODE)
    Sharing.zorvel = os.path.abspath(args.zorvel)
    Sharing.work = work
    Sharing.node_modules = node_modules
    Sharing.rounds = args.rounds
    Sharing.keep = args.keep
    started = time.monotonic()
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    print("sharing: %d scenes in %.2f s" % (result.testsRun, time.monotonic() - started))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
