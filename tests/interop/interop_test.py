#!/usr/bin/env python3
"""Interop suite: Zorvel between FidoNet software it did not write.

1. crashwrite (Debian's crashmail package) writes varied netmail into
   packets; crashmail tosses the same packets into a *.MSG netmail directory
   and into a JAM netmail base.  Zorvel sorts both areas with TO, FROM,
   TOADDR and FROMADDR rules and MOVE YES into areas of all three formats.
   Every message must arrive where its rule sends it, with names, subject,
   addresses, date, attributes, kludges and body intact, and the netmail
   areas must keep exactly the unmatched ones.
2. The fidonet-jam reader (npm) reads every JAM base that Zorvel created,
   appended to or deleted from, and must see the same messages; crashmail's
   SCAN of the *.MSG areas that Zorvel wrote exports their local messages
   into packets, which this suite decodes and compares.
3. Squish netmail with zones and points only in its header is moved into a
   *.MSG area, and crashmail's SCAN must export the copies to the
   addresses of the originals.
4. COPY rules with USELASTREAD YES copy crashmail's netmail into all three
   formats; a reader deletes the message each area's resume point names,
   crashmail tosses more, and the next run copies only what is new.

Squish has no peer here; its destination is read with the reader in
fido_formats.py, written from the format definition like the other readers
there, and independent of the C++ code.

Usage: interop_test.py --zorvel PATH/zorvel --work DIR [--keep] [unittest args]
Exit code 77 means that a peer is missing and the suite was skipped; with
ZORVEL_INTEROP_REQUIRED=1 in the environment a missing peer fails instead.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fido_formats as ff  # noqa: E402

SKIP_CODE = 77
FIDONET_JAM = "fidonet-jam@4.0.6"
HERE = os.path.dirname(os.path.abspath(__file__))

# Our system: the AKA that crashmail tosses for and exports from.
OUR_AKA = "2:5020/100"

# Every child runs in UTC: JAM stores local time, and crashmail, Zorvel and
# the reader must agree on what "local" is for the dates to compare.
CHILD_ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

CP866_IVAN = "иван".encode("cp866")          # a to-name in lower case
CP866_HELLO = "Привет".encode("cp866")       # a subject
CP866_BODY = "Проверка: съешь ещё этих мягких булок.".encode("cp866")
LATIN1_BODY = "Gr\u00fc\u00dfe aus K\u00f6ln, \u00e5\u00e6\u00f8 \u00a9".encode("latin-1")
LONG_FROM = b"Theodora Maximiliana Johanna Meyers"   # 35 characters, the most a name keeps
LONG_TO = b"Dora Reader of the Long Name Family"     # 35 characters
LONG_SUBJECT = b"A subject that fills the whole field of seventy-one characters: ......."
assert len(LONG_FROM) == 35 and len(LONG_TO) == 35 and len(LONG_SUBJECT) == 71
# About 100 KB of text with one line of 600 characters: more than one read
# of any buffer on the way.
LONG_TEXT = [b"x" * 600] + [b"line %05d " % i + b"y" * 60 for i in range(1500)]


@dataclass
class MailCase:
    """One netmail that crashwrite writes, and where the rules send it."""
    key: str
    from_name: bytes
    from_addr: str
    to_name: bytes
    to_addr: str
    subject: bytes
    body: list               # text lines, without line ends
    route: str = None        # destination area key; None: stays in netmail
    local: bool = False      # made a local, unsent message in the *.MSG netmail
    kludges: tuple = ()      # kludge lines (0x01 included) put ahead of the body
    attach: bool = False     # a file attach: the subject names the file
    freq: bool = False       # a file request: the subject names the files


def body(key, *lines):
    return [b"Interop message " + key.encode() + b"."] + list(lines)


# Zorvel's rules (see write_zorvel_config), tried in this order:
#   NOT_TOUCH Sysop Guard
#   TO Bob Receiver -> bob (new JAM)      TO иван -> bob
#   FROM Carl Writer -> carl (new Squish) FROM Zed Local -> export (crashmail's *.MSG)
#   TOADDR 3:633/280.9 -> zone3 (new *.MSG)
#   FROMADDR 1:2/3.4 -> old (crashmail's JAM)
MESSAGES = [
    MailCase("m01", b"Ann Sender", "2:5020/100.3", b"Bob Receiver", "1:234/56.7", b"Hi Bob",
         body("m01", b"Across zones, from a point to a point."), route="bob",
         kludges=(b"\x01REPLY: 1:234/56.7 12345678", b"\x01PID: Interop 1.0",
                  b"\x01FLAGS DIR")),
    MailCase("m02", b"Ann Sender", "2:5020/100", b"bob receiver", "2:5020/200", b"",
         body("m02", b"Empty subject, to-name in lower case.", LATIN1_BODY), route="bob"),
    MailCase("m03", b"Olga", "2:5020/100.7", CP866_IVAN, "2:5030/15", CP866_HELLO,
         body("m03", CP866_BODY, b""), route="bob", kludges=(b"\x01CHRS: CP866 2",)),
    MailCase("m04", b"Carl Writer", "2:5020/300.1", LONG_TO, "2:5020/100", b"Re: squish",
         body("m04", b"To Squish by its from-name."), route="carl",
         kludges=(b"\x01TZUTC: 0100",)),
    MailCase("m05", b"Carl Writer", "1:2/3.4", b"Eve", "3:633/280.9", b"",
         body("m05", b"FROM is tried before TOADDR and FROMADDR.", LATIN1_BODY), route="carl"),
    MailCase("m06", b"Frank", "2:5020/100", b"Gina", "3:633/280.9", LONG_SUBJECT,
         body("m06", b"To a zone 3 point.", b"   indented line", b"last line"), route="zone3",
         local=True),
    MailCase("m07", b"Hank", "1:2/3.4", b"Ivy", "2:5020/100.12", b"From a zone 1 point",
         body("m07", b"Appended to a JAM base that crashmail wrote."), route="old"),
    MailCase("m08", b"Hank", "1:2/3", b"Ivy", "2:5020/100", b"Point 0 is another address",
         body("m08", b"FROMADDR 1:2/3.4 must not take this one.")),
    MailCase("m09", b"Jack", "2:5020/100", b"Kim", "3:633/280", b"No point",
         body("m09", b"TOADDR 3:633/280.9 must not take this one.")),
    MailCase("m10", b"Zed Local", "2:5020/100", b"Lena", "2:5030/1.2", b"Outgoing",
         body("m10", b"Written here; crashmail exports it."), route="export", local=True),
    MailCase("m11", b"Zed Local", "2:5020/100.5", b"Mike", "1:234/56", b"",
         body("m11", b"Local, empty subject, to zone 1.", LATIN1_BODY), route="export", local=True),
    MailCase("m12", b"Carl Writer", "2:5020/300.1", b"Sysop Guard", "2:5020/100", b"Protected",
         body("m12", b"NOT_TOUCH comes first: FROM must not take it.")),
    MailCase("m13", b"Nina", "2:5020/100.3", b"Oscar", "2:5020/100", b"Plain",
         body("m13", b"No rule fits.")),
    MailCase("m14", b"Nina", "4:920/1", b"Bob Receiver Jr", "2:5020/100", b"Near miss",
         body("m14", b"A longer to-name is another name.")),
    MailCase("m15", b"Frank", "2:5020/100.1", b"Gina", "3:633/280.9", b"Second to zone 3",
         body("m15", b"Local; the second message of a new area."), route="zone3", local=True),
    MailCase("m16", LONG_FROM, "2:5020/100", b"Bob Receiver", "2:5020/100.1", LONG_SUBJECT,
         body("m16", b"Names and subject as long as the fields allow."), route="bob",
         local=True),
    MailCase("m17", b"Ann Sender", "2:5020/100.3", b"Bob Receiver", "2:5020/100", b"Long text",
         body("m17", *LONG_TEXT), route="bob"),
    MailCase("m18", b"Frank", "2:5020/100", b"Gina", "3:633/280.9", b"No text at all (m18)",
         [], route="zone3"),
    MailCase("m19", b"Ann Sender", "2:5020/100", b"Bob Receiver", "1:234/56", b"README.TXT",
         body("m19", b"The file is attached."), route="bob", attach=True),
]
# Messages that crashmail tossed into two destination areas before the run.
EXISTING = {
    "old": [
        MailCase("p90", b"Quinn", "2:5020/1", b"Rita", "2:5020/100", b"Old one",
             body("p90", b"Tossed by crashmail before the run.")),
        MailCase("p91", b"Quinn", "2:5020/1", b"Rita", "2:5020/100", b"Old two",
             body("p91", b"Tossed by crashmail before the run.")),
    ],
    "export": [
        MailCase("p92", b"Sam", "2:5020/2", b"Tina", "2:5020/100", b"Already here",
             body("p92", b"Tossed by crashmail: sent, so never exported.")),
    ],
}
SPECS = {s.key: s for s in MESSAGES + [s for mail_cases in EXISTING.values() for s in mail_cases]}
MATCHED = sum(1 for s in MESSAGES if s.route is not None)


def run(cmd, cwd=None):
    proc = subprocess.run(cmd, cwd=cwd, env=CHILD_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("%r failed with %d:\n%s" % (
            cmd, proc.returncode, proc.stdout.decode("latin-1")))
    return proc


def token(msg):
    """The key written in the first body line ("Interop message m01."), or
    in the subject of a message without text ("... (m18)")."""
    for line in msg.body:
        if line.startswith(b"Interop message "):
            return line[16:].rstrip(b".").decode()
    m = re.search(rb"\((m\d\d)\)$", msg.subject)
    return m.group(1).decode() if m else None


def spec_of(msg):
    return SPECS[token(msg)]


def other_kludges(msg):
    """Kludges other than the address ones, which every format must keep;
    MSGID is compared on its own, Via lines are added on the way."""
    skip = (b"MSGID", b"INTL", b"FMPT", b"TOPT", b"Via")
    return sorted(k for k in msg.kludges if k.split(b":")[0].split(b" ")[0] not in skip)


def msgid_of(msg):
    value = ff.kludge_value(msg.kludges, b"MSGID")
    if value is None:
        return None
    address, serial = value.split()
    return ff.parse_addr(address), serial.lower()


# --- what fidonet-jam sees -------------------------------------------------

CODECS = {None: "latin-1", "cp866": "cp866", "latin-1": "latin-1", "utf8": "utf-8"}


def jam_messages(dump):
    """Messages as fidonet-jam decoded them, turned back into bytes with the
    encoding that the reader chose (its latin1 default keeps every byte)."""
    result = []
    for m in dump["messages"]:
        def raw(text, enc=CODECS[m["encoding"]]):
            return b"" if text is None else text.encode(enc)
        lines = []
        if m.get("msgid") is not None:
            lines.append(b"\x01MSGID: " + raw(m["msgid"]))
        if m.get("replyid") is not None:
            lines.append(b"\x01REPLY: " + raw(m["replyid"]))
        if m.get("pid") is not None:
            lines.append(b"\x01PID: " + raw(m["pid"]))
        lines += [b"\x01" + raw(k) for k in m["kludges"]]
        # The reader hands out the FLAGS subfield only raw.
        lines += [b"\x01FLAGS " + s["data"].encode("latin-1")
                  for s in m["subfields"] if s["type"] == "FLAGS"]
        text = m["text"].split("\n")
        if text and text[-1] == "":
            text.pop()
        lines += [raw(l) for l in text]
        result.append(ff.Message(
            from_name=raw(m.get("from")), to_name=raw(m.get("to")), subject=raw(m.get("subj")),
            orig=ff.parse_addr(m["origAddr"]), dest=ff.parse_addr(m["toAddr"]),
            attrs=ff.attr_names(m["attribute"], ff.JAM_BITS), lines=lines,
            date=tuple(time.gmtime(m["dateWritten"])[0:6]), extra=m))
    return result


class Scene:
    """What every scene does: folders under its root, packets written by
    crashwrite, crashmail tossing them, fidonet-jam reading bases."""

    zorvel = None
    work = None
    keep = False
    root = None
    node_modules = None
    PREFIX = "scene-"

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix=cls.PREFIX, dir=cls.work)
        try:
            cls.build_scene()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.keep:
            print("\ninterop: scene kept in " + cls.root, file=sys.stderr)
        else:
            shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def p(cls, *parts):
        return os.path.join(cls.root, *parts)

    @classmethod
    def write_packets(cls, mail_cases, folder):
        os.makedirs(cls.p(folder))
        for case in mail_cases:
            text_file = cls.p("text-" + case.key)
            with open(text_file, "wb") as f:
                f.write(b"".join(l + b"\n" for l in list(case.kludges) + case.body))
            before = set(os.listdir(cls.p(folder)))
            run([b"crashwrite", b"DIR", cls.p(folder).encode(),
                 b"FROMNAME", case.from_name, b"FROMADDR", case.from_addr.encode(),
                 b"TONAME", case.to_name, b"TOADDR", case.to_addr.encode(),
                 b"SUBJECT", case.subject, b"TEXT", text_file.encode()]
                + ([b"FILEATTACH"] if case.attach else []))
            made = set(os.listdir(cls.p(folder))) - before
            assert len(made) == 1, "crashwrite made %r" % made
            packet = cls.p(folder, made.pop())
            if case.freq:
                # crashwrite knows no file requests: the attribute word of
                # the one packed message gets the FTS-0001 request bit.
                with open(packet, "r+b") as f:
                    at = ff.PACKET_HEADER_SIZE + 10
                    f.seek(at)
                    attr = int.from_bytes(f.read(2), "little") | ff.FTS_FREQ
                    f.seek(at)
                    f.write(attr.to_bytes(2, "little"))
            with open(packet, "rb") as f:
                _header, msgs = ff.decode_packet(f.read())
            assert len(msgs) == 1
            cls.packets[case.key] = msgs[0]

    @classmethod
    def crashmail_config(cls, name, areas, tossing):
        lines = [
            'SYSOP "Interop Sysop"',
            'LOGFILE "%s"' % cls.p("cm", name + ".log"),
            "LOGLEVEL 3",
            "DUPEMODE IGNORE",
            "LOOPMODE IGNORE",
            "DEFAULTZONE 2",
            'INBOUND "%s"' % cls.p("cm", "in"),
            'OUTBOUND "%s"' % cls.p("cm", "outbound"),
            'TEMPDIR "%s"' % cls.p("cm", "tmp"),
            'CREATEPKTDIR "%s"' % cls.p("cm", "tmp"),
            'PACKETDIR "%s"' % cls.p("cm", "out"),
            'STATSFILE "%s"' % cls.p("cm", "stats"),
            "AKA %s.0" % OUR_AKA,
            # Import all netmail when tossing, whoever it is for; send every
            # exported netmail straight to its destination.
            "NOROUTE" if tossing else 'ROUTE "*:*/*.*" "*:*/*.*" %s.0' % OUR_AKA,
            "IMPORTEMPTYNETMAIL",
        ]
        for i, (kind, path) in enumerate(areas):
            lines.append('NETMAIL "NETMAIL%d" %s.0 %s "%s"' % (i, OUR_AKA, kind, path))
        lines.append('AREA "BAD" %s.0 MSG "%s"' % (OUR_AKA, cls.p("cm", "bad")))
        config = cls.p("cm", name + ".prefs")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return config

    @classmethod
    def toss(cls, folder, kind, path):
        config = cls.crashmail_config("toss-" + os.path.basename(path), [(kind, path)], True)
        # crashmail deletes what it tossed: toss a copy.
        copy = cls.p("cm", "tossing")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(cls.p(folder), copy)
        run(["crashmail", "SETTINGS", config, "TOSSDIR", copy, "NOSECURITY"])

    @classmethod
    def read_jam(cls, bases):
        proc = run(["node", os.path.join(HERE, "jam_dump.js"), cls.node_modules] + bases)
        result = json.loads(proc.stdout.decode("utf-8"))
        for base, dump in result.items():
            if "error" in dump:
                raise AssertionError("fidonet-jam cannot read %s: %s" % (base, dump["error"]))
        return result


class Comparing:
    """Assertions shared by the scenes (mixed into their TestCase)."""

    def assertSameMessage(self, got, want, what, date=True, attrs=True, squish_date=False):
        """got carries want's names, subject, addresses, body and the kludges
        that no format may drop; its MSGID keeps the serial and names the
        origin."""
        self.assertEqual(got.from_name, want.from_name, what + ": from-name")
        self.assertEqual(got.to_name, want.to_name, what + ": to-name")
        self.assertEqual(got.subject, want.subject, what + ": subject")
        self.assertEqual(ff.fmt_addr(got.orig), ff.fmt_addr(want.orig), what + ": origin")
        self.assertEqual(ff.fmt_addr(got.dest), ff.fmt_addr(want.dest), what + ": destination")
        self.assertEqual(got.body, want.body, what + ": body")
        self.assertEqual(other_kludges(got), other_kludges(want), what + ": kludges")
        got_id, want_id = msgid_of(got), msgid_of(want)
        self.assertIsNotNone(got_id, what + ": MSGID")
        self.assertEqual(got_id[1], want_id[1], what + ": MSGID serial")
        self.assertEqual(got_id[0], want.orig, what + ": MSGID address")
        if date:
            want_date = want.date
            if squish_date:
                # Squish keeps DOS time stamps, which count seconds in twos.
                want_date = want_date[:5] + (want_date[5] // 2 * 2,)
            self.assertEqual(got.date, want_date, what + ": date written")
        if attrs:
            self.assertEqual(got.attrs, want.attrs, what + ": attributes")


class Interop(Scene, Comparing, unittest.TestCase):
    """The whole scene is built once; each test checks one part of it."""

    PREFIX = "run-"
    seconds = 0.0

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        super().setUpClass()
        cls.seconds = time.monotonic() - started

    @classmethod
    def build_scene(cls):
        for d in ("cm/in", "cm/out", "cm/tmp", "cm/bad", "netmail", "jamnet", "dest",
                  "old", "export"):
            os.makedirs(cls.p(d))
        cls.packets = {}
        cls.write_packets(MESSAGES, "pkt")
        for key, mail_cases in EXISTING.items():
            cls.write_packets(mail_cases, "pkt-" + key)

        # crashmail tosses every packet into each of the two netmail areas,
        # and the earlier messages into two of the destinations.
        cls.toss("pkt", "MSG", cls.p("netmail"))
        cls.toss("pkt", "JAM", cls.p("jamnet", "netmail"))
        cls.toss("pkt-old", "JAM", cls.p("old", "old"))
        cls.toss("pkt-export", "MSG", cls.p("export"))

        # The local messages become what a reader here would have written:
        # Local set, and Sent, which crashmail sets on what it imports,
        # cleared.
        for msg in ff.read_msg_dir(cls.p("netmail")).values():
            if spec_of(msg).local:
                with open(cls.p("netmail", msg.extra["file"]), "r+b") as f:
                    f.seek(ff.MSG_ATTRIBUTE_OFFSET)
                    attr = int.from_bytes(f.read(2), "little")
                    attr = (attr | ff.FTS_BITS[ff.LOCAL]) & ~ff.FTS_BITS[ff.SENT]
                    f.seek(ff.MSG_ATTRIBUTE_OFFSET)
                    f.write(attr.to_bytes(2, "little"))

        before = cls.read_jam([cls.p("jamnet", "netmail"), cls.p("old", "old")])
        cls.source_msg = ff.read_msg_dir(cls.p("netmail"))
        cls.source_jam = jam_messages(before[cls.p("jamnet", "netmail")])
        cls.old_before = jam_messages(before[cls.p("old", "old")])
        cls.export_before = ff.read_msg_dir(cls.p("export"))

        cls.write_zorvel_config()
        cls.zorvel_run = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)

        cls.jam_after = cls.read_jam([cls.p("dest", "bob"), cls.p("old", "old"),
                                      cls.p("jamnet", "netmail")])
        cls.msg_after = {area: ff.read_msg_dir(cls.p(*area.split("/")))
                         for area in ("netmail", "export", "dest/zone3")}

        cls.scan_run = cls.crashmail_scan()
        cls.exported = []
        # A BinkleyTerm outbound: netmail for other zones goes to the
        # folders outbound.ZZZ beside it, for points to NETNODE.pnt inside.
        for dirpath, _dirs, files in os.walk(cls.p("cm")):
            if not os.path.relpath(dirpath, cls.p("cm")).startswith("outbound"):
                continue
            for name in sorted(files):
                if name.lower().endswith(("out", "cut", "hut", "dut")):
                    with open(os.path.join(dirpath, name), "rb") as f:
                        header, msgs = ff.decode_packet(f.read())
                    cls.exported += [(header, name, m) for m in msgs]

    @classmethod
    def crashmail_scan(cls):
        # Only *.MSG areas: crashmail 1.7 on 64-bit Linux cannot read some
        # JAM headers, its own as well as ours ("Failed to read message #N"
        # for headers with certain subfield lengths, the same ones every
        # time), so the JAM bases are read by fidonet-jam alone.
        config = cls.crashmail_config(
            "scan", [("MSG", cls.p("export")), ("MSG", cls.p("dest", "zone3"))], False)
        return run(["crashmail", "SETTINGS", config, "SCAN"])

    @classmethod
    def write_zorvel_config(cls):
        # The configuration is upper-cased as it is read, paths included:
        # the platform layer must find the lower-case names that crashmail
        # and mkdtemp made.
        r = cls.root.encode()
        lines = [
            b"; Written by the interop suite.",
            b"NETMAIL F" + r + b"/netmail",
            b"NETMAIL J" + r + b"/jamnet/netmail",
            b"NOT_TOUCH Sysop Guard",
            b"TO Bob Receiver, J" + r + b"/dest/bob",
            b"TO " + CP866_IVAN + b", J" + r + b"/dest/bob",
            b"FROM Carl Writer, S" + r + b"/dest/carl",
            b"FROM Zed Local, F" + r + b"/export",
            b"TOADDR 3:633/280.9, F" + r + b"/dest/zone3",
            b"FROMADDR 1:2/3.4, J" + r + b"/old/old",
            b"PRIORITY NOT_TOUCH TO FROM TOADDR FROMADDR",
            b"MOVE YES",
        ]
        with open(cls.p("zorvel.cfg"), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")

    # --- comparing ---------------------------------------------------------

    def expected_in(self, route):
        """(label, source message) of every netmail message that the rules
        send to route, in scan order: the *.MSG area first, then JAM."""
        result = []
        for number in sorted(self.source_msg):
            msg = self.source_msg[number]
            if spec_of(msg).route == route:
                result.append(("%s from %d.msg" % (token(msg), number), msg))
        for i, msg in enumerate(self.source_jam):
            if spec_of(msg).route == route:
                result.append(("%s from JAM #%d" % (token(msg), i + 1), msg))
        return result

    def assertArea(self, got, route, **kw):
        want = self.expected_in(route)
        self.assertEqual([token(m) for m in got], [token(m) for _, m in want], route + ": messages")
        for g, (label, w) in zip(got, want):
            self.assertSameMessage(g, w, route + ": " + label, **kw)

    def assertJamWrittenByUs(self, dump, first):
        """The records from index position first on are Zorvel's."""
        self.assertEqual(dump["basemsgnum"], 1)
        self.assertEqual(dump["activemsgs"], len(dump["messages"]))
        for i, m in enumerate(dump["messages"][first:], start=first):
            what = "%s #%d" % (m["to"], i + 1)
            # The index and MSGIDcrc hold the name CRCs that the reader
            # computes itself.
            self.assertEqual(m["indexToCRC"], m["receiverCRC"], what + ": index UserCRC")
            self.assertEqual(m["msgidCRC"], m["msgidTextCRC"], what + ": MSGIDcrc")
            self.assertEqual(m["messageNumber"], dump["basemsgnum"] + m["indexNum0"], what)
            self.assertTrue(m["attribute"] & ff.JAM_TYPE_NETMAIL, what + ": netmail type bit")
            for s in m["subfields"]:
                # INTL, FMPT and TOPT are never stored as subfields.
                if s["type"] == "FTSKLUDGE":
                    self.assertFalse(s["data"].startswith(("INTL", "FMPT", "TOPT")), what)
                # We write both addresses in 4D, point 0 included; the JAM
                # definition leaves ".0" out.  The reader takes either (the
                # comparisons above parse what it hands out).
                if s["type"] in ("OADDRESS", "DADDRESS"):
                    self.assertRegex(s["data"], r"^\d+:\d+/\d+\.\d+$", what)

    # --- 1. the tosser's netmail, sorted -----------------------------------

    def test_crashmail_tossed_what_crashwrite_wrote(self):
        # The sources of all later comparisons: each netmail area holds every
        # message once, as crashwrite wrote it, and crashmail refused none.
        self.assertEqual(os.listdir(self.p("cm", "bad")), [])
        by_key = {token(m): m for m in self.source_msg.values()}
        self.assertEqual(sorted(by_key), sorted(s.key for s in MESSAGES))
        # crashmail numbers its *.msg files from 2 and names them in lower
        # case; its JAM files have lower-case extensions.
        self.assertEqual(sorted(self.source_msg), list(range(2, 2 + len(MESSAGES))))
        self.assertTrue(all(m.extra["file"].endswith(".msg") for m in self.source_msg.values()))
        self.assertEqual(sorted(os.listdir(self.p("jamnet"))),
                         ["netmail.jdt", "netmail.jdx", "netmail.jhr", "netmail.jlr"])
        self.assertEqual(sorted(token(m) for m in self.source_jam), sorted(by_key))
        for case in MESSAGES:
            packet = self.packets[case.key]
            self.assertEqual((packet.from_name, packet.to_name, packet.subject),
                             (case.from_name, case.to_name, case.subject), case.key)
            self.assertEqual(packet.orig, ff.parse_addr(case.from_addr), case.key)
            self.assertEqual(packet.dest, ff.parse_addr(case.to_addr), case.key)
            self.assertEqual(packet.body, case.body, case.key)
            self.assertEqual(other_kludges(packet), sorted(k[1:] for k in case.kludges), case.key)
            jam = next(m for m in self.source_jam if token(m) == case.key)
            for msg, where in ((by_key[case.key], "*.MSG"), (jam, "JAM")):
                self.assertSameMessage(msg, packet, case.key + " tossed to " + where, attrs=False)
                want = {ff.PRIVATE, ff.LOCAL} if case.local and where == "*.MSG" else {ff.PRIVATE, ff.SENT}
                if case.attach:
                    want.add(ff.FILE)
                self.assertEqual(msg.attrs, want, case.key + " tossed to " + where)

    def test_zorvel_reports_each_area(self):
        lines = self.zorvel_run.stdout.decode("latin-1").splitlines()
        self.assertEqual(lines.count("%d message(s) scanned" % len(MESSAGES)), 2, lines)
        self.assertEqual(lines.count("%d message(s) founded" % MATCHED), 2, lines)

    def test_msg_netmail_keeps_the_unmatched(self):
        left = self.msg_after["netmail"]
        want = {n: m for n, m in self.source_msg.items() if spec_of(m).route is None}
        self.assertEqual(sorted(left), sorted(want))
        for number, msg in left.items():
            self.assertSameMessage(msg, want[number], "%d.msg" % number)

    def test_jam_netmail_keeps_the_unmatched(self):
        dump = self.jam_after[self.p("jamnet", "netmail")]
        left = jam_messages(dump)
        want = [m for m in self.source_jam if spec_of(m).route is None]
        self.assertEqual([token(m) for m in left], [token(m) for m in want])
        for got, w in zip(left, want):
            self.assertSameMessage(got, w, "JAM netmail " + token(got))
        self.assertEqual(dump["activemsgs"], len(left))
        # A deleted message keeps its index record, marked deleted, so every
        # message left keeps its index position and its number (BaseMsgNum
        # plus that position), which its header carries from crashmail.
        before = {token(m): m.extra for m in self.source_jam}
        for got in left:
            was = before[token(got)]
            self.assertEqual(got.extra["indexNum0"], was["indexNum0"])
            self.assertEqual(got.extra["messageNumber"], was["messageNumber"])
            self.assertEqual(got.extra["messageNumber"], dump["basemsgnum"] + got.extra["indexNum0"])
        # With MOVE YES the scan stores the last-read pointer of user 0 (no
        # USERNUMBER line): the number of the last message it kept, here the
        # last one left.  The record's UserCRC holds the user number too;
        # the JAM definition has the CRC of the user's name there, which a
        # run without user names cannot give.
        last = left[-1].extra["messageNumber"]
        self.assertEqual(dump["lastreads"], [
            {"UserCRC": 0, "UserID": 0, "LastRead": last, "HighRead": last}])

    def test_to_rules_into_a_new_jam_base(self):
        self.assertEqual(sorted(f for f in os.listdir(self.p("dest")) if f.startswith("bob")),
                         ["bob.jdt", "bob.jdx", "bob.jhr", "bob.jlr"])
        dump = self.jam_after[self.p("dest", "bob")]
        self.assertArea(jam_messages(dump), "bob")
        self.assertJamWrittenByUs(dump, 0)

    def test_fromaddr_rule_appends_to_a_crashmail_jam_base(self):
        dump = self.jam_after[self.p("old", "old")]
        got = jam_messages(dump)
        before = len(self.old_before)
        self.assertEqual(before, len(EXISTING["old"]))
        for g, w in zip(got[:before], self.old_before):
            self.assertSameMessage(g, w, "old " + token(w))
        self.assertArea(got[before:], "old")
        # crashmail's own records are not checked for their CRCs: crashmail
        # 1.7 on 64-bit Linux stores wrong name CRCs in the index and in
        # MSGIDcrc (its Debian TODO notes failures on 64-bit systems); the
        # JAM definition wants the CRC-32 of the lower-cased name, which is
        # what the reader computes and what we write.  Nothing of ours reads
        # those CRCs.
        self.assertJamWrittenByUs(dump, before)

    def test_from_rule_into_a_new_squish_base(self):
        self.assertEqual(sorted(f for f in os.listdir(self.p("dest")) if f.startswith("carl")),
                         ["carl.sqd", "carl.sqi"])
        got = ff.read_squish(self.p("dest", "carl"))
        self.assertArea(got, "carl", squish_date=True)
        for m in got:
            self.assertEqual(m.extra["toHash"], m.extra["nameHash"])
            self.assertEqual(m.extra["msgId"], m.extra["headerMsgId"])

    def test_toaddr_rule_into_a_new_msg_area(self):
        got = self.msg_after["dest/zone3"]
        # A new area starts at 2.msg: 1.msg is crashmail's highwater mark.
        self.assertEqual(sorted(os.listdir(self.p("dest", "zone3"))),
                         ["%d.msg" % n for n in range(2, len(got) + 2)])
        self.assertArea([got[n] for n in sorted(got)], "zone3")

    def test_from_rule_appends_to_a_crashmail_msg_area(self):
        got = self.msg_after["export"]
        self.assertEqual(sorted(os.listdir(self.p("export"))),
                         ["%d.msg" % n for n in range(2, 2 + len(got))])
        self.assertSameMessage(got[2], self.export_before[2], "export 2.msg")
        self.assertArea([got[n] for n in sorted(got) if n > 2], "export")

    # --- 2. the peers read what we wrote -----------------------------------

    def test_crashmail_exports_the_local_messages_we_wrote(self):
        # Only messages that are Local and not Sent leave: those that came
        # from the *.MSG netmail, where the test made them local.  Their
        # copies from the JAM netmail are Sent as crashmail tossed them.
        want = [(label, m) for area in ("export", "zone3")
                for label, m in self.expected_in(area) if ff.SENT not in m.attrs]
        self.assertEqual(sorted(token(m) for _, m in want), ["m06", "m10", "m11", "m15"])
        # crashmail keeps its highwater mark in 1.msg and never exports that
        # file (its README says so), MSG_HIGHWATER or not.  A *.MSG area
        # that Zorvel creates therefore starts at 2.msg, so that its first
        # message (here m06, the first of the new area zone3) is exported
        # like the others.
        self.assertEqual(sorted(self.msg_after["dest/zone3"])[0], 2)
        self.assertEqual(token(self.msg_after["dest/zone3"][2]), "m06")
        got = sorted((m for _, _, m in self.exported), key=token)
        self.assertEqual([token(m) for m in got], sorted(token(m) for _, m in want),
                         self.scan_run.stdout.decode("latin-1"))
        for g, (label, w) in zip(got, sorted(want, key=lambda lm: token(lm[1]))):
            # A packed message carries no Local or Sent: FTS-0001 has the
            # packer clear the bits that only mean something on this system.
            self.assertSameMessage(g, w, "exported " + label, attrs=False)
            self.assertEqual(g.attrs, w.attrs - {ff.LOCAL, ff.SENT}, label)
        for header, name, m in self.exported:
            self.assertEqual(header["orig"], ff.parse_addr(OUR_AKA), name)
            self.assertEqual(header["dest"], m.dest, name)
            self.assertTrue(header["plus"], name + ": type 2+ capability word")


