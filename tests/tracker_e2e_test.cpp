// Whole runs with the tracker's RULE lines: conditions on the nodelist, our
// addresses and the counts, and ROUTE into a BinkleyTerm-style outbound.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "ftn/packet_format.h"
#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// Position decides where a node belongs: 101, 104 and 999 follow Hub 100, while node 1 stands
// before it and hangs directly under the host. The Down keyword on 104 serves the DOWN rule.
// Neither 2:5020/555 nor zone 1 appears, so mail to them is unlisted.
const char* const Nodelist =
    ";A test nodelist\r\n"
    "Zone,2,Europe,Somewhere,ZC,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow,Moscow,NC,-Unpublished-,300,CM\r\n"
    ",1,Uplink,Moscow,U,-Unpublished-,300,CM\r\n"
    "Hub,100,Hub,Moscow,H,-Unpublished-,300,CM\r\n"
    ",101,Under_Hub,Moscow,N,-Unpublished-,300,CM\r\n"
    "Down,104,Gone,Moscow,D,-Unpublished-,300\r\n"
    ",999,Us,Moscow,S,-Unpublished-,300,CM\r\n";

// The to-names of the messages in a packet, read from its packed headers.
std::vector<std::string> PacketToNames(const Bytes& bytes, std::string& password) {
  std::vector<std::string> names;
  // The smallest packet is a header plus the two zero bytes that end it. The check has to come
  // before DecodeFrom, which gets a bare pointer without a length. Anything shorter gives an empty
  // list and leaves password as the caller had it.
  if (bytes.size() < PacketHeaderSize + 2) return names;
  PacketHeader header;
  if (!header.DecodeFrom(bytes.data())) return names;
  password = header.password;
  std::size_t pos = PacketHeaderSize;
  // A packed message starts with a non-zero type word, so two zero bytes here mean the end of the
  // packet. The bound also ends the loop when a cut-off message has carried pos past the last
  // byte.
  while (pos + 2 <= bytes.size() && (bytes[pos] | bytes[pos + 1]) != 0) {
    // The fixed-size part is skipped unread. Four zero-terminated strings follow it: to-name,
    // from-name, subject and text.
    pos += PackedMessageHeaderSize + PackedDateSize;
    std::string fields[4];
    for (std::string& field : fields) {
      while (pos < bytes.size() && bytes[pos] != 0) field += static_cast<char>(bytes[pos++]);
      // Steps over the terminating zero; without this the next field would start on it and come
      // out empty.
      ++pos;
    }
    names.push_back(fields[0]);
  }
  return names;
}

// The parameter is the format letter of the netmail area (F, S or J), which both helpers put
// before the path, so the same test body runs on every format listed at the instantiation.
class TrackerRun : public ::testing::TestWithParam<char> {
 protected:
  // The area as the configuration file names it, with the path in the form the tested program
  // takes.
  std::string Area(const std::string& sub) { return std::string(1, GetParam()) + ProgramPath(dir.File(sub)); }
  // The same area for the test's own WriteArea and ReadArea calls, which use the host's path.
  std::string HostArea(const std::string& sub) { return std::string(1, GetParam()) + dir.File(sub); }
  TempDir dir;
};

