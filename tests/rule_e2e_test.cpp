// Whole runs with RULE lines: a configuration that mixes the old rule kinds
// with RULE lines between every pair of formats, where PRIORITY puts the
// RULE lines, MOVE to several areas with one that fails, and a RULE line
// that does not parse.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// The Scanning line shows the area as the configuration wrote it.
std::string Scanning(const TempDir& dir, const std::string& sub) { return "Scanning " + ProgramPath(dir.File(sub)) + "\n"; }

const char* FormatName(char c) { return c == 'F' ? "Msg" : c == 'S' ? "Squish" : "Jam"; }

struct Pair {
  char source;
  char destination;
};

class RuleFormatPairs : public ::testing::TestWithParam<Pair> {
 protected:
  // The area as the program under test names it, and as the test reads it.
  std::string Area(char format, const std::string& sub) { return std::string(1, format) + ProgramPath(dir.File(sub)); }
  std::string HostArea(char format, const std::string& sub) { return std::string(1, format) + dir.File(sub); }
  TempDir dir;
};

// Each message shows one way through the rules; the comments name the rule
// that decides it.
TEST_P(RuleFormatPairs, OldKindsAndRuleLinesSortTogether) {
  const char src = GetParam().source;
  const char dst = GetParam().destination;
  if (src == 'F') MakeDirOnDisk(dir.File("netmail"));
  const FidoAddress me{2, 5020, 999, 0};
  std::vector<AreaMessage> written = {
      MakeNetmail("Ivan", {2, 5020, 100, 0}, "Sysop", me, "Hello", 3),                 // 0 TO: sysop, moved
      MakeNetmail("Anna", {2, 5020, 101, 0}, "Sysop Two", me, "Kept", 2),               // 1 NOT_TOUCH
      MakeNetmail("Boris", {2, 5030, 5, 0}, "Areafix", me, "%LIST", 1),                 // 2 RULE KILL
      MakeNetmail("Greta", {3, 633, 1, 0}, "Point One", {2, 5020, 999, 7}, "Hi", 4),    // 3 RULE MOVE x2
      MakeNetmail("Dmitri", {2, 5030, 44, 0}, "Somebody", me, "Review me", 2),          // 4 RULE COPY
      MakeNetmail("Eve", {2, 5040, 1, 0}, "Somebody", me, "Photo", 400),                // 5 RULE TEXT MOVE
      MakeNetmail("Frank", {2, 5040, 1, 0}, "Somebody", me, "Plain", 2),                // 6 FROMADDR, moved
      MakeNetmail("Gina", {2, 5030, 9, 0}, "Sysop", me, "My secret", 1),                // 7 TO before RULE
      MakeNetmail("Hank", {2, 5030, 10, 0}, "Someone", me, "Top SECRET plans", 1),      // 8 RULE KEEP
      MakeNetmail("Ira", {2, 5050, 1, 0}, "Nobody", me, "Nothing fits", 1),             // 9 no rule
      MakeNetmail("Jack", {2, 5050, 2, 0}, "Nobody", me, "Robot mail", 1),              // 10 KLUDGE KILL
  };
  const std::string pid = "\x01PID: test 1\r";
  written[10].text.replace(written[10].text.find(pid), pid.size(), "\x01PID: MyRobot 1.0\r");
  // After 400 lines: the text fills more than one block of a text buffer.
  written[5].text += "begin 644 photo.jpg\rM86%L;&%N9&%T:6]N\r`\rend\r";
  ASSERT_TRUE(WriteArea(HostArea(src, "netmail"), written));
  std::vector<AreaMessage> before;
  ASSERT_TRUE(ReadArea(HostArea(src, "netmail"), before));
  ASSERT_EQ(before.size(), written.size());

  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL " + Area(src, "netmail") + "\n"
                "MOVE YES\n"
                "NOT_TOUCH Sysop Two\n"
                "TO Sysop, " + Area(dst, "sysop") + "\n"
                "FROMADDR 2:5040/1, " + Area(dst, "oldfrom") + "\n"
                "PRIORITY NOT_TOUCH TO RULE FROMADDR\n"
                "RULE SUBJECT=\"*secret*\", KEEP\n"
                "Rule to=areafix or TO=\"*robot*\" or kludge=\"pid: *robot *\", kill\n"
                "RULE TOADDR=2:5020/999.* AND NOT TOADDR=2:5020/999, MOVE " + Area(dst, "points") + " " +
                    Area(dst, "archive") + "\n"
                "RULE TEXT=\"BEGIN 644 *\" OR KLUDGE=\"FLAGS *DIR*\", MOVE " + Area(dst, "binaries") + "\n"
                "RULE FROMADDR=2:5030/*, COPY " + Area(dst, "review") + "\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning(dir, "netmail") +
                                   "11 message(s) scanned\n8 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);

  const std::map<std::string, std::vector<std::size_t>> expected = {
      {"sysop", {0, 7}}, {"points", {3}}, {"archive", {3}}, {"review", {4}}, {"binaries", {5}}, {"oldfrom", {6}},
  };
  for (const auto& [area, indexes] : expected) {
    SCOPED_TRACE(area);
    std::vector<AreaMessage> got;
    ASSERT_TRUE(ReadArea(HostArea(dst, area), got));
    ASSERT_EQ(got.size(), indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_TRUE(SameMessage(got[i], before[indexes[i]])) << i;
  }
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(HostArea(src, "netmail"), left));
  const std::vector<std::size_t> kept = {1, 4, 8, 9};
  ASSERT_EQ(left.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(SameMessage(left[i], before[kept[i]])) << i;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RuleFormatPairs,
                         ::testing::Values(Pair{'F', 'F'}, Pair{'F', 'S'}, Pair{'F', 'J'}, Pair{'S', 'F'},
                                           Pair{'S', 'S'}, Pair{'S', 'J'}, Pair{'J', 'F'}, Pair{'J', 'S'},
                                           Pair{'J', 'J'}),
                         [](const auto& p) {
                           return std::string(FormatName(p.param.source)) + "To" + FormatName(p.param.destination);
                         });

// Every file below `root` (the configuration aside), path -> bytes; the
// creation date in the header of a JAM base is blanked (the two runs make
// their bases at different times).
std::map<std::string, Bytes> Tree(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    if (rel == "zorvel.cfg") continue;
    Bytes bytes = ReadFileBytes(entry.path().string());
    std::string lower = rel;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".jhr") && bytes.size() >= 8) {
      for (int i = 4; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = 0;
    }
    files[rel] = bytes;
  }
  return files;
}

