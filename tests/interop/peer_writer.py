"""A writer that appends netmail to Squish and JAM bases as the peers do.

It takes the lock that crashmail and the husky library take (a classic
fcntl write lock on byte 0, length 1, of the .sqd or .jhr file, waiting for
it), reads the base header and the index size under it, appends the
message after everything the files hold, links it, and writes the header
back before it unlocks.  Written from the format definitions, like the
readers in fido_formats.py, and independent of the C++ code under test.
Also writes plain *.MSG files for fixtures.
"""

import fcntl
import os
import struct
import time
import zlib

import fido_formats as ff

SQUISH_HEADER_SIZE = 256
JAM_HEADER_SIZE = 1024


class PeerLock:
    """The peers' lock on byte 0 of an open file, waited for."""

    def __init__(self, f):
        self.f = f

    def __enter__(self):
        fcntl.lockf(self.f, fcntl.LOCK_EX, 1, 0, os.SEEK_SET)
        return self

    def __exit__(self, *exc):
        self.f.flush()
        fcntl.lockf(self.f, fcntl.LOCK_UN, 1, 0, os.SEEK_SET)


def _z(text, width):
    return text[:width - 1].ljust(width, b"\0")


def _dos_stamp(t):
    tm = time.gmtime(t)
    date = ((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday
    tod = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2)
    return date, tod


def _fts_date(t):
    return time.strftime("%d %b %y  %H:%M:%S", time.gmtime(t)).encode()


def _addr(text):
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


# --- Squish ------------------------------------------------------------------

def create_squish(base):
    header = bytearray(SQUISH_HEADER_SIZE)
    struct.pack_into("<H", header, 0, SQUISH_HEADER_SIZE)
    struct.pack_into("<I", header, 20, 1)                # nextMsgId
    header[24:31] = b"$QATPX$"
    struct.pack_into("<i", header, 120, SQUISH_HEADER_SIZE)  # endOffset
    struct.pack_into("<iHH", header, 124, 65535, 32767, 28)
    with open(base + ".sqd", "wb") as f:
        f.write(header)
    open(base + ".sqi", "wb").close()


def append_squish(base, from_name, to_name, subject, orig, dest, msgid, body, attributes=None):
    """Appends one message; orig and dest are "z:n/f.p" texts, stored only in
    the header (zone, net, node and point are unsigned words), as the husky
    library writes netmail."""
    with open(base + ".sqd", "r+b") as data, open(base + ".sqi", "r+b") as index:
        with PeerLock(data):
            head = bytearray(data.read(SQUISH_HEADER_SIZE))
            msg_count, high_msg = struct.unpack_from("<ii", head, 4)
            next_id, = struct.unpack_from("<I", head, 20)
            first_frame, last_frame = struct.unpack_from("<ii", head, 104)
            end_offset, = struct.unpack_from("<i", head, 120)
            data.seek(0, os.SEEK_END)
            at = max(end_offset, data.tell())
            control = b"\x01MSGID: " + msgid + b"\0"
            text = body + b"\0"
            now = time.time()
            date, tod = _dos_stamp(now)
            msg = bytearray(ff.SQUISH_MSG_HEADER_SIZE)
            struct.pack_into("<I", msg, 0, ff.FTS_BITS[ff.PRIVATE] if attributes is None else attributes)
            msg[4:40] = _z(from_name, 36)
            msg[40:76] = _z(to_name, 36)
            msg[76:148] = _z(subject, 72)
            struct.pack_into("<4H", msg, 148, *_addr(orig))
            struct.pack_into("<4H", msg, 156, *_addr(dest))
            struct.pack_into("<HH", msg, 164, date, tod)
            struct.pack_into("<HH", msg, 168, date, tod)
            struct.pack_into("<I", msg, 214, next_id)
            msg[218:238] = _z(_fts_date(now), 20)
            length = len(msg) + len(control) + len(text)
            frame = struct.pack("<IiiiiiHH", ff.SQUISH_FRAME_SIGNATURE, 0, last_frame, length, length,
                                len(control), 0, 0)
            data.seek(at)
            data.write(frame + msg + control + text)
            if last_frame != 0:
                data.seek(last_frame + 4)
                data.write(struct.pack("<i", at))
            index.seek(12 * msg_count)
            index.write(struct.pack("<iII", at, next_id, ff.squish_hash(to_name)))
            index.flush()
            struct.pack_into("<ii", head, 4, msg_count + 1, high_msg + 1)
            struct.pack_into("<I", head, 20, next_id + 1)
            struct.pack_into("<ii", head, 104, first_frame or at, at)
            struct.pack_into("<i", head, 120, at + 28 + length)
            data.seek(0)
            data.write(head)


# --- JAM -------------------------------------------------------------------

def jam_crc(text):
    return ~zlib.crc32(text.lower()) & 0xFFFFFFFF


def create_jam(base):
    header = bytearray(JAM_HEADER_SIZE)
    header[0:4] = b"JAM\0"
    struct.pack_into("<iiiIi", header, 4, int(time.time()), 0, 0, 0xFFFFFFFF, 1)
    with open(base + ".jhr", "wb") as f:
        f.write(header)
    for ext in (".jdx", ".jdt", ".jlr"):
        open(base + ext, "wb").close()


def _subfield(lo_id, data):
    return struct.pack("<HHI", lo_id, 0, len(data)) + data


def append_jam(base, from_name, to_name, subject, orig, dest, msgid, body):
    with open(base + ".jhr", "r+b") as hdr, open(base + ".jdx", "r+b") as idx, \
            open(base + ".jdt", "r+b") as txt:
        with PeerLock(hdr):
            head = bytearray(hdr.read(JAM_HEADER_SIZE))
            mod_counter, active = struct.unpack_from("<ii", head, 8)
            base_num, = struct.unpack_from("<i", head, 20)
            idx.seek(0, os.SEEK_END)
            records = idx.tell() // 8
            txt.seek(0, os.SEEK_END)
            text_at = txt.tell()
            text = body.replace(b"\n", b"\r")
            txt.write(text)
            txt.flush()
            subfields = (_subfield(0, orig.encode()) + _subfield(1, dest.encode()) + _subfield(2, from_name) +
                         _subfield(3, to_name) + _subfield(4, msgid) + _subfield(6, subject))
            now = int(time.time())
            fixed = bytearray(76)
            fixed[0:4] = b"JAM\0"
            struct.pack_into("<HHI", fixed, 4, 1, 0, len(subfields))
            struct.pack_into("<II", fixed, 16, jam_crc(msgid), 0xFFFFFFFF)
            struct.pack_into("<iii", fixed, 36, now, 0, now)
            struct.pack_into("<iII", fixed, 48, base_num + records,
                             ff.JAM_BITS[ff.PRIVATE] | ff.JAM_TYPE_NETMAIL, 0)
            struct.pack_into("<iiIi", fixed, 60, text_at, len(text), 0xFFFFFFFF, 0)
            hdr.seek(0, os.SEEK_END)
            header_at = hdr.tell()
            hdr.write(bytes(fixed) + subfields)
            hdr.flush()
            idx.seek(8 * records)
            idx.write(struct.pack("<II", jam_crc(to_name), header_at))
            idx.flush()
            struct.pack_into("<ii", head, 8, (mod_counter + 1) & 0x7FFFFFFF, active + 1)
            hdr.seek(0)
            hdr.write(head[:24])


# --- *.MSG -----------------------------------------------------------------

def write_msg(path, from_name, to_name, subject, orig, dest, msgid, body):
    oz, onet, onode, _opoint = _addr(orig)
    dz, dnet, dnode, _dpoint = _addr(dest)
    header = bytearray(ff.MSG_HEADER_SIZE)
    header[0:36] = _z(from_name, 36)
    header[36:72] = _z(to_name, 36)
    header[72:144] = _z(subject, 72)
    header[144:164] = _z(_fts_date(time.time()), 20)
    struct.pack_into("<5H", header, 166, dnode, onode, 0, onet, dnet)
    struct.pack_into("<H", header, ff.MSG_ATTRIBUTE_OFFSET, ff.FTS_BITS[ff.PRIVATE])
    text = (b"\x01INTL %d:%d/%d %d:%d/%d\r" % (dz, dnet, dnode, oz, onet, onode) +
            b"\x01MSGID: " + msgid + b"\r" + body.replace(b"\n", b"\r") + b"\0")
    with open(path, "xb") as f:
        f.write(bytes(header) + text)
