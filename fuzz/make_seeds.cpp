// fuzz_make_seeds DIR: writes the seed corpus of every fuzz target into
// DIR/<target>/: texts and messages written by hand, and bases made by our
// own message-base code in memory files, whole and damaged at named fields.
// The output is committed as fuzz/corpus; run it again after a format change.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz/base_walk.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido/fido_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/squish/squish_base.h"
#include "support/coding.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once in main before the seed functions run, since Write builds each path from it.
std::string outDir;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A failed write ends the whole program, so a finished run means that each seed was written. The
// results of mkdir are ignored because the directory may exist already; one that could not be made
// shows up when fopen fails. fclose is checked too, as buffered bytes may reach the disk only
// then.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = outDir + "/" + target;
  mkdir(dir.c_str(), 0777);
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes File(const std::string& name) {
  Bytes bytes;
  GetMemoryFile(name, bytes);
  return bytes;
}

void AddressSeeds() {
  // byte 0 the word number, byte 1 the delimiter count, then delimiters and text.
  const char* const texts[] = {"2:5020/1.7", "1:2/3", "5020/1", "1.5", ".5", "2:5020/1.7@fidonet",
                               "/2:5020/1", "32767:32767/32767.32767", "32768:1/1", "2:", "12.5/3"};
  int i = 0;
  // The explicit length 2 keeps the NUL in the prefix, which a plain C string would drop. The
  // prefix asks for word 2 with no delimiters.
  for (const char* text : texts) Write("address", "addr" + std::to_string(i++), FromText(std::string("\x02\x00", 2) + text));
  const char* const numbers[] = {"  -123", "$FFFFFFFF", "4294967296", "+32767", "$", "12 "};
  i = 0;
  for (const char* text : numbers) Write("address", "num" + std::to_string(i++), FromText(std::string("\x01\x00", 2) + text));
  // Four prefix bytes: word 3, two delimiters, then the space and the comma themselves. Double
  // spaces and double commas in the text test how empty words are counted.
  Write("address", "words", FromText(std::string("\x03\x02 ,", 4) + "one, two  three,,four"));
}

void ConfigSeeds() {
  Write("config", "demo", FromText("; Demo configuration\r\n"
                                   "NETMAIL Fnetmail\r\n"
                                   "NOT_TOUCH Areafix\r\n"
                                   "TO Sysop, Fsysop\r\n"
                                   "TO Robot, KILL\r\n"
                                   "FROM Ivan Petrov,Sivan\r\n"
                                   "TOADDR 2:5020/999.1, Jpoint\r\n"
                                   "FROMADDR 2:5020/500, Sfriends\r\n"
                                   "PRIORITY NOT_TOUCH TO FROM TOADDR FROMADDR\r\n"
                                   "MOVE YES\r\n"
                                   "USELASTREAD YES\r\n"
                                   "USERNUMBER $10\r\n"));
  // Bare LF line ends, lower-case keywords and a negative number, then a line behind the DOS
  // end-of-file character 0x1A.
  Write("config", "unix", FromText("netmail FC:\\FIDO\\NETMAIL\nto sysop,fsysop\nmove no\nusernumber -1\n\x1A" "TO after end\n"));
  std::string full;
  for (int i = 0; i < 101; ++i) full += "NOT_TOUCH N" + std::to_string(i) + "\r";
  Write("config", "full_table", FromText(full));
}

// A netmail text with every address kludge.
const std::string NetmailText =
    "\x01MSGID: 2:5020/1.7 12345678\r"
    "\x01INTL 2:5020/999 2:5020/1\r"
    "\x01" "FMPT 7\r"
    "\x01TOPT 1\r"
    "\x01PID: zorvel\r"
    "Hello Sysop,\r\r"
    "a line\r\n"
    "--- zorvel\r"
    "SEEN-BY: 5020/1 999\r"
    "\x01PATH: 5020/1\r";

