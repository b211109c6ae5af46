#include "app/dry_run_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/platform/buffered_file.h"
#include "support/platform/platform.h"

namespace {

// What the run "wrote" to each file, by name: files made in this run exist
// here only, and a file written and closed opens again with what was
// written, as it would on disk.
std::map<std::string, std::vector<uint8_t>>& Written() {
  static std::map<std::string, std::vector<uint8_t>> files;
  return files;
}

// Reads go to the file on disk until the first write or truncation, which
// copies its bytes into memory; from then on everything happens there.
class DryRunFile final : public BufferedFile {
 public:
  DryRunFile(const std::string& name, int32_t mode) : name_(name) {
    if ((mode & ~FileAsNamed) == FileCreateNew) {
      // Exclusive: a name taken (here or on disk) is not opened.
      if (Written().count(name) != 0 || NameTaken(name)) {
        Status = StreamOpenError;
        return;
      }
      mode = FileCreate | (mode & FileAsNamed);
    }
    if ((mode & ~FileAsNamed) == FileCreate) {
      Written()[name].clear();
      copied_ = true;
      return;
    }
    const auto written = Written().find(name);
    if (written != Written().end()) {
      data_ = written->second;
      copied_ = true;
      return;
    }
    real_ = PlatformNewDataFile(name, FileReadOnly);
    if (real_->Status == StreamOk) return;
    real_->Done();
    real_ = nullptr;
    Status = StreamOpenError;
  }

 protected:
  bool RawIsOpen() const override { return real_ != nullptr || copied_; }
  // Nothing of a dry run goes to the disk.
  int32_t RawSync() override { return StreamOk; }

  int32_t RawRead(int64_t offset, uint8_t* dest, int32_t count, int32_t& got) override {
    got = 0;
    int64_t size = 0;
    const int32_t status = RawSize(size);
    if (status != StreamOk) return status;
    if (offset >= size) return StreamOk;
    got = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
    if (copied_) {
      std::memcpy(dest, data_.data() + offset, static_cast<std::size_t>(got));
      return StreamOk;
    }
    real_->Seek(static_cast<int32_t>(offset));
    for (int32_t done = 0; done < got;) {
      const auto piece = static_cast<uint16_t>(std::min<int32_t>(got - done, 32768));
      real_->Read(dest + done, piece);
      done += piece;
    }
    return real_->Status == StreamOk ? StreamOk : StreamError;
  }

  int32_t RawWrite(int64_t offset, const uint8_t* source, int32_t count, int32_t& put) override {
    if (!Copy()) return StreamError;
    if (static_cast<std::size_t>(offset + count) > data_.size()) data_.resize(static_cast<std::size_t>(offset + count));
    std::memcpy(data_.data() + offset, source, static_cast<std::size_t>(count));
    put = count;
    return StreamOk;
  }

  int32_t RawSize(int64_t& size) override {
    if (copied_) {
      size = static_cast<int64_t>(data_.size());
      return StreamOk;
    }
    size = real_->GetSize();
    return size < 0 ? StreamError : StreamOk;
  }

  int32_t RawTruncate(int64_t size) override {
    if (!Copy()) return StreamError;
    data_.resize(static_cast<std::size_t>(size));
    return StreamOk;
  }

  bool RawStamp(FileStamp& stamp) override {
    if (copied_) return false;
    stamp = real_->GetStamp();
    return stamp.valid;
  }

  // Nothing reaches the disk, so no other program needs keeping out.
  int32_t RawTryLock() override { return LockHeld; }
  void RawUnlock() override {}

  void RawClose() override {
    if (real_ != nullptr) real_->Done();
    real_ = nullptr;
    if (copied_) Written()[name_] = std::move(data_);
    copied_ = false;
    data_.clear();
  }

 private:
  ~DryRunFile() override = default;

  bool Copy() {
    if (copied_) return true;
    int64_t size = 0;
    if (RawSize(size) != StreamOk) return false;
    data_.resize(static_cast<std::size_t>(size));
    int32_t got = 0;
    if (size > 0 && (RawRead(0, data_.data(), static_cast<int32_t>(size), got) != StreamOk || got != size)) return false;
    real_->Done();
    real_ = nullptr;
    copied_ = true;
    return true;
  }

  std::string name_;
  DataFile* real_ = nullptr;
  bool copied_ = false;
  std::vector<uint8_t> data_;
};

DataFile* NewDryRunFile(const std::string& name, int32_t mode) { return new DryRunFile(name, mode); }

}  // namespace

void InstallDryRunFiles() { NewDataFile = NewDryRunFile; }
