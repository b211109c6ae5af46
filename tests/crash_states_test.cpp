// The crash-state builder on small records made through the platform layer
// itself: what each model keeps, and that the record rebuilds the result.

#include "tests/crash_states.h"

#include <gtest/gtest.h>

#include <set>

#include "support/byte_stream.h"
#include "support/platform/file_ops_watch.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "tests/test_util.h"

namespace {

class CrashStatesBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    root_ = work_.File("disk");
    MakeDirOnDisk(root_);
    WriteFileText(root_ + "/old", "old text");
    before_ = ReadDiskTree(root_);
    ForgetDirListings();
    StartRecordingFileOps(root_, work_.File("record"));
  }
  void TearDown() override {
    WatchFileOps = nullptr;
    TrackWrittenFiles(false);
  }

  void Write(const std::string& name, int32_t mode, const std::string& text, int64_t at = -1) {
    DataFile* file = NewDataFile(root_ + "/" + name, mode);
    ASSERT_EQ(file->Status, StreamOk) << name;
    if (at >= 0) file->Seek(static_cast<int32_t>(at));
    file->Write(text.data(), static_cast<uint16_t>(text.size()));
    file->Flush();
    file->Done();
  }

  CrashRecord Load() {
    CrashRecord record;
    std::string error;
    EXPECT_TRUE(record.Load(before_, work_.File("record"), error)) << error;
    return record;
  }

  static std::string Text(const DiskTree& tree, const std::string& name) {
    const auto found = tree.files.find(name);
    return found == tree.files.end() ? "(none)" : std::string(found->second.begin(), found->second.end());
  }

  TempDir work_;
  std::string root_;
  DiskTree before_;
};

// Every kind of operation the layer reports; the whole record gives the
// tree the disk holds, and a crash before the first operation the old one.
TEST_F(CrashStatesBuilder, TheRecordRebuildsTheDisk) {
  ASSERT_TRUE(MakeDirectory(root_ + "/area"));
  Write("area/a.tmp", FileCreateNew, "first copy");
  ASSERT_EQ(PublishFile(root_ + "/area/a.tmp", root_ + "/area/1.msg"), PublishResult::Done);
  Write("old", FileReadWrite, "NEW", 0);
  Write("cut", FileCreate, "0123456789");
  DataFile* cut = NewDataFile(root_ + "/cut", FileReadWrite);
  cut->Seek(4);
  cut->Truncate();
  cut->Done();
  Write("moved", FileCreate, "moved text");
  ASSERT_TRUE(MoveFileOver(root_ + "/moved", root_ + "/old"));
  Write("gone", FileCreate, "x");
  ASSERT_TRUE(EraseFile(root_ + "/gone"));
  WatchFileOps = nullptr;

  const CrashRecord record = Load();
  EXPECT_TRUE(record.KillState(record.Size()) == ReadDiskTree(root_));
  EXPECT_TRUE(record.KillState(0) == before_);
  // Nothing was flushed.
  EXPECT_TRUE(record.DurableState(record.Size()) == before_);
}

// A data flush keeps the data but not the new name; the directory flush
// keeps the name; a whole flush (group commit) keeps both.
TEST_F(CrashStatesBuilder, StrictKeepsWhatFlushesCovered) {
  DataFile* file = NewDataFile(root_ + "/new", FileCreateNew);
  file->Write("data", 4);
  file->Flush();
  file->Sync();
  file->Done();
  Write("old", FileReadWrite, "OLD", 0);
  TrackWrittenFiles(true);
  Write("later", FileCreateNew, "later data");
  ASSERT_TRUE(SyncWrittenFiles());
  Write("last", FileCreateNew, "unflushed");
  WatchFileOps = nullptr;

  const CrashRecord record = Load();
  const DiskTree end = record.DurableState(record.Size());
  // Sync of a file is a no-op before TrackWrittenFiles: the data of "new"
  // was never flushed, but its name was, with the directory that the group
  // commit flushed for "later".
  EXPECT_EQ(Text(end, "new"), "");
  EXPECT_EQ(Text(end, "later"), "later data");
  EXPECT_EQ(Text(end, "last"), "(none)");
  EXPECT_EQ(Text(end, "old"), "old text");
  EXPECT_EQ(record.States(record.Size(), CrashModel::Strict, 10, 1).size(), 1u);
  EXPECT_EQ(Text(record.KillState(record.Size()), "last"), "unflushed");
}

