/*
 * Replaces the disk with a map from folded names to shared byte vectors and packs several files
 * into one fuzz input. InstallMemoryFiles puts the two factories in place; from then on the files
 * and directory searches made through them work on the map that PutMemoryFile fills and
 * GetMemoryFile reads. An open file shares its vector with the map, so writes show at once to
 * others that hold the same vector. UnpackInput and PackInput are separate from the map and only
 * convert between one byte string and a list of files.
 */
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
#include "support/platform/buffered_file.h"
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
  // "Area/x.jhr" gives "AREA\X.JHR". Bytes outside a-z stay as they are, so names that differ only
  // in the case of a non-ASCII letter are different files.
  std::string key = name;
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The shared buffered file of every build over a vector, with the errors
// the POSIX calls give: a negative offset or the wrong open mode fails with
// StreamError, a file that would outgrow MemoryFileLimit with
// StreamWriteError; writing past the end fills the gap with zeros.
class MemoryDataFile final : public BufferedFile {
 public:
  MemoryDataFile(const std::string& name, int32_t mode) : mode_(mode) {
    auto& files = Files();
    const std::string key = Key(name);
    auto found = files.find(key);
    // FileAsNamed is masked off for the two creating modes only; the other modes must match
    // exactly, or the open fails as if the file were missing.
    if ((mode & ~FileAsNamed) == FileCreateNew) {
      // Like O_EXCL: a name that is taken is not opened.
      if (found != files.end()) {
        Status = StreamOpenError;
        return;
      }
      found = files.emplace(key, std::make_shared<Bytes>()).first;
    } else if ((mode & ~FileAsNamed) == FileCreate) {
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
    // Reached only on success. After a failed open bytes_ stays null, which is what RawIsOpen
    // tests.
    bytes_ = found->second;
  }

 protected:
  bool RawIsOpen() const override { return bytes_ != nullptr; }
  // Memory files have no stamp, so nothing is kept across opens of them.
  bool RawStamp(FileStamp&) override { return false; }
  int32_t RawSync() override { return StreamOk; }

  int32_t RawRead(int64_t offset, uint8_t* dest, int32_t count, int32_t& got) override {
    if (offset < 0 || mode_ == FileWriteOnly) return StreamError;
    const int64_t size = static_cast<int64_t>(bytes_->size());
    // With 10 bytes, a read of 4 at offset 8 gets 2, and one at offset 12 gets 0 because the
    // negative rest is clamped. Reading at or past the end is StreamOk, not an error.
    got = static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, count));
    if (got > 0) std::memcpy(dest, bytes_->data() + offset, static_cast<std::size_t>(got));
    return StreamOk;
  }

  int32_t RawWrite(int64_t offset, const uint8_t* source, int32_t count, int32_t& put) override {
    if (offset < 0 || mode_ == FileReadOnly) return StreamError;
    // Tested before the resize, so a refused write leaves the contents as they were. The sum is
    // 64-bit because offset is.
    if (offset + count > MemoryFileLimit) return StreamWriteError;
    // Only ever grows the file: 4 bytes written at offset 12 of a 10-byte file make it 16 long,
    // with bytes 10 and 11 zero.
    if (offset + count > static_cast<int64_t>(bytes_->size())) bytes_->resize(static_cast<std::size_t>(offset + count), 0);
    if (count > 0) std::memcpy(bytes_->data() + offset, source, static_cast<std::size_t>(count));
    put = count;
    return StreamOk;
  }

  int32_t RawSize(int64_t& size) override {
    size = static_cast<int64_t>(bytes_->size());
    return StreamOk;
  }

  int32_t RawTruncate(int64_t size) override {
    if (size < 0 || mode_ == FileReadOnly) return StreamError;
    if (size > MemoryFileLimit) return StreamWriteError;
    // A size above the present one extends the file with zeros.
    bytes_->resize(static_cast<std::size_t>(size), 0);
    return StreamOk;
  }

  void RawClose() override { bytes_.reset(); }
  // No other program reaches a memory file.
  int32_t RawTryLock() override { return LockHeld; }
  void RawUnlock() override {}

 private:
  ~MemoryDataFile() override = default;

  int32_t mode_;
  std::shared_ptr<Bytes> bytes_;
};

