#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "support/coding.h"
#include "support/date_time.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Folded name -> contents. A file object keeps its contents alive, so a
// file that is cleared while open stays readable through that object.
std::map<std::string, std::shared_ptr<Bytes>>& Files() {
  static std::map<std::string, std::shared_ptr<Bytes>> files;
  return files;
}

// "/" becomes "\", ASCII letters upper case: the key of a name.
std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The same rules as the POSIX file: a latched Status stops every operation
// but ResetStatus and Done; a read that reaches the end zero-fills the whole
// destination and latches StreamReadError; a negative position makes reads,
// writes and truncation fail with StreamError; writing past the end fills
// the gap with zeros.
class MemoryDataFile final : public DataFile {
 public:
  MemoryDataFile(const std::string& name, int32_t mode) : mode_(mode) {
    auto& files = Files();
    const std::string key = Key(name);
    auto found = files.find(key);
    if (mode == FileCreate) {
      // Like O_TRUNC: an open object of the same file sees it emptied.
      if (found == files.end()) {
        found = files.emplace(key, std::make_shared<Bytes>()).first;
      } else {
        found->second->clear();
      }
    } else if (mode != FileReadWrite && mode != FileReadOnly && mode != FileWriteOnly) {
      found = files.end();
    }
    if (found == files.end()) {
      Status = StreamOpenError;
      return;
    }
    bytes_ = found->second;
  }

  void Read(void* dest, uint16_t count) override {
    auto* out = static_cast<uint8_t*>(dest);
    if (!Usable()) {
      std::memset(out, 0, count);
      return;
    }
    if (mode_ == FileWriteOnly || position_ < 0) {
      Status = StreamError;
      std::memset(out, 0, count);
      return;
    }
    const int64_t size = static_cast<int64_t>(bytes_->size());
    if (position_ + count > size) {
      std::memset(out, 0, count);
      position_ = std::max<int64_t>(position_, size);
      Status = StreamReadError;
      return;
    }
    if (count > 0) std::memcpy(out, bytes_->data() + position_, count);
    position_ += count;
  }

  void Write(const void* source, uint16_t count) override {
    if (!Usable()) return;
    if (mode_ == FileReadOnly || position_ < 0) {
      Status = StreamError;
      return;
    }
    const int64_t end = position_ + count;
    if (end > MemoryFileLimit) {
      Status = StreamWriteError;
      return;
    }
    if (end > static_cast<int64_t>(bytes_->size())) bytes_->resize(static_cast<std::size_t>(end), 0);
    if (count > 0) std::memcpy(bytes_->data() + position_, source, count);
    position_ = end;
  }

  void Seek(int32_t position) override {
    if (Usable()) position_ = position;
  }
  int32_t GetPos() override { return Usable() ? static_cast<int32_t>(position_) : -1; }
  int32_t GetSize() override { return Usable() ? static_cast<int32_t>(bytes_->size()) : -1; }
  void Flush() override {}
  void Truncate() override {
    if (!Usable()) return;
    if (mode_ == FileReadOnly || position_ < 0 || position_ > MemoryFileLimit) {
      Status = StreamError;
      return;
    }
    bytes_->resize(static_cast<std::size_t>(position_), 0);
  }

 private:
  ~MemoryDataFile() override = default;

  // A file that never opened fails anew after ResetStatus.
  bool Usable() {
    if (Status != StreamOk) return false;
    if (bytes_ == nullptr) {
      Status = StreamOpenError;
      return false;
    }
    return true;
  }

  int32_t mode_;
  std::shared_ptr<Bytes> bytes_;
  int64_t position_ = 0;
};

DataFile* NewMemoryDataFile(const std::string& name, int32_t mode) { return new MemoryDataFile(name, mode); }

bool HasWildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

