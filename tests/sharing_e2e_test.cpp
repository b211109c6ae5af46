// Whole runs beside other programs: a second run kept out by the lock file,
// the tosser's lock files, and a base whose lock another program holds.
// The other program is a child process that locks as the peers do (Wine
// maps the Windows build's LockFileEx onto the same fcntl locks).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/msg_fixture.h"
#include "tests/peer_lock.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

std::string Lower(std::string s) {
  // Without the cast, a byte above 0x7F could be passed as a negative value, which tolower does
  // not allow.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The area holds one message that the KILL rule in Run() fits, so a run that gets past its locks
// deletes it. Whether 1.msg is still there tells a stopped run from one that went ahead.
class SharingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirOnDisk(dir.File("netmail"));
    MsgFixture m;
    m.from = "Ann";
    m.to = "Robot";
    m.subject = "For the robot";
    m.text = "\x01MSGID: 2:5020/1 12345678\rHello.\r";
    message = MakeMsgFile(m);
    WriteFileBytes(dir.File("netmail/1.msg"), message);
  }
  // `extra` is put after the PRIORITY line, which already ends in LF, so it must consist of whole
  // lines, such as "LOCKWAIT 1\n".
  RunResult Run(const std::string& extra) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) +
                                              "\nTO Robot, KILL\nPRIORITY TO\n" + extra);
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  // The message is where it was and nothing was written beside it.
  void ExpectUntouched() {
    // The exact list also rules out a lastread file, not just the loss of the message.
    EXPECT_EQ(ListDir(dir.File("netmail")), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(ReadFileBytes(dir.File("netmail/1.msg")), message);
    EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
  }
  // The one line after the banner, and whether it names `file`.
  static bool OneLineNaming(const RunResult& run, const std::string& file) {
    // Output shorter than the banner compares unequal and returns early, so the substr below never
    // starts past the end. Counting only LF works for both line ends, and both sides are lowered
    // because the program may print a path in another case.
    const std::string banner = Transcript(BannerText);
    if (run.output.compare(0, banner.size(), banner) != 0) return false;
    const std::string rest = run.output.substr(banner.size());
    return std::count(rest.begin(), rest.end(), '\n') == 1 && Lower(rest).find(Lower(file)) != std::string::npos;
  }

  TempDir dir;
  Bytes message;
};

TEST_F(SharingRun, ASecondRunGivesUpAfterTheWaitHavingTouchedNothing) {
  WriteFileText(dir.File("zorvel.lock"), "");
  // The lock must be in force before the program starts, hence the ASSERT that follows: without it
  // the run would go ahead and delete the message.
  PeerLockHolder other(dir.File("zorvel.lock"), 20000);
  ASSERT_TRUE(other.held());
  const RunResult run = Run("LOCKWAIT 1\n");
  // These tests expect 75 when a lock stops the run before it starts work, and 1 when the run
  // worked but could not handle a message.
  EXPECT_EQ(run.exitCode, 75) << run.output;
  EXPECT_TRUE(OneLineNaming(run, "zorvel.lock")) << run.output;
  EXPECT_NE(run.output.find("gave up after 1 s"), std::string::npos) << run.output;
  ExpectUntouched();
}

// The peer lets go within the 30 seconds allowed, so the run goes on to kill the message and exits
// with 0 instead of giving up.
TEST_F(SharingRun, ARunWaitsForTheLockFileAndKeepsIt) {
  MakeDirOnDisk(dir.File("locks"));
  WriteFileText(dir.File("locks/run.lock"), "");
  {
    // The file was created above so that there is something to lock. The inner block ends the
    // holder's life before the directory is checked.
    PeerLockHolder other(dir.File("locks/run.lock"), 500);
    ASSERT_TRUE(other.held());
    const RunResult run = Run("LOCKFILE " + ProgramPath(dir.File("locks/run.lock")) + "\nLOCKWAIT 30\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
  }
  EXPECT_EQ(ListDir(dir.File("netmail")), std::vector<std::string>{});
  // The lock file stays (removing it would let two runs lock two files);
  // no default one was made.
  EXPECT_TRUE(FileExistsOnDisk(dir.File("locks/run.lock")));
  EXPECT_FALSE(FileExistsOnDisk(dir.File("zorvel.lock")));
}

// The full listing shows that a plain run adds just zorvel.lock beside the configuration and the
// netmail area. The lock file stays at zero bytes, so nothing is recorded in it.
TEST_F(SharingRun, TheDefaultLockFileIsMadeInTheWorkingDirectoryAndKept) {
  const RunResult run = Run("");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CreatedNames(dir.path()), (std::vector<std::string>{"netmail", "zorvel.cfg", "zorvel.lock"}));
  EXPECT_EQ(ReadFileBytes(dir.File("zorvel.lock")), Bytes{});
}

