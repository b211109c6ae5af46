/*
 * Records the file operations of a run and rebuilds the directory trees a crash could have left
 * behind. In the run, StartRecordingFileOps installs a hook that appends each operation below a
 * root to a record. Later CrashRecord::Load replays that record over the tree as it was before the
 * run, ties each operation to a numbered inode, and notes which flush made it durable. States then
 * picks subsets of the operations before a crash point, and Build turns each subset into a
 * DiskTree. WriteDiskTree can put such a tree on disk. Load has to succeed before the other
 * CrashRecord methods are of use.
 */
#include "tests/crash_states.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "support/platform/file_ops_watch.h"

namespace fs = std::filesystem;

namespace {

// --- the record ------------------------------------------------------------
// One entry: op (1 byte), path and other (4-byte length, bytes), offset and
// count (8 bytes each), then `count` bytes for a write.

struct Recorder {
  std::string root;
  int fd = -1;
  // Names this run created through the layer.
  std::unordered_set<std::string> made;
};

// RecordOp is installed as a plain function, so what it needs between calls lives here.
// StartRecordingFileOps fills it in.
Recorder recorder;

// The path below the root ("" for the root itself), or false when it lies
// outside.
bool BelowRoot(const std::string& host, std::string& relative) {
  std::string path = host;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    path = std::string(cwd) + "/" + path;
  }
  // Dots are folded as text, without following symbolic links: with the root /tmp/a,
  // "/tmp/a/x/../y" gives "y".
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += "/" + part;
  if (joined == recorder.root) {
    relative.clear();
    return true;
  }
  // The slash matters: without it /tmp/ab would count as lying below /tmp/a.
  if (!joined.starts_with(recorder.root + "/")) return false;
  relative = joined.substr(recorder.root.size() + 1);
  return true;
}

// Numbers go out in the machine's own byte order, and Take copies them back the same way.
void Put(std::string& out, const void* data, std::size_t size) { out.append(static_cast<const char*>(data), size); }

void PutString(std::string& out, const std::string& s) {
  const auto size = static_cast<uint32_t>(s.size());
  Put(out, &size, sizeof size);
  out += s;
}

void Append(FileOp op, const std::string& path, const std::string& other, int64_t offset, const uint8_t* bytes,
            int64_t count) {
  // The entry is put together in memory and written front to back, so a run killed here can only
  // leave the last entry short, which Load detects.
  std::string entry;
  const auto code = static_cast<uint8_t>(op);
  Put(entry, &code, 1);
  PutString(entry, path);
  PutString(entry, other);
  Put(entry, &offset, sizeof offset);
  // Only a write carries bytes. Other operations store a count of 0, so Load finds the next entry
  // right behind them; their offset is still stored, as the new size for a truncation.
  const int64_t stored = op == FileOp::Write ? count : 0;
  Put(entry, &stored, sizeof stored);
  if (stored > 0) Put(entry, bytes, static_cast<std::size_t>(stored));
  std::size_t done = 0;
  while (done < entry.size()) {
    const ssize_t n = write(recorder.fd, entry.data() + done, entry.size() - done);
    // The run ends at once instead of going on with a gap in its record, since later entries would
    // be replayed against the wrong state.
    if (n <= 0) _exit(98);
    done += static_cast<std::size_t>(n);
  }
}

