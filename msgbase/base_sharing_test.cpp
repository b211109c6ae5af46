// Squish and JAM bases that another program changes while they are open:
// two objects on one base stand for two programs (each change is made
// under the base lock and reads the state again), and a child process
// holding the lock stands for a tosser at work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "msgbase/area_id.h"
#include "support/date_time.h"
#include "support/platform/base_lock.h"
#include "support/platform/kept_lock.h"
#include "support/platform/platform.h"
#include "tests/base_check.h"
#include "tests/peer_lock.h"
#include "tests/test_util.h"

namespace {

class BaseSharing : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    InitPlatform();
    path = dir.File("base");
    id = std::string(1, GetParam()) + path;
  }
  void TearDown() override { LockWaitSeconds = DefaultLockWaitSeconds; }

  // The file that carries the base lock.
  std::string LockedFile() const { return path + (GetParam() == 'S' ? ".sqd" : ".jhr"); }
  std::vector<std::string> Files() const {
    if (GetParam() == 'S') return {path + ".sqd", path + ".sqi", path + ".sql"};
    return {path + ".jhr", path + ".jdx", path + ".jdt", path + ".jlr"};
  }
  std::vector<Bytes> Contents() const {
    std::vector<Bytes> all;
    for (const std::string& f : Files()) all.push_back(FileExistsOnDisk(f) ? ReadFileBytes(f) : Bytes{});
    return all;
  }

  MessageBase* Open() {
    MessageBase* base = nullptr;
    EXPECT_TRUE(OpenOrCreateArea(base, id));
    return base;
  }
  static bool Add(MessageBase& base, const std::string& body) {
    base.CreateMsg();
    base.SetFrom("Ann");
    base.SetTo("Bob");
    base.SetSubj("Test");
    base.GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
    const bool stored = base.WriteMsg();
    base.CloseMsg();
    return stored;
  }
  // Opens message `number` and closes it again, as the scan does before it
  // deletes a message.
  static void Read(MessageBase& base, int32_t number) {
    base.SeekMsg(number);
    ASSERT_TRUE(base.OpenMsg());
    base.CloseMsg();
  }
  static bool Kill(MessageBase& base, int32_t number) {
    Read(base, number);
    return base.KillMsg();
  }
  // The texts of every message, in number order, from a fresh object.
  std::vector<std::string> Bodies() {
    MessageBase* base = nullptr;
    std::vector<std::string> bodies;
    if (!OpenArea(base, id)) return bodies;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      if (!base->OpenMsg()) break;
      TextBuffer* t = base->GetTextBuffer();
      std::string body(static_cast<std::size_t>(t->GetSize()), '\0');
      t->Seek(0);
      t->Read(body.data(), static_cast<uint16_t>(body.size()));
      // The first line that is no kludge line.
      std::string line;
      for (std::size_t at = 0; at < body.size() && (line.empty() || line[0] == '\x01');) {
        const std::size_t end = std::min(body.find('\r', at), body.size());
        line = body.substr(at, end - at);
        at = end + 1;
      }
      bodies.push_back(line);
      base->CloseMsg();
    }
    CloseArea(base);
    return bodies;
  }

  TempDir dir;
  std::string path;
  std::string id;
};

TEST_P(BaseSharing, TwoWritersInTurnKeepEveryMessage) {
  MessageBase* first = Open();
  MessageBase* second = Open();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Add(*first, "first " + std::to_string(i) + "\r"));
    ASSERT_TRUE(Add(*second, "second " + std::to_string(i) + "\r"));
  }
  // Each closes with the counts of its own last change behind the other's:
  // closing writes nothing, so neither puts them back.
  CloseArea(second);
  CloseArea(first);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"first 0", "second 0", "first 1", "second 1", "first 2",
                                                 "second 2"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

