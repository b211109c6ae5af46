#include "support/platform/posix/host_path.h"

#include "support/platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// Directory listings beyond this many are dropped all at once; a run touches
// a handful of directories.
constexpr std::size_t MaxListings = 256;

// A change of a directory soon after the modification time that we saw may
// leave that time unchanged (the file-system clock is coarse), so a listing
// read that soon after a change cannot vouch for a name's absence. Times
// with nanoseconds come from a clock of a few milliseconds; whole seconds
// may come from a clock of two.
constexpr long long FineRacyNanos = 50'000'000;
constexpr long long CoarseRacyNanos = 2'000'000'000;

// Lookups are checked once per epoch (RefreshPathLookups); 0: every time.
uint64_t epoch = 0;

struct Listing {
  DirStamp stamp;
  uint64_t checkedIn = 0;  // the epoch in which the stamp was last compared
  bool racy = false;  // read too soon after a change; a miss reads it again
  // Folded name -> the real names that fold to it, byte-wise ascending.
  std::unordered_map<std::string, std::vector<std::string>> names;
};

int32_t listingReads = 0;

// The resolved directory part of a program path, and the listings whose
// answers it rests on with the stamps they had. It holds while each of those
// directories has the same stamp and the resolved directory still exists:
// then no component that was found without regard to case can have gained
// an exact or a smaller variant, and every component found as given is still
// there. Only directories found whole (no missing component) are kept.
struct Resolution {
  std::string host;
  std::vector<std::pair<std::string, DirStamp>> folded;
  uint64_t checkedIn = 0;
};

bool Trusted(uint64_t checkedIn) { return epoch != 0 && checkedIn == epoch; }

std::unordered_map<std::string, Resolution>& Resolutions() {
  static std::unordered_map<std::string, Resolution> resolutions;
  return resolutions;
}

std::unordered_map<std::string, Listing>& Listings() {
  static std::unordered_map<std::string, Listing> listings;
  return listings;
}

DirStamp StampOf(const std::string& dir) {
  DirStamp stamp;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return stamp;
  stamp.valid = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.sec = st.st_mtim.tv_sec;
  stamp.nsec = st.st_mtim.tv_nsec;
  return stamp;
}

void AddName(Listing& listing, const std::string& name) {
  auto& reals = listing.names[FoldCase(name)];
  auto at = std::lower_bound(reals.begin(), reals.end(), name);
  if (at == reals.end() || *at != name) reals.insert(at, name);
}

void RemoveName(Listing& listing, const std::string& name) {
  auto found = listing.names.find(FoldCase(name));
  if (found == listing.names.end()) return;
  auto& reals = found->second;
  auto at = std::lower_bound(reals.begin(), reals.end(), name);
  if (at != reals.end() && *at == name) reals.erase(at);
  if (reals.empty()) listing.names.erase(found);
}

// The listing of `dir`, read again when the directory changed since it was
// kept; nullptr when `dir` is no readable directory.
const Listing* CurrentListing(const std::string& dir, bool reread) {
  auto& listings = Listings();
  if (!reread) {
    auto trusted = listings.find(dir);
    if (trusted != listings.end() && Trusted(trusted->second.checkedIn)) return &trusted->second;
  }
  const DirStamp stamp = StampOf(dir);
  if (!stamp.valid) {
    listings.erase(dir);
    return nullptr;
  }
  auto found = listings.find(dir);
  if (!reread && found != listings.end() && found->second.stamp == stamp) {
    found->second.checkedIn = epoch;
    return &found->second;
  }

  // The stamp is taken before the read: a change during the read shows up as
  // a newer stamp at the next use.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) {
    listings.erase(dir);
    return nullptr;
  }
  ++listingReads;
  if (found == listings.end() && listings.size() >= MaxListings) listings.clear();
  Listing& listing = listings[dir];
  listing.stamp = stamp;
  listing.checkedIn = epoch;
  const long long age = (now.tv_sec - stamp.sec) * 1'000'000'000LL + (now.tv_nsec - stamp.nsec);
  listing.racy = age < (stamp.nsec != 0 ? FineRacyNanos : CoarseRacyNanos);
  listing.names.clear();
  while (dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddName(listing, name);
  }
  closedir(handle);
  return &listing;
}