// An operation with either of its names outside the root is left out of the record. The hook has
// to be called after a rename is done, because the contents are read under the new name.
void RecordOp(const FileOpEvent& event) {
  std::string path;
  std::string other;
  if (!BelowRoot(event.path, path)) return;
  if (event.other != nullptr && !BelowRoot(*event.other, other)) return;
  if (event.op == FileOp::Create) recorder.made.insert(path);
  if ((event.op == FileOp::Rename || event.op == FileOp::Link) && recorder.made.count(path) == 0) {
    // A file written past the layer (a text file through the C library):
    // what it held when it was named is taken as written just before.
    std::ifstream in(*event.other, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The offset 1 tells Load to empty the file if the name already exists; with 0 an existing
    // file would be taken as opened unchanged.
    Append(FileOp::Create, path, "", 1, nullptr, 0);
    Append(FileOp::Write, path, "", 0, reinterpret_cast<const uint8_t*>(bytes.data()),
           static_cast<int64_t>(bytes.size()));
    recorder.made.insert(path);
  }
  // The name moves with the file, so a second rename does not record its contents again.
  if (event.op == FileOp::Rename) {
    recorder.made.erase(path);
    recorder.made.insert(other);
  }
  Append(event.op, path, other, event.offset, event.bytes, event.count);
}

// Needs `at` to be no larger than in.size(), or the subtraction would wrap; it keeps this true by
// advancing only after the size check. On failure `out` and `at` are untouched.
bool Take(const std::string& in, std::size_t& at, void* out, std::size_t size) {
  if (in.size() - at < size) return false;
  std::memcpy(out, in.data() + at, size);
  at += size;
  return true;
}

// When the text is cut, `at` has already passed the length, so the caller must stop reading after
// a failure.
bool TakeString(const std::string& in, std::size_t& at, std::string& out) {
  uint32_t size = 0;
  if (!Take(in, at, &size, sizeof size) || in.size() - at < size) return false;
  out = in.substr(at, size);
  at += size;
  return true;
}

// A small generator with a fixed sequence for a seed.
struct SplitMix {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so Below(3) is 0, 1 or 2. For n of 0 it returns 0 and does not advance the
  // sequence.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
};

// "a/b/c" gives the parent "a/b" and the name "c"; a plain "c" gives an empty parent, which stands
// for the top of the tree.
void SplitPath(const std::string& path, std::string& parent, std::string& name) {
  const std::size_t slash = path.rfind('/');
  parent = slash == std::string::npos ? "" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Call it in the process whose operations are to be recorded. The root is made canonical because
// BelowRoot compares it as text with folded paths. The process exits if the record cannot be
// opened.
void StartRecordingFileOps(const std::string& root, const std::string& recordPath) {
  recorder.root = fs::weakly_canonical(root).string();
  recorder.fd = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (recorder.fd < 0) _exit(97);
  recorder.made.clear();
  // The hook goes in last, when the root and the descriptor it uses are ready. The record is
  // written with plain write calls, which do not pass through the hook.
  WatchFileOps = RecordOp;
}

const char* CrashModelName(CrashModel model) {
  switch (model) {
    case CrashModel::Kill: return "kill";
    case CrashModel::Strict: return "strict";
    case CrashModel::Ordered: return "ordered";
    case CrashModel::Any: return "any";
  }
  return "?";
}

// The tags, the terminating zero of each name and the size of each file mark where items end, so
// the names "ab" and "c" do not feed the same bytes as "a" and "bc". States uses the result to
// drop equal trees.
uint64_t DiskTree::Hash() const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (const std::string& dir : dirs) {
    mix("d", 1);
    mix(dir.data(), dir.size() + 1);
  }
  for (const auto& [name, bytes] : files) {
    const uint64_t size = bytes.size();
    mix("f", 1);
    mix(name.data(), name.size() + 1);
    mix(&size, sizeof size);
    mix(bytes.data(), bytes.size());
  }
  return h;
}

// Paths are relative to the root with forward slashes, the same form the record uses, so Load can
// match them. Entries that are neither directories nor regular files are left out.
DiskTree ReadDiskTree(const std::string& root) {
  DiskTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree.dirs.insert(relative);
    } else if (entry.is_regular_file()) {
      tree.files[relative] = ReadFileBytes(entry.path().string());
    }
  }
  return tree;
}

