// USELASTREAD across runs, as a sysop runs Zorvel from cron while the tosser
// keeps adding netmail: five runs with new mail before each, for every
// format of the netmail areas, MOVE YES and NO, one and three areas. Every
// matched message must arrive exactly once, none may be skipped, and what
// stays in the netmail areas is exactly what the rules leave there.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "app/check_value.h"
#include "app/msgid_file.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_scan_cache.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

constexpr int Runs = 5;
constexpr int NewPerRun = 5;

struct ResumeCase {
  char format;  // of the netmail areas
  bool move;
  int areas;
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
  *out << c.format << (c.move ? " MOVE YES, " : " MOVE NO, ") << c.areas << " area(s)";
}

// What happens to a new message, by its place in the batch: the last one of
// each batch matches a rule, so the newest message of an area is a matched
// one at the end of every run.
const char* const Names[NewPerRun] = {"Sysop", "Robot", "Other", "Areafix", "Sysop"};

// The in-process readers and writers must not trust what they kept of a
// directory that the program changed in between.
void ForgetKept() {
  ForgetKeptScans();
  ForgetDirListings();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Subjects(const std::vector<AreaMessage>& messages) {
  std::vector<std::string> out;
  for (const AreaMessage& m : messages) out.push_back(m.subject);
  std::sort(out.begin(), out.end());
  return out;
}

class ResumeRuns : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeRuns, EveryMessageIsCopiedExactlyOnce) {
  const ResumeCase& c = GetParam();
  TempDir dir;
  // The copies go to one *.MSG area, or to a base of the netmail format.
  const char destFormat = c.format == 'F' ? 'S' : 'F';
  const std::string destination = std::string(1, destFormat) + ProgramPath(dir.File("sysop"));
  const std::string destinationHere = std::string(1, destFormat) + dir.File("sysop");
  std::vector<std::string> areas;
  std::vector<std::string> areasHere;
  std::string config;
  for (int a = 0; a < c.areas; ++a) {
    const std::string name = "netmail" + std::to_string(a);
    if (c.format == 'F') MakeDirOnDisk(dir.File(name));
    areas.push_back(std::string(1, c.format) + ProgramPath(dir.File(name)));
    areasHere.push_back(std::string(1, c.format) + dir.File(name));
    config += "NETMAIL " + areas.back() + "\n";
  }
  config += "TO SYSOP," + destination + "\nTO ROBOT,KILL\nNOT_TOUCH AREAFIX\nPRIORITY NOT_TOUCH TO\n";
  config += std::string("USELASTREAD YES\nUSERNUMBER 3\nMOVE ") + (c.move ? "YES" : "NO") + "\n";
  WriteFileText(dir.File("zorvel.cfg"), config);

  std::vector<std::string> copied;                     // subjects that must be in the destination
  std::map<std::string, std::vector<std::string>> left;  // area -> subjects that must stay
  const FidoAddress orig{2, 5020, 100, 0};
  const FidoAddress dest{2, 5020, 999, 0};
  for (int run = 1; run <= Runs; ++run) {
    ForgetKept();
    for (int a = 0; a < c.areas; ++a) {
      std::vector<AreaMessage> batch;
      for (int k = 0; k < NewPerRun; ++k) {
        const std::string subject =
            "area " + std::to_string(a) + " run " + std::to_string(run) + " message " + std::to_string(k);
        batch.push_back(MakeNetmail("Ivan", orig, Names[k], dest, subject, 2));
        const std::string to = Names[k];
        if (to == "Sysop") copied.push_back(subject);
        if (to == "Other" || to == "Areafix" || (to == "Sysop" && !c.move)) left[areasHere[a]].push_back(subject);
      }
      ASSERT_TRUE(WriteArea(areasHere[a], batch));
    }
    const RunResult result = RunZorvel(dir.path(), {"zorvel.cfg"});
    ASSERT_EQ(result.exitCode, 0) << "run " << run << "\n" << result.output;
    // Each run sees only the new mail of each area.
    const std::string summary = Transcript(std::to_string(NewPerRun) + " message(s) scanned\n3 message(s) founded\n");
    int summaries = 0;
    for (std::size_t at = result.output.find(summary); at != std::string::npos; at = result.output.find(summary, at + 1))
      ++summaries;
    EXPECT_EQ(summaries, c.areas) << "run " << run << "\n" << result.output;

    ForgetKept();
    std::vector<AreaMessage> got;
    ASSERT_TRUE(ReadArea(destinationHere, got));
    std::sort(copied.begin(), copied.end());
    ASSERT_EQ(Subjects(got), copied) << "destination after run " << run;
    for (int a = 0; a < c.areas; ++a) {
      std::vector<AreaMessage> stayed;
      ASSERT_TRUE(ReadArea(areasHere[a], stayed));
      std::vector<std::string>& expect = left[areasHere[a]];
      std::sort(expect.begin(), expect.end());
      ASSERT_EQ(Subjects(stayed), expect) << areasHere[a] << " after run " << run;
      EXPECT_EQ(CheckStoredBase(c.format, dir.File("netmail" + std::to_string(a))), "");
    }
  }
}

