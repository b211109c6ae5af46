// Long MOVE runs of build/zorvel stopped by SIGINT or SIGTERM at chosen
// points (the progress line is watched through a pseudo-terminal): the run
// finishes the message at hand, closes both areas as at the end of a scan,
// writes one line and ends with 130 or 143. Both bases then open and read
// back whole, every message is in exactly one place, the last-read pointer
// names the last message kept, and a second run finishes the work.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include "app/deletion_batch.h"
#include "app/run_driver.h"
#include "msgbase/area_id.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// Fewer under the sanitizers, where every message costs many times more;
// the points of the stop are fractions of the count.
#if defined(__SANITIZE_ADDRESS__)
constexpr int MessageCount = 600;
#else
constexpr int MessageCount = 2000;
#endif

struct StopCase {
  char source;
  char destination;
  int signal;
  int stopAt;  // the progress count at which the signal is sent; 0: at once
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.source << " to " << c.destination
       << (c.signal == SIGINT ? ", SIGINT" : c.signal == SIGHUP ? ", SIGHUP" : ", SIGTERM") << " at "
       << c.stopAt;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The last count of the progress line, or -1 before the first one.
int LastProgress(const std::string& output) {
  const std::size_t at = output.rfind(" message(s) scanned");
  if (at == std::string::npos) return -1;
  std::size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) --start;
  return start == at ? -1 : std::atoi(output.c_str() + start);
}

bool Matches(const AreaMessage& m) {
  static const std::set<std::string> names = {"SYSOP", "ROBOT", "BORIS", "GRETA"};
  return names.count(Upper(m.to)) != 0;
}

void ExpectSameList(const std::vector<AreaMessage>& got, const std::vector<AreaMessage>& expect, const char* what) {
  ASSERT_EQ(got.size(), expect.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(SameMessage(got[i], expect[i])) << what << ", message " << i + 1 << ": " << got[i].subject;
  }
}

int32_t LastRead(const std::string& id, int32_t user) {
  InitPlatform();
  MessageBase* base = nullptr;
  if (!OpenArea(base, id)) return -2;
  const int32_t value = base->GetLastRead(user);
  CloseArea(base);
  return value;
}

class StopRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRun, StopsBetweenMessagesAndLosesNothing) {
  // Signals and the pseudo-terminal are those of the Linux build.
  if (UnderWine()) GTEST_SKIP() << "runs the Linux build only";
  const StopCase& c = GetParam();
  TempDir dir;
  const std::string source = std::string(1, c.source) + dir.File("netmail");
  const std::string destination = std::string(1, c.destination) + dir.File("sysop");
  const std::string make = std::string(ZORVEL_MKAREA) + " " + c.source + " " + dir.File("netmail") + " " +
                           std::to_string(MessageCount) + " 7 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<AreaMessage> original;
  ASSERT_TRUE(ReadArea(source, original));
  ASSERT_EQ(original.size(), static_cast<std::size_t>(MessageCount));

  std::string config = "NETMAIL " + source + "\n";
  for (const char* name : {"SYSOP", "ROBOT", "BORIS", "GRETA"}) config += std::string("TO ") + name + "," + destination + "\n";
  config += "PRIORITY TO\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n";
  WriteFileText(dir.File("zorvel.cfg"), config);

  RunOptions options;
  options.terminal = true;
  bool sent = false;
  options.onOutput = [&](pid_t pid, const std::string& output) {
    // One signal only: a second one of the same kind ends the program at once.
    if (sent || output.find("Scanning ") == std::string::npos || LastProgress(output) < c.stopAt) return;
    kill(pid, c.signal);
    sent = true;
  };
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  if (run.output == NoTerminalOutput) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(sent);
  ASSERT_EQ(run.exitCode, c.signal == SIGINT ? 130 : c.signal == SIGHUP ? 129 : 143) << run.output;

