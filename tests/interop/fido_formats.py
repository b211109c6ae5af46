"""Small readers for the stored FidoNet formats that the interop suite checks.

Written from the format definitions (FTS-0001 stored messages and type 2
packets with the type 2+ header of FSC-0039/FSC-0048, the Squish data and
index files), independent of the C++ code under test: the suite must not
prove our files with our own readers.  Every reader returns plain values;
the suite compares them with what the peers wrote and read.
"""

import re
import struct
from dataclasses import dataclass, field

CR = b"\r"

# Attribute bits that the suite follows across formats.  *.MSG, packets and
# Squish share the FTS-0001 values for these; JAM has its own.
PRIVATE, SENT, FILE, LOCAL = "private", "sent", "file attached", "local"
FTS_BITS = {PRIVATE: 0x0001, SENT: 0x0008, FILE: 0x0010, LOCAL: 0x0100}
JAM_BITS = {PRIVATE: 0x00000004, SENT: 0x00000010, FILE: 0x00002000, LOCAL: 0x00000001}
JAM_TYPE_NETMAIL = 0x02000000
FTS_FREQ = 0x0800       # file request, FTS-0001
JAM_FREQ = 0x00001000
JAM_DELETED = 0x80000000


def attr_names(value, bits):
    return {name for name, bit in bits.items() if value & bit}


def cstr(raw):
    """The text of a zero-terminated field: up to the first NUL."""
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


# --- addresses -------------------------------------------------------------

_ADDR = re.compile(rb"^(?:(\d+):)?(\d+)/(\d+)(?:\.(\d+))?(?:@\S*)?$")