// Another program deletes a message that the last run left in place (a
// sysop reading his netmail): in a base that renumbers (Squish) the
// last-read message moves down, and the next run still resumes after it.
class ResumeAfterDeletion : public ::testing::TestWithParam<char> {};

TEST_P(ResumeAfterDeletion, ADeletionBeforeTheLastReadMessageKeepsTheResume) {
  const ResumeCase c{GetParam(), false, 1};
  TempDir dir;
  const std::string area = std::string(1, c.format) + dir.File("netmail");
  const std::string destination = "F" + dir.File("sysop");
  if (c.format == 'F') MakeDirOnDisk(dir.File("netmail"));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + std::string(1, c.format) + ProgramPath(dir.File("netmail")) +
                                            "\nTO SYSOP,F" + ProgramPath(dir.File("sysop")) +
                                            "\nPRIORITY TO\nUSELASTREAD YES\nUSERNUMBER 1\n");
  const FidoAddress orig{2, 5020, 100, 0};
  const FidoAddress dest{2, 5020, 999, 0};
  auto batch = [&](int run) {
    std::vector<AreaMessage> out;
    for (const char* to : {"Other", "Sysop", "Other", "Sysop"})
      out.push_back(MakeNetmail("Ivan", orig, to, dest, "run " + std::to_string(run) + " " + to + std::to_string(out.size()), 2));
    return out;
  };
  ForgetKept();
  ASSERT_TRUE(WriteArea(area, batch(1)));
  ASSERT_EQ(RunZorvel(dir.path(), {"zorvel.cfg"}).exitCode, 0);

  // Message 1 (kept) goes; the rest of the area stays as it was.
  ForgetKept();
  InitPlatform();
  MessageBase* base = nullptr;
  ASSERT_TRUE(OpenArea(base, area));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());
  CloseArea(base);
  ASSERT_TRUE(WriteArea(area, batch(2)));

  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_NE(run.output.find(Transcript("4 message(s) scanned\n2 message(s) founded\n")), std::string::npos)
      << run.output;
  ForgetKept();
  std::vector<AreaMessage> got;
  ASSERT_TRUE(ReadArea(destination, got));
  EXPECT_EQ(Subjects(got), (std::vector<std::string>{"run 1 Sysop1", "run 1 Sysop3", "run 2 Sysop1", "run 2 Sysop3"}));
}

// Other programs delete and move away messages that the last run left in
// place, the message it resumes after among them (a reader deleting what
// was read, a tracker moving the newest): with COPY rules the next run
// still copies only the new mail, into every destination, whatever the
// format. Five rounds, each deleting a different share of the kept ones.
class ResumeBesidePeers : public ::testing::TestWithParam<char> {};