// A RULE line that says what an old rule with MOVE YES does writes the very
// same bytes into every file. (MOVE YES stays in the second configuration,
// where it moves nothing, because it also has the last-read pointer and
// the msgid file written.)
TEST_P(RuleFormatPairs, RuleMoveWritesWhatMoveYesWrites) {
  const char src = GetParam().source;
  const char dst = GetParam().destination;
  const FidoAddress me{2, 5020, 999, 0};
  const std::vector<AreaMessage> messages = {
      MakeNetmail("Ivan", {2, 5020, 100, 0}, "Sysop", me, "Hello", 3),
      MakeNetmail("Anna", {2, 5020, 101, 0}, "Somebody", me, "Kept", 2),
      MakeNetmail("Boris", {2, 5030, 5, 4}, "Sysop", {2, 5020, 999, 3}, "Point", 300),
      MakeNetmail("Greta", {2, 5020, 102, 0}, "Robot", me, "Killed", 1),
  };
  std::map<std::string, Bytes> trees[2];
  for (int run = 0; run < 2; ++run) {
    TempDir work;
    if (src == 'F') MakeDirOnDisk(work.File("netmail"));
    ASSERT_TRUE(WriteArea(std::string(1, src) + work.File("netmail"), messages));
    const std::string net = std::string(1, src) + ProgramPath(work.File("netmail"));
    const std::string sysop = std::string(1, dst) + ProgramPath(work.File("sysop"));
    WriteFileText(work.File("zorvel.cfg"),
                  "NETMAIL " + net + "\n" +
                      (run == 0 ? "TO Sysop, " + sysop + "\nTO Robot, KILL\nPRIORITY TO\nMOVE YES\n"
                                : "RULE TO=SYSOP, MOVE " + sysop + "\nRULE TO=ROBOT, KILL\nMOVE YES\n"));
    const RunResult result = RunZorvel(work.path(), {"zorvel.cfg"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    trees[run] = Tree(work.path());
  }
  ASSERT_EQ(trees[0].size(), trees[1].size());
  for (const auto& [name, bytes] : trees[0]) {
    SCOPED_TRACE(name);
    ASSERT_EQ(trees[1].count(name), 1u);
    EXPECT_TRUE(bytes == trees[1].at(name));
  }
}

// Where the RULE lines are tried: one message to Sysop, a TO rule and a
// RULE line that both fit, each copying to its own area.
TEST(RulePriority, Placement) {
  struct Case {
    const char* lines;
    const char* winner;  // "to", "rule" or "" (kept)
  } cases[] = {
      {"", "rule"},                                          // RULE lines without PRIORITY: only they are tried
      {"PRIORITY TO\n", "to"},                               // after the listed kinds
      {"PRIORITY FROM\n", "rule"},
      {"PRIORITY RULE TO\n", "rule"},
      {"PRIORITY TO RULE\n", "to"},
      {"PRIORITY FROM TOADDR FROMADDR NOT_TOUCH TO RULE\n", ""},  // NOT_TOUCH protects before either
      {"PRIORITY FROM TOADDR FROMADDR RULE NOT_TOUCH TO\n", "rule"},
      {"PRIORITY FROM TOADDR FROMADDR NOT_TOUCH X RULE\n", ""},
      {"PRIORITY NOT_TOUCH TO\nPRIORITY TO\n", "to"},       // a later PRIORITY replaces
      {"PRIORITY RULE\nRULE TO=SYSOP, KEEP\n", "rule"},      // the first RULE line decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    TempDir dir;
    MakeDirOnDisk(dir.File("netmail"));
    ASSERT_TRUE(WriteArea("F" + dir.File("netmail"), {MakeNetmail("Ivan", {2, 5020, 1, 0}, "Sysop", {2, 5020, 999, 0},
                                                                   "Hello", 1)}));
    std::string lines = c.lines;
    if (std::string(c.winner) == "" && lines.find("NOT_TOUCH") != std::string::npos) lines += "NOT_TOUCH Sysop\n";
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\nTO Sysop, F" +
                                              ProgramPath(dir.File("to")) + "\nRULE TO=SYSOP, COPY F" +
                                              ProgramPath(dir.File("rule")) + "\n" + lines);
    const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string winner = c.winner;
    EXPECT_EQ(WithoutWarnings(run.output), Transcript(BannerText + Scanning(dir, "netmail") + "1 message(s) scanned\n" +
                                     (winner.empty() ? "0" : "1") + " message(s) founded\n\n"));
    EXPECT_EQ(FileExistsOnDisk(CreatedPath(dir.File("to"))), winner == "to");
    EXPECT_EQ(FileExistsOnDisk(CreatedPath(dir.File("rule"))), winner == "rule");
    EXPECT_EQ(ListDir(dir.File("netmail")).size(), 1u);  // COPY leaves the original
  }
}

// MOVE to three areas where the middle one cannot take a message: the other
// two get their copies, and the original stays because one copy is missing.
// MOVE YES is not needed and KILL deletes without it.
TEST(RuleActions, MoveKeepsTheOriginalWhenOneCopyFails) {
  if (UnderWine()) GTEST_SKIP() << "a file-size limit of the Linux build";
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                        {MakeNetmail("Ivan", {2, 5020, 1, 0}, "Sysop", {2, 5020, 999, 0}, "One", 1),
                         MakeNetmail("Anna", {2, 5020, 2, 0}, "Robot", {2, 5020, 999, 0}, "Two", 1),
                         MakeNetmail("Boris", {2, 5020, 3, 0}, "Sysop", {2, 5020, 999, 0}, "Three", 1)}));
  std::vector<AreaMessage> before;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), before));
  // A Squish area whose data file is already past the file-size limit of
  // the run: no copy can be stored there, while the small new areas take
  // theirs.
  std::vector<AreaMessage> old;
  for (int i = 0; i < 40; ++i) old.push_back(MakeNetmail("Old", {2, 5020, 9, 0}, "Sysop", {2, 5020, 999, 0}, "Old", 20));
  ASSERT_TRUE(WriteArea("S" + dir.File("bad"), old));
  const Bytes badData = ReadFileBytes(dir.File("bad.sqd"));
  ASSERT_GT(badData.size(), 16384u);
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + dir.File("netmail") + "\nRULE TO=ROBOT, KILL\nRULE TO=SYSOP, MOVE F" +
                                            dir.File("good") + " S" + dir.File("bad") + " J" + dir.File("jam") + "\n");
  RunOptions options;
  options.beforeExec = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.output;  // a copy failed
  EXPECT_NE(run.output.find("Cannot write message"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("3 message(s) scanned\n3 message(s) founded\n"), std::string::npos) << run.output;

  std::vector<AreaMessage> left, good, jam, bad;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), left));
  ASSERT_TRUE(ReadArea("F" + dir.File("good"), good));
  ASSERT_TRUE(ReadArea("J" + dir.File("jam"), jam));
  ASSERT_TRUE(ReadArea("S" + dir.File("bad"), bad));
  ASSERT_EQ(left.size(), 2u);  // the message to Robot is killed, the others stay
  EXPECT_TRUE(SameMessage(left[0], before[0]));
  EXPECT_TRUE(SameMessage(left[1], before[2]));
  ASSERT_EQ(good.size(), 2u);  // and so do the copies that were made
  ASSERT_EQ(jam.size(), 2u);
  EXPECT_TRUE(SameMessage(good[1], before[2]));
  EXPECT_TRUE(SameMessage(jam[0], before[0]));
  EXPECT_EQ(bad.size(), old.size());
  EXPECT_EQ(CheckStoredBase('S', dir.File("bad")), "");
}

