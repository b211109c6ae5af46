/*
 * Turns nodelist texts into a table of addresses, answers lookups in it by binary search, and
 * keeps it between runs as an index file guarded by a checksum. OpenNodelists ties the steps
 * together: it finds and stamps the files, tries LoadIndex, and failing that calls AddFile in path
 * order, then Finish, then SaveIndex. The table is two parallel vectors, keys_ and entries_,
 * joined by position, so whatever reorders or drops an element must do it in both. AddText appends
 * in reading order while Find needs ascending keys, so Finish has to come between them.
 */
#include "ftn/nodelist.h"

#include <algorithm>
#include <numeric>

#include "support/byte_stream.h"
#include "support/coding.h"
#include "support/crc32.h"
#include "support/dir_search.h"
#include "support/platform/platform.h"

namespace {

// NodelistIndexHeader: 24 bytes at the start of the index, little-endian.
//  0 u32 signature ("ZNLX")   8 u32 entryCount   16 u32 crc of all that follows
//  4 u16 version (1)         12 i32 defaultZone  20 u32 reserved (0)
//  6 u16 sourceCount
// then sourceCount NodelistIndexSource records:
//  0 i64 size  8 i64 seconds  16 i32 nanoseconds  20 u16 nameLength
// 22 u16 reserved, then the name's bytes; then entryCount entries of 10
// bytes, ascending by address:
//  0 u16 zone  2 u16 net  4 u16 node  6 u16 hubNode (0: none)  8 u8 status
//  9 u8 reserved
constexpr uint32_t IndexSignature = 0x584C4E5A;
// LoadIndex refuses another number and the nodelists are then read again, so raise it with a
// change of the layout or of the NodeStatus values, which are stored as they are.
constexpr uint16_t IndexVersion = 1;  // stored
// With one source whose name has 12 bytes and 16 entries, the entries start at 24 + 24 + 12 = 60
// and the index is 60 + 160 = 220 bytes long.
constexpr int IndexHeaderSize = 24;
constexpr int IndexSourceSize = 24;
constexpr int IndexEntrySize = 10;

// Folds ASCII letters and leaves other bytes alone, whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Just `a` is folded, so `b` must be given in upper case.
bool SameWord(std::string_view a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (Upper(a[i]) != b[i]) return false;
  // Both must end together: HO and HOSTS each match HOST as far as they go, but one side has
  // letters left over.
  return i == a.size() && b[i] == '\0';
}

// A plain decimal number of at most 65535; false otherwise.
bool Number(std::string_view text, uint32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The length is taken after the spaces are gone. Five digits give at most 99999, so the sum
  // below cannot overflow. Leading zeros count: 00012 is 12, 000012 is refused.
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Five digits can still pass 16 bits: 65535 is accepted, 65536 is not. `value` then holds the
  // refused number, so look at the result first.
  return value <= 0xFFFF;
}

// On a false result `bytes` may be partly filled and must not be used.
bool ReadWhole(const std::string& name, std::string& bytes) {
  DataFile* file = NewDataFile(name, FileReadOnly);
  bool ok = file->Status == StreamOk;
  const int32_t size = ok ? file->GetSize() : -1;
  ok = ok && size >= 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      // Pieces of at most 32768 fit the 16-bit count: 70000 bytes are read as 32768, 32768 and
      // 4464.
      const uint16_t piece = static_cast<uint16_t>(std::min<std::size_t>(bytes.size() - done, 32768));
      file->Read(bytes.data() + done, piece);
      ok = file->Status == StreamOk;
      done += piece;
    }
  }
  file->Done();
  return ok;
}

bool WriteWhole(const std::string& name, const std::string& bytes) {
  DataFile* file = NewDataFile(name, FileCreate);
  std::size_t done = 0;
  while (file->Status == StreamOk && done < bytes.size()) {
    const uint16_t piece = static_cast<uint16_t>(std::min<std::size_t>(bytes.size() - done, 32768));
    file->Write(bytes.data() + done, piece);
    done += piece;
  }
  file->Flush();
  // Taken after Flush, so that an error raised there also makes the result false.
  const bool ok = file->Status == StreamOk;
  file->Done();
  return ok;
}

// Starts from all ones and returns the complement, so an empty range gives 0.
uint32_t Crc(const uint8_t* p, std::size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) crc = UpdateCrc32(p[i], crc);
  return ~crc;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The stem in either case, then a dot and three digits: NODELIST.004 fits the stem nodelist, as 12
