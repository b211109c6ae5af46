#include "tests/test_platform.h"

#include <cstring>
#include <string>

#include "support/platform/platform.h"

namespace {

struct FaultState {
  DataFileFactory previous = nullptr;
  int64_t limit = 0;
  int64_t written = 0;
  bool persistent = true;
  bool tripped = false;
};

FaultState state;

class FaultyDataFile final : public DataFile {
 public:
  explicit FaultyDataFile(DataFile* inner) : inner_(inner) { Status = inner_->Status; }

  void Done() override {
    inner_->Done();
    delete this;
  }
  void Read(void* dest, uint16_t count) override {
    if (Status != StreamOk) {
      std::memset(dest, 0, count);
      return;
    }
    inner_->Read(dest, count);
    Status = inner_->Status;
  }
  void Write(const void* source, uint16_t count) override {
    if (Status != StreamOk) return;
    if (state.tripped && state.persistent) {
      Status = StreamWriteError;
      return;
    }
    int64_t allowed = count;
    if (!state.tripped && state.written + count > state.limit) allowed = state.limit - state.written;
    inner_->Write(source, static_cast<uint16_t>(allowed));
    state.written += allowed;
    Status = inner_->Status;
    if (allowed < count) {
      state.tripped = true;
      if (Status == StreamOk) Status = StreamWriteError;
    }
  }
  void Seek(int32_t position) override { Pass([&] { inner_->Seek(position); }); }
  int32_t GetPos() override { return Status != StreamOk ? -1 : Get([&] { return inner_->GetPos(); }); }
  int32_t GetSize() override { return Status != StreamOk ? -1 : Get([&] { return inner_->GetSize(); }); }
  void Flush() override { Pass([&] { inner_->Flush(); }); }
  void Truncate() override { Pass([&] { inner_->Truncate(); }); }
  bool Sync() override {
    Pass([&] { inner_->Sync(); });
    return Status == StreamOk;
  }
  void ResetStatus() override {
    inner_->ResetStatus();
    Status = StreamOk;
  }
  FileStamp GetStamp() override { return Status != StreamOk ? FileStamp() : inner_->GetStamp(); }

 private:
  ~FaultyDataFile() override = default;

  template <class F>
  void Pass(F operation) {
    if (Status != StreamOk) return;
    operation();
    Status = inner_->Status;
  }
  template <class F>
  int32_t Get(F operation) {
    const int32_t result = operation();
    Status = inner_->Status;
    return Status != StreamOk ? -1 : result;
  }

  DataFile* inner_;
};

DataFile* NewFaultyDataFile(const std::string& name, int32_t mode) {
  return new FaultyDataFile(state.previous(name, mode));
}

}  // namespace

void InstallFaultyFiles(int64_t failAfterBytes, bool persistent) {
  if (state.previous == nullptr) state.previous = NewDataFile;
  state.limit = failAfterBytes;
  state.written = 0;
  state.persistent = persistent;
  state.tripped = false;
  NewDataFile = NewFaultyDataFile;
}

void RemoveFaultyFiles() {
  if (state.previous != nullptr) NewDataFile = state.previous;
  state = FaultState{};
}

int64_t FaultyBytesWritten() { return state.written; }