// MOVE into several areas that all take the copy deletes the original once,
// and a RULE destination that is the scanned area itself keeps it there.
TEST(RuleActions, MoveToSeveralAreasAndToTheScannedArea) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                        {MakeNetmail("Ivan", {2, 5020, 1, 0}, "Sysop", {2, 5020, 999, 0}, "One", 1),
                         MakeNetmail("Anna", {2, 5020, 2, 0}, "Point", {2, 5020, 999, 3}, "Two", 1)}));
  std::vector<AreaMessage> before;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), before));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net + "\nRULE TO=SYSOP, MOVE S" + ProgramPath(dir.File("a")) +
                                            " J" + ProgramPath(dir.File("b")) + " F" + ProgramPath(dir.File("c")) +
                                            "\nRULE TOADDR=2:5020/999.3, MOVE " + net + " S" +
                                            ProgramPath(dir.File("a")) + "\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning(dir, "netmail") +
                                   "2 message(s) scanned\n2 message(s) founded\n\n"));
  std::vector<AreaMessage> left, a, b, c;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), left));
  ASSERT_TRUE(ReadArea("S" + CreatedPath(dir.File("a")), a));
  ASSERT_TRUE(ReadArea("J" + CreatedPath(dir.File("b")), b));
  ASSERT_TRUE(ReadArea("F" + CreatedPath(dir.File("c")), c));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(SameMessage(left[0], before[1]));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(SameMessage(a[0], before[0]));
  EXPECT_TRUE(SameMessage(a[1], before[1]));
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(SameMessage(c[0], before[0]));
}