TEST_F(CrashStatesBuilder, DataFlushWithoutTheDirectory) {
  TrackWrittenFiles(true);
  DataFile* file = NewDataFile(root_ + "/new", FileCreateNew);
  file->Write("data", 4);
  file->Flush();
  ASSERT_TRUE(file->Sync());
  file->Done();
  WatchFileOps = nullptr;
  const CrashRecord record = Load();
  // The data is durable, its name is not.
  EXPECT_EQ(Text(record.DurableState(record.Size()), "new"), "(none)");
  // Ordered may keep the name (a prefix of the directory operations), and
  // then the data with it.
  std::set<std::string> seen;
  for (const DiskTree& t : record.States(record.Size(), CrashModel::Ordered, 20, 1)) seen.insert(Text(t, "new"));
  EXPECT_EQ(seen, (std::set<std::string>{"(none)", "data"}));
}

// Ordered keeps directory operations as a prefix in program order, and
// each file's writes as its own prefix; Any keeps any subset of the
// directory operations and may tear a write.
TEST_F(CrashStatesBuilder, OrderedAndAnyDifferAsTheirModels) {
  Write("a", FileCreateNew, "aaaa");
  Write("b", FileCreateNew, "bbbb");
  DataFile* file = NewDataFile(root_ + "/old", FileReadWrite);
  for (int i = 0; i < 4; ++i) {
    file->Seek(i);
    file->Write("X", 1);
    file->Flush();
  }
  file->Done();
  WatchFileOps = nullptr;
  const CrashRecord record = Load();

  std::set<std::string> oldSeen;
  bool bWithoutA = false;
  const auto ordered = record.States(record.Size(), CrashModel::Ordered, 200, 3);
  for (const DiskTree& t : ordered) {
    oldSeen.insert(Text(t, "old"));
    bWithoutA = bWithoutA || (t.files.count("b") != 0 && t.files.count("a") == 0);
    // A named file has none, half or all of its writes.
    if (t.files.count("a") != 0) {
      EXPECT_TRUE(Text(t, "a") == "" || Text(t, "a") == "aaaa");
    }
  }
  EXPECT_FALSE(bWithoutA) << "ordered kept a later directory operation without an earlier one";
  EXPECT_EQ(oldSeen, (std::set<std::string>{"old text", "XXd text", "XXXXtext"}));

  bWithoutA = false;
  bool torn = false;
  for (const DiskTree& t : record.States(record.Size(), CrashModel::Any, 200, 3)) {
    bWithoutA = bWithoutA || (t.files.count("b") != 0 && t.files.count("a") == 0);
    torn = torn || Text(t, "a") == "aa" || Text(t, "b") == "bb";
  }
  EXPECT_TRUE(bWithoutA);
  EXPECT_TRUE(torn);

  // The same seed draws the same states.
  const auto again = record.States(record.Size(), CrashModel::Ordered, 200, 3);
  ASSERT_EQ(again.size(), ordered.size());
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_TRUE(again[i] == ordered[i]);
  // The bound holds: the five corners and two drawn states at most.
  EXPECT_LE(record.States(record.Size(), CrashModel::Any, 2, 3).size(), 7u);
}

// A directory whose own entry is lost takes its files with it; a rename
// is durable once its directory is flushed.
TEST_F(CrashStatesBuilder, DirectoriesAndRenames) {
  TrackWrittenFiles(true);
  ASSERT_TRUE(MakeDirectory(root_ + "/area"));
  Write("area/x.tmp", FileCreateNew, "copy");
  ASSERT_TRUE(SyncWrittenFiles());
  ASSERT_EQ(PublishFile(root_ + "/area/x.tmp", root_ + "/area/1.msg"), PublishResult::Done);
  ASSERT_TRUE(SyncWrittenFiles());
  WatchFileOps = nullptr;
  const CrashRecord record = Load();
  const DiskTree end = record.DurableState(record.Size());
  EXPECT_EQ(Text(end, "area/1.msg"), "copy");
  EXPECT_EQ(end.files.count("area/x.tmp"), 0u);
  // Before the last flush the temporary name is what is durable.
  const DiskTree earlier = record.DurableState(record.Size() - 1);
  EXPECT_EQ(Text(earlier, "area/x.tmp"), "copy");
  EXPECT_EQ(earlier.files.count("area/1.msg"), 0u);
  // Without the directory's own entry (any: the mkdir lost) nothing below it.
  bool lostDir = false;
  for (const DiskTree& t : record.States(1, CrashModel::Any, 50, 1)) lostDir = lostDir || t.dirs.count("area") == 0;
  EXPECT_TRUE(lostDir);
}

}  // namespace