// Replaces everything inside `root`, which must exist already and is itself kept. Directories come
// before files so that each file has a place to go.
bool WriteDiskTree(const std::string& root, const DiskTree& tree) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path(), error);
  if (error) return false;
  for (const std::string& dir : tree.dirs) {
    fs::create_directories(root + "/" + dir, error);
    if (error) return false;
  }
  for (const auto& [name, bytes] : tree.files) {
    std::ofstream out(root + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

// Keeps two views of the names: initial_ holds the tree before the run, while `live` follows each
// operation as the run saw it. Operations refer to inode numbers and not to names, so a write made
// before a rename still reaches the same file. On failure `error` says why.
bool CrashRecord::Load(const DiskTree& before, const std::string& recordPath, std::string& error) {
  initial_.assign(1, Inode{});
  initial_[0].dir = true;
  ops_.clear();
  // The names as the run saw them, to find what each operation reached.
  std::vector<std::map<std::string, int32_t>> live(1);
  auto newInode = [&](bool dir) {
    // Both vectors grow together, so one number indexes both. An inode made for a later operation
    // sits in initial_ without a name until Build applies the change that names it.
    initial_.push_back(Inode{});
    initial_.back().dir = dir;
    live.emplace_back();
    return static_cast<int32_t>(initial_.size() - 1);
  };
  // The directory that holds `path` (-1 when there is none) and what the
  // name leads to (-1 when nothing).
  auto lookup = [&](const std::string& path, int32_t& dir, std::string& name) -> int32_t {
    if (path.empty()) {
      // The top of the tree: in no directory of the tree.
      dir = -1;
      name.clear();
      return 0;
    }
    std::string parent;
    SplitPath(path, parent, name);
    dir = 0;
    std::size_t start = 0;
    // Walks the parent one part at a time: for "a/b/c" it finds "a" in inode 0, then "b" in that.
    // A part that is missing or is a file ends the search with no directory.
    while (!parent.empty() && start <= parent.size()) {
      std::size_t end = parent.find('/', start);
      if (end == std::string::npos) end = parent.size();
      const auto found = live[dir].find(parent.substr(start, end - start));
      if (found == live[dir].end() || !initial_[found->second].dir) {
        dir = -1;
        return -1;
      }
      dir = found->second;
      start = end + 1;
    }
    const auto found = live[dir].find(name);
    return found == live[dir].end() ? -1 : found->second;
  };
  for (const std::string& path : before.dirs) {
    int32_t dir;
    std::string name;
    if (lookup(path, dir, name) >= 0) continue;
    // A parent has to come before its children in the list, since nothing creates it on the way.
    if (dir < 0) {
      error = "the tree lacks the parent of " + path;
      return false;
    }
    // The number is taken first because newInode may move both vectors; they are indexed only
    // afterwards.
    const int32_t made = newInode(true);
    live[dir][name] = made;
    initial_[dir].entries[name] = made;
  }
  for (const auto& [path, bytes] : before.files) {
    int32_t dir;
    std::string name;
    lookup(path, dir, name);
    if (dir < 0) {
      error = "the tree lacks the parent of " + path;
      return false;
    }
    const int32_t made = newInode(false);
    initial_[made].data = bytes;
    live[dir][name] = made;
    initial_[dir].entries[name] = made;
  }

  std::ifstream in(recordPath, std::ios::binary);
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  while (at < record.size()) {
    uint8_t code = 0;
    std::string path;
    std::string other;
    int64_t offset = 0;
    int64_t count = 0;
    if (!Take(record, at, &code, 1) || !TakeString(record, at, path) || !TakeString(record, at, other) ||
        !Take(record, at, &offset, sizeof offset) || !Take(record, at, &count, sizeof count) ||
        record.size() - at < static_cast<std::size_t>(count)) {
      // The last entry of a killed run may be cut: what it names did not
      // all reach the record, so it is left out.
      break;
    }
    const auto op = static_cast<FileOp>(code);
    Op entry;
    int32_t dir;
    std::string name;
    const int32_t target = lookup(path, dir, name);
    auto fail = [&](const std::string& why) {
      error = "operation " + std::to_string(ops_.size()) + " (" + path + "): " + why;
      return false;
    };
    switch (op) {
      case FileOp::Create:
        if (dir < 0) return fail("no directory");
        if (target >= 0) {
          // Nothing is added to ops_ here, so operation numbers count the entries kept, not the
          // entries in the record.
          if (offset == 0) continue;  // opened as it was
          // Emptying an existing file changes its data and not its name, so it needs a flush of
          // the file; the creation below needs one of the directory.
          entry.kind = Kind::Data;
          entry.inode = target;
          entry.truncate = true;
          entry.offset = 0;
          entry.text = "empty " + path;
        } else {
          const int32_t made = newInode(false);
          live[dir][name] = made;
          entry.kind = Kind::Directory;
          entry.changes.push_back({dir, name, made});
          entry.dirs.insert(dir);
          entry.text = "create " + path;
        }
        break;
      case FileOp::Write:
      case FileOp::Truncate:
        if (target < 0) return fail("write to a name that leads nowhere");
        entry.kind = Kind::Data;
        entry.inode = target;
        entry.truncate = op == FileOp::Truncate;
        entry.offset = offset;
        if (op == FileOp::Write) {
          // `at` stands at the first byte behind the count here, and the check above made sure all
          // `count` bytes are present.
          entry.bytes.assign(record.begin() + static_cast<std::ptrdiff_t>(at),
                             record.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(count)));
          at += static_cast<std::size_t>(count);
          entry.text = "write " + path + " @" + std::to_string(offset) + " +" + std::to_string(count);
        } else {
          entry.text = "truncate " + path + " to " + std::to_string(offset);
        }
        break;
      case FileOp::SyncData:
      case FileOp::SyncDirectory:
        // A flush of a name that is gone covers nothing.
        entry.kind = Kind::Flush;
        // -2 matches no inode, so such a flush makes nothing durable; -1 is kept for a flush of
        // the whole file system.
        entry.inode = target < 0 ? -2 : target;
        entry.flushDir = op == FileOp::SyncDirectory;
        entry.text = std::string(op == FileOp::SyncData ? "fdatasync " : "fsync dir ") + (path.empty() ? "." : path);
        break;
      case FileOp::SyncFileSystem:
        entry.kind = Kind::Flush;
        entry.inode = -1;
        entry.text = "syncfs";
        break;
      case FileOp::Rename:
      case FileOp::Link: {
        if (target < 0) return fail("no such file to name");
        int32_t toDir;
        std::string toName;
        lookup(other, toDir, toName);
        if (toDir < 0) return fail("no directory for " + other);
        entry.kind = Kind::Directory;
        // Both halves of a rename go into one operation, so a rebuilt tree has both or neither.
        // Between two directories `dirs` holds both, and the rename is durable only once each has
        // been flushed. A link changes only the directory of the new name.
        if (op == FileOp::Rename) {
          entry.changes.push_back({dir, name, -1});
          live[dir].erase(name);
          entry.dirs.insert(dir);
        }
        entry.changes.push_back({toDir, toName, target});
        live[toDir][toName] = target;
        entry.dirs.insert(toDir);
        entry.text = (op == FileOp::Rename ? "rename " : "link ") + path + " -> " + other;
        break;
      }
      case FileOp::Unlink:
        if (target < 0) return fail("no such name to remove");
        entry.kind = Kind::Directory;
        // Only the name goes. The inode and its data remain, so another link to it still shows the
        // contents.
        entry.changes.push_back({dir, name, -1});
        entry.dirs.insert(dir);
        live[dir].erase(name);
        entry.text = "unlink " + path;
        break;
      case FileOp::MakeDirectory: {
        if (dir < 0) return fail("no parent directory");
        const int32_t made = newInode(true);
        live[dir][name] = made;
        entry.kind = Kind::Directory;
        entry.changes.push_back({dir, name, made});
        entry.dirs.insert(dir);
        entry.text = "mkdir " + path;
        break;
      }
      default:
        return fail("unknown operation");
    }
    ops_.push_back(std::move(entry));
  }

  // When each operation became durable.
  std::vector<std::size_t> pendingData;
  std::vector<std::pair<std::size_t, std::set<int32_t>>> pendingDirs;
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    Op& op = ops_[i];
    // The number of operations means "never flushed": no crash point is larger, so the test in
    // Pending fails for it.
    op.durableAt = ops_.size();
    if (op.kind == Kind::Data) {
      pendingData.push_back(i);
    } else if (op.kind == Kind::Directory) {
      pendingDirs.emplace_back(i, op.dirs);
    } else if (op.inode == -1) {
      for (std::size_t j : pendingData) ops_[j].durableAt = i;
      for (auto& [j, dirs] : pendingDirs) ops_[j].durableAt = i;
      pendingData.clear();
      pendingDirs.clear();
    } else if (op.flushDir) {
      // Each flushed directory is struck from the operations waiting for it. A rename from x to y
      // becomes durable at the later of the two flushes, and the list drops operations with no
      // directory left.
      for (auto& [j, dirs] : pendingDirs) {
        dirs.erase(op.inode);
        if (dirs.empty()) ops_[j].durableAt = i;
      }
      std::erase_if(pendingDirs, [](const auto& p) { return p.second.empty(); });
    } else {
      // A flush of a file covers the earlier writes and truncations of that inode only. The name
      // that leads to it still waits for its directory.
      for (std::size_t j : pendingData)
        if (ops_[j].inode == op.inode) ops_[j].durableAt = i;
      std::erase_if(pendingData, [&](std::size_t j) { return ops_[j].durableAt == i; });
    }
  }
  return true;
}

