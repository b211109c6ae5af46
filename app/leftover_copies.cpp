/*
 * Links each temporary *.MSG copy to the message it was made from by a tag in its file name, and
 * at run start settles the copies whose process has ended. While scanning, SetCopyOriginal records
 * the message and CopyTag turns it into the tag, both through the one Original that Current holds.
 * RepairLeftoverCopies gathers the destinations and passes each to RepairDirectory, which parses
 * the names, finds the netmail area by its hash, and erases, names or leaves the file. CopyTag and
 * ParseLeftover must agree on the tag's form, so a change to one needs the other.
 */
#include "app/leftover_copies.h"

#include <cstdio>
#include <set>
#include <vector>

#include "app/check_value.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/run_report.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
#include "support/dir_search.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

namespace {

// An empty areaId means no original is set; an empty tag means it has not been built yet.
struct Original {
  std::string areaId;
  int32_t number = 0;
  std::string tag;  // taken at the first copy
};

Original& Current() {
  static Original original;
  return original;
}

// Eight hex digits of a 32-bit FNV-1a hash of the area identifier.
std::string AreaHash(const std::string& areaId) {
  uint32_t h = 0x811c9dc5u;
  for (const char c : areaId) {
    // Without the cast, a signed char above 127 would be sign-extended into the upper bits and the
    // hash would depend on the platform.
    h ^= static_cast<uint8_t>(c);
    h *= 0x01000193u;
  }
  char text[9];
  // The zero padding keeps the hash at eight characters, which ParseLeftover relies on when it
  // expects the 'n' at index 8.
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllHex(const std::string& s, std::size_t size) {
  if (s.size() != size) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "zorvel<process>-<count>-<hash>n<number>c<check>.tmp", in any case.
struct Leftover {
  long process = 0;
  std::string areaHash;
  int32_t number = 0;
  std::string check;
};

// Fills `out` only once the whole name has passed, so a false return leaves it untouched.
bool ParseLeftover(std::string name, Leftover& out) {
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // Ten is the length of "zorvel" plus ".tmp"; testing it first keeps the size subtractions here
  // and below from wrapping around.
  if (name.size() < 10 || name.compare(0, 6, "zorvel") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  const std::string body = name.substr(6, name.size() - 10);
  const std::size_t dash1 = body.find('-');
  const std::size_t dash2 = dash1 == std::string::npos ? std::string::npos : body.find('-', dash1 + 1);
  if (dash2 == std::string::npos) return false;
  const std::string process = body.substr(0, dash1);
  const std::string count = body.substr(dash1 + 1, dash2 - dash1 - 1);
  const std::string tag = body.substr(dash2 + 1);
  const std::size_t n = tag.find('n');
  // The search starts at the 'n' because the hash may itself contain the digit c. In
  // "0a1b2c3dn57c" followed by 16 digits, n is 8 and c is 11, so the number is "57".
  const std::size_t c = tag.find('c', n == std::string::npos ? 0 : n);
  // Nine digits at most keep the process id within a 32-bit long.
  if (!AllDigits(process) || process.size() > 9 || !AllDigits(count) || n != 8 || c == std::string::npos)
    return false;
  const std::string number = tag.substr(n + 1, c - n - 1);
  if (!AllHex(tag.substr(0, 8), 8) || !AllDigits(number) || number.size() > 10 || !AllHex(tag.substr(c + 1), 16))
    return false;
  int64_t value = 0;
  int64_t pid = 0;
  // Ten digits can exceed INT32_MAX, so the range is tested on the 64-bit value before narrowing.
  // Zero is refused too: CopyTag gives no tag for it.
  if (!ParseNumber(number, value) || value < 1 || value > INT32_MAX || !ParseNumber(process, pid)) return false;
  out.process = static_cast<long>(pid);
  out.areaHash = tag.substr(0, 8);
  out.number = static_cast<int32_t>(value);
  out.check = tag.substr(c + 1);
  return true;
}

// Whether the original is still in the area with its check value: at its
// number, or (a base that renumbers when a message is deleted) below it.
bool OriginalThere(const std::string& areaId, int32_t number, const std::string& check) {
  MessageBase* base = nullptr;
  if (!OpenArea(base, areaId)) return false;
  // Read as the scan reads it: a netmail area.
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);
  bool found = false;
  const bool renumbers = base->RenumbersOnKill();
  // A deletion can only lower a message's number, so with 57 in a renumbering base this tries 57,
  // 56 and so on down to 1 until the check value matches. Other bases get the one try at 57.
  for (int32_t n = number; n >= 1 && !found; --n) {
    base->SeekMsg(n);
    if (base->SeekFound() && base->GetMsgNum() == n && base->OpenMsg()) {
      found = BatchCheckValue(*base) == check;
      base->CloseMsg();
    }
    if (!renumbers) break;
  }
  CloseArea(base);
  return found;
}

// A message file as a copy is written: the header and a text ending in NUL.
bool WholeMessageFile(const std::string& file) {
  DataFile* f = NewDataFile(file, FileReadOnly);
  bool whole = false;
  if (f->Status == StreamOk) {
    const int32_t size = f->GetSize();
    if (size >= MsgHeaderSize + 1) {
      // Starts as something other than NUL, so a read that delivers nothing cannot pass for the
      // end of the text.
      uint8_t last = 0xFF;
      f->Seek(size - 1);
      f->Read(&last, 1);
      whole = f->Status == StreamOk && last == 0;
    }
  }
  f->Done();
  return whole;
}

void Say(const std::string& line) {
  Console::Write(line);
  Console::WriteLineEnd();
  ReportLog(LogRun, line);
}

void RepairDirectory(const std::string& destinationId) {
  AreaKind kind;
  std::string path;
  ParseAreaId(destinationId, kind, path);
  if (kind != AreaKind::Fido) return;
  MessageBase* opened = nullptr;
  if (!OpenArea(opened, destinationId)) return;
  auto* area = dynamic_cast<FidoMsgBase*>(opened);
  if (area == nullptr) {
    CloseArea(opened);
    return;
  }
  // The names are collected before anything is done to them, because the loop below erases and
  // renames files in the directory being searched.
  std::vector<std::string> names;
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;
  for (bool more = search->FindFirst(area->dirPath + "zorvel*.tmp", AttrReadOnly | AttrArchive); more;
       more = search->FindNext())
    names.push_back(search->Name);
  search->FindClose();
  search->Done();
  const std::string shownDest = destinationId;
  for (const std::string& name : names) {
    Leftover leftover;
    if (!ParseLeftover(name, leftover)) continue;
    // Our own, or of a run that goes on beside us: not a leftover.
    if (leftover.process == ProcessId() || ProcessAlive(leftover.process)) continue;
    std::string areaId;
    for (const std::string& netmail : config.NetmailAreas) {
      if (AreaHash(netmail) == leftover.areaHash) areaId = netmail;
    }
    // A copy from an area this configuration does not scan: nothing tells
    // whether its original is there.
    if (areaId.empty()) continue;
    const std::string file = area->dirPath + name;
    // Asked before the file's completeness: while the original is there, even a copy cut short can
    // simply go, since the scan makes a new one.
    if (OriginalThere(areaId, leftover.number, leftover.check)) {
      if (EraseFile(file))
        Say("Removed a leftover copy in " + shownDest + ": " + name + " (its original, message " +
            IntToStr(leftover.number) + " of " + areaId + ", is still there and is sorted again)");
    } else if (!WholeMessageFile(file)) {
      // Cut short while it was written, and its original gone: it is no
      // message, and nothing may be taken for its copy.
      ReportFailure("Cannot name a leftover copy in " + shownDest + ": " + name +
                    " is not a whole message file, left as it is");
    } else {
      // Zero means the file got no number; it then keeps its temporary name.
      const int32_t number = area->AdoptWholeFile(file);
      if (number != 0) {
        Say("Named a leftover copy in " + shownDest + " " + IntToStr(number) + ".msg: " + name +
            " (its original is no longer in " + areaId + ")");
      } else {
        ReportFailure("Cannot name a leftover copy in " + shownDest + ": " + name + " is left as it is");
      }
    }
  }
  CloseArea(opened);
}

}  // namespace

// Must be called for each message before its copies are made. Clearing the tag makes the next
// CopyTag build a new one; otherwise the copies would carry the previous message's tag.
void SetCopyOriginal(const std::string& areaId, int32_t number) {
  Original& original = Current();
  original.areaId = number > 0 ? areaId : std::string();
  original.number = number;
  original.tag.clear();
}

// On the first call after SetCopyOriginal, `source` must have that same message open. Later calls
// return the stored tag without looking at `source`, so all copies of one message share it.
std::string CopyTag(MessageBase& source) {
  Original& original = Current();
  if (original.areaId.empty()) return {};
  if (original.tag.empty())
    original.tag = AreaHash(original.areaId) + "n" + IntToStr(original.number) + "c" + BatchCheckValue(source);
  return original.tag;
}

void RepairLeftoverCopies() {
  // A repair erases and renames files on disk, which a dry run must not do.
  if (commandLine.dryRun) return;
  // A set, so a destination named by several rules is repaired once.
  std::set<std::string> destinations;
  for (const auto* rules : {&config.ToRules, &config.FromRules}) {
    for (const NameRule& rule : *rules) destinations.insert(rule.destination);
  }
  for (const auto* rules : {&config.ToAddrRules, &config.FromAddrRules}) {
    for (const AddressRule& rule : *rules) destinations.insert(rule.destination);
  }
  for (const Rule& rule : config.Rules) {
    for (const std::string& destination : rule.destinations) destinations.insert(destination);
  }
  for (const std::string& destination : destinations) RepairDirectory(destination);
}