TEST_P(ResumeBesidePeers, EveryMessageIsCopiedOnceIntoEveryDestination) {
  const char format = GetParam();
  TempDir dir;
  const std::string area = std::string(1, format) + dir.File("netmail");
  if (format == 'F') MakeDirOnDisk(dir.File("netmail"));
  const std::vector<std::string> destinations = {"F" + dir.File("copies"), "S" + dir.File("squish"),
                                                 "J" + dir.File("jam")};
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + std::string(1, format) + ProgramPath(dir.File("netmail")) +
                                            "\nRULE TO=SYSOP, COPY F" + ProgramPath(dir.File("copies")) + " S" +
                                            ProgramPath(dir.File("squish")) + " J" + ProgramPath(dir.File("jam")) +
                                            "\nUSELASTREAD YES\nUSERNUMBER 2\n");
  const FidoAddress orig{2, 5020, 100, 0};
  const FidoAddress dest{2, 5020, 999, 0};
  std::vector<std::string> copied;
  // Which of the messages in the area the peer takes away before each run
  // (by place from the newest, the oldest always staying): the newest; the
  // two newest; every other one; all of the newest but one of the anchors
  // kept (ResumeAnchorCount); none.
  std::vector<int> allButOne;
  for (int place = 0; place + 1 < static_cast<int>(ResumeAnchorCount); ++place) allButOne.push_back(place);
  const std::vector<std::vector<int>> takes = {{}, {0}, {0, 1}, {0, 2, 4, 6}, {}, allButOne, {}};
  for (std::size_t run = 0; run < takes.size(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ForgetKept();
    InitPlatform();
    if (!takes[run].empty()) {
      MessageBase* base = nullptr;
      ASSERT_TRUE(OpenArea(base, area));
      std::vector<int32_t> numbers;
      for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) numbers.push_back(base->GetMsgNum());
      std::vector<int32_t> doomed;
      for (const int place : takes[run]) {
        if (place < static_cast<int>(numbers.size()) - 1) doomed.push_back(numbers[numbers.size() - 1 - place]);
      }
      std::sort(doomed.rbegin(), doomed.rend());  // from the top: Squish numbers below stay
      for (const int32_t n : doomed) {
        base->SeekMsg(n);
        ASSERT_TRUE(base->OpenMsg());
        base->CloseMsg();
        ASSERT_TRUE(base->KillMsg());
      }
      CloseArea(base);
    }
    std::vector<AreaMessage> batch;
    for (const char* to : {"Other", "Sysop", "Other", "Sysop"}) {
      const std::string subject = "run " + std::to_string(run + 1) + " " + to + std::to_string(batch.size());
      batch.push_back(MakeNetmail("Ivan", orig, to, dest, subject, 2));
      if (std::string(to) == "Sysop") copied.push_back(subject);
    }
    ASSERT_TRUE(WriteArea(area, batch));
    const RunResult result = RunZorvel(dir.path(), {"zorvel.cfg"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(Transcript("4 message(s) scanned\n2 message(s) founded\n")), std::string::npos)
        << result.output;
    ForgetKept();
    std::sort(copied.begin(), copied.end());
    for (const std::string& d : destinations) {
      std::vector<AreaMessage> got;
      ASSERT_TRUE(ReadArea(d, got));
      EXPECT_EQ(Subjects(got), copied) << d;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ResumeBesidePeers, ::testing::Values('F', 'S', 'J'), [](const auto& p) {
  return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
});

// A Squish base whose .sql slot an earlier Zorvel wrote: a position, not a
// UMSGID (here the two differ, the first messages having been deleted).
// The check value of the msgid file confirms the message at that position;
// the run resumes after it and leaves the slot as a UMSGID.
TEST(SquishLastRead, APositionAnEarlierVersionWroteStillResumes) {
  TempDir dir;
  const std::string area = "S" + dir.File("netmail");
  const FidoAddress orig{2, 5020, 100, 0};
  const FidoAddress dest{2, 5020, 999, 0};
  std::vector<AreaMessage> first;
  for (int k = 1; k <= 5; ++k) first.push_back(MakeNetmail("Ivan", orig, "Other", dest, "old " + std::to_string(k), 2));
  ForgetKept();
  ASSERT_TRUE(WriteArea(area, first));
  InitPlatform();
  MessageBase* base = nullptr;
  ASSERT_TRUE(OpenArea(base, area));
  for (int k = 0; k < 2; ++k) {  // UMSGIDs 3, 4 and 5 are messages 1 to 3
    base->SeekMsg(1);
    ASSERT_TRUE(base->OpenMsg());
    base->CloseMsg();
    ASSERT_TRUE(base->KillMsg());
  }
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  ASSERT_EQ(base->GetSubj(), "old 4");
  const std::string check = MessageCheckValue(*base);
  base->CloseMsg();
  CloseArea(base);
  WriteFileBytes(dir.File("netmail.sql"), Bytes{0, 0, 0, 0, 2, 0, 0, 0});  // user 1: position 2
  WriteFileText(dir.File("msgid"), "Zorvel resume state 1\n2 " + check + " S" + Upper(ProgramPath(dir.File("netmail"))) + "\n");
  ASSERT_TRUE(WriteArea(area, {MakeNetmail("Ivan", orig, "Sysop", dest, "new", 2)}));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL S" + ProgramPath(dir.File("netmail")) + "\nTO SYSOP,F" +
                                            ProgramPath(dir.File("sysop")) + "\nPRIORITY TO\nUSELASTREAD YES\nUSERNUMBER 1\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(Transcript("2 message(s) scanned\n1 message(s) founded\n")), std::string::npos)
      << run.output;
  // The slot now names the last message kept, "new" (UMSGID 6), as a UMSGID.
  EXPECT_EQ(ReadFileBytes(dir.File("netmail.sql")), (Bytes{0, 0, 0, 0, 6, 0, 0, 0}));
  const std::string msgid = ReadFileText(dir.File("msgid"));
  EXPECT_NE(msgid.find("\n+ 6:"), std::string::npos) << msgid;
}

std::vector<ResumeCase> Cases() {
  std::vector<ResumeCase> cases;
  for (const char format : {'F', 'S', 'J'})
    for (const bool move : {true, false})
      for (const int areas : {1, 3}) cases.push_back({format, move, areas});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ResumeAfterDeletion, ::testing::Values('F', 'S', 'J'), [](const auto& p) {
  return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
});

INSTANTIATE_TEST_SUITE_P(AllFormats, ResumeRuns, ::testing::ValuesIn(Cases()), [](const auto& p) {
  const char f = p.param.format;
  return std::string(f == 'F' ? "Msg" : f == 'S' ? "Squish" : "Jam") + (p.param.move ? "Move" : "Copy") +
         std::to_string(p.param.areas) + "Areas";
});

// --- the msgid file -----------------------------------------------------------

MsgFixture Kept(const std::string& to, const std::string& text) {
  MsgFixture m;
  m.from = "Ivan";
  m.to = to;
  m.subject = "for " + to;
  m.origNet = 5020;
  m.origNode = 100;
  m.destNet = 5020;
  m.destNode = 999;
  m.text = text;
  return m;
}

class MsgIdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirOnDisk(dir.File("netmail"));
    MakeDirOnDisk(dir.File("second"));
  }
  std::string Area(const std::string& sub) { return "F" + ProgramPath(dir.File(sub)); }
  RunResult Run(bool move) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + Area("netmail") + "\nNETMAIL " + Area("second") +
                                              "\nTO SYSOP," + Area("sysop") + "\nPRIORITY TO\nUSELASTREAD YES\n"
                                              "USERNUMBER 1\nMOVE " + (move ? "YES" : "NO") + "\n");
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  std::size_t Copies() { return FileExistsOnDisk(Created("sysop")) ? CreatedNames(dir.File("sysop")).size() : 0; }
  std::string Created(const std::string& sub) { return CreatedPath(dir.File(sub)); }
  TempDir dir;
};

