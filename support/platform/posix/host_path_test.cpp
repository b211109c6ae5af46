#include "support/platform/posix/host_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Backslashes(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// Sets a directory's modification time an hour back, as for a directory
// that nobody touched lately.
void AgeDirectory(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    ForgetDirListings();
    MakeDirOnDisk(dir.File("netmail"));
    WriteFileText(dir.File("netmail/12.msg"), "twelve");
  }
  void TearDown() override { ForgetDirListings(); }

  std::string OpenAndRead(const std::string& name) {
    DataFilePtr file(NewDataFile(name, FileReadOnly));
    if (file->Status != StreamOk) return "<status " + std::to_string(file->Status) + ">";
    std::string text(static_cast<std::size_t>(file->GetSize()), '\0');
    file->Read(text.data(), static_cast<uint16_t>(text.size()));
    return text;
  }

  TempDir dir;
};

TEST_F(HostPathTest, ProgramPathsFindTheRealFile) {
  // The whole path upper-cased, as the configuration gives it, with both
  // separators and a drive prefix.
  const std::string upper = Upper(dir.path());
  const struct {
    std::string name;
  } cases[] = {
      {upper + "/NETMAIL/12.MSG"},
      {dir.path() + "/NetMail/12.Msg"},
      {Backslashes(dir.path()) + "\\netmail\\12.msg"},
      {"C:" + Backslashes(upper) + "\\NETMAIL\\12.MSG"},
      {"c:" + dir.path() + "/netmail//12.msg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostPath(c.name), dir.File("netmail/12.msg")) << c.name;
    EXPECT_EQ(OpenAndRead(c.name), "twelve") << c.name;
  }
  EXPECT_EQ(HostPath("C:\\"), "/");
  EXPECT_EQ(HostPath(upper + "\\NETMAIL\\"), dir.File("netmail/"));
}

TEST_F(HostPathTest, MissingComponentsAreCreatedInLowerCase) {
  const std::string upper = Upper(dir.path());
  {
    DataFilePtr file(NewDataFile(upper + "\\NETMAIL\\13.MSG", FileCreate));
    ASSERT_EQ(file->Status, StreamOk);
  }
  EXPECT_TRUE(MakeDirectory(upper + "\\SYSOP\\"));
  {
    DataFilePtr file(NewDataFile(upper + "\\SYSOP\\SYSOP.SQD", FileCreate));
    ASSERT_EQ(file->Status, StreamOk);
  }
  EXPECT_EQ(ListDir(dir.File("netmail")), (std::vector<std::string>{"12.msg", "13.msg"}));
  EXPECT_EQ(ListDir(dir.File("sysop")), std::vector<std::string>{"sysop.sqd"});
  // Below a missing directory everything is given in lower case too.
  EXPECT_EQ(HostPath(upper + "/NOPE/SUB/X.MSG"), dir.File("nope/sub/x.msg"));
  // A name that exists as given is kept as given.
  MakeDirOnDisk(dir.File("Mixed"));
  EXPECT_EQ(HostPath(dir.path() + "/Mixed/NEW.MSG"), dir.File("Mixed/new.msg"));
}

TEST_F(HostPathTest, ExactNameWinsThenSmallestByteWise) {
  for (const char* name : {"area", "Area", "AREA"}) MakeDirOnDisk(dir.File(name));
  EXPECT_EQ(HostPath(dir.path() + "/Area"), dir.File("Area"));
  EXPECT_EQ(HostPath(dir.path() + "/area"), dir.File("area"));
  EXPECT_EQ(HostPath(dir.path() + "/aREA"), dir.File("AREA"));
  EXPECT_EQ(HostPath(dir.path() + "/arEa/x"), dir.File("AREA/x"));
}

TEST_F(HostPathTest, RelativePathsStartAtTheWorkingDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(HostPath("NETMAIL\\12.MSG"), "netmail/12.msg");
  EXPECT_EQ(OpenAndRead("NETMAIL\\12.MSG"), "twelve");
  EXPECT_EQ(HostPath("C:NETMAIL\\NEW.MSG"), "netmail/new.msg");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(HostPathTest, KeptListingFollowsOurChangesAndSeesOthers) {
  const std::string area = dir.File("netmail");
  AgeDirectory(area);
  // Only the last directory needs its listing: others may change /tmp.
  const std::string upper = dir.path() + "/NETMAIL/";
  ASSERT_EQ(HostPath(upper + "12.MSG"), area + "/12.msg");
  const int32_t reads = DirListingReads();

  // Our own create, lookups that hit and miss, our own unlink: no new read.
  { DataFilePtr file(NewDataFile(upper + "20.MSG", FileCreate)); }
  EXPECT_EQ(HostPath(upper + "20.MSG"), area + "/20.msg");
  EXPECT_EQ(HostPath(upper + "21.MSG"), area + "/21.msg");
  EXPECT_TRUE(EraseFile(upper + "12.MSG"));
  EXPECT_EQ(HostPath(upper + "12.MSG"), area + "/12.msg");
  EXPECT_FALSE(PathExists(upper + "12.MSG"));
  EXPECT_EQ(DirListingReads(), reads);

  // Time passes (the directory's time moves away from that of our last
  // change, which a coarse clock could share with the next one)...
  AgeDirectory(area);
  EXPECT_EQ(HostPath(upper + "22.MSG"), area + "/22.msg");
  EXPECT_EQ(DirListingReads(), reads + 1);
  // ...then another program adds a file in upper case: the directory
  // changed, so the listing is read again and the new name is found.
  WriteFileText(area + "/PEER.MSG", "peer");
  EXPECT_EQ(HostPath(upper + "peer.msg"), area + "/PEER.MSG");
  EXPECT_EQ(DirListingReads(), reads + 2);
}

TEST_F(HostPathTest, ListingReadRightAfterAChangeIsCheckedAgainOnAMiss) {
  const std::string upper = Upper(dir.path()) + "/NETMAIL/";
  ASSERT_EQ(HostPath(upper + "12.MSG"), dir.File("netmail/12.msg"));
  // Written at once, possibly within the same tick of the file-system
  // clock as the read before.
  WriteFileText(dir.File("netmail/1.MSG"), "one");
  EXPECT_EQ(HostPath(upper + "1.msg"), dir.File("netmail/1.MSG"));
}

TEST_F(HostPathTest, KeptDirectoryPartGivesWayToChanges) {
  const std::string upper = dir.path() + "/NETMAIL/";
  ASSERT_EQ(HostPath(upper + "12.MSG"), dir.File("netmail/12.msg"));
  // Kept: the same answer again, also for other names in the directory.
  EXPECT_EQ(HostPath(upper + "13.MSG"), dir.File("netmail/13.msg"));
  // The exact name appears beside the one found without regard to case: it
  // wins from now on.
  MakeDirOnDisk(dir.File("NETMAIL"));
  WriteFileText(dir.File("NETMAIL/12.MSG"), "exact");
  EXPECT_EQ(HostPath(upper + "12.MSG"), dir.File("NETMAIL/12.MSG"));
  // The directory found goes away and another variant takes its place.
  ASSERT_EQ(unlink(dir.File("NETMAIL/12.MSG").c_str()), 0);
  ASSERT_EQ(rmdir(dir.File("NETMAIL").c_str()), 0);
  ASSERT_EQ(rename(dir.File("netmail").c_str(), dir.File("NetMail").c_str()), 0);
  EXPECT_EQ(HostPath(upper + "12.MSG"), dir.File("NetMail/12.msg"));
  EXPECT_EQ(OpenAndRead(upper + "12.MSG"), "twelve");
}

TEST(DosWildcardTest, Matches) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "12.msg", true},     {"*.*", "lastread", true},  {"*.*", ".hidden", true},
      {"*.MSG", "12.msg", true},   {"*.MSG", "12.MSG", true},  {"*.MSG", "12.msg.bak", false},
      {"*.MSG", "msg", false},     {"1?.MSG", "12.msg", true}, {"1?.MSG", "1.msg", false},
      {"NETMAIL*.*", "netmail", true}, {"NETMAIL*.*", "netmail.old", true}, {"NETMAIL*.*", "net", false},
      {"LASTREAD", "lastread", true},  {"*", "anything.at.all", true},      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYYd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
