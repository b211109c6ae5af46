// Whole runs of the program that sort *.MSG netmail areas: the transcript,
// the exit code, the messages left in the netmail area, the copies in the
// destination areas byte for byte, and the lastread and msgid files.

#include <gtest/gtest.h>

#include <cctype>

#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// The area identifier as the configuration keeps it (upper-cased).
std::string UpperId(std::string s) {
  // The cast keeps bytes above 0x7F, which a path may hold, from reaching toupper as negative
  // values, where its behaviour is undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Builds one message whose two addresses are both in net 5020, so a test picks only the node
// numbers. `extraKludges` goes in between the INTL and MSGID lines and must bring its own closing
// CR, as "\x01TOPT 1\r" does.
MsgFixture Netmail(const std::string& from, const std::string& to, uint16_t origNode, uint16_t destNode,
                   const std::string& serial, const std::string& extraKludges = "") {
  MsgFixture m;
  m.from = from;
  m.to = to;
  m.subject = "Subject for " + to;
  m.origNet = 5020;
  m.origNode = origNode;
  m.destNet = 5020;
  m.destNode = destNode;
  m.attribute = 0x0101;  // private, local
  // The destination comes first in INTL: origNode 100 and destNode 999 give "INTL 2:5020/999
  // 2:5020/100". The serial ends the MSGID line, which the resume test relies on when it writes an
  // old-form msgid file.
  m.text = "\x01INTL 2:5020/" + std::to_string(destNode) + " 2:5020/" + std::to_string(origNode) + "\r" +
           extraKludges + "\x01MSGID: 2:5020/" + std::to_string(origNode) + " " + serial + "\rHello " + to +
           ",\r\r8-bit text: \xE0\xA0\xA1 and a soft\x8D" "line end.\r--- \r";
  return m;
}

class ScanRun : public ::testing::Test {
 protected:
  void SetUp() override { MakeDirOnDisk(dir.File("netmail")); }
  void AddNetmail(int number, const MsgFixture& m) {
    sources[number] = MakeMsgFile(m);
    WriteFileBytes(dir.File("netmail/" + std::to_string(number) + ".msg"), sources[number]);
  }
  // The configurations here are about sorting: the warnings about them
  // have tests of their own.
  RunResult Run(const std::string& configText) {
    WriteFileText(dir.File("zorvel.cfg"), configText);
    RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
    run.output = WithoutWarnings(run.output);
    return run;
  }
  std::string Scanning(const std::string& sub) { return "Scanning " + ProgramPath(dir.File(sub)) + "\n"; }
  std::string Area(const std::string& sub) { return "F" + ProgramPath(dir.File(sub)); }
  // A file or directory that the program created under the test directory.
  std::string Created(const std::string& sub) { return CreatedPath(dir.File(sub)); }

  TempDir dir;
  // The bytes as written, by message number. Copies and kept originals are compared with these,
  // since the original may be deleted by then.
  std::map<int, Bytes> sources;
};

TEST_F(ScanRun, SortsEveryRuleKindInPriorityOrderAndMoves) {
  AddNetmail(1, Netmail("Ivan Petrov", "Sysop", 100, 999, "1a2b3c4d"));
  AddNetmail(2, Netmail("Anna", "Robot", 200, 999, "0badf00d"));
  AddNetmail(3, Netmail("Boris", "Point One", 300, 999, "12345678", "\x01TOPT 1\r"));
  AddNetmail(4, Netmail("Areafix", "Areafix", 400, 999, "87654321"));
  AddNetmail(5, Netmail("Friend", "Somebody Else", 500, 999, "deadbeef"));
  AddNetmail(6, Netmail("Nobody", "Nobody", 600, 999, "cafebabe"));

  const RunResult run = Run("NETMAIL " + Area("netmail") + "\n" +
                            "NOT_TOUCH areafix\n"
                            "TO areafix, " + Area("areafix") + "\n" +
                            "TO Sysop , " + Area("sysop") + "\n" +
                            "TO Robot, kill\n"
                            "TOADDR 2:5020/999.1, " + Area("points") + "\n" +
                            "FROMADDR 2:5020/500, " + Area("friends") + "\n" +
                            "FROMADDR 2:5020/100, " + Area("never") + "\n" +
                            "PRIORITY NOT_TOUCH TO TOADDR FROMADDR\n"
                            "MOVE YES\n");

  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "6 message(s) scanned\n4 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);
  // Left in place: the protected message and the one no rule fits; the
  // last-read pointer of user 0 is the last message kept.
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"4.msg", "6.msg", "lastread"}));
  EXPECT_EQ(ReadFileBytes(Created("netmail/lastread")), (Bytes{6, 0}));
  EXPECT_EQ(ReadFileBytes(dir.File("netmail/4.msg")), sources[4]);
  // Each copy carries the same header fields, attributes and text, so it is
  // the source file byte for byte.
  // The first message of a new *.MSG area is 2.msg: 1.msg is left to a
  // tosser's high-water mark.
  EXPECT_EQ(CreatedNames(dir.File("sysop")), (std::vector<std::string>{"2.msg"}));
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), sources[1]);
  EXPECT_EQ(ReadFileBytes(Created("points/2.msg")), sources[3]);
  EXPECT_EQ(ReadFileBytes(Created("friends/2.msg")), sources[5]);
  EXPECT_FALSE(FileExistsOnDisk(Created("areafix")));
  EXPECT_FALSE(FileExistsOnDisk(Created("never")));
  // Without USELASTREAD there is no resume state to keep.
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
}