TEST_P(TrackerRun, RouteLinesPackForTheirLinksOnceAndLeaveTheRest) {
  // An F area is a directory of message files and has to exist first; the other formats keep an
  // area in files named after the base path.
  if (GetParam() == 'F') MakeDirOnDisk(dir.File("netmail"));
  MakeDirOnDisk(dir.File("nodelist"));
  MakeDirOnDisk(dir.File("outbound"));
  // The configuration names this file as nodelist/nodelist, so the run has to find it in spite of
  // the upper case and the number at the end.
  WriteFileText(dir.File("nodelist/NODELIST.004"), Nodelist);
  const FidoAddress from{2, 5030, 7, 0};
  // A, F and H go to the same node 101 and differ in what the KEEP rules look at: F gets Via lines
  // below, H has a long text.
  std::vector<AreaMessage> written = {
      MakeNetmail("A", from, "Under Hub", {2, 5020, 101, 0}, "via hub", 2),     // 0 ROUTE HUB -> 5020/100
      MakeNetmail("B", from, "Gone", {2, 5020, 104, 0}, "down", 2),             // 1 ROUTE HOST HOLD
      MakeNetmail("C", from, "Sysop", {2, 5020, 999, 0}, "for us", 2),          // 2 OURS: kept
      MakeNetmail("D", from, "Point", {2, 5020, 999, 7}, "our point", 2),       // 3 ROUTE DIRECT CRASH
      MakeNetmail("E", from, "Nobody", {2, 5020, 555, 0}, "unlisted", 2),       // 4 no rule
      MakeNetmail("F", from, "Looping", {2, 5020, 101, 0}, "loop", 2),          // 5 LOOP>=2: kept
      MakeNetmail("G", from, "Far", {1, 234, 56, 0}, "zone 1", 2),              // 6 ROUTE 2:5020/1
      MakeNetmail("H", from, "Big", {2, 5020, 101, 0}, "big", 400),             // 7 SIZE>10000: kept
  };
  const std::string via = "\x01Via 2:5020/999 @20270101.000000.UTC Zorvel 1.05\r";
  // Two of the three Via lines carry our address 2:5020/999, with another system's between them,
  // so the message has passed here twice and meets LOOP>=2.
  written[5].text += via + "\x01Via 2:5020/1 @20270101.000100.UTC binkd\r" + via;
  ASSERT_TRUE(WriteArea(HostArea("netmail"), written));
  // The order of the rules matters. F and H also fit the last rule and would leave for the hub if
  // the KEEP rules did not come first. B fits it too, since 104 is listed, so DOWN must stand
  // before it. C is listed as well, but NOT OURS shuts it out.
  const std::string cfg =
      "NETMAIL " + Area("netmail") + "\n"
      "ADDRESS 2:5020/999\n"
      "NODELIST " + ProgramPath(dir.File("nodelist/nodelist")) + "\n"
      "OUTBOUND " + ProgramPath(dir.File("outbound")) + "\n"
      "PASSWORD 2:5020/1 Pa55w0rd\n"
      "LOCKWAIT 1\n"
      "RULE LOOP>=2, KEEP\n"
      "RULE SIZE>10000, KEEP\n"
      "RULE OURS AND NOT TOADDR=2:5020/999.*, KEEP\n"
      "RULE TOADDR=2:5020/999.7, ROUTE DIRECT CRASH\n"
      "RULE DOWN, ROUTE HOST HOLD\n"
      "RULE TOADDR=1:*, ROUTE 2:5020/1\n"
      "RULE LISTED AND NOT OURS, ROUTE HUB\n";
  WriteFileText(dir.File("zorvel.cfg"), cfg);

  // A dry run names every route and writes nothing.
  const RunResult dry = RunZorvel(dir.path(), {"-n", "zorvel.cfg"});
  EXPECT_EQ(dry.exitCode, 0) << dry.output;
  // Message A: 101 stands under Hub 100 in the nodelist, so ROUTE HUB gives 2:5020/100.
  EXPECT_NE(dry.output.find("route to 2:5020/100 NORMAL ("), std::string::npos) << dry.output;
  // Message B: ROUTE HOST turns 2:5020/104 into node 0 of its net.
  EXPECT_NE(dry.output.find("route to 2:5020/0 HOLD ("), std::string::npos) << dry.output;
  EXPECT_NE(dry.output.find("route to 2:5020/999.7 CRASH ("), std::string::npos) << dry.output;
  EXPECT_TRUE(ListDir(dir.File("outbound")).empty());
  // The routes above needed the nodelist, yet its compiled form is not stored by a dry run.
  EXPECT_FALSE(FileExistsOnDisk(dir.File("zorvel.nlx")));

  const RunResult run = RunZorvel(dir.path(), {"-v", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The count covers the routed messages A, B, D and G, not the kept ones or the one without a
  // rule. The wording is the program's own and must match letter for letter.
  EXPECT_NE(run.output.find("4 message(s) founded"), std::string::npos) << run.output;
  EXPECT_TRUE(FileExistsOnDisk(dir.File("zorvel.nlx")));  // compiled beside msgid
  // Each link's packet with its messages; no busy flag left behind.
  const std::map<std::string, std::vector<std::string>> packets = {
      {"outbound/139c0064.out", {"Under Hub"}},
      {"outbound/139c0000.hut", {"Gone"}},
      {"outbound/139c03e7.pnt/00000007.cut", {"Point"}},
      {"outbound/139c0001.out", {"Far"}},
  };
  // A packet's name is net and node as four hex digits each: 5020 is 139c and 100 is 0064, giving
  // 139c0064. The ending starts with o for normal, h for hold and c for crash. Mail for a point
  // goes into a .pnt directory named after its node (999 is 03e7), in a file named by the point
  // number.
  for (const auto& [name, tos] : packets) {
    SCOPED_TRACE(name);
    std::string password;
    EXPECT_EQ(PacketToNames(ReadFileBytes(dir.File(name)), password), tos);
    // Only 2:5020/1 has a PASSWORD line. The string is declared inside the loop so that no
    // password carries over from the packet before.
    EXPECT_EQ(password, name == "outbound/139c0001.out" ? "Pa55w0rd" : "");
  }
  EXPECT_EQ(ListDir(dir.File("outbound")), (std::vector<std::string>{"139c0000.hut", "139c0001.out", "139c0064.out",
                                                                    "139c03e7.pnt"}));
  EXPECT_EQ(run.output.find("Pa55w0rd"), std::string::npos);  // a password is never shown
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(HostArea("netmail"), left));
  std::vector<std::string> leftNames;
  for (const AreaMessage& m : left) leftNames.push_back(m.to);
  // C, E, F and H remain, in their old order; the routed messages are gone from the area.
  EXPECT_EQ(leftNames, (std::vector<std::string>{"Sysop", "Nobody", "Looping", "Big"}));

  // The next run routes nothing again: each message went exactly once.
  const RunResult again = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  std::string password;
  EXPECT_EQ(PacketToNames(ReadFileBytes(dir.File("outbound/139c0064.out")), password),
            (std::vector<std::string>{"Under Hub"}));
}

TEST_P(TrackerRun, BusyFlagOfAnotherProgramLeavesTheMessageForTheNextRun) {
  if (GetParam() == 'F') MakeDirOnDisk(dir.File("netmail"));
  MakeDirOnDisk(dir.File("outbound"));
  ASSERT_TRUE(WriteArea(HostArea("netmail"), {MakeNetmail("A", {2, 5030, 7, 0}, "Sysop", {2, 5020, 1, 0}, "hi", 2)}));
  // The flag shares the hex stem of the link's packet, 139c0001 for 2:5020/1, and its presence is
  // enough: it is empty.
  WriteFileText(dir.File("outbound/139c0001.bsy"), "");  // a mailer in session with 2:5020/1
  // ROUTE without a target sends to the message's own address, so this needs no nodelist.
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + Area("netmail") + "\nADDRESS 2:5020/999\nOUTBOUND " +
                                            ProgramPath(dir.File("outbound")) + "\nLOCKWAIT 0\n"
                                            "RULE TOADDR=2:5020/1, ROUTE\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("held by another program"), std::string::npos) << run.output;
  // The exact listing shows two things: no packet was begun, and the other program's flag was not
  // removed.
  EXPECT_EQ(ListDir(dir.File("outbound")), std::vector<std::string>{"139c0001.bsy"});
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(HostArea("netmail"), left));
  EXPECT_EQ(left.size(), 1u);
  // Its session over, the mailer removed the flag: the next run routes it.
  ASSERT_EQ(std::remove(dir.File("outbound/139c0001.bsy").c_str()), 0);
  const RunResult next = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(next.exitCode, 0) << next.output;
  // The packet stands alone, so the run has also cleared away any flag of its own.
  EXPECT_EQ(ListDir(dir.File("outbound")), std::vector<std::string>{"139c0001.out"});
  std::vector<AreaMessage> after;
  ASSERT_TRUE(ReadArea(HostArea("netmail"), after));
  EXPECT_TRUE(after.empty());
}

