#include "msgbase/fido/fido_scan_cache.h"

#include <memory>
#include <unordered_map>

namespace {

// A run touches a handful of areas; beyond this many they are dropped all at
// once.
constexpr std::size_t MaxKeptScans = 64;

struct Kept {
  FileStamp stamp;
  FidoScan scan;
};

std::unordered_map<std::string, std::unique_ptr<Kept>>& KeptScans() {
  static std::unordered_map<std::string, std::unique_ptr<Kept>> kept;
  return kept;
}

bool Bit(const uint8_t* map, int32_t n) { return (map[n / 8] & (1u << (n % 8))) != 0; }

void SetBit(uint8_t* map, int32_t n, bool on) {
  const auto bit = static_cast<uint8_t>(1u << (n % 8));
  if (on)
    map[n / 8] |= bit;
  else
    map[n / 8] &= static_cast<uint8_t>(~bit);
}

// The kept scan that our change may update: current right before it.
Kept* Updatable(const std::string& dirPath, const FileStamp& before, const FileStamp& after, int32_t number) {
  auto& kept = KeptScans();
  auto found = kept.find(dirPath);
  if (found == kept.end()) return nullptr;
  if (!before.valid || !after.valid || found->second->stamp != before || number < 1 ||
      number >= FidoScanMapSize * 8) {
    kept.erase(found);
    return nullptr;
  }
  return found->second.get();
}

}  // namespace

const FidoScan* FindKeptScan(const std::string& dirPath, const FileStamp& stamp) {
  auto& kept = KeptScans();
  auto found = kept.find(dirPath);
  if (found == kept.end()) return nullptr;
  if (!stamp.valid || found->second->stamp != stamp) {
    kept.erase(found);
    return nullptr;
  }
  return &found->second->scan;
}

bool HasKeptScan(const std::string& dirPath) { return KeptScans().count(dirPath) != 0; }

void ForgetKeptScan(const std::string& dirPath) { KeptScans().erase(dirPath); }

void KeepScan(const std::string& dirPath, const FileStamp& stamp, const FidoScan& scan) {
  if (!stamp.valid) return;
  auto& kept = KeptScans();
  if (kept.size() >= MaxKeptScans && kept.find(dirPath) == kept.end()) kept.clear();
  auto& slot = kept[dirPath];
  if (slot == nullptr) slot = std::make_unique<Kept>();
  slot->stamp = stamp;
  slot->scan = scan;
}

void NoteMsgCreated(const std::string& dirPath, int32_t number, const FileStamp& before, const FileStamp& after) {
  Kept* kept = Updatable(dirPath, before, after, number);
  if (kept == nullptr) return;
  FidoScan& scan = kept->scan;
  // A number that had a file already: emptied or one more file beside it,
  // which only a new scan can tell.
  if (Bit(scan.present, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  SetBit(scan.present, number, true);
  SetBit(scan.plain, number, true);
  scan.count++;
  if (number > scan.high) scan.high = number;
  kept->stamp = after;
}

void NoteMsgErased(const std::string& dirPath, int32_t number, const FileStamp& before, const FileStamp& after) {
  Kept* kept = Updatable(dirPath, before, after, number);
  if (kept == nullptr) return;
  FidoScan& scan = kept->scan;
  if (!Bit(scan.present, number) || !Bit(scan.plain, number) || Bit(scan.shared, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  SetBit(scan.present, number, false);
  SetBit(scan.plain, number, false);
  scan.count--;
  while (scan.high > 0 && !Bit(scan.present, scan.high)) scan.high--;
  kept->stamp = after;
}

void ForgetKeptScans() { KeptScans().clear(); }