TEST_F(ScanRun, WithoutMoveOnlyKillDeletes) {
  AddNetmail(1, Netmail("Ivan", "Sysop", 100, 999, "00000001"));
  AddNetmail(2, Netmail("Anna", "Robot", 200, 999, "00000002"));
  const RunResult run = Run("NETMAIL " + Area("netmail") + "\nTO SYSOP," + Area("sysop") +
                            "\nTO ROBOT,KILL\nPRIORITY TO\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "2 message(s) scanned\n2 message(s) founded\n\n"));
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"1.msg"}));
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), sources[1]);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
}

// The TO rule fits the message and would delete it, but a rule kind not named in PRIORITY is
// skipped. The lastread file is still written, because MOVE YES is set.
TEST_F(ScanRun, WithoutPriorityNoRuleIsTried) {
  AddNetmail(1, Netmail("Ivan", "Sysop", 100, 999, "00000001"));
  const RunResult run = Run("NETMAIL " + Area("netmail") + "\nTO SYSOP,KILL\nMOVE YES\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "1 message(s) scanned\n0 message(s) founded\n\n"));
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"1.msg", "lastread"}));
}

// An empty area prints the "Nothing to scan" text in place of the two counts and does not stop the
// next area or change the exit code. The only message is number 3, yet the count is 1: messages
// are counted, not numbers.
TEST_F(ScanRun, AreasInFileOrderEachWithItsOwnSummary) {
  MakeDirOnDisk(dir.File("empty"));
  AddNetmail(3, Netmail("Ivan", "Sysop", 100, 999, "00000001"));
  const RunResult run = Run("NETMAIL " + Area("empty") + "\nNETMAIL " + Area("netmail") + "\nPRIORITY TO\n");
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("empty") + "\nNothing to scan !\n" + Scanning("netmail") +
                                   "1 message(s) scanned\n0 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ScanRun, LastReadPointerResumesAfterTheLastKeptMessage) {
  AddNetmail(1, Netmail("A", "Sysop", 100, 999, "11111111"));
  AddNetmail(2, Netmail("B", "Robot", 200, 999, "22222222"));
  AddNetmail(3, Netmail("C", "Other", 300, 999, "33333333"));
  // USERNUMBER 1 selects the second slot of lastread. The Robot message is killed on each run, so
  // the pointer must come from the last message that stays.
  const std::string config = "NETMAIL " + Area("netmail") +
                             "\nUSELASTREAD YES\nUSERNUMBER 1\nTO ROBOT,KILL\nPRIORITY TO\n";

  RunResult run = Run(config);
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "3 message(s) scanned\n1 message(s) founded\n\n"));
  // The msgid file names the same message as the pointer, in the area's line.
  const std::string msgid = ReadFileText(dir.File("msgid"));
  EXPECT_TRUE(msgid.starts_with("Zorvel resume state 1\n3 ")) << msgid;
  EXPECT_TRUE(msgid.ends_with(" " + UpperId(Area("netmail")) + "\n")) << msgid;
  // Slot 0 belongs to user 0 and stays zero; slot 1 holds 3, as {3, 0}.
  EXPECT_EQ(ReadFileBytes(Created("netmail/lastread")), (Bytes{0, 0, 3, 0}));

  // The pointer and the msgid file agree on message 3, and nothing follows it, so the same
  // configuration finds no work.
  run = Run(config);
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") + "\nNothing to scan !\n"));

  // Only 4 and 5 lie beyond the pointer: two scanned, one killed, and the pointer moves to 5.
  // Messages 1 and 3 are not looked at again.
  AddNetmail(4, Netmail("D", "Robot", 400, 999, "44444444"));
  AddNetmail(5, Netmail("E", "Sysop", 500, 999, "55555555"));
  run = Run(config);
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "2 message(s) scanned\n1 message(s) founded\n\n"));
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"1.msg", "3.msg", "5.msg", "lastread"}));
  EXPECT_EQ(ReadFileBytes(Created("netmail/lastread")), (Bytes{0, 0, 5, 0}));

  // A file of the old form, one value of eight characters, still reads: the
  // tail of the last-read message's MSGID line.
  WriteFileText(dir.File("msgid"), "55555555");
  run = Run(config);
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") + "\nNothing to scan !\n"));
  // The old-form file is rewritten in the new form even though that run had nothing to scan.
  EXPECT_TRUE(ReadFileText(dir.File("msgid")).starts_with("Zorvel resume state 1\n5 "));

  // A check value that differs means the area is scanned again from 1.
  WriteFileText(dir.File("msgid"), "xxxxxxxx");
  run = Run(config);
  // The three scanned are 1, 3 and 5, the messages still in the area. The Robot messages were
  // killed earlier, so none matches.
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "3 message(s) scanned\n0 message(s) founded\n\n"));
}

