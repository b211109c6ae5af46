// A rule whose destination is the netmail area being scanned: NETMAIL A,
// NETMAIL B, TO SYSOP,A gathers SYSOP's netmail of B into A, and while A
// itself is scanned its own SYSOP messages match the rule. They stay where
// they are (neither copied nor deleted) and count as matched, however the
// rule spells the area: here through a link, another case, "." components
// and a trailing separator or dot.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

struct RouteCase {
  char format;
  bool move;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.format << (c.move ? ", MOVE YES" : ", MOVE NO"); }

class SelfRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SelfRoute, MessagesRoutedIntoTheScannedAreaStayOnce) {
  const char format = GetParam().format;
  TempDir dir;
  const std::string a = std::string(1, format) + dir.File("a");
  const std::string b = std::string(1, format) + dir.File("b");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.File("alias").c_str()), 0);
  // The areas as the program under test names them; `a` once more, spelt
  // otherwise.
  const std::string areaA = std::string(1, format) + ProgramPath(dir.File("a"));
  const std::string areaB = std::string(1, format) + ProgramPath(dir.File("b"));
  const std::string aSpeltOtherwise =
      std::string(1, format) + ProgramPath(dir.File("alias/./A")) + (format == 'F' ? "\\" : ".");
  if (format == 'F') {
    MakeDirOnDisk(dir.File("a"));
    MakeDirOnDisk(dir.File("b"));
  }

  const FidoAddress me{2, 5020, 999, 0};
  const std::vector<AreaMessage> inA = {
      MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", me, "A one", 2),
      MakeNetmail("Boris", {2, 5020, 2, 0}, "Somebody", me, "A two", 1),
      MakeNetmail("Greta", {2, 5020, 3, 0}, "SYSOP", me, "A three", 3),
  };
  const std::vector<AreaMessage> inB = {
      MakeNetmail("Dmitri", {2, 5020, 4, 0}, "Sysop", me, "B one", 1),
      MakeNetmail("Eve", {2, 5020, 5, 0}, "Other", me, "B two", 2),
      MakeNetmail("Ivan", {2, 5020, 6, 0}, "Sysop", me, "B three", 4),
  };
  ASSERT_TRUE(WriteArea(a, inA));
  ASSERT_TRUE(WriteArea(b, inB));
  std::vector<AreaMessage> expectA;
  std::vector<AreaMessage> expectB;
  ASSERT_TRUE(ReadArea(a, expectA));
  ASSERT_TRUE(ReadArea(b, expectB));
  ASSERT_EQ(expectA.size(), 3u);
  ASSERT_EQ(expectB.size(), 3u);
  // B's SYSOP messages are gathered into A.
  expectA.push_back(expectB[0]);
  expectA.push_back(expectB[2]);
  if (GetParam().move) expectB = {expectB[1]};

  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + areaA + "\nNETMAIL " + areaB + "\nTO SYSOP," + aSpeltOtherwise +
                                            "\nPRIORITY TO\nMOVE " + (GetParam().move ? "YES" : "NO") + "\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Transcript(BannerText + "Scanning " + ProgramPath(dir.File("a")) +
                                   "\n3 message(s) scanned\n2 message(s) founded\n\n" + "Scanning " +
                                   ProgramPath(dir.File("b")) + "\n3 message(s) scanned\n2 message(s) founded\n\n"));

  // A second MOVE run finds A's four SYSOP messages in place and moves
  // nothing; nothing is copied again.
  const int runs = GetParam().move ? 2 : 1;
  for (int n = 1; n <= runs; ++n) {
    SCOPED_TRACE("after run " + std::to_string(n));
    if (n == 2) {
      const RunResult again = RunZorvel(dir.path(), {"zorvel.cfg"});
      EXPECT_EQ(again.exitCode, 0);
      EXPECT_NE(again.output.find(Transcript("5 message(s) scanned\n4 message(s) founded\n")), std::string::npos)
          << again.output;
    }
    EXPECT_EQ(CheckStoredBase(format, dir.File("a")), "");
    EXPECT_EQ(CheckStoredBase(format, dir.File("b")), "");
    std::vector<AreaMessage> gotA;
    std::vector<AreaMessage> gotB;
    ASSERT_TRUE(ReadArea(a, gotA));
    ASSERT_TRUE(ReadArea(b, gotB));
    ASSERT_EQ(gotA.size(), expectA.size());
    ASSERT_EQ(gotB.size(), expectB.size());
    for (std::size_t i = 0; i < expectA.size(); ++i) EXPECT_TRUE(SameMessage(gotA[i], expectA[i])) << "A, message " << i + 1;
    for (std::size_t i = 0; i < expectB.size(); ++i) EXPECT_TRUE(SameMessage(gotB[i], expectB[i])) << "B, message " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, SelfRoute,
                         ::testing::Values(RouteCase{'F', true}, RouteCase{'F', false}, RouteCase{'S', true},
                                           RouteCase{'S', false}, RouteCase{'J', true}, RouteCase{'J', false}),
                         [](const auto& p) {
                           const char f = p.param.format;
                           return std::string(f == 'F' ? "Msg" : f == 'S' ? "Squish" : "Jam") +
                                  (p.param.move ? "Move" : "Copy");
                         });

}  // namespace