// A file of the old form holds the value as it was written, any byte but CR
// and NUL: a tail that holds an LF (a text with LF line ends and no MSGID)
// still confirms the last-read message.
TEST_F(MsgIdFile, AnOldValueIsReadWhole) {
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Other", "Hello\nBye all\n")));
  WriteFileBytes(dir.File("netmail/lastread"), Bytes{0, 0, 1, 0});
  WriteFileText(dir.File("msgid"), "Bye all\n");
  const RunResult run = Run(false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find(Transcript("\nNothing to scan !\n")), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFileText(dir.File("msgid")).starts_with("Zorvel resume state 1\n1 "));
}

// A file of neither form (longer than eight bytes, not ours: damaged, or a
// later version's) confirms nothing: the area is scanned from the start,
// the file rewritten, and the run says so once, naming the file (exit 1).
TEST_F(MsgIdFile, AFileOfAnotherFormConfirmsNothingAndIsAFailure) {
  struct Case {
    std::string bytes;
    std::string why;
  } cases[] = {
      {"1 0123456789abcdef " + Area("netmail") + "\n", "it does not start with \"Zorvel resume state 1\""},
      {"Zorvel resume state 2\n1 0123 " + Area("netmail") + "\n", "a later form: \"Zorvel resume state 2\""},
      {"Zorvel resume state 1\ngarbage\n", "line 2 is of no known shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Other", "one\r")));
    WriteFileBytes(dir.File("netmail/lastread"), Bytes{0, 0, 1, 0});
    WriteFileText(dir.File("msgid"), c.bytes);
    const RunResult run = Run(false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(Transcript("The file with last msgid (msgid) is not understood (" + c.why +
                                         "): this run scans every netmail area from its first message and may copy "
                                         "messages again\n")),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(Transcript("1 message(s) scanned\n")), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFileText(dir.File("msgid")).starts_with("Zorvel resume state 1\n1 "));
  }
}