void MsgSeeds() {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const std::string dir = FuzzDir + "MSG\\";
  FidoMsgBase* base = new FidoMsgBase();
  PutMemoryFile(dir + "lastread", Bytes(2, 0));
  base->OpenMsgBase(dir);
  base->SetAreaFlag(AreaNetmail, true);
  StoreMessage(*base, "a netmail");
  base->Done();
  const Bytes stored = File(dir + "1.MSG");
  Write("msg", "stored", stored);

  // Header fields by hand: names without NUL, the date forms met in the wild.
  const char* const dates[] = {"05 Mar 00  07:08:09", "5 Mar 00 07:08:09", "Sun  5 Mar 00 07:08", "05-03-00 07:08:09",
                               "99 Xyz 99  99:99:99"};
  int i = 0;
  for (const char* date : dates) {
    // Filling the header with 'N' leaves the name and subject fields without a NUL. Numeric fields
    // not set below keep the bytes too, so a 16-bit one reads 0x4E4E.
    Bytes msg(MsgHeaderSize, 'N');
    for (int k = 0; k < 20; ++k) msg[144 + k] = 0;
    // The date field is 20 bytes at offset 144. The longest text here has 19 characters, so the
    // last byte, 163, stays NUL; a longer date would run into the next field.
    for (int k = 0; date[k] != 0; ++k) msg[144 + k] = static_cast<uint8_t>(date[k]);
    // Node 999 here and net 5020 at 174 are the destination, the same as in the INTL line of
    // NetmailText.
    PutU16(&msg[166], 999);
    PutU16(&msg[174], 5020);
    PutU16(&msg[186], 0x0101);
    const Bytes text = FromText(NetmailText);
    msg.insert(msg.end(), text.begin(), text.end());
    msg.push_back(0);
    Write("msg", "date" + std::to_string(i++), msg);
  }
  // 100 bytes are fewer than a header, so the msg target expects a zero header and no text. The
  // next seed stops exactly where the text would begin.
  Write("msg", "short", Bytes(stored.begin(), stored.begin() + 100));
  Write("msg", "header_only", Bytes(stored.begin(), stored.begin() + MsgHeaderSize));
}

void KludgeSeeds() {
  // Each pair is a kludge name and the line to set for it. "\x01" stands apart from "FMPT" because
  // F is a hex digit and would be taken into the escape. The last two pairs are an empty line and
  // an empty name, which is a prefix of every line.
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"\x01INTL", "\x01INTL 1:2/3 4:5/6"},
      {"\x01MSGID:", "\x01MSGID: 1:2/3 abcdef01"},
      {"\x01" "FMPT", "\x01" "FMPT 9"},
      {"\x01TOPT", ""},
      {"", "first line"},
  };
  int i = 0;
  for (const auto& [name, line] : sets) {
    Write("kludge", "netmail" + std::to_string(i), PackInput(0x01, {FromText(name), FromText(line), FromText(NetmailText)}));
    // Option 0x04 leaves the netmail bit clear and picks limit index (0x04 >> 2) & 3 = 1, which is
    // 10 characters. The length 17 carries the NUL and the "tail" behind it into the text.
    Write("kludge", "plain" + std::to_string(i), PackInput(0x04, {FromText(name), FromText(line), FromText(std::string("Hello\r\nWorld\0tail", 17))}));
    ++i;
  }
  // A CR LF across the 1024-byte piece of the line reader, and a line beyond
  // the 16383 characters the rewrite keeps.
  std::string across = std::string(1023, 'a') + "\r\n\x01INTL 1:2/3 4:5/6\r";
  // The CR is byte 1023, the last of the first piece, and the LF is byte 1024, the first of the
  // next.
  Write("kludge", "piece_edge", PackInput(0x01, {FromText("\x01INTL"), FromText("\x01INTL 7:8/9 1:1/1"), FromText(across)}));
  std::string longLine = "\x01INTL " + std::string(17000, '1') + "\rnext\r";
  Write("kludge", "long_line", PackInput(0x03, {FromText("\x01INTL"), FromText("\x01INTL 1:1/1 2:2/2"), FromText(longLine)}));
}

// Three messages stored, the second one deleted.
void FillBase(MessageBase& base) {
  base.SetAreaFlag(AreaNetmail, true);
  StoreMessage(base, "first");
  StoreMessage(base, "second");
  StoreMessage(base, "third");
  // Deleting the middle message leaves a live one on both sides. JAM numbers count deleted
  // records, so there the last-read pointer 2 set below names the deleted message.
  KillMessage(base, 2);
  base.SetLastRead(0, 1);
  base.SetLastRead(1, 2);
}