TEST_F(SharingRun, ATosserLockFileInPlaceStopsTheRunBeforeAnything) {
  // Nobody locks this file. Without the ADVISORY word, its mere presence means that the tosser is
  // busy.
  WriteFileText(dir.File("crashmail.prefs.busy"), "");
  const RunResult run = Run("TOSSERLOCK " + ProgramPath(dir.File("crashmail.prefs.busy")) + "\nLOCKWAIT 1\n");
  EXPECT_EQ(run.exitCode, 75) << run.output;
  EXPECT_TRUE(OneLineNaming(run, "crashmail.prefs.busy")) << run.output;
  // The wording differs from the "stayed locked" of the ADVISORY case, so the text tells which
  // kind of lock stopped the run.
  EXPECT_NE(run.output.find("stayed in place for 1 s, stopped."), std::string::npos) << run.output;
  ExpectUntouched();
  // The file belongs to the tosser, so a run that gives up must leave it there.
  EXPECT_TRUE(FileExistsOnDisk(dir.File("crashmail.prefs.busy")));
}

// The two kinds are free in different ways: the plain one because its file is missing, the
// ADVISORY one because its file exists but nobody holds a lock on it. The run must neither create
// the first nor write into the second.
TEST_F(SharingRun, TosserLocksThatAreFreeLetTheRunGoAndAreNeverMade) {
  WriteFileText(dir.File("hpt.lock"), "");
  const RunResult run = Run("TOSSERLOCK " + ProgramPath(dir.File("crashmail.prefs.busy")) + "\nTOSSERLOCK " +
                            ProgramPath(dir.File("hpt.lock")) + " ADVISORY\nLOCKWAIT 5\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ListDir(dir.File("netmail")), std::vector<std::string>{});
  EXPECT_FALSE(FileExistsOnDisk(dir.File("crashmail.prefs.busy")));
  EXPECT_EQ(ReadFileBytes(dir.File("hpt.lock")), Bytes{});
}

// The same file as in the test before, present and empty; only the lock held on it turns a run
// that succeeds into one that stops with 75.
TEST_F(SharingRun, AnAdvisoryTosserLockThatIsHeldStopsTheRun) {
  WriteFileText(dir.File("hpt.lock"), "");
  PeerLockHolder tosser(dir.File("hpt.lock"), 20000);
  ASSERT_TRUE(tosser.held());
  const RunResult run = Run("TOSSERLOCK " + ProgramPath(dir.File("hpt.lock")) + " ADVISORY\nLOCKWAIT 1\n");
  EXPECT_EQ(run.exitCode, 75) << run.output;
  EXPECT_TRUE(OneLineNaming(run, "hpt.lock")) << run.output;
  EXPECT_NE(run.output.find("stayed locked for 1 s, stopped."), std::string::npos) << run.output;
  ExpectUntouched();
}

TEST_F(SharingRun, ABaseLockedForTheWholeWaitKeepsItsMessageAndFailsTheRun) {
  // A first run moves the message into a Squish base; a second one would
  // delete it there while another program holds that base's lock.
  WriteFileText(dir.File("move.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\nTO Robot, S" +
                                          ProgramPath(dir.File("robot")) + "\nPRIORITY TO\nMOVE YES\n");
  // This run creates the base, so the names can be looked up and the bytes remembered only after
  // it. If it failed, there would be nothing to lock below.
  ASSERT_EQ(RunZorvel(dir.path(), {"move.cfg"}).exitCode, 0);
  const std::string sqdName = CreatedPath(dir.File("robot.sqd"));
  const Bytes sqd = ReadFileBytes(sqdName);
  const Bytes sqi = ReadFileBytes(CreatedPath(dir.File("robot.sqi")));
  // The base that was the destination is now the area to scan, and its one message fits the KILL
  // rule.
  WriteFileText(dir.File("kill.cfg"), "NETMAIL S" + ProgramPath(dir.File("robot")) +
                                          "\nTO Robot, KILL\nPRIORITY TO\nLOCKWAIT 1\n");
  PeerLockHolder tosser(sqdName, 20000);
  ASSERT_TRUE(tosser.held());
  const RunResult run = RunZorvel(dir.path(), {"kill.cfg"});
  // The program's own lock was free, so the run starts and scans; only the deletion fails, which
  // gives 1 and not 75.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(Lower(run.output).find(Lower("Cannot delete message 1: S" + ProgramPath(dir.File("robot")) +
                                         " (locked by another program for 1 s)")),
            std::string::npos)
      << run.output;
  // The message counts as matched although it could not be deleted.
  EXPECT_NE(run.output.find("1 message(s) founded"), std::string::npos) << run.output;
  // Both files of the base must equal the bytes taken before the lock, so a failed deletion leaves
  // no half-made change in either.
  EXPECT_EQ(ReadFileBytes(sqdName), sqd);
  EXPECT_EQ(ReadFileBytes(CreatedPath(dir.File("robot.sqi"))), sqi);
}