// = 8 + 4 and the characters after the dot are digits.
bool ThreeDigitExtension(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + 4 || name[stem.size()] != '.') return false;
  for (std::size_t i = 0; i < stem.size(); ++i)
    if (Upper(name[i]) != Upper(stem[i])) return false;
  for (std::size_t i = stem.size() + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The name is kept as given and compared with the rest, so the same file reached by another
// spelling of its path makes an index stale.
NodelistSource SourceOf(const std::string& name) {
  const FileStamp stamp = GetFileStamp(name);
  return NodelistSource{name, stamp.size, stamp.seconds, stamp.nanoseconds};
}

}  // namespace

bool FindNodelistFile(const std::string& path, std::string& file) {
  // A directory of that name does not count; the search below then goes on with name.nnn.
  if (!HasWildcard(path) && PathExists(path) && !IsDirectory(path)) {
    file = path;
    return true;
  }
  // Either separator is accepted and stays at the end of `dir`, so that dir + name is a path
  // again; without one `dir` is empty.
  const std::size_t cut = path.find_last_of("/\\");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  const bool pattern = HasWildcard(last);
  DirSearch* search = NewDirSearch();
  bool found = false;
  NodelistSource best;
  std::string bestName;
  for (bool more = search->FindFirst(dir + (pattern ? last : last + ".*"), AttrReadOnly | AttrArchive); more;
       more = search->FindNext()) {
    // The search for name.* is wider than wanted and also yields names such as NODELIST.TXT. A
    // caller's own pattern takes whatever it matched.
    if (!pattern && !ThreeDigitExtension(search->Name, last)) continue;
    const NodelistSource candidate = SourceOf(dir + search->Name);
    // The newest by time; of two of the same time the higher name.
    const bool newer = !found || candidate.seconds > best.seconds ||
                       (candidate.seconds == best.seconds &&
                        (candidate.nanoseconds > best.nanoseconds ||
                         (candidate.nanoseconds == best.nanoseconds && search->Name > bestName)));
    if (newer) {
      found = true;
      best = candidate;
      bestName = search->Name;
    }
  }
  search->FindClose();
  search->Done();
  // `file` keeps its old value when nothing was found.
  if (found) file = dir + bestName;
  return found;
}