// A *.MSG lastread word holds 16 bits; the msgid file holds the whole
// number, so an area numbered past 65535 resumes all the same.
TEST_F(MsgIdFile, NumbersPast65535Resume) {
  WriteFileBytes(dir.File("netmail/70001.msg"), MakeMsgFile(Kept("Other", "one\r")));
  WriteFileBytes(dir.File("netmail/70002.msg"), MakeMsgFile(Kept("Other", "two\r")));
  RunResult run = Run(false);
  EXPECT_NE(run.output.find(Transcript("2 message(s) scanned\n")), std::string::npos) << run.output;
  WriteFileBytes(dir.File("netmail/70003.msg"), MakeMsgFile(Kept("Sysop", "three\r")));
  run = Run(false);
  EXPECT_NE(run.output.find(Transcript("1 message(s) scanned\n1 message(s) founded\n")), std::string::npos)
      << run.output;
  EXPECT_EQ(Copies(), 1u);
}

// A kept message deleted by another program, and its number taken by a new
// message whose MSGID line ends the same (and whose last line is the same):
// the new message is no longer taken for the old one.
TEST_F(MsgIdFile, ANewMessageUnderAReusedNumberIsScanned) {
  const std::string tail = "\x01MSGID: 2:5020/100 1234abcd\r--- \r * Origin: the same (2:5020/100)\r";
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Other", "First\r" + tail)));
  RunResult run = Run(false);
  EXPECT_EQ(Copies(), 0u);
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Sysop", "Second\r" + tail)));
  run = Run(false);
  EXPECT_NE(run.output.find(Transcript("1 message(s) scanned\n1 message(s) founded\n")), std::string::npos)
      << run.output;
  EXPECT_EQ(Copies(), 1u);
}

// A msgid file that cannot be written does not stop the run: every area is
// sorted, the trouble is told once, naming the file, and the next run scans
// from the start (MOVE NO: copying again what it copied, as the line says).
TEST_F(MsgIdFile, AFileThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "MOVE YES" : "MOVE NO");
    std::filesystem::remove_all(Created("sysop"));
    std::filesystem::remove_all(dir.File("msgid"));
    WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Sysop", "one\r")));
    WriteFileBytes(dir.File("second/1.msg"), MakeMsgFile(Kept("Sysop", "two\r")));
    MakeDirOnDisk(dir.File("msgid.new"));  // where the new file would be written first
    RunResult run = Run(move);
    EXPECT_EQ(run.exitCode, 1) << run.output;  // a run that ended with a failure
    EXPECT_EQ(Copies(), 2u);
    const std::string report = "Unable to write file with last msgid (msgid), rc=";
    const std::size_t at = run.output.find(report);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(report, at + 1), std::string::npos) << run.output;
    const std::string rest = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_NE(rest.find(": the next run scans every netmail area from its first message"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("may copy messages again") != std::string::npos, !move) << rest;
    EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));

    std::filesystem::remove(dir.File("msgid.new"));
    run = Run(move);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Copies(), move ? 2u : 4u);
  }
}

// The same under a file-size limit, as on a full disk: the message files
// are written, the msgid file is not.
TEST_F(MsgIdFile, AFileSizeLimitIsReportedOnce) {
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Other", "one\r")));
  WriteFileBytes(dir.File("second/1.msg"), MakeMsgFile(Kept("Other", "two\r")));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + Area("netmail") + "\nNETMAIL " + Area("second") +
                                            "\nPRIORITY TO\nUSELASTREAD YES\nUSERNUMBER 1\n");
  RunOptions options;
  options.beforeExec = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {40, 40};  // below the msgid file's size
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string report = "Unable to write file with last msgid (msgid), rc=";
  const std::size_t at = run.output.find(report);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(report, at + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(Transcript("1 message(s) scanned\n" + run.output.substr(at, run.output.find('\n', at) - at))),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid.new")));
}

// A msgid file that cannot be read (here a directory of that name): told
// once, every area scanned from its first message.
TEST_F(MsgIdFile, AFileThatCannotBeReadIsReportedOnce) {
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(Kept("Sysop", "one\r")));
  WriteFileBytes(dir.File("second/1.msg"), MakeMsgFile(Kept("Sysop", "two\r")));
  MakeDirOnDisk(dir.File("msgid"));
  const RunResult run = Run(true);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(Copies(), 2u);
  const std::string report = "Unable to read file with last msgid (msgid), rc=";
  const std::size_t at = run.output.find(report);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Unable to", at + 1), std::string::npos) << run.output;
}

}  // namespace