std::string CrashRecord::Describe(std::size_t i) const { return i < ops_.size() ? ops_[i].text : "the end"; }

bool CrashRecord::IsFlush(std::size_t i) const { return i < ops_.size() && ops_[i].kind == Kind::Flush; }

// Picks the operations certain to be on disk if the crash comes just before operation `point`,
// which may not exceed the number of operations. A write at 3 flushed at 5 is picked from point 6
// on; at point 5 the flush has not run yet.
CrashRecord::Pick CrashRecord::Pending(std::size_t point) const {
  Pick pick;
  pick.keep.assign(point, false);
  for (std::size_t i = 0; i < point; ++i) pick.keep[i] = ops_[i].kind != Kind::Flush && ops_[i].durableAt < point;
  return pick;
}

// When only the process dies, the system still holds all it wrote, so every operation before the
// point counts, flushed or not.
DiskTree CrashRecord::KillState(std::size_t point) const {
  Pick pick;
  pick.keep.assign(point, true);
  return Build(point, pick);
}

DiskTree CrashRecord::DurableState(std::size_t point) const { return Build(point, Pending(point)); }

// Replays the picked operations in their order on a copy of the starting inodes, so the record can
// be built from again. Data written to a file whose name was not picked is applied but never shows
// up in the tree.
DiskTree CrashRecord::Build(std::size_t point, const Pick& pick) const {
  std::vector<Inode> inodes = initial_;
  for (std::size_t i = 0; i < point && i < ops_.size(); ++i) {
    if (!pick.keep[i]) continue;
    const Op& op = ops_[i];
    if (op.kind == Kind::Data) {
      Bytes& data = inodes[op.inode].data;
      if (op.truncate) {
        data.resize(static_cast<std::size_t>(op.offset), 0);
        continue;
      }
      std::size_t count = op.bytes.size();
      // A torn write keeps its first half, rounded down: 5 bytes become 2.
      if (pick.torn.count(i) != 0) count /= 2;
      const auto end = static_cast<std::size_t>(op.offset) + count;
      // A gap left by a dropped earlier write reads as zeros: with 4 bytes present, writing 4 at
      // offset 8 gives 12 bytes, of which 4 to 7 are zero.
      if (data.size() < end) data.resize(end, 0);
      std::copy(op.bytes.begin(), op.bytes.begin() + static_cast<std::ptrdiff_t>(count),
                data.begin() + static_cast<std::ptrdiff_t>(op.offset));
    } else if (op.kind == Kind::Directory) {
      for (const Change& change : op.changes) {
        if (change.inode < 0)
          inodes[change.dir].entries.erase(change.name);
        else
          inodes[change.dir].entries[change.name] = change.inode;
      }
    }
  }
  DiskTree tree;
  std::vector<std::pair<int32_t, std::string>> todo{{0, ""}};
  std::set<int32_t> seen{0};
  while (!todo.empty()) {
    const auto [dir, prefix] = todo.back();
    todo.pop_back();
    for (const auto& [name, inode] : inodes[dir].entries) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      if (inodes[inode].dir) {
        tree.dirs.insert(path);
        // If a later rename of a directory is picked without an earlier one, the directory can
        // hang under two names. Both are listed, but it is walked once, which also stops the walk
        // from going round in a loop.
        if (seen.insert(inode).second) todo.emplace_back(inode, path);
      } else {
        tree.files[path] = inodes[inode].data;
      }
    }
  }
  return tree;
}