void SquishSeeds() {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const std::string path = FuzzDir + "NETMAIL";
  SquishBase* base = new SquishBase();
  base->CreateMsgBase(path);
  FillBase(*base);
  base->Done();
  const Bytes sqi = File(path + ".SQI");
  const Bytes sql = File(path + ".SQL");
  const Bytes sqd = File(path + ".SQD");
  Write("squish", "base", PackInput(0x00, {sqi, sql, sqd}));
  Write("squish", "base_store", PackInput(0x01, {sqi, sql, sqd}));
  // The empty entry keeps the data file in third place; option 0x02 makes the target skip the
  // last-read file altogether.
  Write("squish", "no_lastread", PackInput(0x03, {sqi, {}, sqd}));
  Write("squish", "empty_files", PackInput(0x01, {{}, {}, {}}));

  const int32_t first = GetI32(&sqd[104]);  // firstFrame
  // Each case starts from a fresh copy, so a seed carries one kind of damage only.
  Bytes damaged = sqd;
  PutI32(&damaged[first + 4], first);  // nextFrame of the first frame: itself
  PutI32(&damaged[first + 8], first);  // prevFrame
  Write("squish", "chain_loop", PackInput(0x01, {sqi, sql, damaged}));
  damaged = sqd;
  // XOR with 0xFF flips every bit of the byte, so the signature is wrong whatever it was.
  damaged[first] ^= 0xFF;  // signature
  Write("squish", "bad_signature", PackInput(0x01, {sqi, sql, damaged}));
  damaged = sqd;
  // Only 15 below the largest int32_t, so adding 16 or more to it no longer fits in 32 bits.
  PutI32(&damaged[first + 16], 0x7FFFFFF0);  // msgLength
  Write("squish", "length_beyond_file", PackInput(0x00, {sqi, sql, damaged}));
  Bytes index = sqi;
  PutI32(&index[0], static_cast<int32_t>(sqd.size()) + 100);  // frameOffset of record 0
  Write("squish", "index_past_end", PackInput(0x01, {index, sql, sqd}));
  damaged = sqd;
  PutI32(&damaged[4], 1000);  // msgCount
  Write("squish", "count_beyond_index", PackInput(0x01, {sqi, sql, damaged}));
  Write("squish", "truncated_data", PackInput(0x01, {sqi, sql, Bytes(sqd.begin(), sqd.begin() + 300)}));
}

void JamSeeds() {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const std::string path = FuzzDir + "NETMAIL";
  JamBase* base = new JamBase();
  base->CreateMsgBase(path);
  FillBase(*base);
  base->Done();
  const Bytes jdx = File(path + ".JDX");
  const Bytes jlr = File(path + ".JLR");
  const Bytes jdt = File(path + ".JDT");
  const Bytes jhr = File(path + ".JHR");
  Write("jam", "base", PackInput(0x00, {jdx, jlr, jdt, jhr}));
  Write("jam", "base_store", PackInput(0x01, {jdx, jlr, jdt, jhr}));
  Write("jam", "no_lastread", PackInput(0x03, {jdx, {}, jdt, jhr}));
  // A base header with no messages behind it, so the target's store meets an empty index.
  Write("jam", "header_only", PackInput(0x01, {{}, {}, {}, Bytes(jhr.begin(), jhr.begin() + JamBaseHeaderSize)}));

  // Record 0 belongs to message 1, which FillBase keeps, so it still holds a real header offset.
  // The damage below is placed relative to it.
  const int32_t firstHeader = static_cast<int32_t>(GetU32(&jdx[4]));
  Bytes damaged = jhr;
  PutU32(&damaged[firstHeader + 8], 0xFFFFFF00u);  // subfieldLen
  Write("jam", "subfields_beyond_header", PackInput(0x01, {jdx, jlr, jdt, damaged}));
  damaged = jhr;
  PutI32(&damaged[firstHeader + 60], static_cast<int32_t>(jdt.size()) + 10);  // txtOffset
  Write("jam", "text_past_end", PackInput(0x01, {jdx, jlr, jdt, damaged}));
  damaged = jhr;
  PutI32(&damaged[firstHeader + 64], 0x7FFFFFFF);  // txtLen
  Write("jam", "text_length_beyond_file", PackInput(0x00, {jdx, jlr, jdt, damaged}));
  Bytes index = jdx;
  // With this record PointsPastTheHeaders is true, so the jam target does not demand the stored
  // copy back.
  PutU32(&index[4], static_cast<uint32_t>(jhr.size()) + 100);  // hdrOffset of record 0
  Write("jam", "index_past_end", PackInput(0x01, {index, jlr, jdt, jhr}));
  damaged = jhr;
  // The three records and the stored copy make four, so the copy's number is 1000 + 4 - 1 = 1003.
  PutI32(&damaged[20], 1000);  // baseMsgNum
  Write("jam", "base_number", PackInput(0x01, {jdx, jlr, jdt, damaged}));
  // The JAM base header takes 1024 bytes and a fixed message header 76, so the cut at 1100 falls
  // right before the first message's subfields.
  Write("jam", "truncated_header", PackInput(0x01, {jdx, jlr, jdt, Bytes(jhr.begin(), jhr.begin() + 1100)}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  outDir = argv[1];
  mkdir(outDir.c_str(), 0777);
  // The order of these calls is free: those that build bases clear the memory files first, and the
  // others use none.
  AddressSeeds();
  ConfigSeeds();
  MsgSeeds();
  KludgeSeeds();
  SquishSeeds();
  JamSeeds();
  return 0;
}