# --- a JAM netmail base shared with crashmail, sorted twice ----------------

# Tossed by crashmail before the first run; the rules move File Taker to a
# *.MSG area, Jam Taker to a JAM base and Squish Taker to a Squish base.
SHARED_FIRST = [
    MailCase("s01", b"Ann Sender", "2:5020/1", b"File Taker", "2:5020/100", b"a.zip b.zip c.zip",
             body("s01", b"Three files attached."), route="files", attach=True),
    MailCase("s02", b"Ann Sender", "2:5020/1", b"Jam Taker", "2:5020/100", b"one.zip two.zip",
             body("s02", b"Two files attached, into JAM."), route="jamdest", attach=True,
             kludges=(b"\x01TZUTC: 0300",)),
    MailCase("s03", b"Olga", "2:5020/7", b"File Taker", "2:5020/100", CP866_HELLO + b" #6",
             body("s03", b"A file request."), route="files", freq=True, kludges=(b"\x01CHRS: CP866 2",)),
    MailCase("s04", b"Carl", "2:5020/3", b"Squish Taker", "2:5020/2", b"Within the zone",
             body("s04", b"No INTL: both in zone 2."), route="squish"),
    MailCase("s05", b"Dora", "2:5020/4", b"File Taker", "2:5020/2", b"Within the zone too",
             body("s05", b"No INTL, to *.MSG."), route="files"),
    MailCase("s06", b"Eve", "2:5020/5", b"Keeper", "2:5020/100", b"Stays one",
             body("s06", b"Stays in the netmail base.")),
    MailCase("s07", b"Frank", "1:2/3.4", b"Keeper", "2:5020/100.1", b"Stays two",
             body("s07", b"Stays too, from a point to a point."), kludges=(b"\x01PID: Other 2.0",)),
    MailCase("s08", b"Gina", "2:5020/6", b"Keeper", "2:5020/100", b"Stays three",
             body("s08", b"The one another user read last.")),
    MailCase("s09", b"Hank", "2:5020/8", b"File Taker", "2:5020/100", b"Plain",
             body("s09", b"An ordinary message for the *.MSG area.", b"x" * 20000), route="files"),
]
# Tossed between the two runs.
SHARED_SECOND = [
    MailCase("s10", b"Ivy", "2:5020/9", b"Jam Taker", "2:5020/100", b"x.zip y.zip",
             body("s10", b"Tossed after the first run."), route="jamdest", attach=True),
    MailCase("s11", b"Jack", "2:5020/10", b"Keeper", "2:5020/100", b"Stays four",
             body("s11", b"Tossed after the first run, stays.")),
    MailCase("s12", b"Kim", "2:5020/11", b"File Taker", "2:5020/100", b"Late",
             body("s12", b"Tossed after the first run, moved."), route="files"),
]
# Put into the base after the first toss, as another JAM writer would:
# every attribute bit but the deleted one, and subfields that nothing
# interprets (TZUTC as its own subfield, a binary one with a HiID).
UNKNOWN_SUBFIELDS = [(2004, b"0300"), (0x1234, b"bin\0ary\xff"), (13, b"x")]
INJECTED = [
    ("x1", b"Jam Taker", "jamdest", 0x7FFFFFFF & ~0x00003000),
    ("x2", b"Keeper", None, 0x02000000 | 0x00000004 | 0x40000000 | 0x00000400),
]
OTHER_USER = 9


