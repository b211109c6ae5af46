/*
 * Holds one scan per directory path in a map shared by the whole process. KeepScan fills an entry,
 * the Find and Check functions hand out pointers into it, and the Note functions edit its numbers
 * and set ownChanges. A lookup whose stamp check fails erases the entry, so the caller has to scan
 * again and call KeepScan. A returned pointer lasts only until its entry is erased or replaced.
 * Nothing here locks, so calls must not overlap between threads.
 */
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
  // Our own changes were noted since `stamp` was taken.
  bool ownChanges = false;
  // Taken over for giving numbers with our own changes unchecked: no
  // longer a listing.
  bool namingOnly = false;
  // The group commit whose namings trust it without a stamp (0: none).
  unsigned long long batch = 0;
};

std::unordered_map<std::string, std::unique_ptr<Kept>>& KeptScans() {
  static std::unordered_map<std::string, std::unique_ptr<Kept>> kept;
  return kept;
}

bool Has(const std::vector<int32_t>& numbers, int32_t n) { return std::binary_search(numbers.begin(), numbers.end(), n); }

// Keeps the vector ascending and free of duplicates, which the binary searches and present.back()
// rely on.
void Insert(std::vector<int32_t>& numbers, int32_t n) {
  auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
  if (at == numbers.end() || *at != n) numbers.insert(at, n);
}

void Remove(std::vector<int32_t>& numbers, int32_t n) {
  auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
  if (at != numbers.end() && *at == n) numbers.erase(at);
}

Kept* Find(const std::string& dirPath) {
  auto& kept = KeptScans();
  auto found = kept.find(dirPath);
  return found == kept.end() ? nullptr : found->second.get();
}

}  // namespace

const FidoScan* FindKeptScan(const std::string& dirPath, const FileStamp& stamp) {
  Kept* kept = Find(dirPath);
  if (kept == nullptr) return nullptr;
  // After our own change the stamp predates the directory's present state, so a listing cannot
  // rely on it even if the numbers are right.
  if (!stamp.valid || kept->stamp != stamp || kept->ownChanges || kept->namingOnly) {
    KeptScans().erase(dirPath);
    return nullptr;
  }
  return &kept->scan;
}

FidoScan* FindBatchNamingScan(const std::string& dirPath, unsigned long long batch) {
  Kept* kept = Find(dirPath);
  // Entries kept outside a group commit also hold batch 0, so without the zero test they would
  // match unchecked.
  if (kept == nullptr || batch == 0 || kept->batch != batch) return nullptr;
  return &kept->scan;
}

FidoScan* CheckNamingScan(const std::string& dirPath, const FileStamp& stamp, unsigned long long batch) {
  Kept* kept = Find(dirPath);
  if (kept == nullptr) return nullptr;
  // Our own creates and deletes move the directory's stamp too, so a different stamp is accepted
  // once ownChanges is set.
  if (!stamp.valid || (kept->stamp != stamp && !kept->ownChanges)) {
    KeptScans().erase(dirPath);
    return nullptr;
  }
  // Must come before the flag is cleared: the new stamp may cover another program's change, and
  // FindKeptScan would otherwise match it.
  if (kept->ownChanges) kept->namingOnly = true;
  kept->stamp = stamp;
  kept->ownChanges = false;
  kept->batch = batch;
  return &kept->scan;
}

bool HasKeptScan(const std::string& dirPath) { return KeptScans().count(dirPath) != 0; }

void ForgetKeptScan(const std::string& dirPath) { KeptScans().erase(dirPath); }

void KeepScan(const std::string& dirPath, const FileStamp& stamp, const FidoScan& scan, unsigned long long batch) {
  if (!stamp.valid) return;
  auto& kept = KeptScans();
  // Replacing an entry adds none, so only a new path at the limit empties the map.
  if (kept.size() >= MaxKeptScans && kept.find(dirPath) == kept.end()) kept.clear();
  auto& slot = kept[dirPath];
  slot = std::make_unique<Kept>();
  slot->stamp = stamp;
  slot->scan = scan;
  slot->batch = batch;
}

void NoteMsgCreated(const std::string& dirPath, int32_t number) {
  Kept* kept = Find(dirPath);
  if (kept == nullptr) return;
  FidoScan& scan = kept->scan;
  // A number that had a file already: one more file beside it, which only a
  // new scan can tell.
  if (number < 1 || Has(scan.present, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  Insert(scan.present, number);
  scan.count++;
  if (number > scan.high) scan.high = number;
  kept->ownChanges = true;
}

void NoteOtherEntryChanged(const std::string& dirPath) {
  if (Kept* kept = Find(dirPath)) kept->ownChanges = true;
}

void NoteMsgErased(const std::string& dirPath, int32_t number) {
  Kept* kept = Find(dirPath);
  if (kept == nullptr) return;
  FidoScan& scan = kept->scan;
  // With 7.msg and 0007.MSG both there, erasing one leaves number 7 in use, so the numbers cannot
  // simply be edited.
  if (number < 1 || !Has(scan.present, number) || Has(scan.shared, number)) {
    KeptScans().erase(dirPath);
    return;
  }
  Remove(scan.present, number);
  scan.count--;
  // Erasing 11 from 3, 7, 11 brings high down to 7; erasing the last number gives 0.
  scan.high = scan.present.empty() ? 0 : scan.present.back();
  kept->ownChanges = true;
}

void ForgetKeptScans() { KeptScans().clear(); }
