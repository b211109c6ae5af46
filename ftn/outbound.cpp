/*
 * Turns a link's address and a flavour into file names, makes the directories those names need,
 * and keeps a busy flag file. Directory picks the folder; PacketName and BusyName add a stem and
 * an extension to it, so both names of a link share one stem. Building a name does not touch the
 * disk, so MakeDirectories has to run before a flag is taken in a new folder. BusyFlag knows
 * nothing of addresses: it works on the finished name and stores it only while it holds the flag.
 */
#include "ftn/outbound.h"

#include "support/byte_stream.h"
#include "support/platform/platform.h"

namespace {

const char HexDigits[] = "0123456789abcdef";

// Fills from the last digit backwards, so the result has exactly `digits` characters, zeros in
// front: Hex(5020, 4) is "139c".
std::string Hex(uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = HexDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// The value of an address field whatever the width and sign of its type.
uint32_t Unsigned16(int32_t v) { return static_cast<uint16_t>(v); }

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

}  // namespace

const char* PacketExtension(Flavour flavour) {
  switch (flavour) {
    case Flavour::Normal: return "out";
    case Flavour::Crash: return "cut";
    case Flavour::Hold: return "hut";
    case Flavour::Direct: return "dut";
    case Flavour::Immediate: return "iut";
  }
  // Reached only by a value that is no enumerator; it counts as Normal.
  return "out";
}

const char* FlavourName(Flavour flavour) {
  switch (flavour) {
    case Flavour::Normal: return "NORMAL";
    case Flavour::Crash: return "CRASH";
    case Flavour::Hold: return "HOLD";
    case Flavour::Direct: return "DIRECT";
    case Flavour::Immediate: return "IMMEDIATE";
  }
  return "NORMAL";
}

bool ParseFlavour(const std::string& word, Flavour& flavour) {
  const std::string u = Upper(word);
  // Compares with the FlavourName spellings; when none matches, `flavour` keeps its old value.
  for (Flavour f : {Flavour::Normal, Flavour::Crash, Flavour::Hold, Flavour::Direct, Flavour::Immediate}) {
    if (u == FlavourName(f)) {
      flavour = f;
      return true;
    }
  }
  return false;
}

// Trailing separators go because Directory appends the zone suffix straight to the root:
// "outbound/" would become "outbound/.001".
Outbound::Outbound(const std::string& root, int32_t mainZone) : root_(root), mainZone_(mainZone) {
  // The separator the configuration uses: "\" where it uses no "/".
  separator_ = root_.find('/') == std::string::npos && root_.find('\\') != std::string::npos ? '\\' : '/';
  while (root_.size() > 1 && (root_.back() == '/' || root_.back() == '\\')) root_.pop_back();
}

std::string Outbound::NodeStem(const FidoAddress& link) const {
  return Hex(Unsigned16(link.net), 4) + Hex(Unsigned16(link.node), 4);
}

std::string Outbound::Directory(const FidoAddress& link) const {
  std::string dir = root_;
  // Zone 0 is treated like the main zone and stays in the root.
  if (link.zone != 0 && Unsigned16(link.zone) != Unsigned16(mainZone_)) dir += "." + Hex(Unsigned16(link.zone), 3);
  if (link.point != 0) dir += separator_ + NodeStem(link) + ".pnt";
  return dir;
}

std::string Outbound::PacketName(const FidoAddress& link, Flavour flavour) const {
  // The folder already names a point's node, so the file carries the point number alone: point 7
  // gives 00000007.
  const std::string stem = link.point != 0 ? Hex(Unsigned16(link.point), 8) : NodeStem(link);
  return Directory(link) + separator_ + stem + "." + PacketExtension(flavour);
}

std::string Outbound::BusyName(const FidoAddress& link) const {
  const std::string stem = link.point != 0 ? Hex(Unsigned16(link.point), 8) : NodeStem(link);
  return Directory(link) + separator_ + stem + ".bsy";
}

bool Outbound::MakeDirectories(const FidoAddress& link) const {
  FidoAddress node = link;
  node.point = 0;
  const std::string zoneDir = Directory(node);
  // The last IsDirectory accepts a directory that another program made between the check and the
  // attempt. Parents come first: root, zone, then point.
  if (!IsDirectory(root_) && !MakeDirectory(root_) && !IsDirectory(root_)) return false;
  if (!IsDirectory(zoneDir) && !MakeDirectory(zoneDir) && !IsDirectory(zoneDir)) return false;
  if (link.point == 0) return true;
  const std::string pointDir = Directory(link);
  return IsDirectory(pointDir) || MakeDirectory(pointDir) || IsDirectory(pointDir);
}

BusyResult BusyFlag::TryTake(const std::string& name) {
  // One object holds one flag; without this the first name would be overwritten and its file left
  // behind.
  if (Held()) Release();
  // The file's existence is the whole flag, so nothing is written to it.
  DataFile* file = NewDataFile(name, FileCreateNew);
  const bool made = file->Status == StreamOk;
  file->Done();
  if (made) {
    name_ = name;
    return BusyResult::Taken;
  }
  return PathExists(name) ? BusyResult::Busy : BusyResult::Failed;
}

BusyResult BusyFlag::Take(const std::string& name, int32_t waitMs, int32_t pollMs) {
  int32_t waited = 0;
  for (;;) {
    const BusyResult result = TryTake(name);
    // Failed returns at once, since waiting is for a holder to finish. `waited` sums the requested
    // pauses: waitMs 30 and pollMs 10 give four tries, at 0, 10, 20 and 30. `pollMs` must be
    // positive for the sum to grow.
    if (result != BusyResult::Busy || waited >= waitMs) return result;
    PauseMilliseconds(pollMs);
    waited += pollMs;
  }
}

bool BusyFlag::Release() {
  if (!Held()) return true;
  const bool ok = EraseFile(name_);
  // Cleared even when erasing failed, so the destructor does not try again.
  name_.clear();
  return ok;
}