def raw_token(rec):
    """The key of a message in a raw JAM record: from its text."""
    if "text" not in rec:
        return None
    m = re.search(rb"Interop message ([sx]\d+)\.", rec["text"])
    return m.group(1).decode() if m else None


class JamSharing(Scene, Comparing, unittest.TestCase):
    """crashmail tosses into a JAM netmail base, Zorvel moves some messages
    out and leaves the rest, crashmail tosses more, Zorvel runs again; then
    the base is read byte for byte and by fidonet-jam."""

    PREFIX = "share-"

    @classmethod
    def build_scene(cls):
        for d in ("cm/in", "cm/out", "cm/tmp", "cm/bad", "jamnet", "dest/files"):
            os.makedirs(cls.p(d))
        cls.packets = {}
        cls.base = cls.p("jamnet", "netmail")
        cls.write_packets(SHARED_FIRST, "pkt1")
        cls.write_packets(SHARED_SECOND, "pkt2")
        cls.toss("pkt1", "JAM", cls.base)
        for key, to, _route, attribute in INJECTED:
            subfields = [(2, b"Injector"), (3, to), (6, b"Injected " + key.encode()),
                         (0, b"2:5020/12"), (1, b"2:5020/100"), (4, b"2:5020/12 " + key.encode() + b"00beef")]
            subfields[3:3] = UNKNOWN_SUBFIELDS[:2]
            subfields.append(UNKNOWN_SUBFIELDS[2])
            subfields.append((2000, b"CHRS: LATIN-1 2"))
            ff.append_jam_message(cls.base, subfields, b"Interop message " + key.encode() + b".\r" +
                                  LATIN1_BODY + b"\r", attribute, 1767225600)
        cls.before_first = ff.read_jam_raw(cls.base)
        cls.dump_before = cls.read_jam([cls.base])[cls.base]
        # Another user of the base read up to s08.
        number = next(r["messageNumber"] for r in cls.before_first["records"] if raw_token(r) == "s08")
        cls.other_names = number
        with open(ff.jam_file(cls.base, "jlr"), "ab") as f:
            f.write(struct.pack("<iiii", 0x12345678, OTHER_USER, number, number))

        cls.write_config()
        cls.first_run = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)
        cls.after_first = ff.read_jam_raw(cls.base)
        cls.toss("pkt2", "JAM", cls.base)
        cls.before_second = ff.read_jam_raw(cls.base)
        cls.dump_second = cls.read_jam([cls.base])[cls.base]
        cls.second_run = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)
        cls.after = ff.read_jam_raw(cls.base)
        cls.dump_after = cls.read_jam([cls.base, cls.p("dest", "jamdest")])

    @classmethod
    def write_config(cls):
        r = cls.root.encode()
        lines = [
            b"NETMAIL J" + r + b"/jamnet/netmail",
            b"TO File Taker, F" + r + b"/dest/files",
            b"TO Jam Taker, J" + r + b"/dest/jamdest",
            b"TO Squish Taker, S" + r + b"/dest/squish",
            b"PRIORITY TO",
            b"MOVE YES",
            b"USELASTREAD YES",
            b"USERNUMBER 1",
        ]
        with open(cls.p("zorvel.cfg"), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")

    @staticmethod
    def route_of(key):
        for case in SHARED_FIRST + SHARED_SECOND:
            if case.key == key:
                return case.route
        return next(route for k, _to, route, _a in INJECTED if k == key)

    def live(self, snapshot):
        return [r for r in snapshot["records"]
                if r["hdrOffset"] != 0xFFFFFFFF and not r["attribute"] & ff.JAM_DELETED]

    # --- the netmail base --------------------------------------------------

    def test_runs_report_what_they_did(self):
        first = self.first_run.stdout.decode("latin-1").splitlines()
        moved = sum(1 for c in SHARED_FIRST if c.route) + sum(1 for i in INJECTED if i[2])
        self.assertIn("%d message(s) scanned" % (len(SHARED_FIRST) + len(INJECTED)), first)
        self.assertIn("%d message(s) founded" % moved, first)
        # The second run resumes after the last message the first one kept.
        second = self.second_run.stdout.decode("latin-1").splitlines()
        self.assertIn("%d message(s) scanned" % len(SHARED_SECOND), second)
        self.assertIn("%d message(s) founded" % sum(1 for c in SHARED_SECOND if c.route), second)

    def test_numbers_are_index_positions_and_unique(self):
        for name, snap in (("before", self.before_first), ("after the first run", self.after_first),
                           ("after the second toss", self.before_second), ("at the end", self.after)):
            numbers = [r["messageNumber"] for r in snap["records"] if "messageNumber" in r]
            self.assertEqual(len(numbers), len(set(numbers)), name)
            for r in snap["records"]:
                if "messageNumber" in r:
                    self.assertEqual(r["messageNumber"], snap["baseMsgNum"] + r["index"], name)
        # No record moved: what was there stays at its position.
        for early, late in ((self.before_first, self.after_first), (self.after_first, self.before_second),
                            (self.before_second, self.after)):
            self.assertGreaterEqual(len(late["records"]), len(early["records"]))
            for e, l in zip(early["records"], late["records"]):
                if l["hdrOffset"] != 0xFFFFFFFF:
                    self.assertEqual(e["hdrOffset"], l["hdrOffset"])

    def test_moved_messages_are_deleted_the_jam_way(self):
        moved = {r["index"]: r for snap in (self.before_first, self.before_second) for r in self.live(snap)
                 if raw_token(r) and self.route_of(raw_token(r))}
        self.assertEqual(len(moved), sum(1 for c in SHARED_FIRST + SHARED_SECOND if c.route) + 1)
        for k, rec in moved.items():
            after = self.after["records"][k]
            self.assertEqual((after["userCRC"], after["hdrOffset"]), (0xFFFFFFFF, 0xFFFFFFFF), raw_token(rec))
        # Their headers stay where they were, with the deleted bit set.
        with open(ff.jam_file(self.base, "jhr"), "rb") as f:
            jhr = f.read()
        for rec in moved.values():
            attribute, = struct.unpack_from("<I", jhr, rec["hdrOffset"] + 52)
            self.assertEqual(attribute, rec["attribute"] | ff.JAM_DELETED, raw_token(rec))
        self.assertEqual(self.after["activeMsgs"], len(self.live(self.after)))
        self.assertEqual(self.after["modCounter"] - self.before_second["modCounter"],
                         sum(1 for c in SHARED_SECOND if c.route))

    def test_messages_left_are_byte_identical(self):
        kept = [r for r in self.live(self.after)]
        self.assertEqual(sorted(raw_token(r) for r in kept), ["s06", "s07", "s08", "s11", "x2"])
        stored = {raw_token(r): r for snap in (self.before_first, self.before_second) for r in self.live(snap)}
        for r in kept:
            want = stored[raw_token(r)]
            self.assertEqual((r["index"], r["hdrOffset"], r["raw"], r["text"]),
                             (want["index"], want["hdrOffset"], want["raw"], want["text"]), raw_token(r))

    def test_fidonet_jam_sees_only_the_messages_left(self):
        dump = self.dump_after[self.base]
        seen = [token(m) for m in jam_messages(dump)]
        self.assertEqual(seen, [raw_token(r) for r in self.live(self.after)])
        self.assertEqual(dump["activemsgs"], len(seen))
        for m in dump["messages"]:
            self.assertEqual(m["messageNumber"], dump["basemsgnum"] + m["indexNum0"])
        before = {token(m): m for m in jam_messages(self.dump_before)}
        for m in jam_messages(dump):
            if token(m) in before:
                self.assertSameMessage(m, before[token(m)], "left " + token(m))

    def test_other_users_last_read_still_names_the_same_message(self):
        records = {user: (last, high) for _crc, user, last, high in self.after["lastreads"]}
        self.assertEqual(records[OTHER_USER], (self.other_names, self.other_names))
        rec = next(r for r in self.after["records"] if r.get("messageNumber") == self.other_names)
        self.assertEqual(raw_token(rec), "s08")
        # Ours names the last message kept, s11.
        ours = next(r for r in self.after["records"] if raw_token(r) == "s11")
        self.assertEqual(records[1], (ours["messageNumber"], ours["messageNumber"]))
        # The last-read file is the one crashmail made, beside the others.
        self.assertEqual(sorted(os.listdir(self.p("jamnet"))),
                         ["netmail.jdt", "netmail.jdx", "netmail.jhr", "netmail.jlr"])

    # --- the copies ----------------------------------------------------------

    def source(self, key):
        """The message as crashmail (or the injector) stored it, read by
        fidonet-jam before the run that moved it."""
        for dump in (self.dump_before, self.dump_second):
            for m in jam_messages(dump):
                if token(m) == key:
                    return m
        raise KeyError(key)

    def test_msg_copies_carry_names_addresses_and_whole_file_lists(self):
        got = ff.read_msg_dir(self.p("dest", "files"))
        copies = {token(m): m for m in got.values()}
        self.assertEqual(sorted(copies), ["s01", "s03", "s05", "s09", "s12"])
        for key in ("s01", "s03", "s05", "s09", "s12"):
            self.assertSameMessage(copies[key], self.source(key), "files " + key, attrs=False)
        self.assertEqual(copies["s01"].subject, b"a.zip b.zip c.zip")
        self.assertIn(ff.FILE, copies["s01"].attrs)
        self.assertEqual(copies["s03"].subject, CP866_HELLO + b" #6")
        self.assertTrue(copies["s03"].extra["attribute"] & ff.FTS_FREQ)
        # Within one zone: the header's net/node are the real ones.
        self.assertEqual(copies["s05"].orig, (2, 5020, 4, 0))
        self.assertEqual(copies["s05"].dest, (2, 5020, 2, 0))
        self.assertEqual(max(len(l) for l in copies["s09"].body), 20000)

    def test_squish_copy_keeps_the_addresses_within_the_zone(self):
        got = ff.read_squish(self.p("dest", "squish"))
        self.assertEqual([token(m) for m in got], ["s04"])
        self.assertSameMessage(got[0], self.source("s04"), "squish s04", squish_date=True)
        self.assertEqual(got[0].orig, (2, 5020, 3, 0))
        self.assertEqual(got[0].dest, (2, 5020, 2, 0))

    def test_jam_copies_keep_every_bit_and_subfield(self):
        dest = ff.read_jam_raw(self.p("dest", "jamdest"))
        copies = {raw_token(r): r for r in self.live(dest)}
        self.assertEqual(sorted(copies), ["s02", "s10", "x1"])
        sources = {raw_token(r): r for snap in (self.before_first, self.before_second) for r in self.live(snap)}
        for key, copy in copies.items():
            src = sources[key]
            self.assertEqual(copy["attribute"], src["attribute"], key)
            self.assertEqual(copy["text"], src["text"], key)
            # Every subfield comes back; the addresses in 4D.
            def norm(subs):
                out = []
                for lo, hi, data in subs:
                    if lo in (0, 1):
                        data = ff.fmt_addr(ff.parse_addr(data)).encode()
                    out.append((lo, hi if lo not in range(0, 12) and lo not in range(2000, 2004) else 0, data))
                return sorted(out)
            self.assertEqual(norm(copy["subfields"]), norm(src["subfields"]), key)
            unknown = [s for s in src["subfields"] if s[0] in {u[0] for u in UNKNOWN_SUBFIELDS}]
            self.assertEqual([s for s in copy["subfields"] if s in unknown], unknown, key)
            files = [s for s in src["subfields"] if s[0] in (9, 10, 11)]
            self.assertEqual([s for s in copy["subfields"] if s[0] in (9, 10, 11)], files, key)
        dump = self.dump_after[self.p("dest", "jamdest")]
        self.assertEqual(sorted(token(m) for m in jam_messages(dump)), ["s02", "s10", "x1"])


# --- a peer deletes the message the resume point names ----------------------

def resume_cases(prefix, first, count):
    return [MailCase("%s%02d" % (prefix, i), b"Ann Sender", "2:5020/1", b"Reader", "2:5020/100",
                     b"Resume %d" % i, body("%s%02d" % (prefix, i), b"Copied into every format once."))
            for i in range(first, first + count)]


# Tossed into the *.MSG netmail (f..) and the JAM netmail (j..): the first
# four before the first run, three more after the peer's deletion.
RESUME_TOSSES = {area: (resume_cases(prefix, 1, 4), resume_cases(prefix, 5, 3))
                 for area, prefix in (("netmail", "f"), ("jamnet/netmail", "j"))}


class ResumeAfterPeerDeletion(Scene, unittest.TestCase):
    """COPY rules with USELASTREAD YES: Zorvel copies the tossed netmail
    into a JAM, a Squish and a *.MSG area; a reader then deletes the message
    each netmail area's resume point names, crashmail tosses more, and
    Zorvel runs again.  Every message must be in every destination once."""

    PREFIX = "resume-"
    DESTINATIONS = ("J", "dest/jam"), ("S", "dest/squish"), ("F", "dest/msg")

    @classmethod
    def toss_round(cls, k):
        for area, tosses in RESUME_TOSSES.items():
            folder = "pkt-%s-%d" % (area.split("/")[0], k)
            cls.write_packets(tosses[k], folder)
            cls.toss(folder, "MSG" if area == "netmail" else "JAM", cls.p(area))

    @classmethod
    def build_scene(cls):
        for d in ("cm/in", "cm/out", "cm/tmp", "cm/bad", "netmail", "jamnet", "dest/msg"):
            os.makedirs(cls.p(d))
        cls.packets = {}
        r = cls.root.encode()
        copy_to = b" ".join(kind.encode() + r + b"/" + path.encode() for kind, path in cls.DESTINATIONS)
        with open(cls.p("zorvel.cfg"), "wb") as f:
            f.write(b"\r\n".join([b"NETMAIL F" + r + b"/netmail", b"NETMAIL J" + r + b"/jamnet/netmail",
                                  b"RULE FROM=*, COPY " + copy_to,
                                  b"USELASTREAD YES", b"USERNUMBER 1"]) + b"\r\n")
        cls.toss_round(0)
        cls.first_run = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)
        # The resume point of each area, as the first line of its entry in
        # the msgid file names it: the last message of the area.
        with open(cls.p("msgid"), "rb") as f:
            cls.points = {area: int(number) for number, _check, area in
                          (line.split(None, 2) for line in f.read().decode("latin-1").splitlines()[1:]
                           if not line.startswith("+"))}
        cls.msg_point = cls.points["F" + cls.p("netmail").upper()]
        cls.jam_point = cls.points["J" + cls.p("jamnet", "netmail").upper()]
        cls.msg_last = max(ff.read_msg_dir(cls.p("netmail")))
        cls.jam_last = cls.read_jam([cls.p("jamnet", "netmail")])[cls.p("jamnet", "netmail")][
            "messages"][-1]["messageNumber"]
        # A reader deletes it: the file of a *.MSG message, the JAM way in
        # the base.
        os.remove(cls.p("netmail", "%d.msg" % cls.msg_last))
        ff.delete_jam_message(cls.p("jamnet", "netmail"), cls.jam_last)
        cls.toss_round(1)
        cls.second_run = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)
        jam = cls.read_jam([cls.p("dest", "jam")])[cls.p("dest", "jam")]
        cls.copies = {"dest/jam": [token(m) for m in jam_messages(jam)],
                      "dest/squish": [token(m) for m in ff.read_squish(cls.p("dest", "squish"))],
                      "dest/msg": [token(m) for m in ff.read_msg_dir(cls.p("dest", "msg")).values()]}

    def test_the_deleted_message_was_the_resume_point(self):
        self.assertEqual(self.msg_point, self.msg_last)
        self.assertEqual(self.jam_point, self.jam_last)
        # crashmail gave the deleted file's number to the first new message.
        self.assertEqual(token(ff.read_msg_dir(self.p("netmail"))[self.msg_last]), "f05")
        self.assertEqual(os.listdir(self.p("cm", "bad")), [])

    def test_every_message_is_in_every_destination_once(self):
        want = sorted(c.key for tosses in RESUME_TOSSES.values() for c in tosses[0] + tosses[1])
        for _kind, path in self.DESTINATIONS:
            self.assertEqual(sorted(self.copies[path]), want, path)

    def test_second_run_scans_only_what_came_after(self):
        lines = self.second_run.stdout.decode("latin-1").splitlines()
        self.assertEqual([l for l in lines if l.endswith(" message(s) scanned")],
                         ["%d message(s) scanned" % len(t[1]) for t in RESUME_TOSSES.values()], lines)