void Nodelist::AddText(std::string_view text, int32_t defaultZone) {
  // Zone, net and hub live for one call, so a second file starts from the default zone again, not
  // from the last zone of the first.
  uint32_t zone = static_cast<uint16_t>(defaultZone);
  uint32_t net = 0;
  uint32_t hub = 0;
  bool inPoints = false;  // the lines of a point list after a Boss line
  std::size_t pos = 0;
  while (pos < text.size()) {
    // CR LF ends two lines, the second of them empty and skipped below, so CR, LF and CR LF all
    // work as line ends.
    std::size_t end = text.find_first_of("\r\n\x1A", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // The DOS end-of-file mark: whatever follows it is not part of the list.
    if (end < text.size() && text[end] == '\x1A') break;
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    const std::size_t comma1 = line.find(',');
    if (comma1 == std::string_view::npos) continue;
    const std::size_t comma2 = line.find(',', comma1 + 1);
    const std::string_view keyword = line.substr(0, comma1);
    uint32_t number = 0;
    // In "Hub,100,The_Hub" the commas are at 3 and 7, so 7 - 3 - 1 = 3 characters are taken: 100.
    // Without a second comma the rest of the line is the number.
    if (!Number(line.substr(comma1 + 1, comma2 == std::string_view::npos ? std::string_view::npos : comma2 - comma1 - 1),
                number))
      continue;
    NodeStatus kind = NodeNormal;
    uint32_t node = number;
    if (SameWord(keyword, "ZONE")) {
      zone = number;
      // A zone's number is also its first net: after Zone,2 the zone itself is 2:2/0 and a line
      // ",1" is 2:2/1.
      net = number;
      node = 0;
      hub = 0;
      kind = NodeZone;
      inPoints = false;
    } else if (SameWord(keyword, "REGION") || SameWord(keyword, "HOST")) {
      // Both open a net whose own entry is node 0. The hub is dropped, since its number means
      // nothing in another net.
      net = number;
      node = 0;
      hub = 0;
      kind = SameWord(keyword, "HOST") ? NodeHost : NodeRegion;
      inPoints = false;
    } else if (SameWord(keyword, "HUB")) {
      // `node` keeps the number as well, so a hub is stored as its own hub: Hub,100 gives node 100
      // with hubNode 100.
      hub = number;
      kind = NodeHub;
      inPoints = false;
    } else if (SameWord(keyword, "BOSS")) {
      inPoints = true;
      continue;
    } else if (inPoints || SameWord(keyword, "POINT")) {
      continue;
    } else if (keyword.empty()) {
      kind = NodeNormal;
    } else if (SameWord(keyword, "PVT")) {
      kind = NodePvt;
    } else if (SameWord(keyword, "HOLD")) {
      kind = NodeHold;
    } else if (SameWord(keyword, "DOWN")) {
      kind = NodeDown;
    } else {
      continue;  // a keyword this reader does not know: no entry
    }
    // Zone 0 means that no zone is known: with a default zone of 0, the lines before the first
    // Zone line give no entries.
    if (zone == 0) continue;
    keys_.push_back(Key(zone, net, node));
    entries_.push_back(Entry{static_cast<uint16_t>(node == 0 ? 0 : hub), static_cast<uint8_t>(kind)});
  }
}

bool Nodelist::AddFile(const std::string& name, int32_t defaultZone, NodelistSource& source) {
  // Stamped before the read: if the file changes meanwhile, its later stamp differs from the one
  // in the index and the next run reads it again.
  source = SourceOf(name);
  std::string bytes;
  if (!ReadWhole(name, bytes)) {
    status = NodelistStatusIo;
    return false;
  }
  AddText(bytes, defaultZone);
  return true;
}

void Nodelist::Finish() {
  // Positions are sorted instead of keys, so that one order can be applied to both vectors.
  std::vector<uint32_t> order(keys_.size());
  std::iota(order.begin(), order.end(), 0);
  // Must be stable: equal keys stay in reading order, which lets the loop below keep the earliest
  // line, and the earlier file when several were added.
  std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
  std::vector<uint64_t> keys;
  std::vector<Entry> entries;
  keys.reserve(order.size());
  entries.reserve(order.size());
  for (uint32_t i : order) {
    if (!keys.empty() && keys.back() == keys_[i]) continue;  // the first line of an address wins
    keys.push_back(keys_[i]);
    entries.push_back(entries_[i]);
  }
  keys_.swap(keys);
  entries_.swap(entries);
}

bool Nodelist::Find(const FidoAddress& address, NodeInfo& info) const {
  // The casts bring a number such as 40000 to the value it has in the key even if the address
  // field is signed.
  const uint32_t zone = static_cast<uint16_t>(address.zone);
  const uint32_t net = static_cast<uint16_t>(address.net);
  const uint32_t node = static_cast<uint16_t>(address.node);
  const uint64_t key = Key(zone, net, node);
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return false;
  const Entry& entry = entries_[static_cast<std::size_t>(at - keys_.begin())];
  // Reached just for a listed address; otherwise `info` is left as the caller had it.
  info = NodeInfo();
  info.status = static_cast<NodeStatus>(entry.status);
  info.node = address;
  info.node.point = 0;
  // Worked out from the net number, so it is filled even when the net has no Host line of its own.
  info.host = info.node;
  info.host.node = 0;
  if (entry.hubNode != 0) {
    info.hub = info.node;
    info.hub.node = static_cast<decltype(info.hub.node)>(entry.hubNode);
  }
  return true;
}

bool Nodelist::Listed(const FidoAddress& address) const {
  NodeInfo info;
  return Find(address, info);
}

bool Nodelist::SaveIndex(const std::string& name, const std::vector<NodelistSource>& sources, int32_t defaultZone) {
  // Room for the header, filled in last because its checksum needs everything behind it.
  std::string bytes(IndexHeaderSize, '\0');
  for (const NodelistSource& source : sources) {
    uint8_t record[IndexSourceSize] = {};
    PutU32(record + 0, static_cast<uint32_t>(source.size));
    PutU32(record + 4, static_cast<uint32_t>(static_cast<uint64_t>(source.size) >> 32));
    PutU32(record + 8, static_cast<uint32_t>(source.seconds));
    PutU32(record + 12, static_cast<uint32_t>(static_cast<uint64_t>(source.seconds) >> 32));
    PutI32(record + 16, static_cast<int32_t>(source.nanoseconds));
    PutU16(record + 20, static_cast<uint16_t>(source.name.size()));
    bytes.append(reinterpret_cast<const char*>(record), IndexSourceSize);
    bytes += source.name.substr(0, 0xFFFF);
  }
  const std::size_t entriesAt = bytes.size();
  bytes.resize(entriesAt + keys_.size() * IndexEntrySize);
  // Taken after the resize, which may move the buffer.
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data()) + entriesAt;
  for (std::size_t i = 0; i < keys_.size(); ++i, p += IndexEntrySize) {
    // The casts cut off the higher parts: 2:5020/101 has the key 0x2139C0065, shifted by 16 it is
    // 0x2139C, and the low 16 bits 0x139C are 5020.
    PutU16(p + 0, static_cast<uint16_t>(keys_[i] >> 32));
    PutU16(p + 2, static_cast<uint16_t>(keys_[i] >> 16));
    PutU16(p + 4, static_cast<uint16_t>(keys_[i]));
    PutU16(p + 6, entries_[i].hubNode);
    p[8] = entries_[i].status;
    p[9] = 0;
  }
  uint8_t* h = reinterpret_cast<uint8_t*>(bytes.data());
  PutU32(h + 0, IndexSignature);
  PutU16(h + 4, IndexVersion);
  PutU16(h + 6, static_cast<uint16_t>(sources.size()));
  PutU32(h + 8, static_cast<uint32_t>(keys_.size()));
  PutI32(h + 12, defaultZone);
  PutU32(h + 16, Crc(h + IndexHeaderSize, bytes.size() - IndexHeaderSize));
  // Written beside it and put in its place, so that a reader finds the old
  // index or the new one.
  const std::string temp = name + ".new";
  if (!WriteWhole(temp, bytes) || !MoveFileOver(temp, name)) {
    EraseFile(temp);
    status = NodelistStatusIo;
    return false;
  }
  return true;
}