DataFile* NewMemoryDataFile(const std::string& name, int32_t mode) { return new MemoryDataFile(name, mode); }

bool HasWildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

// The entries of one directory: its files, and the first component of every
// deeper file as a subdirectory.
class MemoryDirSearch final : public DirSearch {
 public:
  // Collects all matches at once and lets FindNext hand them out, so files added or removed later
  // do not disturb a running search.
  bool FindFirst(const std::string& pattern, int32_t mask) override {
    entries_.clear();
    next_ = 0;
    const std::string key = Key(pattern);
    const std::size_t slash = key.rfind('\\');
    // "\DIR\*.MSG" splits into "\DIR\" and "*.MSG". The backslash stays with the directory, so
    // that "\DIR2\" does not pass the prefix test below.
    const std::string dir = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? key : key.substr(slash + 1);
    if (namePattern.empty()) return false;
    std::set<std::string> seen;
    for (const auto& [name, bytes] : Files()) {
      if (name.compare(0, dir.size(), dir) != 0) continue;
      const std::string rest = name.substr(dir.size());
      const std::size_t below = rest.find('\\');
      // In "\DIR\", the file "\DIR\SUB\A.MSG" gives the entry "SUB", a directory; without a
      // further backslash substr takes the whole rest, a file.
      const std::string entry = rest.substr(0, below);
      const int32_t attr = below == std::string::npos ? AttrArchive : AttrDirectory;
      // The set lists a subdirectory once, however many files lie below it.
      if (entry.empty() || !seen.insert(entry).second) continue;
      const bool matches = HasWildcard(namePattern) ? DosWildcardMatch(namePattern, entry) : entry == namePattern;
      // The mask holds back directories only: they need AttrDirectory in it, while files pass
      // under any mask.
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
    // A directory entry carries the size of the file that revealed it, so 0 is reported instead.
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
  // Comes first because it registers the platform; run after the assignments, it could put other
  // factories back in the slots.
  InitPlatform();
  NewDataFile = NewMemoryDataFile;
  NewDirSearch = NewMemoryDirSearch;
  SetClockSource(FixedClock);
}

void ClearMemoryFiles() { Files().clear(); }

void PutMemoryFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Stores a new vector instead of changing the old one, so an object already open on this name
  // keeps the former bytes. MemoryFileLimit is not applied here.
  Files()[Key(name)] = std::make_shared<Bytes>(bytes);
}

bool GetMemoryFile(const std::string& name, std::vector<uint8_t>& bytes) {
  auto found = Files().find(Key(name));
  if (found == Files().end()) return false;
  bytes = *found->second;
  return true;
}

// With fileCount 3, the bytes 5, 2, 0, 1, 0, A, B, C, D give options 5 and the files AB, C and D.
// The result has fileCount files even for empty input; those without bytes are empty.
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
  // A truncated header leaves `at` beyond the input; without this the unsigned `size - at` would
  // wrap to a huge length.
  at = std::min(at, size);
  for (std::size_t i = 0; i < fileCount; ++i) {
    const std::size_t left = size - at;
    const std::size_t length = i + 1 < fileCount ? std::min(lengths[i], left) : left;
    input.files.emplace_back(data + at, data + at + length);
    at += length;
  }
  return input;
}

// UnpackInput with fileCount equal to files.size() gives the same files back, except that any but
// the last is cut to 65535 bytes, the most a u16 length can state.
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
    // Must cut exactly as the length loop did, or the files after a cut one would start at the
    // wrong byte.
    const std::size_t length = i + 1 < files.size() ? std::min<std::size_t>(files[i].size(), 0xFFFF) : files[i].size();
    out.insert(out.end(), files[i].begin(), files[i].begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

void FuzzFailure(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
