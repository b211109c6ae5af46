/*
 * Puts test doubles under the data-file layer by swapping the global hooks NewDataFile,
 * SyncWrittenFiles and FlushNames. One set makes writes fail after a byte budget, one ends the
 * process with files left as a crash could leave them, and one logs the order of writes and
 * flushes. Each install saves the current hooks in a file-level state object, and the new factory
 * wraps what the saved one opens. The wrappers pass calls to the inner file, copy its status back,
 * and report to that shared state, so counts and events run across all files opened through the
 * hook.
 */
#include "tests/test_platform.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/platform/commit_order.h"
#include "support/platform/platform.h"

namespace {

// One byte budget for every file opened through the faulty factory, not one for each file.
struct FaultState {
  DataFileFactory previous = nullptr;
  int64_t limit = 0;
  int64_t written = 0;
  // When true, each write after the first failure fails too, even after ResetStatus. When false,
  // only the write that crosses the limit fails.
  bool persistent = true;
  bool tripped = false;
};

FaultState state;

class FaultyDataFile final : public DataFile {
 public:
  explicit FaultyDataFile(DataFile* inner) : inner_(inner) { Status = inner_->Status; }

  // The destructor is private, so Done is how a wrapper is freed; the object must not be used
  // after it.
  void Done() override {
    inner_->Done();
    delete this;
  }
  void Read(void* dest, uint16_t count) override {
    if (Status != StreamOk) {
      // A read on a failed file still fills the buffer, so the caller gets zeros and not leftover
      // memory.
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
    // The crossing write is cut short, not dropped. With limit 100 and 90 bytes written, a write
    // of 16 stores 10, then sets the error. A write that ends exactly on the limit succeeds, and
    // the next non-empty one fails with nothing stored.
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
  // Clears the latched error but leaves state.tripped set, so a persistent fault strikes again at
  // the next write.
  void ResetStatus() override {
    inner_->ResetStatus();
    Status = StreamOk;
  }
  FileStamp GetStamp() override { return Status != StreamOk ? FileStamp() : inner_->GetStamp(); }
  // The lock calls skip the status check, so a lock can still be released after a write has
  // failed.
  int32_t TryLockFirstByte() override { return inner_->TryLockFirstByte(); }
  void UnlockFirstByte() override { inner_->UnlockFirstByte(); }
  void DropBuffer() override { inner_->DropBuffer(); }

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
  // Only the first install saves the factory. Saving again on a second install would store
  // NewFaultyDataFile as its own predecessor, and opening a file would recurse without end.
  if (state.previous == nullptr) state.previous = NewDataFile;
  state.limit = failAfterBytes;
  state.written = 0;
  state.persistent = persistent;
  state.tripped = false;
  NewDataFile = NewFaultyDataFile;
}

// Resets the whole state, so FaultyBytesWritten must be read before this. Close wrapped files
// first: one left open would meet the default limit of 0 at its next write.
void RemoveFaultyFiles() {
  if (state.previous != nullptr) NewDataFile = state.previous;
  state = FaultState{};
}

int64_t FaultyBytesWritten() { return state.written; }

// --- crash simulation ---------------------------------------------------

namespace {

struct CrashOp {
  bool truncate = false;
  int64_t offset = 0;  // for a truncate: the new size
  std::vector<uint8_t> bytes;
};

// What a file held at its last flush and what was done to it since.
struct CrashFile {
  // True from the first operation after a flush; image, existed and ops describe the file only
  // while this is set.
  bool dirty = false;
  bool existed = false;
  std::vector<uint8_t> image;
  std::vector<CrashOp> ops;
};

struct CrashState {
  DataFileFactory previous = nullptr;
  SyncFunction previousSync = nullptr;
  // The number of operations allowed to go through: 0 crashes before the first, 3 before the
  // fourth. A negative value never matches, so the run is only counted.
  int64_t crashAfter = 0;
  CrashKeep keep = CrashKeep::All;
  int64_t operations = 0;
  std::vector<int64_t> flushPoints;
  std::map<std::string, CrashFile> files;
};

CrashState crash;

// Leaves bytes as they were when the file cannot be opened, which is why CrashNow looks at existed
// before it uses image.
bool ReadHostFile(const std::string& host, std::vector<uint8_t>& bytes) {
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void MarkAllClean() {
  for (auto& [host, file] : crash.files) {
    file.dirty = false;
    file.ops.clear();
  }
}

// Rebuilds each dirty file from its last flushed image plus the leading part of the operations
// since, then exits. Clean files stay as they are, and a file no longer found under its name is
// not brought back.
[[noreturn]] void CrashNow() {
  for (auto& [host, file] : crash.files) {
    if (!file.dirty || access(host.c_str(), F_OK) != 0) continue;
    std::vector<uint8_t> content = file.existed ? file.image : std::vector<uint8_t>();
    std::size_t kept = file.ops.size();
    if (crash.keep == CrashKeep::None) kept = 0;
    // Rounds down: of 5 operations the first 2 are kept.
    if (crash.keep == CrashKeep::Half) kept = file.ops.size() / 2;
    for (std::size_t i = 0; i < kept; ++i) {
      const CrashOp& op = file.ops[i];
      if (op.truncate) {
        content.resize(static_cast<std::size_t>(op.offset));
        continue;
      }
      const auto end = static_cast<std::size_t>(op.offset) + op.bytes.size();
      // A write past the end leaves a gap of zeros: 4 bytes at offset 20 of a 10-byte file give 24
      // bytes, with 10 to 19 zero.
      if (content.size() < end) content.resize(end, 0);
      std::copy(op.bytes.begin(), op.bytes.end(), content.begin() + op.offset);
    }
    // The stream is closed at the end of each pass, which writes its buffer out; _exit below would
    // not do that.
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  // Skips destructors and exit handlers, so nothing still buffered in the process can reach the
  // rebuilt files.
  _exit(CrashExitCode);
}

// Counts one operation of the file, crashing first when it is the one.
CrashFile& BeginOp(const std::string& host) {
  // The crash comes before the caller adds its operation to ops, so the operation that triggers it
  // is never replayed.
  if (crash.operations == crash.crashAfter) CrashNow();
  ++crash.operations;
  CrashFile& file = crash.files[host];
  if (!file.dirty) {
    file.dirty = true;
    // The snapshot is taken from the disk, so BeginOp has to run before the operation reaches the
    // inner file.
    file.existed = ReadHostFile(host, file.image);
    file.ops.clear();
  }
  return file;
}

// A file that hands every call on to the one it wraps and takes over its
// latched status; the wrappers below note what they watch and pass on.
class PassingDataFile : public DataFile {
 public:
  explicit PassingDataFile(DataFile* inner) : inner_(inner) { Status = inner_->Status; }

  void Done() override {
    inner_->Done();
    delete this;
  }
  void Read(void* dest, uint16_t count) override { Pass([&] { inner_->Read(dest, count); }); }
  void Write(const void* source, uint16_t count) override { Pass([&] { inner_->Write(source, count); }); }
  void Seek(int32_t position) override { Pass([&] { inner_->Seek(position); }); }
  int32_t GetPos() override { return Get([&] { return inner_->GetPos(); }); }
  int32_t GetSize() override { return Get([&] { return inner_->GetSize(); }); }
  void Flush() override { Pass([&] { inner_->Flush(); }); }
  void Truncate() override { Pass([&] { inner_->Truncate(); }); }
  void ResetStatus() override {
    inner_->ResetStatus();
    Status = StreamOk;
  }
  FileStamp GetStamp() override { return Status != StreamOk ? FileStamp() : inner_->GetStamp(); }
  // Unlike the other calls, this one reaches the inner file even when an error is latched, and
  // then takes over its status.
  bool Sync() override {
    const bool ok = inner_->Sync();
    Status = inner_->Status;
    return ok;
  }

 protected:
  ~PassingDataFile() override = default;
  template <class F>
  void Pass(F operation) {
    if (Status != StreamOk) return;
    operation();
    Status = inner_->Status;
  }
  template <class F>
  int32_t Get(F operation) {
    if (Status != StreamOk) return -1;
    const int32_t result = operation();
    Status = inner_->Status;
    return result;
  }

  DataFile* inner_;
};

class CrashingDataFile final : public PassingDataFile {
 public:
  CrashingDataFile(DataFile* inner, std::string host) : PassingDataFile(inner), host_(std::move(host)) {}

  void Write(const void* source, uint16_t count) override {
    if (Status == StreamOk && count > 0) {
      // The position must be read before the write moves it; it tells the replay where the bytes
      // belong.
      const int32_t at = inner_->GetPos();
      CrashOp op;
      op.offset = at;
      const auto* bytes = static_cast<const uint8_t*>(source);
      op.bytes.assign(bytes, bytes + count);
      BeginOp(host_).ops.push_back(std::move(op));
    }
    PassingDataFile::Write(source, count);
  }
  void Truncate() override {
    if (Status == StreamOk) {
      CrashOp op;
      op.truncate = true;
      op.offset = inner_->GetPos();
      BeginOp(host_).ops.push_back(std::move(op));
    }
    PassingDataFile::Truncate();
  }
  // A successful sync makes this one file durable. It adds no flush point, since those mark only
  // whole rounds through CrashingSync.
  bool Sync() override {
    const bool ok = PassingDataFile::Sync();
    if (ok) {
      auto found = crash.files.find(host_);
      if (found != crash.files.end()) {
        found->second.dirty = false;
        found->second.ops.clear();
      }
    }
    return ok;
  }

 private:
  ~CrashingDataFile() override = default;

  std::string host_;
};

DataFile* NewCrashingDataFile(const std::string& name, int32_t mode) {
  const std::string host = HostPath(name);
  if (mode == FileCreate) {
    // Creating empties a file: the first operation on it.
    CrashOp op;
    op.truncate = true;
    // Recorded before the factory below opens the file, because the open empties it and the old
    // content would be lost to the snapshot. The offset stays 0, so replay cuts the file to
    // nothing.
    BeginOp(host).ops.push_back(std::move(op));
  }
  return new CrashingDataFile(crash.previous(name, mode), host);
}

bool CrashingSync() {
  const bool ok = crash.previousSync();
  // What the flush covered is kept whatever happens later; the renames it
  // made touch no data.
  if (ok) {
    MarkAllClean();
    // Stores how many operations came before this flush, so the values can be compared with
    // crashAfter.
    crash.flushPoints.push_back(crash.operations);
  }
  return ok;
}

}  // namespace

void InstallCrashingFiles(int64_t crashAfter, CrashKeep keep) {
  crash.previous = NewDataFile;
  crash.previousSync = SyncWrittenFiles;
  crash.crashAfter = crashAfter;
  crash.keep = keep;
  crash.operations = 0;
  crash.flushPoints.clear();
  crash.files.clear();
  NewDataFile = NewCrashingDataFile;
  SyncWrittenFiles = CrashingSync;
}

int64_t CrashOperations() { return crash.operations; }

std::vector<int64_t> CrashFlushPoints() { return crash.flushPoints; }

// --- order recording -----------------------------------------------------

namespace {

struct OrderState {
  DataFileFactory previous = nullptr;
  SyncFunction previousSync = nullptr;
  FlushNamesFunction previousFlush = nullptr;
  std::vector<std::string> events;
};

OrderState order;

// Keeps events free of the directory: "/tmp/a/x.sqd" becomes "x.sqd", and a name without a slash
// is returned whole.
std::string LastComponent(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Logs each event before passing the call on, so the log shows what was asked for, even if the
// inner file then fails.
class RecordingDataFile final : public PassingDataFile {
 public:
  RecordingDataFile(DataFile* inner, std::string name) : PassingDataFile(inner), name_(std::move(name)) {}

  void Write(const void* source, uint16_t count) override {
    if (Status == StreamOk && count > 0) order.events.push_back("write " + name_);
    PassingDataFile::Write(source, count);
  }
  void Truncate() override {
    if (Status == StreamOk) order.events.push_back("truncate " + name_);
    PassingDataFile::Truncate();
  }
  bool Sync() override {
    order.events.push_back("sync " + name_);
    return PassingDataFile::Sync();
  }
  int32_t GetSizeSeen() override { return Get([&] { return inner_->GetSizeSeen(); }); }
  FileStamp GetStampSeen() override { return Status != StreamOk ? FileStamp() : inner_->GetStampSeen(); }
  int32_t TryLockFirstByte() override { return inner_->TryLockFirstByte(); }
  void UnlockFirstByte() override { inner_->UnlockFirstByte(); }
  void DropBuffer() override { inner_->DropBuffer(); }

 private:
  ~RecordingDataFile() override = default;

  std::string name_;
};

DataFile* NewRecordingDataFile(const std::string& name, int32_t mode) {
  // Opened before the event is logged, because a create that fails has emptied nothing and must
  // leave no truncate event.
  DataFile* inner = order.previous(name, mode);
  const std::string shown = LastComponent(HostPath(name));
  // Creating empties a file.
  if (inner->Status == StreamOk && (mode & ~FileAsNamed) == FileCreate) order.events.push_back("truncate " + shown);
  return new RecordingDataFile(inner, shown);
}

bool RecordingSync() {
  // Marks the start of a round; whatever the real sync does through recorded files or FlushNames
  // is logged after it.
  order.events.push_back("round");
  return order.previousSync();
}

// One event for each name, in the order given, all logged before the real flush runs.
bool RecordingFlush(const std::vector<std::string>& hosts, bool directories) {
  for (const std::string& host : hosts) order.events.push_back((directories ? "dir " : "flush ") + LastComponent(host));
  return order.previousFlush(hosts, directories);
}

}  // namespace

void InstallOrderRecorder() {
  order = OrderState();
  order.previous = NewDataFile;
  order.previousSync = SyncWrittenFiles;
  order.previousFlush = FlushNames;
  NewDataFile = NewRecordingDataFile;
  SyncWrittenFiles = RecordingSync;
  FlushNames = RecordingFlush;
}

void RemoveOrderRecorder() {
  // Without an install there are no saved hooks, and restoring would set all three to null.
  if (order.previous == nullptr) return;
  NewDataFile = order.previous;
  SyncWrittenFiles = order.previousSync;
  FlushNames = order.previousFlush;
  order = OrderState();
}

std::vector<std::string> RecordedOrder() { return order.events; }

// Drops the events but leaves the hooks in place, so a test can record just the steps that follow.
void ClearRecordedOrder() { order.events.clear(); }
