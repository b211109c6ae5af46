#!/usr/bin/env python3
"""Netmail into the outbound, between FidoNet software we did not write.

Two nodes on one machine, each with its own binkd on a loopback port and a
session password for the other: node A (2:5020/1) has its netmail tossed
by crashmail from packets that crashwrite wrote; Zorvel (a RULE line with
ROUTE) routes that netmail into A's BinkleyTerm-style outbound for node B
(2:5020/2) and deletes it from A's netmail; A's
binkd polls B's binkd and sends it; crashmail tosses what B received into
B's netmail area.  Every message must arrive exactly once, with its names,
subject, addresses, kludges, text and our Via line; the packet is read on
the way by the decoder of fido_formats.py (written from the packet
standard, not from our C++ code).  Busy flags: the .bsy that binkd holds
during a session with B keeps Zorvel from B's packet, and a .bsy of ours
keeps binkd from sending it.

Usage: tracker_test.py --zorvel PATH/zorvel --work DIR [--keep]
Exit code 77 means that a peer is missing (binkd, crashmail, crashwrite)
and the test was skipped; with ZORVEL_INTEROP_REQUIRED=1 it fails instead.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fido_formats as ff  # noqa: E402

SKIP_CODE = 77
CHILD_ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
NODE_A = "2:5020/1"
NODE_B = "2:5020/2"
PASSWORD = "s3cr3t"
# The packet for B in A's outbound (FTS-5005: net 5020 = 0x139c, node 2).
B_PACKET = "139c0002.out"
B_BUSY = "139c0002.bsy"
STEP_TIMEOUT = 60
# binkd is a daemon: Debian puts it into /usr/sbin, which not every PATH has.
BINKD = shutil.which("binkd") or ("/usr/sbin/binkd" if os.access("/usr/sbin/binkd", os.X_OK) else None)


def run(cmd, ok=(0,), timeout=STEP_TIMEOUT):
    proc = subprocess.run(cmd, env=CHILD_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout)
    if proc.returncode not in ok:
        raise AssertionError("%r failed with %d:\n%s" % (cmd, proc.returncode, proc.stdout.decode("latin-1")))
    return proc


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


# Mail that crashwrite writes for node A's netmail: (key, from, from address,
# to, to address, subject, kludges, body lines).
MAIL = [
    ("t1", b"Ann Sender", "2:5030/7", b"Bob at B", NODE_B, b"Transit to B",
     (), [b"Tracker message t1.", b"Routed through A to B."]),
    ("t2", b"Carl", "1:234/56.7", b"Point of B", NODE_B + ".5", b"To a point of B",
     (b"\x01PID: Interop 1.0", b"\x01REPLY: 1:234/56.7 1234abcd"), [b"Tracker message t2.", b"x" * 300]),
    ("t3", b"Dora", "2:5020/1.3", b"Sysop B", NODE_B, b"",
     (b"\x01CHRS: CP866 2",), [b"Tracker message t3.", "Привет".encode("cp866"), b"", b"last"]),
]


class Tracker(unittest.TestCase):
    zorvel = None
    work = None
    keep = False

    @classmethod
    def p(cls, *parts):
        return os.path.join(cls.root, *parts)

    @classmethod
    def crashmail_config(cls, node, name, netmail):
        lines = [
            'SYSOP "Sysop %s"' % name, 'LOGFILE "%s"' % cls.p(name, "crashmail.log"), "LOGLEVEL 3",
            "DUPEMODE IGNORE", "LOOPMODE IGNORE", "DEFAULTZONE 2",
            'INBOUND "%s"' % cls.p(name, "in"), 'OUTBOUND "%s"' % cls.p(name, "cm-out"),
            'TEMPDIR "%s"' % cls.p(name, "tmp"), 'CREATEPKTDIR "%s"' % cls.p(name, "tmp"),
            'PACKETDIR "%s"' % cls.p(name, "tmp"), 'STATSFILE "%s"' % cls.p(name, "stats"),
            "AKA %s.0" % node, "NOROUTE", "IMPORTEMPTYNETMAIL",
            'NETMAIL "NETMAIL" %s.0 MSG "%s"' % (node, netmail),
            'AREA "BAD" %s.0 MSG "%s"' % (node, cls.p(name, "bad")),
        ]
        for d in ("in", "cm-out", "tmp", "bad"):
            os.makedirs(cls.p(name, d), exist_ok=True)
        config = cls.p(name, "crashmail.prefs")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return config

    @classmethod
    def binkd_config(cls, name, node, other, port, other_port, extra=()):
        for d in ("outbound", "in", "tmpin"):
            os.makedirs(cls.p(name, d), exist_ok=True)
        lines = [
            "log %s" % cls.p(name, "binkd.log"), "loglevel 6", "conlog 0",
            "domain fidonet %s 2" % cls.p(name, "outbound"),
            "address %s@fidonet" % node,
            'sysname "%s"' % name, 'location "Loopback"', 'sysop "Sysop %s"' % name,
            "nodeinfo 115200,TCP,BINKP",
            "iport %d" % port, "oport %d" % other_port, "bindaddr 127.0.0.1",
            "timeout 20", "connect-timeout 10", "try 1", "hold 1",
            "inbound %s" % cls.p(name, "in"), "inbound-nonsecure %s" % cls.p(name, "in-nonsecure"),
            "temp-inbound %s" % cls.p(name, "tmpin"),
            "pid-file %s" % cls.p(name, "binkd.pid"),
            "node %s@fidonet 127.0.0.1:%d %s" % (other, other_port, PASSWORD),
        ] + list(extra)
        os.makedirs(cls.p(name, "in-nonsecure"), exist_ok=True)
        config = cls.p(name, "binkd.cfg")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return config

    @classmethod
    def setUpClass(cls):
        os.makedirs(cls.work, exist_ok=True)
        cls.root = tempfile.mkdtemp(prefix="tracker-", dir=cls.work)
        cls.servers = []
        # A's netmail, tossed by crashmail from crashwrite's packets.
        os.makedirs(cls.p("pkts"))
        for key, frm, frm_addr, to, to_addr, subj, kludges, body in MAIL:
            text = cls.p("text-" + key)
            with open(text, "wb") as f:
                f.write(b"".join(l + b"\n" for l in list(kludges) + body))
            run([b"crashwrite", b"DIR", cls.p("pkts").encode(), b"FROMNAME", frm, b"FROMADDR", frm_addr.encode(),
                 b"TONAME", to, b"TOADDR", to_addr.encode(), b"SUBJECT", subj, b"TEXT", text.encode()])
        cls.a_netmail = cls.p("A", "netmail")
        os.makedirs(cls.a_netmail)
        run(["crashmail", "SETTINGS", cls.crashmail_config(NODE_A, "A", cls.a_netmail),
             "TOSSDIR", cls.p("pkts"), "NOSECURITY"])
        cls.tossed = ff.read_msg_dir(cls.a_netmail)
        cls.port_a, cls.port_b = free_port(), free_port()
        cls.conf_a = cls.binkd_config("A", NODE_A, NODE_B, cls.port_a, cls.port_b)
        cls.conf_b = cls.binkd_config("B", NODE_B, NODE_A, cls.port_b, cls.port_a)
        cls.outbound = cls.p("A", "outbound")

    @classmethod
    def tearDownClass(cls):
        for proc in cls.servers:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if not cls.keep:
            shutil.rmtree(cls.root, ignore_errors=True)
        else:
            print("tracker: scene kept in", cls.root)

    def route_a(self, outbound, lockwait=60, ok=(0,)):
        """Zorvel on a fresh copy of A's netmail: every message for B (or
        one of its points) is routed to B. -> (run, the netmail copy)."""
        work = tempfile.mkdtemp(prefix="zorvel-", dir=self.root)
        netmail = os.path.join(work, "netmail")
        shutil.copytree(self.a_netmail, netmail)
        with open(os.path.join(work, "zorvel.cfg"), "w") as f:
            f.write("NETMAIL F%s\nADDRESS %s\nOUTBOUND %s\nPASSWORD %s %s\nLOCKWAIT %d\n"
                    "RULE TOADDR=%s.*, ROUTE %s\n" % (netmail, NODE_A, outbound, NODE_B, PASSWORD, lockwait,
                                                     NODE_B, NODE_B))
        proc = subprocess.run([self.zorvel, "-v", "zorvel.cfg"], cwd=work, env=CHILD_ENV, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=STEP_TIMEOUT)
        if proc.returncode not in ok:
            raise AssertionError("zorvel failed with %d:\n%s" % (proc.returncode, proc.stdout.decode("latin-1")))
        return proc, netmail

    def want_lines(self, key):
        for k, _f, _fa, _t, _ta, _s, kludges, body in MAIL:
            if k == key:
                return list(kludges), body
        raise KeyError(key)

    def assertCarried(self, got, source, via_count):
        """`got` is the message `source` (as A's netmail held it), routed by us."""
        self.assertEqual(got.from_name, source.from_name)
        self.assertEqual(got.to_name, source.to_name)
        self.assertEqual(got.subject, source.subject)
        self.assertEqual(ff.fmt_addr(got.orig), ff.fmt_addr(source.orig))
        self.assertEqual(ff.fmt_addr(got.dest), ff.fmt_addr(source.dest))
        self.assertEqual(got.body, source.body)
        vias = [k for k in got.kludges if k.startswith(b"Via " + NODE_A.encode() + b" @")]
        self.assertEqual(len(vias), via_count, got.kludges)
        if vias:
            self.assertRegex(vias[0], rb"^Via 2:5020/1 @\d{8}\.\d{6}\.UTC Zorvel 1\.05$")
        # Every kludge the source had is still there (crashmail's own, MSGID, INTL, FMPT/TOPT).
        for kludge in source.kludges:
            self.assertIn(kludge, got.kludges)

    def test_1_packet_decodes_and_binkd_carries_it_to_crashmail_at_b(self):
        self.assertEqual(len(self.tossed), len(MAIL))
        _proc, netmail = self.route_a(self.outbound)
        self.assertEqual(os.listdir(netmail), [], "routed messages must leave A's netmail")
        packet = os.path.join(self.outbound, B_PACKET)
        with open(packet, "rb") as f:
            header, msgs = ff.decode_packet(f.read())
        self.assertEqual(header["orig"], (2, 5020, 1, 0))
        self.assertEqual(header["dest"], (2, 5020, 2, 0))
        self.assertEqual(header["password"], PASSWORD.encode())
        self.assertTrue(header["plus"])
        by_token = {m.body[0]: m for m in msgs}
        self.assertEqual(len(by_token), len(MAIL))
        for source in self.tossed.values():
            self.assertCarried(by_token[source.body[0]], source, 1)
        self.assertFalse(os.path.exists(os.path.join(self.outbound, B_BUSY)))

        # B's binkd listens; A's binkd polls B once and sends the packet.
        self.ensure_b_listens()
        run([BINKD, "-p", "-P", NODE_B, self.conf_a])
        self.assertFalse(os.path.exists(packet), "binkd of A did not send the packet")
        received = [n for n in os.listdir(self.p("B", "in")) if n.lower().endswith(".pkt")]
        self.assertEqual(len(received), 1, os.listdir(self.p("B", "in")))
        # crashmail, B's tosser, tosses it into B's netmail area.
        b_netmail = self.p("B", "netmail")
        os.makedirs(b_netmail)
        run(["crashmail", "SETTINGS", self.crashmail_config(NODE_B, "B", b_netmail), "TOSS"])
        arrived = ff.read_msg_dir(b_netmail)
        by_token = {}
        for m in arrived.values():
            self.assertNotIn(m.body[0], by_token, "a message arrived twice")
            by_token[m.body[0]] = m
        self.assertEqual(len(by_token), len(MAIL))
        for source in self.tossed.values():
            self.assertCarried(by_token[source.body[0]], source, 1)

    def test_2_busy_flag_of_binkd_in_session_keeps_us_out(self):
        # A's binkd sends B a file attach at 20 kB/s: the session lasts a few
        # seconds, and binkd holds B's busy flag in A's outbound the while.
        conf = self.binkd_config("A2", NODE_A, NODE_B, free_port(), self.port_b,
                                 extra=["limit-rate all 20k *"])
        outbound = self.p("A2", "outbound")
        big = self.p("A2", "attach.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(120 * 1024))
        with open(os.path.join(outbound, "139c0002.flo"), "w") as f:
            f.write(big + "\n")
        self.ensure_b_listens()
        caller = subprocess.Popen([BINKD, "-p", "-P", NODE_B, conf], env=CHILD_ENV, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.servers.append(caller)
        busy = os.path.join(outbound, B_BUSY)
        try:
            wait_for(lambda: os.path.exists(busy), 30, "binkd's busy flag")
            proc, netmail = self.route_a(outbound, lockwait=0, ok=(1,))
            self.assertIn(b"held by another program", proc.stdout)
            self.assertEqual(len(ff.read_msg_dir(netmail)), len(MAIL), "the messages must stay")
            self.assertFalse(os.path.exists(os.path.join(outbound, B_PACKET)))
            self.assertIsNone(caller.poll(), "the session ended before the check: it proves nothing")
        finally:
            caller.wait(STEP_TIMEOUT)
        # The session is over and its flag gone: the next run writes the packet.
        self.assertFalse(os.path.exists(busy))
        self.route_a(outbound)
        with open(os.path.join(outbound, B_PACKET), "rb") as f:
            _header, msgs = ff.decode_packet(f.read())
        self.assertEqual(len(msgs), len(MAIL))

    def ensure_b_listens(self):
        if not self.servers or self.servers[0].poll() is not None:
            server = subprocess.Popen([BINKD, "-s", self.conf_b], env=CHILD_ENV, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.servers.insert(0, server)
        wait_for(lambda: accepting(self.port_b), 20, "binkd of B to listen")

    def route_route_source(self):
        """A packet of ours for B, made in a scratch outbound."""
        scratch = self.p("scratch-out")
        if not os.path.exists(os.path.join(scratch, B_PACKET)):
            os.makedirs(scratch, exist_ok=True)
            self.route_a(scratch)
        return os.path.join(scratch, B_PACKET)

    def test_3_our_busy_flag_keeps_binkd_from_sending(self):
        conf = self.binkd_config("A3", NODE_A, NODE_B, free_port(), self.port_b)
        outbound = self.p("A3", "outbound")
        shutil.copy(self.route_route_source(), os.path.join(outbound, B_PACKET))
        with open(os.path.join(outbound, B_BUSY), "w"):
            pass  # as Zorvel holds it while it writes the packet
        self.ensure_b_listens()
        before = set(os.listdir(self.p("B", "in")))
        run([BINKD, "-p", "-P", NODE_B, conf])
        self.assertTrue(os.path.exists(os.path.join(outbound, B_PACKET)), "binkd sent a packet we held")
        self.assertEqual(set(os.listdir(self.p("B", "in"))), before)
        self.assertTrue(os.path.exists(os.path.join(outbound, B_BUSY)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zorvel", required=True, help="the program under test")
    parser.add_argument("--work", required=True, help="folder for the scene")
    parser.add_argument("--keep", action="store_true")
    args, rest = parser.parse_known_args()
    missing = [t for t in ("crashmail", "crashwrite") if shutil.which(t) is None] + ([] if BINKD else ["binkd"])
    if missing:
        required = os.environ.get("ZORVEL_INTEROP_REQUIRED") == "1"
        print("tracker: %s not found (apt-get install binkd crashmail); the test is %s."
              % (", ".join(missing), "FAILED" if required else "SKIPPED"))
        sys.exit(1 if required else SKIP_CODE)
    Tracker.zorvel = os.path.abspath(args.zorvel)
    Tracker.work = os.path.abspath(args.work)
    Tracker.keep = args.keep
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