// The pointer written by hand already names message 1, so a run that relied on it alone would
// report nothing to scan. One message scanned shows that it did not, and the run then writes a
// msgid file for next time.
TEST_F(ScanRun, LastReadWithoutMsgidScansFromTheStart) {
  AddNetmail(1, Netmail("A", "Sysop", 100, 999, "11111111"));
  WriteFileBytes(dir.File("netmail/lastread"), Bytes{0, 0, 1, 0});
  const RunResult run = Run("NETMAIL " + Area("netmail") + "\nUSELASTREAD YES\nUSERNUMBER 1\nPRIORITY TO\n");
  // No msgid file: nothing confirms the pointer.
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning("netmail") +
                                   "1 message(s) scanned\n0 message(s) founded\n\n"));
  EXPECT_TRUE(ReadFileText(dir.File("msgid")).starts_with("Zorvel resume state 1\n1 "));
}

TEST_F(ScanRun, LowerCaseAndBackslashPathsFindTheSameArea) {
  AddNetmail(1, Netmail("A", "Sysop", 100, 999, "11111111"));
  const std::string dos = DosPath(dir.path());
  const RunResult run = Run("NETMAIL F" + dos + "\\netmail\\\nTO SYSOP,F" + dos + "\\Sysop\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CreatedNames(dir.File("netmail")), (std::vector<std::string>{"lastread"}));
  EXPECT_EQ(ReadFileBytes(Created("sysop/2.msg")), sources[1]);
}

}  // namespace
