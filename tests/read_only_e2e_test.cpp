// Whole runs against a *.MSG netmail area that Zorvel may read but not
// change: read-only message files in a read-only directory (a tosser's area,
// or a read-only mount when the test runs as root, for whom permission bits
// do not count). Copying needs no write access; moving needs the deletion,
// and a message that could not be deleted is not copied at all, since every
// later run would copy it again.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>


#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

MsgFixture Letter(const std::string& to, const std::string& body) {
  MsgFixture m;
  m.from = "Ivan";
  m.to = to;
  m.subject = body;
  m.origNet = 5020;
  m.origNode = 100;
  m.destNet = 5020;
  m.destNode = 999;
  m.text = "\x01MSGID: 2:5020/100 " + body + "\r" + body + "\r";
  return m;
}

class ReadOnlyArea : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "permissions and mounts of the Linux build";
    area = dir.File("netmail");
    MakeDirOnDisk(area);
    if (geteuid() == 0) {
      mounted = mount("tmpfs", area.c_str(), "tmpfs", 0, "size=1m") == 0;
      if (!mounted) GTEST_SKIP() << "root, and no tmpfs can be mounted here";
    }
    for (int i = 1; i <= 3; ++i) {
      const std::string name = area + "/" + std::to_string(i) + ".msg";
      sources[i] = MakeMsgFile(Letter(i == 2 ? "Other" : "Sysop", "letter" + std::to_string(i)));
      WriteFileBytes(name, sources[i]);
      ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    }
    if (mounted) {
      ASSERT_EQ(mount("tmpfs", area.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    } else {
      ASSERT_EQ(chmod(area.c_str(), 0555), 0);
    }
  }
  void TearDown() override {
    if (mounted) umount2(area.c_str(), MNT_DETACH);
    chmod(area.c_str(), 0755);
  }
  RunResult Run(const std::string& extra) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(area) + "\n" + extra + "TO SYSOP,F" +
                                              ProgramPath(dir.File("sysop")) + "\nPRIORITY TO\n");
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  void ExpectSourcesUnchanged() {
    EXPECT_EQ(ListDir(area), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(ReadFileBytes(area + "/" + std::to_string(i) + ".msg"), sources[i]);
  }

  TempDir dir;
  std::string area;
  bool mounted = false;
  Bytes sources[4];
};

TEST_F(ReadOnlyArea, CopiesAreMadeWithoutWriteAccess) {
  const RunResult run = Run("");
  EXPECT_EQ(run.output, Transcript(BannerText + "Scanning " + ProgramPath(area) +
                                   "\n3 message(s) scanned\n2 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/2.msg")), sources[1]);
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/3.msg")), sources[3]);
  ExpectSourcesUnchanged();
}

TEST_F(ReadOnlyArea, MessagesThatCannotBeMovedAreNotCopied) {
  // A second, writable area is sorted as usual after the read-only one.
  MakeDirOnDisk(dir.File("second"));
  const Bytes other = MakeMsgFile(Letter("Sysop", "second"));
  WriteFileBytes(dir.File("second/1.msg"), other);
  const RunResult run = Run("NETMAIL F" + ProgramPath(dir.File("second")) + "\nMOVE YES\n");
  const std::string report = "Cannot delete messages in F" + ProgramPath(area) +
                             ": the messages it should lose are left there, not copied\n";
  const std::size_t at = run.output.find(report);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Cannot delete", at + 1), std::string::npos) << run.output;
  EXPECT_EQ(run.exitCode, 1);  // a run that ended with failures
  ExpectSourcesUnchanged();
  EXPECT_EQ(ListDir(dir.File("sysop")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/2.msg")), other);
  EXPECT_EQ(ListDir(dir.File("second")), std::vector<std::string>{"lastread"});
}

// RULE lines keep to the same: a MOVE or KILL that cannot delete copies
// nothing, a COPY needs no write access.
TEST_F(ReadOnlyArea, RuleMovesThatCannotDeleteAreNotCopied) {
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(area) + "\nRULE TO=SYSOP AND SUBJECT=LETTER1, MOVE F" +
                                            ProgramPath(dir.File("moved")) + "\nRULE TO=SYSOP, KILL\nRULE TO=OTHER, COPY F" +
                                            ProgramPath(dir.File("copied")) + "\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  const std::string report = "Cannot delete messages in F" + ProgramPath(area) +
                             ": the messages it should lose are left there, not copied\n";
  const std::size_t at = run.output.find(report);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Cannot delete", at + 1), std::string::npos) << run.output;
  EXPECT_EQ(run.exitCode, 1);
  ExpectSourcesUnchanged();
  EXPECT_FALSE(FileExistsOnDisk(dir.File("moved")));
  EXPECT_EQ(ListDir(dir.File("copied")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(ReadFileBytes(dir.File("copied/2.msg")), sources[2]);
}

}  // namespace
