// Long MOVE runs of build/zorvel ended by SIGKILL at chosen points of the
// progress line, for every pair of formats, followed by a normal run: that
// run ends with exit 0, every message is whole in its destination or still
// in the netmail area when no rule takes it, and both bases open and read.
// Every batch before the one under way when the kill came is there exactly
// once (its originals were deleted, or named in the journal that the next
// run finishes); only copies of the batch under way that were written but
// not yet flushed may be there twice, one run of consecutive messages.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "msgbase/area_id.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int MessageCount = 600;
#else
constexpr int MessageCount = 2000;
#endif

struct KillCase {
  char source;
  char destination;
  int killAt;  // the progress count at which SIGKILL is sent
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.source << " to " << c.destination << " at " << c.killAt; }

int LastProgress(const std::string& output) {
  const std::size_t at = output.rfind(" message(s) scanned");
  if (at == std::string::npos) return -1;
  std::size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) --start;
  return start == at ? -1 : std::atoi(output.c_str() + start);
}

bool Matches(const AreaMessage& m) {
  static const std::set<std::string> names = {"Sysop", "Robot", "Boris", "Greta"};
  return names.count(m.to) != 0;
}

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, TheNextRunLosesNothing) {
  if (UnderWine()) GTEST_SKIP() << "runs the Linux build only";
  const KillCase& c = GetParam();
  TempDir dir;
  const std::string source = std::string(1, c.source) + dir.File("netmail");
  const std::string destination = std::string(1, c.destination) + dir.File("sysop");
  const std::string make = std::string(ZORVEL_MKAREA) + " " + c.source + " " + dir.File("netmail") + " " +
                           std::to_string(MessageCount) + " 11 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<AreaMessage> original;
  ASSERT_TRUE(ReadArea(source, original));

  std::string config = "NETMAIL " + source + "\n";
  for (const char* name : {"SYSOP", "ROBOT", "BORIS", "GRETA"}) config += std::string("TO ") + name + "," + destination + "\n";
  config += "PRIORITY TO\nMOVE YES\n";
  WriteFileText(dir.File("zorvel.cfg"), config);

  RunOptions options;
  options.terminal = true;
  bool sent = false;
  options.onOutput = [&](pid_t pid, const std::string& output) {
    if (sent || output.find("Scanning ") == std::string::npos || LastProgress(output) < c.killAt) return;
    kill(pid, SIGKILL);
    sent = true;
  };
  const RunResult killed = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  if (killed.output == NoTerminalOutput) GTEST_SKIP() << "no pseudo-terminal here";

  // The temporary files of *.MSG copies that the kill cut off: the next
  // run removes or names every one (their originals are all still there,
  // or named by the journal), and leaves none of its own.
  auto leftovers = [&] {
    std::vector<std::string> names;
    if (c.destination == 'F')
      for (const std::string& name : ListDir(dir.File("sysop")))
        if (!name.ends_with(".msg")) names.push_back(name);
    return names;
  };
  const RunResult rest = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  ASSERT_EQ(rest.exitCode, 0) << rest.output;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(CheckStoredBase(c.source, dir.File("netmail"), true), "");
  EXPECT_EQ(CheckStoredBase(c.destination, dir.File("sysop"), true), "");
  std::vector<AreaMessage> left;
  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea(source, left));
  ASSERT_TRUE(ReadArea(destination, moved)) << rest.output;
  EXPECT_FALSE(FileExistsOnDisk(dir.File("zorvel.pending"))) << rest.output;
  std::size_t twice = 0;
  // The messages that match, in the order of the area: which are twice.
  std::vector<bool> twiceInOrder;
  for (const AreaMessage& m : original) {
    std::size_t inSource = 0;
    std::size_t inDest = 0;
    for (const AreaMessage& l : left) inSource += SameMessage(l, m);
    for (const AreaMessage& d : moved) inDest += SameMessage(d, m);
    if (Matches(m)) {
      EXPECT_EQ(inSource, 0u) << m.subject;
      EXPECT_GE(inDest, 1u) << m.subject << " is lost";
      EXPECT_LE(inDest, 2u) << m.subject;
      twice += inDest == 2;
      twiceInOrder.push_back(inDest == 2);
    } else {
      EXPECT_EQ(inSource, 1u) << m.subject;
      EXPECT_EQ(inDest, 0u) << m.subject;
    }
  }
  // Only a batch that was under way can be there twice.
  EXPECT_LE(twice, 256u);
  const auto first = std::find(twiceInOrder.begin(), twiceInOrder.end(), true);
  const auto afterFirst = std::find(first, twiceInOrder.end(), false);
  EXPECT_EQ(std::find(afterFirst, twiceInOrder.end(), true), twiceInOrder.end()) << "twice in more than one batch";
  for (const AreaMessage& d : moved) {
    bool known = false;
    for (const AreaMessage& m : original) known = known || SameMessage(d, m);
    EXPECT_TRUE(known) << "damaged copy: " << d.subject;
  }
}

std::vector<KillCase> Cases() {
  std::vector<KillCase> cases;
  // A *.MSG copy gets its number only once it is whole: a kill leaves at
  // most a temporary file, never a part under a number.
  for (const char from : {'F', 'S', 'J'})
    for (const char to : {'S', 'J', 'F'})
      for (const int at : {MessageCount / 10, MessageCount * 7 / 10}) cases.push_back({from, to, at});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, KilledRun, ::testing::ValuesIn(Cases()), [](const auto& p) {
  auto name = [](char f) { return f == 'F' ? "Msg" : f == 'S' ? "Squish" : "Jam"; };
  return std::string(name(p.param.source)) + "To" + name(p.param.destination) + "At" + std::to_string(p.param.killAt);
});

}  // namespace