// The real name in `dir` that matches `name` without regard to case; of
// several, the byte-wise smallest.
bool FindFolded(const std::string& dir, const std::string& name, bool mayReread, std::string& real) {
  const std::string folded = FoldCase(name);
  const Listing* listing = CurrentListing(dir, false);
  if (listing == nullptr) return false;
  auto found = listing->names.find(folded);
  if (found == listing->names.end() && listing->racy && mayReread) {
    listing = CurrentListing(dir, true);
    if (listing == nullptr) return false;
    found = listing->names.find(folded);
  }
  if (found == listing->names.end()) return false;
  real = found->second.front();
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ToHostSeparators(const std::string& name) {
  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    start = 2;
  std::string host;
  host.reserve(name.size() - start);
  for (std::size_t i = start; i < name.size(); ++i) {
    const char c = name[i] == '\\' ? '/' : name[i];
    if (c == '/' && !host.empty() && host.back() == '/') continue;
    host += c;
  }
  return host;
}

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') c = static_cast<char>(b - 'A' + 'a');
    else if (b >= 0xA0 && b <= 0xAF) c = static_cast<char>(b - 0x20);  // а..п as the configuration has them
    else if (b >= 0xE0 && b <= 0xEF) c = static_cast<char>(b - 0x50);  // р..я
    else if (b == 0xF1) c = static_cast<char>(0xF0);                   // ё
  }
  return folded;
}

namespace {

std::string LowerAscii(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Upper-cased configuration component -> the component as the file wrote it.
std::unordered_map<std::string, std::string>& Spellings() {
  static std::unordered_map<std::string, std::string> spellings;
  return spellings;
}

}  // namespace

void KeepConfiguredSpelling(const std::string& upper, const std::string& original) {
  // A configuration names at most a few hundred areas.
  constexpr std::size_t MaxSpellings = 4096;
  if (upper.empty() || upper.size() != original.size() || Spellings().size() >= MaxSpellings) return;
  Spellings().emplace(upper, original);  // the first spelling of a name wins
}

std::string NewComponentName(const std::string& component) {
  const auto& spellings = Spellings();
  if (!spellings.empty()) {
    auto found = spellings.find(component);
    if (found != spellings.end()) return LowerAscii(found->second);
    // A base name with the extension that the format appended.
    for (std::size_t dot = component.size(); dot > 1;) {
      dot = component.rfind('.', dot - 1);
      if (dot == std::string::npos || dot == 0) break;
      found = spellings.find(component.substr(0, dot));
      if (found != spellings.end()) return LowerAscii(found->second + component.substr(dot));
    }
  }
  return LowerAscii(component);
}

namespace {

// The kept resolution of `dirPart` when it still holds.
const Resolution* KeptResolution(const std::string& dirPart) {
  auto& resolutions = Resolutions();
  auto found = resolutions.find(dirPart);
  if (found == resolutions.end()) return nullptr;
  if (Trusted(found->second.checkedIn)) return &found->second;
  for (const auto& [dir, stamp] : found->second.folded) {
    if (StampOf(dir) != stamp) {
      resolutions.erase(found);
      return nullptr;
    }
  }
  return &found->second;
}

// The kept listing of `dir` when it may answer without a look at the
// directory: checked in this epoch already.
const Listing* TrustedListing(const std::string& dir) {
  auto& listings = Listings();
  auto found = listings.find(dir);
  if (found == listings.end() || !Trusted(found->second.checkedIn)) return nullptr;
  return &found->second;
}

std::string FromListing(const Listing& listing, const std::string& dir, const std::string& component) {
  auto found = listing.names.find(FoldCase(component));
  if (found == listing.names.end()) return Join(dir, NewComponentName(component));
  const auto& reals = found->second;
  if (std::binary_search(reals.begin(), reals.end(), component)) return Join(dir, component);
  return Join(dir, reals.front());
}

// The last component of a path whose directory part resolved to `dir`,
// which exists with the stamp `dirStamp`.
std::string ResolveLast(const std::string& dir, const DirStamp& dirStamp, const std::string& component,
                        bool forCreate) {
  const std::string given = Join(dir, component);
  if (component == "." || component == "..") return given;
  // A kept listing that is current and was not read in a hurry answers for
  // the name as given too: one status call instead of two.
  auto& listings = Listings();
  auto kept = listings.find(dir);
  if (kept != listings.end() && !kept->second.racy && kept->second.stamp == dirStamp) {
    kept->second.checkedIn = epoch;
    auto found = kept->second.names.find(FoldCase(component));
    if (found == kept->second.names.end()) return Join(dir, NewComponentName(component));
    const auto& reals = found->second;
    if (std::binary_search(reals.begin(), reals.end(), component)) return given;
    return Join(dir, reals.front());
  }
  if (EntryExists(given)) return given;
  std::string real;
  if (FindFolded(dir, component, !forCreate, real)) return Join(dir, real);
  return Join(dir, NewComponentName(component));
}

}  // namespace

std::string ResolveHostPath(const std::string& name, bool forCreate) {
  const std::string path = ToHostSeparators(name);
  if (path.empty()) return path;

  // A directory part resolved before: its listings still vouch for it, and
  // the name as given cannot exist, since one of its components did not.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0 && slash + 1 < trimmed.size()) {
    const std::string dirPart = trimmed.substr(0, slash);
    if (const Resolution* kept = KeptResolution(dirPart)) {
      const std::string last = trimmed.substr(slash + 1);
      if (Trusted(kept->checkedIn) && last != "." && last != "..") {
        if (const Listing* listing = TrustedListing(kept->host)) {
          std::string resolved = FromListing(*listing, kept->host, last);
          if (path.back() == '/') resolved += '/';
          return resolved;
        }
      }
      const DirStamp hostStamp = StampOf(kept->host);
      if (hostStamp.valid) {
        Resolutions()[dirPart].checkedIn = epoch;
        std::string resolved = ResolveLast(kept->host, hostStamp, last, forCreate);
        if (path.back() == '/') resolved += '/';
        return resolved;
      }
      Resolutions().erase(dirPart);
    }
  }