// There is no table limit for RULE lines: of 10,000, the last one decides.
TEST(RuleLines, TenThousandLinesAreAllTried) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                        {MakeNetmail("Ivan", {2, 5020, 1, 0}, "Sysop", {2, 5020, 999, 0}, "One", 1),
                         MakeNetmail("Anna", {2, 5020, 2, 0}, "Name 5000", {2, 5020, 999, 0}, "Two", 1)}));
  std::string config = "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\n";
  for (int i = 1; i < 10000; ++i) config += "RULE TO=\"NAME " + std::to_string(i) + "\" AND FROM=NOBODY, KILL\n";
  config += "RULE TO=SYSOP OR TO=\"NAME 5000\", COPY F" + ProgramPath(dir.File("copies")) + "\n";
  WriteFileText(dir.File("zorvel.cfg"), config);
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, Transcript(BannerText + Scanning(dir, "netmail") +
                                   "2 message(s) scanned\n2 message(s) founded\n\n"));
  std::vector<AreaMessage> copies;
  ASSERT_TRUE(ReadArea("F" + CreatedPath(dir.File("copies")), copies));
  EXPECT_EQ(copies.size(), 2u);
}

// A RULE line that does not parse ends the run before any area is opened:
// the netmail area named here does not even exist. The long line before it
// is read whole, so the column counts past its 255th character.
TEST(RuleErrors, BadLineEndsTheRunBeforeAnyAreaIsOpened) {
  TempDir dir;
  std::string longRule = "RULE TO=A";
  for (int i = 0; i < 400; ++i) longRule += " OR TO=NAME" + std::to_string(i);
  struct Case {
    std::string config;
    std::string message;
  } cases[] = {
      {"NETMAIL F" + ProgramPath(dir.File("missing")) + "\nPRIORITY TO\n; comment\nRULE TO=SYSOP, KIL\n",
       "Bad RULE in line 4, column 16: expected an action (COPY, MOVE, KILL, KEEP or ROUTE)"},
      {"RULE TO=SYSOP, COPY\nRULE TO=X\n", "Bad RULE in line 1, column 20: expected an area identifier (a format "
                                           "letter F, M, *, S or J, then a path) after COPY"},
      {"NETMAIL F" + ProgramPath(dir.File("missing")) + "\n" + longRule + " AND, KILL\n",
       "Bad RULE in line 2, column " + std::to_string(longRule.size() + 5) +
           ": expected a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"NETMAIL F" + ProgramPath(dir.File("missing")) + "\r\n" + longRule + ", KILL\r\nrule toaddr=2:5020, kill\r\n",
       "Bad RULE in line 3, column 13: expected an address mask zone:net/node.point (any part may be *, numbers up "
       "to 65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFileText(dir.File("zorvel.cfg"), c.config);
    const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
    EXPECT_EQ(run.output, Transcript(BannerText + c.message + "\n"));
    EXPECT_EQ(run.exitCode, 255);
  }
}

}  // namespace
