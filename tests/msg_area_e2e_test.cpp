// Whole runs on *.MSG areas whose contents are unusual but healthy: numbers
// far past 61439, names that are no message, message files without their
// NUL, and area paths that are a prefix of another entry. Every message must
// end up where the rules say, none overwritten, none cut short.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "app/leftover_copies.h"
#include "msgbase/area_id.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

MsgFixture Letter(const std::string& to, const std::string& body) {
  MsgFixture m;
  m.from = "Ivan";
  m.to = to;
  m.subject = "About " + body;
  m.origNet = 5020;
  m.origNode = 100;
  m.destNet = 5020;
  m.destNode = 999;
  m.text = "\x01INTL 2:5020/999 2:5020/100\r\x01MSGID: 2:5020/100 " + body + "\r" + body + "\r";
  return m;
}

class MsgAreaRun : public ::testing::Test {
 protected:
  void SetUp() override { MakeDirOnDisk(dir.File("netmail")); }
  void Put(const std::string& sub, const Bytes& bytes) { WriteFileBytes(dir.File(sub), bytes); }
  RunResult Run(const std::string& configText) {
    WriteFileText(dir.File("zorvel.cfg"), configText);
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  std::string Area(const std::string& sub) { return ProgramPath(dir.File(sub)); }
  std::string Scanning(const std::string& sub) { return "Scanning " + ProgramPath(dir.File(sub)) + "\n"; }
  std::string Created(const std::string& sub) { return CreatedPath(dir.File(sub)); }

  TempDir dir;
};

// A destination whose highest file is 61439.msg: every copy gets a number
// of its own above it, and nothing of the earlier messages is overwritten.
TEST_F(MsgAreaRun, NumbersPast61439AreScannedAndCreated) {
  MakeDirOnDisk(dir.File("sysop"));
  const Bytes old = MakeMsgFile(Letter("Sysop", "old"));
  Put("sysop/61439.msg", old);
  Bytes sources[4];
  for (int i = 1; i <= 3; ++i) {
    sources[i] = MakeMsgFile(Letter("Sysop", "copy" + std::to_string(i)));
    Put("netmail/" + std::to_string(i) + ".msg", sources[i]);
  }
  // A message far up in the netmail area is scanned like any other.
  const Bytes far = MakeMsgFile(Letter("Sysop", "far"));
  Put("netmail/99999999.msg", far);

  const RunResult run = Run("NETMAIL F" + Area("netmail") + "\nTO SYSOP,F" + Area("sysop") +
                            "\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") + "4 message(s) scanned\n4 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(CreatedNames(dir.File("sysop")),
            (std::vector<std::string>{"61439.msg", "61440.msg", "61441.msg", "61442.msg", "61443.msg"}));
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/61439.msg")), old);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ReadFileBytes(Created("sysop/6144" + std::to_string(i - 1) + ".msg")), sources[i]);
  EXPECT_EQ(ReadFileBytes(Created("sysop/61443.msg")), far);
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"lastread"}));
}

// A copy that cannot be stored far up (here under a file-size limit) leaves
// no half-written file behind, and its original stays.
TEST_F(MsgAreaRun, AFailedStorePast61439LeavesNothingBehind) {
  MakeDirOnDisk(dir.File("sysop"));
  Put("sysop/61439.msg", MakeMsgFile(Letter("Sysop", "old")));
  MsgFixture big = Letter("Sysop", "big");
  big.text += std::string(20000, 'x') + "\r";
  const Bytes source = MakeMsgFile(big);
  Put("netmail/1.msg", source);
  RunOptions options;
  options.beforeExec = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL F" + Area("netmail") + "\nTO SYSOP,F" + Area("sysop") + "\nPRIORITY TO\nMOVE YES\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"}, options);
  EXPECT_NE(run.output.find("Cannot write message"), std::string::npos) << run.output;
  EXPECT_EQ(CreatedNames(dir.File("sysop")), (std::vector<std::string>{"61439.msg"}));
  EXPECT_EQ(ReadFileBytes(dir.File("netmail/1.msg")), source);
}

// Names that a directory listing shows but that are no message number in
// canonical form are left alone; the real messages and the later areas are
// sorted.
TEST_F(MsgAreaRun, NamesThatAreNoMessageAreLeftAlone) {
  const char* odd[] = {"0005.msg", "+6.msg", " 7.msg", "7.5.msg", "1e2.msg", "2147483648.msg"};
  for (const char* name : odd) Put(std::string("netmail/") + name, MakeMsgFile(Letter("Sysop", "odd")));
  const Bytes first = MakeMsgFile(Letter("Sysop", "first"));
  Put("netmail/3.msg", first);
  MakeDirOnDisk(dir.File("second"));
  const Bytes second = MakeMsgFile(Letter("Sysop", "second"));
  Put("second/1.msg", second);

  const RunResult run = Run("NETMAIL F" + Area("netmail") + "\nNETMAIL F" + Area("second") + "\nTO SYSOP,F" +
                            Area("sysop") + "\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") + "1 message(s) scanned\n1 message(s) founded\n\n" +
                                   Scanning("second") + "1 message(s) scanned\n1 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);
  // A new message is never 1.msg (crashmail's high-water mark).
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), first);
  EXPECT_EQ(ReadFileBytes(Created("sysop/3.msg")), second);
  for (const char* name : odd) EXPECT_TRUE(FileExistsOnDisk(dir.File(std::string("netmail/") + name))) << name;
}

