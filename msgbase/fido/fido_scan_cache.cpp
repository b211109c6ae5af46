#include "msgbase/fido/fido_scan_cache.h"

#include <algorithm>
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

bool Has(const std::vector<int32_t>& numbers, int32_t n) { return std::binary_search(numbers.begin(), numbers.end(), n); }

void Insert(std::vector<int32_t>& numbers, int32_t n) {
  auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
  if (at == numbers.end() || *at != n) numbers.insert(at, n);
}

void Remove(std::vector<int32_t>& numbers, int32_t n) {
  auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
  if (at != numbers.end() && *at == n) numbers.erase(at);
}

// The kept scan that our change may update: current right before it.
Kept* Updatable(const std::string& dirPath, const FileStamp& before, const FileStamp& after, int32_t number) {
  auto& kept = KeptScans();
  auto found = kept.find(dirPath);
  if (found == kept.end()) return nullptr;
  if (!before.valid || !after.valid || found->second->stamp != before || number < 1) {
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
  // A number that had a file already: one more file beside it, which only a
  // new scan can tell.
  if (Has(scan.present, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  Insert(scan.present, number);
  scan.count++;
  if (number > scan.high) scan.high = number;
  kept->stamp = after;
}

void NoteOtherEntryChanged(const std::string& dirPath, const FileStamp& before, const FileStamp& after) {
  auto& kept = KeptScans();
  auto found = kept.find(dirPath);
  if (found == kept.end()) return;
  if (!before.valid || !after.valid || found->second->stamp != before) {
    kept.erase(found);
    return;
  }
  found->second->stamp = after;
}

void NoteMsgErased(const std::string& dirPath, int32_t number, const FileStamp& before, const FileStamp& after) {
  Kept* kept = Updatable(dirPath, before, after, number);
  if (kept == nullptr) return;
  FidoScan& scan = kept->scan;
  if (!Has(scan.present, number) || Has(scan.shared, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  Remove(scan.present, number);
  scan.count--;
  scan.high = scan.present.empty() ? 0 : scan.present.back();
  kept->stamp = after;
}

void ForgetKeptScans() { KeptScans().clear(); }