  // The one line, with the numbers of the scan so far.
  const std::size_t line = run.output.rfind("Interrupted, stopped after ");
  ASSERT_NE(line, std::string::npos) << run.output;
  int scanned = -1;
  int founded = -1;
  ASSERT_EQ(std::sscanf(run.output.c_str() + line, "Interrupted, stopped after %d message(s) scanned, %d message(s) founded.",
                        &scanned, &founded),
            2);
  // The last line; the terminal's colours were never changed.
  EXPECT_TRUE(run.output.ends_with("message(s) founded.\r\n")) << run.output.substr(line);
  ASSERT_GE(scanned, c.stopAt);
  ASSERT_LT(scanned, MessageCount);

  // The first `scanned` messages were handled, the others not yet.
  std::vector<AreaMessage> expectLeft;
  std::vector<AreaMessage> expectMoved;
  int32_t lastKept = 0;
  int kept = 0;
  for (int i = 0; i < MessageCount; ++i) {
    const AreaMessage& m = original[static_cast<std::size_t>(i)];
    if (i < scanned && Matches(m)) {
      expectMoved.push_back(m);
      continue;
    }
    expectLeft.push_back(m);
    ++kept;
    // *.MSG and JAM keep every message's number (a *.MSG area made by the
    // library starts at 2.msg); Squish renumbers.
    if (i < scanned) lastKept = c.source == 'S' ? kept : c.source == 'F' ? i + 2 : i + 1;
  }
  EXPECT_EQ(founded, static_cast<int>(expectMoved.size()));

  EXPECT_EQ(CheckStoredBase(c.source, dir.File("netmail")), "");
  EXPECT_EQ(CheckStoredBase(c.destination, dir.File("sysop")), "");
  std::vector<AreaMessage> left;
  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea(source, left));
  if (!expectMoved.empty()) {
    ASSERT_TRUE(ReadArea(destination, moved));
  }
  ExpectSameList(left, expectLeft, "netmail area after the stop");
  ExpectSameList(moved, expectMoved, "destination after the stop");
  EXPECT_EQ(LastRead(source, 1), lastKept);
  // The msgid file names the same message as the pointer.
  const std::string msgid = ReadFileText(dir.File("msgid"));
  EXPECT_TRUE(msgid.starts_with("Zorvel resume state 1\n" + std::to_string(lastKept) + " ")) << msgid;
  EXPECT_TRUE(msgid.ends_with(" " + Upper(source) + "\n")) << msgid;

  // A second run does the rest.
  const RunResult rest = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(rest.exitCode, 0) << rest.output;
  left.clear();
  moved.clear();
  expectLeft.clear();
  expectMoved.clear();
  for (const AreaMessage& m : original) (Matches(m) ? expectMoved : expectLeft).push_back(m);
  EXPECT_NE(rest.output.find("\n" + std::to_string(expectMoved.size() - static_cast<std::size_t>(founded)) +
                             " message(s) founded\n"),
            std::string::npos)
      << rest.output;
  EXPECT_EQ(CheckStoredBase(c.source, dir.File("netmail")), "");
  EXPECT_EQ(CheckStoredBase(c.destination, dir.File("sysop")), "");
  ASSERT_TRUE(ReadArea(source, left));
  ASSERT_TRUE(ReadArea(destination, moved));
  ExpectSameList(left, expectLeft, "netmail area after the second run");
  ExpectSameList(moved, expectMoved, "destination after the second run");
}

// The whole driver, in this process, with a stop asked for before it starts.
void RunAfterAStop(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) std::_Exit(1);
  Console::SetOutputForTesting(2, false);
  InstallStopHandlers();
  raise(SIGINT);
  char program[] = "zorvel";
  char name[] = "zorvel.cfg";
  char* argv[] = {program, name, nullptr};
  std::_Exit(RunDriver(2, argv));
}