bool Nodelist::LoadIndex(const std::string& name, const std::vector<NodelistSource>& sources, int32_t defaultZone) {
  // Cleared first, so that the early returns leave an empty list with the status Stale. A read
  // error ends the same way, not as Io.
  keys_.clear();
  entries_.clear();
  status = NodelistStatusStale;
  std::string bytes;
  if (!PathExists(name) || !ReadWhole(name, bytes) || bytes.size() < IndexHeaderSize) return false;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
  // The checksum leaves the header out, so these header fields are compared one by one.
  if (GetU32(h + 0) != IndexSignature || GetU16(h + 4) != IndexVersion || GetU16(h + 6) != sources.size() ||
      GetI32(h + 12) != defaultZone || GetU32(h + 16) != Crc(h + IndexHeaderSize, bytes.size() - IndexHeaderSize))
    return false;
  std::size_t pos = IndexHeaderSize;
  // Compared in order: the same files in another order are stale too, because the order decides
  // which duplicate wins.
  for (const NodelistSource& source : sources) {
    if (pos + IndexSourceSize > bytes.size()) return false;
    const uint8_t* r = h + pos;
    NodelistSource kept;
    kept.size = static_cast<int64_t>(GetU32(r + 0) | (static_cast<uint64_t>(GetU32(r + 4)) << 32));
    kept.seconds = static_cast<int64_t>(GetU32(r + 8) | (static_cast<uint64_t>(GetU32(r + 12)) << 32));
    kept.nanoseconds = GetI32(r + 16);
    const std::size_t length = GetU16(r + 20);
    pos += IndexSourceSize;
    if (pos + length > bytes.size()) return false;
    kept.name.assign(bytes, pos, length);
    pos += length;
    if (!(kept == source)) return false;
  }
  const std::size_t count = GetU32(h + 8);
  // The count is outside the checksum, so it is held against the bytes left before memory is taken
  // for it: 16 entries need exactly 160.
  if (bytes.size() - pos != count * IndexEntrySize) return false;
  keys_.resize(count);
  entries_.resize(count);
  const uint8_t* p = h + pos;
  for (std::size_t i = 0; i < count; ++i, p += IndexEntrySize) {
    keys_[i] = Key(GetU16(p + 0), GetU16(p + 2), GetU16(p + 4));
    entries_[i] = Entry{GetU16(p + 6), p[8]};
    // Find needs strictly ascending keys, so an equal or smaller one refuses the whole index.
    if (i > 0 && keys_[i] <= keys_[i - 1]) {
      keys_.clear();
      entries_.clear();
      return false;
    }
  }
  status = NodelistStatusOk;
  return true;
}

bool OpenNodelists(const std::vector<std::string>& paths, const std::string& indexName, int32_t defaultZone,
                   Nodelist& nodelist, bool& compiled, std::string& failedPath, bool writeIndex) {
  compiled = false;
  nodelist = Nodelist();
  std::vector<std::string> files;
  std::vector<NodelistSource> sources;
  for (const std::string& path : paths) {
    std::string file;
    if (!FindNodelistFile(path, file)) {
      // The path as the caller gave it; when reading fails further down it is the file that was
      // found.
      failedPath = path;
      nodelist.status = NodelistStatusMissing;
      return false;
    }
    files.push_back(file);
    sources.push_back(SourceOf(file));
  }
  if (nodelist.LoadIndex(indexName, sources, defaultZone)) return true;
  // Drops the Stale status left by LoadIndex before the texts are added.
  nodelist = Nodelist();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!nodelist.AddFile(files[i], defaultZone, sources[i])) {
      failedPath = files[i];
      return false;
    }
  }
  nodelist.Finish();
  compiled = true;
  if (writeIndex) nodelist.SaveIndex(indexName, sources, defaultZone);
  // A failed SaveIndex leaves Io in `status`, but the list in memory is complete.
  nodelist.status = NodelistStatusOk;
  return true;
}