// Durable operations are part of every state; the models differ in what they do with the rest.
// Ordered and Any yield a few fixed extremes first, then up to `limit` different random ones. The
// same seed and point give the same states.
std::vector<DiskTree> CrashRecord::States(std::size_t point, CrashModel model, std::size_t limit,
                                          uint64_t seed) const {
  point = std::min(point, ops_.size());
  if (model == CrashModel::Kill) return {KillState(point)};
  const Pick durable = Pending(point);
  if (model == CrashModel::Strict) return {Build(point, durable)};

  std::vector<std::size_t> dirOps;
  std::map<int32_t, std::vector<std::size_t>> dataOps;
  for (std::size_t i = 0; i < point; ++i) {
    if (durable.keep[i]) continue;
    if (ops_[i].kind == Kind::Directory) dirOps.push_back(i);
    if (ops_[i].kind == Kind::Data) dataOps[ops_[i].inode].push_back(i);
  }
  std::vector<DiskTree> states;
  std::unordered_set<uint64_t> hashes;
  auto add = [&](const Pick& pick) {
    DiskTree tree = Build(point, pick);
    // Different picks often give the same tree, so only the first with a given hash is kept.
    if (hashes.insert(tree.Hash()).second) states.push_back(std::move(tree));
  };
  // shares: per file 0 (none), 1 (the first half), 2 (all); dirs: which.
  auto pickOf = [&](const std::vector<bool>& dirs, const std::vector<int>& shares, const std::vector<bool>& tear) {
    Pick pick = durable;
    for (std::size_t d = 0; d < dirOps.size(); ++d) pick.keep[dirOps[d]] = dirs[d];
    std::size_t f = 0;
    for (const auto& [inode, list] : dataOps) {
      // Pending changes to one file are kept from the front, without holes: of 5, share 1 keeps
      // the first 2; of a single one it keeps none.
      const std::size_t count = shares[f] == 0 ? 0 : shares[f] == 1 ? list.size() / 2 : list.size();
      for (std::size_t j = 0; j < count; ++j) pick.keep[list[j]] = true;
      // Only the last kept write of a file can be torn. A truncation has no bytes to halve, and
      // half of a one-byte write would be nothing.
      if (tear[f] && count > 0 && !ops_[list[count - 1]].truncate && ops_[list[count - 1]].bytes.size() > 1)
        pick.torn.insert(list[count - 1]);
      ++f;
    }
    return pick;
  };
  const std::size_t files = dataOps.size();
  const std::vector<bool> allDirs(dirOps.size(), true);
  const std::vector<bool> noDirs(dirOps.size(), false);
  const std::vector<bool> noTear(files, false);
  // The four corners: all pending changes, none of them (the strict state), names without their
  // data, and data without the new names.
  add(pickOf(allDirs, std::vector<int>(files, 2), noTear));
  add(pickOf(noDirs, std::vector<int>(files, 0), noTear));
  add(pickOf(allDirs, std::vector<int>(files, 0), noTear));
  add(pickOf(noDirs, std::vector<int>(files, 2), noTear));
  if (model == CrashModel::Any) add(pickOf(allDirs, std::vector<int>(files, 2), std::vector<bool>(files, true)));
  SplitMix random{seed * 0x100000001b3ull + point};
  const std::size_t wanted = states.size() + limit;
  // The cap on tries ends the loop when there are too few different trees: with one pending name
  // and no pending data only two exist, and a limit of 10 stops after 40 draws.
  for (std::size_t tries = 0; states.size() < wanted && tries < limit * 4; ++tries) {
    std::vector<bool> dirs(dirOps.size());
    if (model == CrashModel::Ordered) {
      // Ordered keeps name changes from the front of the list: with 3 pending, the first 0, 1, 2
      // or 3. Any decides each one by itself, so a later one can survive without an earlier one.
      const std::size_t prefix = random.Below(dirOps.size() + 1);
      for (std::size_t d = 0; d < prefix; ++d) dirs[d] = true;
    } else {
      for (std::size_t d = 0; d < dirOps.size(); ++d) dirs[d] = random.Below(2) == 1;
    }
    std::vector<int> shares(files);
    std::vector<bool> tear(files, false);
    for (std::size_t f = 0; f < files; ++f) {
      // The share of each file is drawn apart from the names, so under both models a new name can
      // appear with its data missing or cut short.
      shares[f] = static_cast<int>(random.Below(3));
      if (model == CrashModel::Any) tear[f] = random.Below(2) == 1;
    }
    add(pickOf(dirs, shares, tear));
  }
  return states;
}