// The entries of one directory: its files, and the first component of every
// deeper file as a subdirectory.
class MemoryDirSearch final : public DirSearch {
 public:
  bool FindFirst(const std::string& pattern, int32_t mask) override {
    entries_.clear();
    next_ = 0;
    const std::string key = Key(pattern);
    const std::size_t slash = key.rfind('\\');
    const std::string dir = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? key : key.substr(slash + 1);
    if (namePattern.empty()) return false;
    std::set<std::string> seen;
    for (const auto& [name, bytes] : Files()) {
      if (name.compare(0, dir.size(), dir) != 0) continue;
      const std::string rest = name.substr(dir.size());
      const std::size_t below = rest.find('\\');
      const std::string entry = rest.substr(0, below);
      const int32_t attr = below == std::string::npos ? AttrArchive : AttrDirectory;
      if (entry.empty() || !seen.insert(entry).second) continue;
      const bool matches = HasWildcard(namePattern) ? DosWildcardMatch(namePattern, entry) : entry == namePattern;
      if (!matches || (attr & AttrDirectory & ~mask) != 0) continue;
      entries_.push_back({entry, attr, static_cast<int32_t>(bytes->size())});
    }
    return FindNext();
  }

  bool FindNext() override {
    if (next_ >= entries_.size()) return false;
    const Entry& e = entries_[next_++];
    Name = e.name;
    Attr = e.attr;
    Time = 0;
    Size = wantTimeAndSize && e.attr != AttrDirectory ? e.size : 0;
    return true;
  }

  void FindClose() override {
    entries_.clear();
    next_ = 0;
  }

 private:
  ~MemoryDirSearch() override = default;

  struct Entry {
    std::string name;
    int32_t attr;
    int32_t size;
  };
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

DirSearch* NewMemoryDirSearch() { return new MemoryDirSearch(); }

// 1 March 2024, 12:34:56.78: every new MSGID serial and creation date comes
// from it.
void FixedClock(DateTimeRec& dt) {
  dt.year = 2024;
  dt.month = 3;
  dt.day = 1;
  dt.hour = 12;
  dt.minute = 34;
  dt.second = 56;
  dt.hundredths = 78;
}

}  // namespace

void InstallMemoryFiles() {
  InitPlatform();
  NewDataFile = NewMemoryDataFile;
  NewDirSearch = NewMemoryDirSearch;
  SetClockSource(FixedClock);
}

void ClearMemoryFiles() { Files().clear(); }

void PutMemoryFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  Files()[Key(name)] = std::make_shared<Bytes>(bytes);
}

bool GetMemoryFile(const std::string& name, std::vector<uint8_t>& bytes) {
  auto found = Files().find(Key(name));
  if (found == Files().end()) return false;
  bytes = *found->second;
  return true;
}

PackedInput UnpackInput(const uint8_t* data, std::size_t size, std::size_t fileCount) {
  PackedInput input;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  input.options = byte(at++);
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i + 1 < fileCount; ++i) {
    lengths.push_back(static_cast<std::size_t>(byte(at) | (byte(at + 1) << 8)));
    at += 2;
  }
  at = std::min(at, size);
  for (std::size_t i = 0; i < fileCount; ++i) {
    const std::size_t left = size - at;
    const std::size_t length = i + 1 < fileCount ? std::min(lengths[i], left) : left;
    input.files.emplace_back(data + at, data + at + length);
    at += length;
  }
  return input;
}

std::vector<uint8_t> PackInput(uint8_t options, const std::vector<std::vector<uint8_t>>& files) {
  std::vector<uint8_t> out;
  out.push_back(options);
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    const std::size_t length = std::min<std::size_t>(files[i].size(), 0xFFFF);
    uint8_t raw[2];
    PutU16(raw, static_cast<uint16_t>(length));
    out.insert(out.end(), raw, raw + 2);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t length = i + 1 < files.size() ? std::min<std::size_t>(files[i].size(), 0xFFFF) : files[i].size();
    out.insert(out.end(), files[i].begin(), files[i].begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

void FuzzFailure(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