  // The name as given is the common case: one status call.
  if (EntryExists(path)) return path;

  std::string resolved = path[0] == '/' ? "/" : "";
  bool missing = false;
  bool missingLast = false;  // only the last component is missing
  bool unkept = false;
  std::vector<std::pair<std::string, DirStamp>> folded;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    if (missing) {
      resolved = Join(resolved, NewComponentName(component));
      continue;
    }
    const std::string given = Join(resolved, component);
    if (component == "." || component == ".." || EntryExists(given)) {
      resolved = given;
      continue;
    }
    std::string real;
    // A name about to be created needs no second look: in the rare case that
    // a peer made it in the same clock tick, the create empties that file
    // under our lower-case name beside it instead of under its own. Without
    // this every new message of a busy directory would read it again.
    const bool last = at >= path.size();
    const std::string parent = resolved.empty() ? "." : resolved;
    if (FindFolded(parent, component, !(forCreate && last), real)) {
      if (!last) {
        // The stamp the answer came with, taken before its listing was read.
        auto listing = Listings().find(parent);
        if (listing != Listings().end())
          folded.emplace_back(parent, listing->second.stamp);
        else
          unkept = true;  // nothing would vouch for it later
      }
      resolved = Join(resolved, real);
    } else {
      // Neither form exists: this and every later component are new, and new
      // names are made in lower case.
      missing = true;
      missingLast = last;
      resolved = Join(resolved, NewComponentName(component));
    }
  }
  if (path.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
  // Keep how the directory part was found, when every component of it was
  // found and at least one only without regard to case.
  if ((!missing || missingLast) && !unkept && !folded.empty() && slash != std::string::npos && slash > 0 &&
      slash + 1 < trimmed.size()) {
    std::string host = resolved;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    const std::size_t cut = host.rfind('/');
    if (cut != std::string::npos && cut > 0) {
      auto& resolutions = Resolutions();
      if (resolutions.size() >= MaxListings) resolutions.clear();
      resolutions[trimmed.substr(0, slash)] = Resolution{host.substr(0, cut), std::move(folded), epoch};
    }
  }
  return resolved;
}

void SplitHostPath(const std::string& hostPath, std::string& dir, std::string& base) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    base = path;
  } else {
    dir = path.substr(0, slash == 0 ? 1 : slash);
    base = path.substr(slash + 1);
  }
}

DirStamp DirChangeBefore(const std::string& dir) {
  // A listing trusted for this epoch follows our changes without a look.
  if (TrustedListing(dir) != nullptr) return DirStamp();
  return StampOf(dir);
}

void DirChangeAfter(const std::string& dir, const DirStamp& before, const std::string& name, bool added) {
  auto& listings = Listings();
  auto found = listings.find(dir);
  if (found == listings.end()) return;
  if (Trusted(found->second.checkedIn)) {
    // Its stamp stays the old one: the next epoch reads the directory again.
    if (added)
      AddName(found->second, name);
    else
      RemoveName(found->second, name);
    return;
  }
  if (!before.valid || found->second.stamp != before) {
    listings.erase(found);
    return;
  }
  if (added)
    AddName(found->second, name);
  else
    RemoveName(found->second, name);
  found->second.stamp = StampOf(dir);
}

void DirRenamed(const std::string& dir, const DirStamp& before, const std::string& from, const std::string& to) {
  auto& listings = Listings();
  auto found = listings.find(dir);
  if (found == listings.end()) return;
  if (Trusted(found->second.checkedIn)) {
    RemoveName(found->second, from);
    AddName(found->second, to);
    return;
  }
  if (!before.valid || found->second.stamp != before) {
    listings.erase(found);
    return;
  }
  RemoveName(found->second, from);
  AddName(found->second, to);
  found->second.stamp = StampOf(dir);
}

void RefreshPathLookups() { ++epoch; }

void ForgetDirListings() {
  Listings().clear();
  Resolutions().clear();
  Spellings().clear();
}

int32_t DirListingReads() { return listingReads; }