TEST_F(SharingRun, ADestinationLockedForTheWholeWaitKeepsTheOriginal) {
  // A Squish destination that another program keeps locked: the copy is
  // not made, so with MOVE YES the original stays for the next run. The
  // lock is waited for once: the later messages for that base, in this area
  // and the next, stay where they are without a wait or a line of their own.
  WriteFileText(dir.File("make.cfg"), "NETMAIL F" + ProgramPath(dir.File("empty")) + "\nTO Robot, S" +
                                          ProgramPath(dir.File("robot")) + "\nPRIORITY TO\n");
  MakeDirOnDisk(dir.File("empty"));
  WriteFileBytes(dir.File("empty/2.msg"), message);
  ASSERT_EQ(RunZorvel(dir.path(), {"make.cfg"}).exitCode, 0);
  const std::string sqdName = CreatedPath(dir.File("robot.sqd"));
  const Bytes sqd = ReadFileBytes(sqdName);
  PeerLockHolder tosser(sqdName, 20000);
  ASSERT_TRUE(tosser.held());
  WriteFileBytes(dir.File("netmail/2.msg"), message);
  WriteFileBytes(dir.File("netmail/3.msg"), message);
  MakeDirOnDisk(dir.File("second"));
  WriteFileBytes(dir.File("second/2.msg"), message);
  WriteFileText(dir.File("move.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\nNETMAIL F" +
                                          ProgramPath(dir.File("second")) + "\nTO Robot, S" +
                                          ProgramPath(dir.File("robot")) + "\nPRIORITY TO\nMOVE YES\nLOCKWAIT 1\n");
  const RunResult run = RunZorvel(dir.path(), {"move.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string line = Lower("Cannot write message into S" + ProgramPath(dir.File("robot")) +
                                 " (locked by another program for 1 s)");
  const std::size_t at = Lower(run.output).find(line);
  EXPECT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(Lower(run.output).find(line, at + 1), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Wadda"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("3 message(s) founded"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 message(s) founded"), std::string::npos) << run.output;
  for (const char* name : {"netmail/1.msg", "netmail/2.msg", "netmail/3.msg", "second/2.msg"})
    EXPECT_EQ(ReadFileBytes(dir.File(name)), message) << name;
  EXPECT_EQ(ReadFileBytes(sqdName), sqd);
}

}  // namespace