// A stop asked for before an area starts (here before the first): the area
// is not touched, and the line names it.
TEST(StopBeforeArea, LeavesTheAreaUntouched) {
  if (UnderWine()) GTEST_SKIP() << "runs the driver of the Linux build";
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  WriteFileText(dir.File("netmail/1.msg"), std::string(190, '\0') + "text");
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + dir.File("netmail") + "\nTO SYSOP,KILL\nPRIORITY TO\nMOVE YES\n");
  EXPECT_EXIT(RunAfterAStop(dir.path()), ::testing::ExitedWithCode(130),
              "\nInterrupted, stopped before " + dir.File("netmail") + "\\.\n$");
  EXPECT_EQ(ListDir(dir.File("netmail")), std::vector<std::string>{"1.msg"});
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
}

// A SIGKILL in the middle of a long run of COPY rules with USELASTREAD: the
// resume point moves with every group commit, so the next run copies again
// at most the copies written since the last one (one batch), never what
// the killed run had copied before it.
class KillCopyRun : public ::testing::TestWithParam<char> {};

TEST_P(KillCopyRun, CopiesAgainAtMostOneBatch) {
  if (UnderWine()) GTEST_SKIP() << "runs the Linux build only";
  const char format = GetParam();
  TempDir dir;
  const std::string source = std::string(1, format) + dir.File("netmail");
  const char destFormat = format == 'S' ? 'J' : 'S';
  const std::string destination = std::string(1, destFormat) + dir.File("copies");
  const std::string make = std::string(ZORVEL_MKAREA) + " " + format + " " + dir.File("netmail") + " " +
                           std::to_string(MessageCount) + " 7 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<AreaMessage> original;
  ASSERT_TRUE(ReadArea(source, original));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + source + "\nRULE TO=*, COPY " + destination +
                                            "\nUSELASTREAD YES\nUSERNUMBER 1\n");
  RunOptions options;
  options.terminal = true;
  bool sent = false;
  options.onOutput = [&](pid_t pid, const std::string& output) {
    if (sent || output.find("Scanning ") == std::string::npos || LastProgress(output) < MessageCount * 11 / 20)
      return;
    kill(pid, SIGKILL);
    sent = true;
  };
  const RunResult killed = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  if (killed.output == NoTerminalOutput) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(sent);
  const RunResult rest = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  ASSERT_EQ(rest.exitCode, 0) << rest.output;
  EXPECT_EQ(CheckStoredBase(destFormat, dir.File("copies")), "");
  std::vector<AreaMessage> copies;
  ASSERT_TRUE(ReadArea(destination, copies));
  // Every message at least once, and the extra ones at most one batch.
  std::multiset<std::string> got;
  for (const AreaMessage& m : copies) got.insert(m.subject);
  std::size_t twice = 0;
  for (const AreaMessage& m : original) {
    const std::size_t n = got.count(m.subject);
    EXPECT_GE(n, 1u) << m.subject;
    EXPECT_LE(n, 2u) << m.subject;
    twice += n > 1 ? 1 : 0;
  }
  EXPECT_EQ(copies.size(), original.size() + twice);
  EXPECT_LE(twice, BatchMessages) << rest.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, KillCopyRun, ::testing::Values('F', 'S', 'J'), [](const auto& p) {
  return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
});

std::vector<StopCase> Cases() {
  std::vector<StopCase> cases;
  const std::pair<char, char> pairs[] = {{'F', 'S'}, {'S', 'J'}, {'J', 'F'}};
  const int points[] = {0, MessageCount / 8, MessageCount * 11 / 20};
  int n = 0;
  for (const auto& [from, to] : pairs) {
    for (const int at : points) cases.push_back({from, to, n++ % 2 == 0 ? SIGINT : SIGTERM, at});
    // A terminal that closes mid-run stops it the same way.
    cases.push_back({from, to, SIGHUP, MessageCount / 4});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, StopRun, ::testing::ValuesIn(Cases()), [](const auto& p) {
  auto name = [](char f) { return f == 'F' ? "Msg" : f == 'S' ? "Squish" : "Jam"; };
  return std::string(name(p.param.source)) + "To" + name(p.param.destination) +
         (p.param.signal == SIGINT ? "Int" : p.param.signal == SIGHUP ? "Hup" : "Term") + "At" +
         std::to_string(p.param.stopAt);
});

}  // namespace
