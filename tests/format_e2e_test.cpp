// MOVE runs between every pair of formats: the messages that match go to
// the destination, the others stay, and each is in exactly one place with
// its names, subject, addresses and text intact.

#include <gtest/gtest.h>

#include <cctype>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// Each letter is the prefix that goes before a path in an area identifier: F, S or J.
struct Pair {
  char source;
  char destination;
};

class FormatPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(FormatPairs, MoveSortsEachMessageIntoExactlyOnePlace) {
  TempDir dir;
  const std::string source = std::string(1, GetParam().source) + dir.File("netmail");
  const std::string destination = std::string(1, GetParam().destination) + dir.File("sysop");
  // Only an F source gets its directory made beforehand. The destination is not made here for any
  // format, so the run itself has to create it.
  if (GetParam().source == 'F') MakeDirOnDisk(dir.File("netmail"));

  const FidoAddress me{2, 5020, 999, 0};
  const FidoAddress myPoint{2, 5020, 999, 7};
  // Indexes 0, 2 and 4 match the TO rule. "SYSOP" must match whatever its case, while "Sysop Two"
  // must not, so the whole name counts and not a prefix. Boris adds an empty subject and point
  // addresses on both sides.
  std::vector<AreaMessage> written = {
      MakeNetmail("Ivan Petrov", {2, 5020, 100, 0}, "Sysop", me, "Hello", 3),
      MakeNetmail("Anna", {1, 100, 200, 0}, "Somebody", me, "Kept", 2),
      MakeNetmail("Boris", {2, 5020, 300, 4}, "Sysop", myPoint, "", 40),
      MakeNetmail("Greta", {3, 633, 1, 0}, "Point One", myPoint, "Kept too", 1),
      MakeNetmail("Dmitri", {2, 5020, 100, 0}, "SYSOP", me, "Upper-case name", 200),
      MakeNetmail("Eve", {2, 5020, 100, 0}, "Sysop Two", me, "Not the same name", 1),
  };
  ASSERT_TRUE(WriteArea(source, written));
  // The reference is what the source area reads back before the run, not the list in memory, so a
  // change made by storing the messages in that format is not blamed on the move.
  std::vector<AreaMessage> before;
  ASSERT_TRUE(ReadArea(source, before));
  ASSERT_EQ(before.size(), written.size());

  // The same areas as the program under test names them.
  const std::string sourceArea = std::string(1, GetParam().source) + ProgramPath(dir.File("netmail"));
  const std::string destinationArea = std::string(1, GetParam().destination) + ProgramPath(dir.File("sysop"));
  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL " + sourceArea + "\nTO Sysop," + destinationArea + "\nPRIORITY TO\nMOVE YES\n");
  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.output, Transcript(BannerText + "Scanning " + ProgramPath(dir.File("netmail")) +
                                   "\n6 message(s) scanned\n3 message(s) founded\n\n"));
  EXPECT_EQ(run.exitCode, 0);

  std::vector<AreaMessage> left;
  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea(source, left));
  ASSERT_TRUE(ReadArea(destination, moved));
  // Indexes into the messages read before the run. Order counts too: moved[1] has to equal
  // before[2], the one from Boris.
  const std::vector<std::size_t> expectMoved = {0, 2, 4};
  const std::vector<std::size_t> expectLeft = {1, 3, 5};
  // The loop below indexes both lists with one counter, so both sizes, three each, must hold
  // first.
  ASSERT_EQ(moved.size(), expectMoved.size());
  ASSERT_EQ(left.size(), expectLeft.size());
  for (std::size_t i = 0; i < expectMoved.size(); ++i) {
    EXPECT_TRUE(SameMessage(moved[i], before[expectMoved[i]])) << "copy " << i << ": " << moved[i].text;
    EXPECT_TRUE(SameMessage(left[i], before[expectLeft[i]])) << "kept " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatPairs,
                         ::testing::Values(Pair{'F', 'F'}, Pair{'F', 'S'}, Pair{'F', 'J'}, Pair{'S', 'F'},
                                           Pair{'S', 'S'}, Pair{'S', 'J'}, Pair{'J', 'F'}, Pair{'J', 'S'},
                                           Pair{'J', 'J'}),
                         [](const auto& p) {
                           // Test names may hold only letters and digits and must be unique, so
                           // Pair{'F', 'S'} becomes "MsgToSquish".
                           auto name = [](char c) { return c == 'F' ? "Msg" : c == 'S' ? "Squish" : "Jam"; };
                           return std::string(name(p.param.source)) + "To" + name(p.param.destination);
                         });

}  // namespace