def parse_addr(text):
    """zone:net/node.point (zone, point and @domain optional) -> 4-tuple."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    m = _ADDR.match(text.strip())
    if not m:
        raise ValueError("not a FidoNet address: %r" % text)
    zone, net, node, point = (int(g) if g else 0 for g in m.groups())
    return (zone, net, node, point)


def fmt_addr(addr):
    zone, net, node, point = addr
    return "%d:%d/%d.%d" % (zone, net, node, point)


# --- message text ----------------------------------------------------------

def split_lines(text):
    """Lines of a stored text; CR ends a line (a CR LF pair counts once)."""
    text = text.replace(b"\r\n", b"\r")
    lines = text.split(CR)
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def body_lines(lines):
    """The lines a reader shows: no kludge lines, no SEEN-BY lines."""
    return [l for l in lines if not l.startswith(b"\x01") and not l.startswith(b"SEEN-BY: ")]


def kludge_lines(lines):
    return [l[1:] for l in lines if l.startswith(b"\x01")]


def kludge_value(kludges, name):
    """Value of the first kludge NAME (without the 0x01), or None."""
    for k in kludges:
        if k.startswith(name + b" ") or k.startswith(name + b": "):
            return k.split(b" ", 1)[1]
    return None


def netmail_addresses(orig_net_node, dest_net_node, kludges):
    """Origin and destination of a netmail from its 2D header words and its
    INTL, FMPT and TOPT kludges (FTS-4001).  Without INTL the zone is not
    known and stays 0."""
    orig = [0, orig_net_node[0], orig_net_node[1], 0]
    dest = [0, dest_net_node[0], dest_net_node[1], 0]
    intl = kludge_value(kludges, b"INTL")
    if intl is not None:
        words = intl.split()
        d, o = parse_addr(words[0]), parse_addr(words[1])
        dest[0:3] = d[0:3]
        orig[0:3] = o[0:3]
    fmpt = kludge_value(kludges, b"FMPT")
    if fmpt is not None:
        orig[3] = int(fmpt.split()[0])
    topt = kludge_value(kludges, b"TOPT")
    if topt is not None:
        dest[3] = int(topt.split()[0])
    return tuple(orig), tuple(dest)


@dataclass
class Message:
    """One message as a format stores it, reduced to what the suite compares."""
    from_name: bytes
    to_name: bytes
    subject: bytes
    orig: tuple
    dest: tuple
    attrs: set
    lines: list            # all text lines, kludges included, without line ends
    date: tuple = None     # (year, month, day, hour, minute, second) or None
    extra: dict = field(default_factory=dict)

    @property
    def body(self):
        return body_lines(self.lines)

    @property
    def kludges(self):
        return kludge_lines(self.lines)


# --- FTS-0001 date text ----------------------------------------------------

MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun",
          b"Jul", b"Aug", b"Sep", b"Oct", b"Nov", b"Dec"]


def parse_fts_date(text):
    """'DD Mon YY  HH:MM:SS' -> (year, month, day, hour, minute, second)."""
    m = re.match(rb"^\s*(\d\d?) (\w\w\w) (\d\d)  ?(\d\d):(\d\d):(\d\d)$", text)
    if not m:
        raise ValueError("not an FTS-0001 date: %r" % text)
    yy = int(m.group(3))
    year = 2000 + yy if yy < 80 else 1900 + yy
    return (year, MONTHS.index(m.group(2)) + 1, int(m.group(1)),
            int(m.group(4)), int(m.group(5)), int(m.group(6)))


# --- *.MSG files (FTS-0001 stored message) ---------------------------------

# MsgHeader, 190 bytes:
#   0 from[36]  36 to[36]  72 subject[72]  144 date[20]  164 timesRead
#   166 destNode  168 origNode  170 cost  172 origNet  174 destNet
#   176 fill[8]  184 replyTo  186 attribute  188 nextReply   190 text, NUL
MSG_HEADER_SIZE = 190
MSG_ATTRIBUTE_OFFSET = 186


def decode_msg(raw):
    if len(raw) < MSG_HEADER_SIZE:
        raise ValueError("*.MSG file shorter than its header")
    (dest_node, orig_node, _cost, orig_net, dest_net) = struct.unpack_from("<5H", raw, 166)
    attribute = struct.unpack_from("<H", raw, MSG_ATTRIBUTE_OFFSET)[0]
    # The text runs up to its terminating NUL (the last byte of the file).
    lines = split_lines(cstr(raw[MSG_HEADER_SIZE:]))
    orig, dest = netmail_addresses((orig_net, orig_node), (dest_net, dest_node), kludge_lines(lines))
    return Message(from_name=cstr(raw[0:36]), to_name=cstr(raw[36:72]),
                   subject=cstr(raw[72:144]), orig=orig, dest=dest,
                   attrs=attr_names(attribute, FTS_BITS), lines=lines,
                   date=parse_fts_date(cstr(raw[144:164])),
                   extra={"attribute": attribute})


def read_msg_dir(path):
    """{number: Message} of every N.msg / N.MSG file in a directory."""
    import os
    result = {}
    for name in os.listdir(path):
        stem, dot, ext = name.partition(".")
        if dot and ext.lower() == "msg" and stem.isdigit():
            with open(os.path.join(path, name), "rb") as f:
                msg = decode_msg(f.read())
            msg.extra["file"] = name
            result[int(stem)] = msg
    return result


# --- packets (type 2 packed messages behind a type 2+ header) --------------

# Packet header, 58 bytes:
#   0 origNode  2 destNode  4 year  6 month(0-11)  8 day  10 hour  12 minute
#   14 second  16 baud  18 packetType(2)  20 origNet  22 destNet
#   24 prodCodeLo(1)  25 revMajor(1)  26 password[8]  34 qOrigZone  36 qDestZone
#   38 auxNet  40 capValid(byte-swapped capWord)  42 prodCodeHi(1)
#   43 revMinor(1)  44 capWord  46 origZone  48 destZone  50 origPoint
#   52 destPoint  54 prodData[4]
# Packed message: 0 type(2)  2 origNode  4 destNode  6 origNet  8 destNet
#   10 attribute  12 cost  14 date[20], then to, from, subject and text, each
#   zero-terminated; a type word of 0 ends the packet.
PACKET_HEADER_SIZE = 58


def _take_z(raw, pos, limit):
    end = raw.index(b"\0", pos)
    if end - pos > limit:
        raise ValueError("packet string longer than %d" % limit)
    return raw[pos:end], end + 1


def decode_packet(raw):
    """-> (header dict, [Message]) of a type 2+ packet."""
    if len(raw) < PACKET_HEADER_SIZE + 2:
        raise ValueError("packet too short")
    h = struct.unpack_from("<12H", raw, 0)
    if h[9] != 2:
        raise ValueError("not a type 2 packet")
    cap_valid, = struct.unpack_from(">H", raw, 40)
    cap_word, orig_zone, dest_zone, orig_point, dest_point = struct.unpack_from("<5H", raw, 44)
    header = {
        "orig": (orig_zone, h[10], h[0], orig_point),
        "dest": (dest_zone, h[11], h[1], dest_point),
        "date": (h[2], h[3] + 1, h[4], h[5], h[6], h[7]),
        "password": cstr(raw[26:34]),
        "plus": cap_word == cap_valid and (cap_word & 1) == 1,
    }
    messages = []
    pos = PACKET_HEADER_SIZE
    while True:
        msg_type, = struct.unpack_from("<H", raw, pos)
        if msg_type == 0:
            break
        if msg_type != 2:
            raise ValueError("packed message of type %d" % msg_type)
        orig_node, dest_node, orig_net, dest_net, attribute, _cost = struct.unpack_from("<6H", raw, pos + 2)
        pos += 14
        date_raw = raw[pos:pos + 20]
        pos += 20
        to_name, pos = _take_z(raw, pos, 35)
        from_name, pos = _take_z(raw, pos, 35)
        subject, pos = _take_z(raw, pos, 71)
        text, pos = _take_z(raw, pos, len(raw))
        lines = split_lines(text)
        orig, dest = netmail_addresses((orig_net, orig_node), (dest_net, dest_node), kludge_lines(lines))
        messages.append(Message(from_name=from_name, to_name=to_name, subject=subject,
                                orig=orig, dest=dest, attrs=attr_names(attribute, FTS_BITS),
                                lines=lines, date=parse_fts_date(cstr(date_raw)),
                                extra={"attribute": attribute}))
    return header, messages


# --- Squish bases ----------------------------------------------------------

# Base header (first 256 bytes of .sqd): 4 msgCount ... 104 firstFrame ...
# Frame header, 28 bytes: 0 signature 0xAFAE4453  4 next  8 prev
#   12 frameLength  16 msgLength  20 controlLength  24 frameType
# Message header, 238 bytes: 0 attributes(u32)  4 from[36]  40 to[36]
#   76 subject[72]  148 orig(zone,net,node,point)  156 dest(...)
#   164 dateWritten(DOS date word, DOS time word)  168 dateArrived ...
# then the control information (kludges without CRs, NUL-ended), the text
# and its NUL.  Index (.sqi): 12-byte records  0 frameOffset  4 msgId  8 hash.
SQUISH_FRAME_SIGNATURE = 0xAFAE4453
SQUISH_MSG_HEADER_SIZE = 238


def squish_hash(name):
    h = 0
    for c in name:
        if 0x41 <= c <= 0x5A:
            c += 0x20
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h |= (g >> 24) | g
    return h & 0x7FFFFFFF


def _dos_date_time(date_word, time_word):
    return (1980 + (date_word >> 9), (date_word >> 5) & 15, date_word & 31,
            time_word >> 11, (time_word >> 5) & 63, (time_word & 31) * 2)


def read_squish(base):
    """[Message] of a Squish base, in index order (base = path without extension)."""
    with open(base + ".sqd", "rb") as f:
        data = f.read()
    with open(base + ".sqi", "rb") as f:
        index = f.read()
    msg_count, = struct.unpack_from("<i", data, 4)
    if len(index) != 12 * msg_count:
        raise ValueError("index holds %d records, header counts %d" % (len(index) // 12, msg_count))
    messages = []
    for k in range(msg_count):
        frame, msg_id, to_hash = struct.unpack_from("<iII", index, 12 * k)
        sig, _next, _prev, frame_len, msg_len, ctrl_len, frame_type = struct.unpack_from("<IiiiiiH", data, frame)
        if sig != SQUISH_FRAME_SIGNATURE or frame_type != 0 or msg_len > frame_len:
            raise ValueError("bad frame at %d" % frame)
        h = frame + 28
        attributes, = struct.unpack_from("<I", data, h)
        orig = struct.unpack_from("<4h", data, h + 148)
        dest = struct.unpack_from("<4h", data, h + 156)
        date_word, time_word = struct.unpack_from("<HH", data, h + 164)
        header_msg_id, = struct.unpack_from("<I", data, h + 214)
        control = data[h + SQUISH_MSG_HEADER_SIZE:h + SQUISH_MSG_HEADER_SIZE + ctrl_len]
        text = data[h + SQUISH_MSG_HEADER_SIZE + ctrl_len:h + msg_len]
        if not text.endswith(b"\0"):
            raise ValueError("text of frame %d lacks its NUL" % frame)
        kludges = [b"\x01" + piece for piece in cstr(control).split(b"\x01") if piece]
        to_name = cstr(data[h + 40:h + 76])
        messages.append(Message(
            from_name=cstr(data[h + 4:h + 40]), to_name=to_name,
            subject=cstr(data[h + 76:h + 148]), orig=tuple(orig), dest=tuple(dest),
            attrs=attr_names(attributes, FTS_BITS), lines=kludges + split_lines(text[:-1]),
            date=_dos_date_time(date_word, time_word),
            extra={"attributes": attributes, "toHash": to_hash,
                   "nameHash": squish_hash(to_name), "msgId": msg_id,
                   "headerMsgId": header_msg_id}))
    return messages


# --- structure checks --------------------------------------------------------

def check_squish(base):
    """'' when both frame chains of a Squish base are linked both ways, the
    message chain holds exactly the indexed frames and the counts agree;
    otherwise what is wrong."""
    with open(base + ".sqd", "rb") as f:
        data = f.read()
    with open(base + ".sqi", "rb") as f:
        index = f.read()
    if len(data) < 256:
        return "data file shorter than its header"
    msg_count, high_msg = struct.unpack_from("<ii", data, 4)
    if len(index) != 12 * msg_count:
        return "index holds %d records, msgCount is %d" % (len(index) // 12, msg_count)
    if high_msg != msg_count:
        return "highMsg %d, msgCount %d" % (high_msg, msg_count)
    indexed = [struct.unpack_from("<i", index, 12 * k)[0] for k in range(msg_count)]
    ids = [struct.unpack_from("<I", index, 12 * k + 4)[0] for k in range(msg_count)]
    if len(set(ids)) != len(ids):
        return "unique ids repeat in the index"
    next_id, = struct.unpack_from("<I", data, 20)
    if ids and max(ids) >= next_id:
        return "nextMsgId %d not above the ids in use" % next_id
    chains = {}
    for name, first_at, frame_type in (("message", 104, 0), ("free", 112, 1)):
        seen, prev = [], 0
        o, = struct.unpack_from("<i", data, first_at)
        while o != 0:
            if o < 256 or o + 28 > len(data):
                return "%s chain: link %d outside the file" % (name, o)
            if o in seen:
                return "%s chain loops" % name
            sig, nxt, prv, frame_len, msg_len, _ctrl, ftype = struct.unpack_from("<IiiiiiH", data, o)
            if sig != SQUISH_FRAME_SIGNATURE or ftype != frame_type:
                return "%s chain: frame at %d is not a %s frame" % (name, o, name)
            if prv != prev:
                return "%s chain: prevFrame of %d is %d, not %d" % (name, o, prv, prev)
            if o + 28 + frame_len > len(data) or msg_len > frame_len:
                return "%s chain: frame at %d runs past the file" % (name, o)
            seen.append(o)
            prev, o = o, nxt
        last, = struct.unpack_from("<i", data, first_at + 4)
        if last != prev:
            return "%s chain: last frame is %d, the header says %d" % (name, prev, last)
        chains[name] = seen
    if sorted(chains["message"]) != sorted(indexed):
        return "the message chain and the index hold different frames"
    if set(chains["message"]) & set(chains["free"]):
        return "a frame is in both chains"
    return ""


JAM_DELETED = 0x80000000


def check_jam(base, unique_numbers=True):
    """'' when every index record of a JAM base points at a whole header
    whose text lies in the text file, ActiveMsgs counts the live records
    and (unique_numbers) no two live messages carry one number; otherwise
    what is wrong."""
    import os
    for ext in (".jhr", ".jdx", ".jdt", ".jlr"):
        if not os.path.exists(base + ext):
            return "no %s file" % ext
    with open(base + ".jhr", "rb") as f:
        jhr = f.read()
    with open(base + ".jdx", "rb") as f:
        jdx = f.read()
    text_size = os.path.getsize(base + ".jdt")
    if len(jhr) < 1024 or jhr[0:4] != b"JAM\0":
        return "no base header"
    if len(jdx) % 8:
        return "torn index record"
    active, = struct.unpack_from("<i", jhr, 12)
    base_num, = struct.unpack_from("<i", jhr, 20)
    live, numbers = 0, set()
    for k in range(len(jdx) // 8):
        _crc, at = struct.unpack_from("<II", jdx, 8 * k)
        if at == 0xFFFFFFFF:
            continue
        if at < 1024 or at + 76 > len(jhr) or jhr[at:at + 4] != b"JAM\0":
            return "index record %d points at no header" % k
        sub_len, = struct.unpack_from("<I", jhr, at + 8)
        number, attribute = struct.unpack_from("<iI", jhr, at + 48)
        txt_at, txt_len = struct.unpack_from("<ii", jhr, at + 60)
        if at + 76 + sub_len > len(jhr) or txt_at < 0 or txt_at + txt_len > text_size:
            return "message at index %d runs past its files" % k
        if attribute & JAM_DELETED:
            continue
        live += 1
        if unique_numbers and number in numbers:
            return "message number %d twice" % number
        numbers.add(number)
    if active != live:
        return "ActiveMsgs %d, live records %d" % (active, live)
    return ""


# --- JAM bases, byte for byte ----------------------------------------------

# Files NAME.jhr/.jdx/.jdt/.jlr (the case of the extensions as found).
# Base header, first 1024 bytes of .jhr: 0 "JAM\0"  4 DateCreated
#   8 ModCounter  12 ActiveMsgs  16 PasswordCRC  20 BaseMsgNum
# Message header, 76 bytes: 0 "JAM\0"  4 Revision(2)  6 Reserved(2)
#   8 SubfieldLen  12 TimesRead  16 MSGIDcrc  20 REPLYcrc  24 ReplyTo
#   28 Reply1st  32 ReplyNext  36 DateWritten  40 DateReceived
#   44 DateProcessed  48 MessageNumber  52 Attribute  56 Attribute2
#   60 TxtOffset  64 TxtLen  68 PasswordCRC  72 Cost, then the subfields:
#   0 LoID(2)  2 HiID(2)  4 DatLen(4)  8 data.
# Index record, 8 bytes: 0 UserCRC  4 HdrOffset (0xFFFFFFFF: deleted).
# Last-read record, 16 bytes: UserCRC, UserID, LastReadMsg, HighReadMsg.
JAM_HEADER_SIZE = 76


def jam_file(base, ext):
    """The file of a base with the extension in whichever case exists."""
    import os
    folder, stem = os.path.split(base)
    for name in sorted(os.listdir(folder or ".")):
        if name.lower() == (stem + "." + ext).lower():
            return os.path.join(folder, name)
    return base + "." + ext


def read_jam_raw(base):
    """Everything a JAM base stores: the base header fields, and per index
    record its position, UserCRC, HdrOffset and, for a record that points
    at a header, that header's raw bytes, fields, subfields and text."""
    files = {}
    for ext in ("jhr", "jdx", "jdt", "jlr"):
        path = jam_file(base, ext)
        try:
            with open(path, "rb") as f:
                files[ext] = f.read()
        except FileNotFoundError:
            files[ext] = None
    jhr, jdx, jdt = files["jhr"], files["jdx"], files["jdt"]
    mod_counter, active, _pw, base_num = struct.unpack_from("<iiIi", jhr, 8)
    records = []
    for k in range(len(jdx) // 8):
        user_crc, offset = struct.unpack_from("<II", jdx, 8 * k)
        rec = {"index": k, "userCRC": user_crc, "hdrOffset": offset}
        if offset != 0xFFFFFFFF:
            fields = struct.unpack_from("<4sHHIiIIiiiiiiiIIiiIi", jhr, offset)
            names = ("sig", "revision", "reserved", "subfieldLen", "timesRead", "msgidCRC", "replyCRC",
                     "replyTo", "reply1st", "replyNext", "dateWritten", "dateReceived", "dateProcessed",
                     "messageNumber", "attribute", "attribute2", "txtOffset", "txtLen", "passwordCRC", "cost")
            h = dict(zip(names, fields))
            area = jhr[offset + JAM_HEADER_SIZE:offset + JAM_HEADER_SIZE + h["subfieldLen"]]
            subs, at = [], 0
            while at + 8 <= len(area):
                lo, hi, n = struct.unpack_from("<HHI", area, at)
                subs.append((lo, hi, area[at + 8:at + 8 + n]))
                at += 8 + n
            rec.update(h)
            rec["raw"] = jhr[offset:offset + JAM_HEADER_SIZE + h["subfieldLen"]]
            rec["subfields"] = subs
            rec["text"] = jdt[h["txtOffset"]:h["txtOffset"] + h["txtLen"]]
        records.append(rec)
    lastreads = []
    jlr = files["jlr"] or b""
    for k in range(len(jlr) // 16):
        lastreads.append(struct.unpack_from("<iiii", jlr, 16 * k))
    return {"modCounter": mod_counter, "activeMsgs": active, "baseMsgNum": base_num,
            "records": records, "lastreads": lastreads}


def append_jam_message(base, subfields, text, attribute, date):
    """Appends one message as a JAM writer does: text, header, index record,
    then ActiveMsgs and ModCounter; subfields are (LoID, data) pairs."""
    paths = {ext: jam_file(base, ext) for ext in ("jhr", "jdx", "jdt")}
    with open(paths["jhr"], "rb") as f:
        jhr = f.read()
    with open(paths["jdx"], "rb") as f:
        jdx = f.read()
    with open(paths["jdt"], "rb") as f:
        jdt_size = len(f.read())
    _mod, _active, _pw, base_num = struct.unpack_from("<iiIi", jhr, 8)
    area = b"".join(struct.pack("<HHI", lo, 0, len(data)) + data for lo, data in subfields)
    number = base_num + len(jdx) // 8
    header = struct.pack("<4sHHIiIIiiiiiiiIIiiIi", b"JAM\0", 1, 0, len(area), 0, 0xFFFFFFFF, 0xFFFFFFFF,
                         0, 0, 0, date, 0, date, number, attribute, 0, jdt_size, len(text), 0xFFFFFFFF, 0)
    with open(paths["jdt"], "ab") as f:
        f.write(text)
    offset = len(jhr)
    with open(paths["jhr"], "ab") as f:
        f.write(header + area)
    receiver = next(data for lo, data in subfields if lo == 3)
    with open(paths["jdx"], "ab") as f:
        f.write(struct.pack("<II", jam_name_crc(receiver), offset))
    with open(paths["jhr"], "r+b") as f:
        mod, active = struct.unpack_from("<ii", jhr, 8)
        f.seek(8)
        f.write(struct.pack("<ii", mod + 1, active + 1))
    return number


def delete_jam_message(base, number):
    """Deletes message number as a JAM reader does: the deleted bit in its
    header, its index record 0xFFFFFFFF/0xFFFFFFFF, then ActiveMsgs - 1 and
    ModCounter + 1 in the base header."""
    paths = {ext: jam_file(base, ext) for ext in ("jhr", "jdx")}
    with open(paths["jhr"], "r+b") as jhr, open(paths["jdx"], "r+b") as jdx:
        mod, active, _pw, base_num = struct.unpack("<iiIi", jhr.read(24)[8:24])
        jdx.seek(8 * (number - base_num))
        _crc, offset = struct.unpack("<II", jdx.read(8))
        if offset == 0xFFFFFFFF:
            raise ValueError("message %d is deleted already" % number)
        jhr.seek(offset + 52)
        attribute, = struct.unpack("<I", jhr.read(4))
        jhr.seek(offset + 52)
        jhr.write(struct.pack("<I", attribute | JAM_DELETED))
        jdx.seek(8 * (number - base_num))
        jdx.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))
        jhr.seek(8)
        jhr.write(struct.pack("<ii", mod + 1, active - 1))


def jam_name_crc(name):
    """CRC-32 of the name with A..Z in lower case, no final XOR."""
    import zlib
    folded = bytes(c + 32 if 65 <= c <= 90 else c for c in name)
    return (~zlib.crc32(folded)) & 0xFFFFFFFF