TEST(TrackerConfig, MissingSettingsAndBadLinesStopTheRunBeforeAnyArea) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  const struct {
    std::string lines;
    std::string message;
  } cases[] = {
      {"RULE TO=X, ROUTE\n", "RULE in line 2 routes, but no OUTBOUND is set"},
      {"OUTBOUND out\nRULE TO=X, ROUTE HUB\n", "RULE in line 3 needs our address, but no ADDRESS is set"},
      {"ADDRESS 2:5020/999\nRULE NOT LISTED, KILL\n", "RULE in line 3 asks the nodelist, but no NODELIST is set"},
      {"ADDRESS 5020/999\n", "Bad line 2: ADDRESS needs a whole address zone:net/node[.point]"},
      {"ADDRESS 2:5020/999\nNODELIST nodelist\nRULE LISTED, KEEP\n", "unable to read the nodelist nodelist (no such file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // The netmail directory exists, so the area itself cannot be what stops the run.
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\n" + c.lines);
    const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
    // The same mistake ends a real run with 255, the fatal code, but gives 1 under --check below.
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
    EXPECT_EQ(check.exitCode, 1) << check.output;
  }
}

// The lambda turns each letter into a readable test name suffix, such as Squish for S.
INSTANTIATE_TEST_SUITE_P(AllFormats, TrackerRun, ::testing::Values('F', 'S', 'J'),
                         [](const auto& p) { return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam"); });

}  // namespace

namespace {

// EXEC: a program that succeeds (its arguments with shell metacharacters
// handed over as they are, the fields in the environment, the text on its
// standard input), one that fails and one that hangs.
TEST(TrackerExec, ProgramsRunWithoutAShellAndOnlySuccessTakesTheAction) {
  if (UnderWine()) GTEST_SKIP() << "the test programs are shell scripts";
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  MakeDirOnDisk(dir.File("seen"));
  // The first argument is the output directory and is shifted away; each remaining one gets its
  // own line, so an argument that was split or expanded on the way would show in the args file.
  WriteFileText(dir.File("record.sh"),
                "#!/bin/sh\nout=$1; shift\nprintf '%s\\n' \"$@\" > \"$out/args\"\n"
                "env | grep '^ZORVEL_' | sort > \"$out/env\"\ncat > \"$out/stdin\"\nexit 0\n");
  // It reads its input to the end before failing, so the exit code 3 is what the run sees, not a
  // broken pipe.
  WriteFileText(dir.File("fail.sh"), "#!/bin/sh\ncat >/dev/null\nexit 3\n");
  // With exec the sleep replaces the shell, so ending the started process ends the sleep too. Its
  // 30 seconds are far beyond the EXECLIMIT of 1.
  WriteFileText(dir.File("hang.sh"), "#!/bin/sh\nexec sleep 30\n");
  for (const char* name : {"record.sh", "fail.sh", "hang.sh"})
    ASSERT_EQ(chmod(dir.File(name).c_str(), 0755), 0);
  const std::vector<AreaMessage> messages = {
      MakeNetmail("Ivan", {2, 5030, 7, 0}, "Robot", {2, 5020, 999, 0}, "%HELP", 2),
      MakeNetmail("Anna", {2, 5030, 8, 0}, "Failing", {2, 5020, 999, 0}, "fails", 2),
      MakeNetmail("Boris", {2, 5030, 9, 0}, "Hanging", {2, 5020, 999, 0}, "hangs", 2),
  };
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"), messages));
  std::vector<AreaMessage> before;
  // Read back before the run, so that the text on standard input is compared with what the area
  // really stores.
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), before));
  // A semicolon inside quotes belongs to the argument, a bare one starts the next step: "c;d" is
  // passed on whole, and KILL follows as an action.
  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL F" + dir.File("netmail") + "\nEXECLIMIT 1\n"
                "RULE TO=ROBOT, EXEC " + dir.File("record.sh") + " " + dir.File("seen") +
                    " \"x $(touch PWNED) `touch PWNED2` y\" a|b>c * \"c;d\" ; KILL\n"
                "RULE TO=FAILING, EXEC " + dir.File("fail.sh") + "; KILL\n"
                "RULE TO=HANGING, EXEC " + dir.File("hang.sh") + "\n");
  const RunResult run = RunZorvel(dir.path(), {"-v", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("fail.sh: exit code 3"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("hang.sh: still running after 1 s, ended"), std::string::npos) << run.output;
  // Four arguments, four lines: the quoted ones lost their quotes but kept their blanks, and the
  // pipe, the redirection and the star arrived as plain text.
  EXPECT_EQ(ReadFileText(dir.File("seen/args")), "x $(touch PWNED) `touch PWNED2` y\na|b>c\n*\nc;d\n");
  // Had a shell seen the line, the touch commands would have made these files in the run's working
  // directory.
  EXPECT_FALSE(FileExistsOnDisk(dir.File("PWNED")));
  EXPECT_FALSE(FileExistsOnDisk(dir.File("PWNED2")));
  const std::string env = ReadFileText(dir.File("seen/env"));
  // Each expected line includes its line feed, so the value has to end there: a point of 0 is left
  // out of the address, giving 2:5030/7.
  for (const char* line : {"ZORVEL_FROM=Ivan\n", "ZORVEL_TO=Robot\n", "ZORVEL_SUBJECT=%HELP\n",
                           "ZORVEL_FROMADDR=2:5030/7\n", "ZORVEL_TOADDR=2:5020/999\n", "ZORVEL_NUMBER=1\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line << env;
  EXPECT_EQ(ReadFileText(dir.File("seen/stdin")), before[0].text);
  // Only the message whose program succeeded was killed.
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), left));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].to, "Failing");
  EXPECT_EQ(left[1].to, "Hanging");
  // A dry run names the steps and runs nothing.
  std::remove(dir.File("seen/args").c_str());
  const RunResult dry = RunZorvel(dir.path(), {"-n", "zorvel.cfg"});
  EXPECT_NE(dry.output.find("would exec " + dir.File("fail.sh") + "; kill"), std::string::npos) << dry.output;
  EXPECT_FALSE(FileExistsOnDisk(dir.File("seen/args")));
}

}  // namespace