TEST_P(BaseSharing, DeletionFindsItsMessageAfterAnEarlierOneWent) {
  MessageBase* writer = Open();
  for (const char* body : {"one\r", "two\r", "three\r"}) ASSERT_TRUE(Add(*writer, body));
  CloseArea(writer);

  MessageBase* scan = Open();
  Read(*scan, 3);
  MessageBase* other = Open();
  ASSERT_TRUE(Kill(*other, 1));
  CloseArea(other);
  // The message read is the one deleted (in Squish it is number 2 now).
  EXPECT_TRUE(scan->KillMsg());
  CloseArea(scan);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"two"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

TEST_P(BaseSharing, DeletionOfAMessageGoneMeanwhileTouchesNothing) {
  MessageBase* writer = Open();
  for (const char* body : {"one\r", "two\r", "three\r"}) ASSERT_TRUE(Add(*writer, body));
  CloseArea(writer);

  MessageBase* scan = Open();
  Read(*scan, 2);
  MessageBase* other = Open();
  ASSERT_TRUE(Kill(*other, 2));
  CloseArea(other);
  const std::vector<Bytes> before = Contents();
  EXPECT_FALSE(scan->KillMsg());
  EXPECT_EQ(scan->conflict, ConflictChanged);
  CloseArea(scan);
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one", "three"}));
}

TEST_P(BaseSharing, ALockHeldElsewhereLeavesTheBaseAsItWas) {
  MessageBase* base = Open();
  ASSERT_TRUE(Add(*base, "one\r"));
  base->SetLastRead(0, 1);
  const std::vector<Bytes> before = Contents();
  {
    PeerLockHolder peer(LockedFile(), 20000);
    ASSERT_TRUE(peer.held());
    LockWaitSeconds = 0;
    EXPECT_FALSE(Add(*base, "two\r"));
    EXPECT_EQ(base->conflict, ConflictLocked);
    base->conflict = ConflictNone;
    Read(*base, 1);
    EXPECT_FALSE(base->KillMsg());
    EXPECT_EQ(base->conflict, ConflictLocked);
    base->conflict = ConflictNone;
    base->SetLastRead(0, 7);
    EXPECT_EQ(base->conflict, ConflictLocked);
    EXPECT_EQ(Contents(), before);
  }
  // Released with the peer's end: the same changes go through.
  LockWaitSeconds = 5;
  EXPECT_TRUE(Add(*base, "two\r"));
  EXPECT_EQ(base->conflict, ConflictNone);
  CloseArea(base);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

TEST_P(BaseSharing, TheLockIsHeldOnlyForAChange) {
  MessageBase* base = Open();
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  ASSERT_TRUE(Add(*base, "one\r"));
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  ASSERT_TRUE(Kill(*base, 1));
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  CloseArea(base);
}

// The ActiveMsgs field of a JAM base header as it is on disk.
int32_t JamActiveOnDisk(const std::string& path) {
  const Bytes jhr = ReadFileBytes(path + ".jhr");
  return static_cast<int32_t>(jhr.at(12) | (jhr.at(13) << 8) | (jhr.at(14) << 16) | (jhr.at(15) << 24));
}

// A destination keeps the lock after a store; a reader that takes no lock
// sees the message at once; the lock goes once the run is over its time or
// its count of stores, and then the JAM base header counts every message.
TEST_P(BaseSharing, ADestinationKeepsTheLockForAShortRunOfStores) {
  MessageBase* base = Open();
  base->keepLock = true;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(Add(*base, "one\r"));
  // A store slower than the whole run (a very loaded machine) lets go at once.
  if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(KeptLockMaxMs / 2)) {
    EXPECT_TRUE(PeerSeesLock(LockedFile()));
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one"}));
  PauseMilliseconds(KeptLockMaxMs + 10);
  LetGoKeptLocksIfDue();
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  if (GetParam() == 'J') {
    EXPECT_EQ(JamActiveOnDisk(path), 1);
  }

  for (int i = 0; i < KeptLockMaxChanges; ++i) ASSERT_TRUE(Add(*base, "more\r"));
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  if (GetParam() == 'J') {
    EXPECT_EQ(JamActiveOnDisk(path), KeptLockMaxChanges + 1);
  }
  ASSERT_TRUE(Add(*base, "last\r"));
  CloseArea(base);
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  EXPECT_EQ(Bodies().size(), static_cast<std::size_t>(KeptLockMaxChanges + 2));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

// A run of stores under one kept lock leaves the bytes that the same stores
// leave each under a lock of its own (the JAM creation time aside).
TEST_P(BaseSharing, StoresUnderAKeptLockLeaveTheSameBytes) {
  const std::string otherPath = dir.File("each");
  const std::string otherId = std::string(1, GetParam()) + otherPath;
  MessageBase* kept = Open();
  kept->keepLock = true;
  MessageBase* each = nullptr;
  ASSERT_TRUE(OpenOrCreateArea(each, otherId));
  DateTimeRec date{};
  date.year = 2024;
  date.month = 5;
  date.day = 17;
  date.hour = 12;
  for (int i = 0; i < KeptLockMaxChanges + 10; ++i) {
    const std::string body = "message " + std::to_string(i) + "\r";
    for (MessageBase* base : {kept, each}) {
      base->CreateMsg();
      base->SetFrom("Ann");
      base->SetTo("Bob");
      base->SetSubj("Test");
      base->SetDate(date);
      base->GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
      ASSERT_TRUE(base->WriteMsg());
      base->CloseMsg();
    }
  }
  CloseArea(kept);
  CloseArea(each);
  const std::vector<Bytes> keptFiles = Contents();
  path = otherPath;
  std::vector<Bytes> eachFiles = Contents();
  ASSERT_EQ(keptFiles.size(), eachFiles.size());
  if (GetParam() == 'J') {
    for (std::size_t at = 4; at < 8; ++at) eachFiles[0].at(at) = keptFiles[0].at(at);
  }
  for (std::size_t i = 0; i < keptFiles.size(); ++i) EXPECT_EQ(keptFiles[i], eachFiles[i]) << Files()[i];
}

// Before this process waits for a lock that is busy, the locks it keeps
// go: here another object on the same base (the lock it wants is the kept
// one) and a file another program holds. The kept base then takes its lock
// afresh and reads the base again, so nobody's message is lost.
TEST_P(BaseSharing, AWaitForABusyLockLetsTheKeptLocksGoFirst) {
  MessageBase* kept = Open();
  kept->keepLock = true;
  MessageBase* other = Open();
  ASSERT_TRUE(Add(*kept, "one\r"));
  ASSERT_TRUE(Add(*other, "two\r"));
  ASSERT_TRUE(Add(*kept, "three\r"));

  const std::string busy = dir.File("busy");
  WriteFileText(busy, "x");
  PeerLockHolder holder(busy, 300);
  ASSERT_TRUE(holder.held());
  DataFilePtr file(NewDataFile(busy, FileReadWrite));
  ASSERT_TRUE(WaitForLock(*file));
  EXPECT_FALSE(PeerSeesLock(LockedFile()));
  if (GetParam() == 'J') {
    EXPECT_EQ(JamActiveOnDisk(path), 3);
  }
  file->UnlockFirstByte();

  CloseArea(other);
  CloseArea(kept);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

// Another run that makes the same new base in the moment between our
// exclusive create of its first file and our lock on it: it must take our
// file for a base in the making, or we must see that it was removed, so that
// no store goes into a file that no longer has a name.
DataFileFactory madeFirst = nullptr;
std::string raceId;
bool raced = false;
DataFile* CreateThenLetOtherRunIn(const std::string& name, int32_t mode) {
  DataFile* file = madeFirst(name, mode);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool lockedFile = lower.ends_with(".sqd") || lower.ends_with(".jhr");
  if (!raced && (mode & 0xFF) == FileCreateNew && lockedFile && file->Status == StreamOk) {
    raced = true;
    MessageBase* other = nullptr;
    EXPECT_TRUE(OpenOrCreateArea(other, raceId));
    if (other != nullptr) {
      other->CreateMsg();
      other->SetFrom("Ann");
      other->SetTo("Bob");
      other->SetSubj("Test");
      const std::string body = "other run\r";
      other->GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
      EXPECT_TRUE(other->WriteMsg());
      other->CloseMsg();
      CloseArea(other);
    }
  }
  return file;
}

TEST_P(BaseSharing, TwoRunsMakingTheSameNewBaseKeepBothMessages) {
  madeFirst = NewDataFile;
  raceId = id;
  raced = false;
  NewDataFile = CreateThenLetOtherRunIn;
  MessageBase* base = nullptr;
  const bool opened = OpenOrCreateArea(base, id);
  bool stored = false;
  if (opened) stored = Add(*base, "first run\r");
  if (base != nullptr) CloseArea(base);
  NewDataFile = madeFirst;
  EXPECT_TRUE(raced);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(stored);
  std::vector<std::string> bodies = Bodies();
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"first run", "other run"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

// A create whose open found no base, while another program is making it
// (its first file there, empty and locked, the rest a moment later): the
// files are that maker's, not what a crash left, and stay.
TEST_P(BaseSharing, ACreateAfterAnotherProgramBeganToMakeTheBaseKeepsIt) {
  TempDir made;
  const std::string madePath = made.File("base");
  const std::string madeId = std::string(1, GetParam()) + madePath;
  {
    MessageBase* maker = nullptr;
    ASSERT_TRUE(OpenOrCreateArea(maker, madeId));
    ASSERT_TRUE(Add(*maker, "one\r"));
    CloseArea(maker);
  }
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string& f : Files()) {
    const std::string from = madePath + f.substr(path.size());
    files.push_back({f, FileExistsOnDisk(from) ? ReadFileBytes(from) : Bytes{}});
  }

  // The other maker: its first file exists, empty and locked, and the rest
  // follows a moment later.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const int fd = open(LockedFile().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    for (const auto& [name, bytes] : files) {
      const int out = name == LockedFile() ? fd : open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
      if (out < 0 || pwrite(out, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) _exit(1);
    }
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  // Our open found nothing before that maker began: we create.
  MessageBase* base = nullptr;
  ASSERT_TRUE(NewAreaObject(base, id));
  EXPECT_FALSE(base->CreateMsgBase(path));
  base->Done();
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one"}));
  MessageBase* again = Open();
  ASSERT_TRUE(Add(*again, "two\r"));
  CloseArea(again);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(CheckStoredBase(GetParam(), path), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, BaseSharing, ::testing::Values('S', 'J'), [](const auto& format) {
  return std::string(format.param == 'S' ? "Squish" : "Jam");
});

}  // namespace