// A message file without the NUL that should end it keeps its last text
// byte in every copy.
TEST_F(MsgAreaRun, AMessageWithoutItsNulKeepsItsLastByte) {
  Bytes source = MakeMsgFile(Letter("Sysop", "Bye"));
  source.pop_back();  // "...Bye\r" without the NUL
  source.pop_back();  // and without the CR: "...Bye"
  Put("netmail/1.msg", source);
  const RunResult run = Run("NETMAIL F" + Area("netmail") + "\nTO SYSOP,F" + Area("sysop") +
                            "\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  Bytes expected = source;
  expected.push_back(0);  // the copy is stored with its NUL
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), expected);
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"lastread"}));
}

// An area path that is a prefix of another entry names no area: a
// destination is made as a directory of its own, a netmail area that does
// not exist fails to open.
TEST_F(MsgAreaRun, APathThatIsAPrefixOfAnotherEntryIsNoArea) {
  MakeDirOnDisk(dir.File("outgoing"));
  WriteFileText(dir.File("sysop.sqd"), "not a directory");
  WriteFileText(dir.File("sysop.log"), "log");
  const Bytes letter = MakeMsgFile(Letter("Sysop", "hello"));
  const Bytes other = MakeMsgFile(Letter("Other", "there"));
  Put("netmail/1.msg", letter);
  Put("netmail/2.msg", other);
  RunResult run = Run("NETMAIL F" + Area("netmail") + "\nTO SYSOP,F" + Area("sysop") + "\nTO OTHER,F" + Area("out") +
                      "\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") + "2 message(s) scanned\n2 message(s) founded\n\n"));
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), letter);
  EXPECT_EQ(ReadFileBytes(Created("out/2.msg")), other);
  EXPECT_EQ(ListDir(dir.File("outgoing")), std::vector<std::string>{});

  run = Run("NETMAIL F" + Area("net") + "\nPRIORITY TO\n");
  EXPECT_EQ(WithoutWarnings(run.output), Transcript(BannerText + Scanning("net") + "unable to open messagebase: F" + Area("net") +
                                   " (no such directory)\n"));
  EXPECT_EQ(run.exitCode, 255);
  // A file of exactly that name is no directory either: an area that cannot
  // be read, a failure of its own (the run would go on with other areas).
  run = Run("NETMAIL F" + Area("sysop.log") + "\nPRIORITY TO\n");
  EXPECT_EQ(WithoutWarnings(run.output), Transcript(BannerText + Scanning("sysop.log") + "Cannot read netmail area F" + Area("sysop.log") +
                                   " (not a directory), nothing of it is scanned\n"));
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace

namespace {

std::string UpperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The id of a process that has ended.
long EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// Copies that a crash left under their temporary names: the one whose
// original is still in the netmail area goes (the run copies the original
// again), the one whose original is gone gets its number; a file of a
// process that still runs, and one without the name of its original, are
// left as they are. Each repair is one line.
TEST_F(MsgAreaRun, LeftoverCopiesAreRemovedOrNamed) {
  if (UnderWine()) GTEST_SKIP() << "process ids of the Linux build";
  const Bytes kept = MakeMsgFile(Letter("Sysop", "still"));
  const Bytes gone = MakeMsgFile(Letter("Sysop", "gone"));
  Put("netmail/1.msg", kept);
  Put("netmail/2.msg", gone);
  const std::string areaId = "F" + UpperText(Area("netmail"));
  InitPlatform();
  std::string tags[3];
  {
    MessageBase* base = nullptr;
    ASSERT_TRUE(OpenArea(base, areaId));
    for (const int32_t n : {1, 2}) {
      base->current = n;
      ASSERT_TRUE(base->OpenMsg());
      SetCopyOriginal(areaId, n);
      tags[n] = CopyTag(*base);
      base->CloseMsg();
    }
    SetCopyOriginal(std::string(), 0);
    CloseArea(base);
  }
  // Message 2 was moved: the journal of its batch deleted it after the crash.
  ASSERT_EQ(std::remove(dir.File("netmail/2.msg").c_str()), 0);
  MakeDirOnDisk(dir.File("sysop"));
  const std::string dead = std::to_string(EndedProcess());
  const std::string removed = "zorvel" + dead + "-1-" + tags[1] + ".tmp";
  const std::string named = "zorvel" + dead + "-2-" + tags[2] + ".tmp";
  const std::string live = "zorvel" + std::to_string(getpid()) + "-3-" + tags[1] + ".tmp";
  const std::string untagged = "zorvel" + dead + "-4.tmp";
  for (const std::string& name : {removed, live, untagged}) Put("sysop/" + name, kept);
  Put("sysop/" + named, gone);

  const RunResult run = Run("NETMAIL F" + Area("netmail") + "\nTO SYSOP,F" + Area("sysop") + "\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string removedLine = "Removed a leftover copy in F" + UpperText(Area("sysop")) + ": " + removed +
                                  " (its original, message 1 of " + areaId + ", is still there and is sorted again)\n";
  const std::string namedLine = "Named a leftover copy in F" + UpperText(Area("sysop")) + " 2.msg: " + named +
                                " (its original is no longer in " + areaId + ")\n";
  EXPECT_NE(run.output.find(removedLine), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(namedLine), std::string::npos) << run.output;
  // The leftover of the moved message is its copy now; the other message
  // was copied again by the scan, once.
  EXPECT_EQ(ListDir(dir.File("sysop")), (std::vector<std::string>{"2.msg", "3.msg", live, untagged}));
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/2.msg")), gone);
  EXPECT_EQ(ReadFileBytes(dir.File("sysop/3.msg")), kept);
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"lastread"}));
}

}  // namespace