def locate_peers(work):
    """(folder holding node_modules/fidonet-jam, None), or (None, why the
    peers are missing).  fidonet-jam is installed into work when needed."""
    for tool, package in (("crashmail", "crashmail"), ("crashwrite", "crashmail"), ("node", "nodejs")):
        if shutil.which(tool) is None:
            return None, "%s not found (Debian package %s)" % (tool, package)
    module = os.path.join(work, "node_modules", "fidonet-jam", "package.json")
    if not os.path.exists(module):
        if shutil.which("npm") is None:
            return None, "fidonet-jam is not installed in %s and npm is not found" % work
        os.makedirs(work, exist_ok=True)
        proc = subprocess.run(["npm", "install", "--prefix", work, "--no-audit", "--no-fund",
                               FIDONET_JAM], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if proc.returncode != 0 or not os.path.exists(module):
            return None, "npm install of %s failed:\n%s" % (FIDONET_JAM, proc.stdout.decode("latin-1"))
    return work, None


# --- Squish netmail moved into *.MSG, exported by crashmail ----------------

class SquishToMsgExport(Scene, unittest.TestCase):
    """Squish netmail whose zones and points are only in the Squish header
    (as the husky library writes it) is moved into a *.MSG area; crashmail's
    SCAN exports the copies, and the packed messages must carry the
    addresses of the originals."""

    PREFIX = "sq2msg-"
    # (to-name, origin, destination): other zones, points, nets and nodes
    # above 32767.
    CASES = [
        (b"Pointy", "2:5020/100.5", "1:234/56.7"),
        (b"Bignet", "2:40000/1.0", "2:5020/65000.0"),
    ]

    @classmethod
    def build_scene(cls):
        import peer_writer
        for d in ("cm/in", "cm/out", "cm/tmp", "cm/bad", "sqnet", "out"):
            os.makedirs(cls.p(d))
        base = cls.p("sqnet", "netmail")
        peer_writer.create_squish(base)
        for i, (to, orig, dest) in enumerate(cls.CASES):
            # Local and not Sent: what crashmail's SCAN exports.
            peer_writer.append_squish(base, b"Sq Sender", to, b"Squish case %d" % i, orig, dest,
                                      orig.encode() + b" 5e%06x" % i, b"Interop message q%02d.\r" % i,
                                      attributes=ff.FTS_BITS[ff.PRIVATE] | ff.FTS_BITS[ff.LOCAL])
        r = cls.root.encode()
        with open(cls.p("zorvel.cfg"), "wb") as f:
            f.write(b"NETMAIL S" + r + b"/sqnet/netmail\r\nRULE TOADDR=*, MOVE F" + r + b"/out\r\n")
        cls.zorvel_out = run([cls.zorvel, "zorvel.cfg"], cwd=cls.root)
        cls.copies = ff.read_msg_dir(cls.p("out"))
        config = cls.crashmail_config("scan", [("MSG", cls.p("out"))], False)
        cls.scan = run(["crashmail", "SETTINGS", config, "SCAN"])
        cls.exported = []
        for dirpath, _dirs, files in os.walk(cls.p("cm")):
            if not os.path.relpath(dirpath, cls.p("cm")).startswith("outbound"):
                continue
            for name in sorted(files):
                if name.lower().endswith(("out", "cut", "hut", "dut")):
                    with open(os.path.join(dirpath, name), "rb") as f:
                        _header, msgs = ff.decode_packet(f.read())
                    cls.exported += msgs

    def test_copies_carry_the_header_addresses_in_their_kludges(self):
        got = {m.to_name: m for m in self.copies.values()}
        self.assertEqual(sorted(got), sorted(c[0] for c in self.CASES), self.zorvel_out.stdout.decode("latin-1"))
        for to, orig, dest in self.CASES:
            self.assertEqual(ff.fmt_addr(got[to].orig), orig, to)
            self.assertEqual(ff.fmt_addr(got[to].dest), dest, to)

    def test_crashmail_exports_them_to_where_they_were_going(self):
        got = {m.to_name: m for m in self.exported}
        self.assertEqual(sorted(got), sorted(c[0] for c in self.CASES), self.scan.stdout.decode("latin-1"))
        for to, orig, dest in self.CASES:
            self.assertEqual(ff.fmt_addr(got[to].orig), orig, to)
            self.assertEqual(ff.fmt_addr(got[to].dest), dest, to)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zorvel", required=True, help="the program under test")
    parser.add_argument("--work", required=True, help="folder for fidonet-jam and the scene")
    parser.add_argument("--keep", action="store_true", help="keep the scene to look at it")
    args, rest = parser.parse_known_args()
    work = os.path.abspath(args.work)
    node_modules, reason = locate_peers(work)
    if reason is not None:
        required = os.environ.get("ZORVEL_INTEROP_REQUIRED") == "1"
        print("interop: %s; the suite is %s." % (reason, "FAILED" if required else "SKIPPED"))
        print("interop: the peers come from: apt-get install crashmail nodejs npm")
        sys.exit(1 if required else SKIP_CODE)
    for scene in (Interop, JamSharing, SquishToMsgExport, ResumeAfterPeerDeletion):
        scene.zorvel = os.path.abspath(args.zorvel)
        scene.work = work
        scene.keep = args.keep
        scene.node_modules = node_modules
    started = time.monotonic()
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    print("interop: %d checks in %.2f s" % (result.testsRun, time.monotonic() - started))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
