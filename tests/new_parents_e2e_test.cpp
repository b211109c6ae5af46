// Destinations whose parent directories are missing: the run makes them
// with the area; where something stands in the way (a regular file in the
// path) that copy fails as on a full disk, and the run goes on. A dry run
// says beforehand which of the two the real run does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

struct NewParentsCase {
  const char* name;
  char letter;        // the destination's format
  bool fileInTheWay;  // "missing" is a regular file, not a missing directory
};

class NewParents : public ::testing::TestWithParam<NewParentsCase> {};

TEST_P(NewParents, AreMadeOrTheCopyFails) {
  const NewParentsCase& c = GetParam();
  TempDir dir;
  const FidoAddress me{2, 5020, 9, 0};
  const std::string netmail = "F" + ProgramPath(dir.File("net"));
  MakeDirOnDisk(dir.File("net"));
  ASSERT_TRUE(WriteArea(netmail, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", me, "First", 1),
                                  MakeNetmail("Boris", {2, 5020, 2, 0}, "Sysop", me, "Second", 1)}));
  if (c.fileInTheWay) WriteFileText(dir.File("missing"), "not a directory");
  const std::string deep = dir.File("missing") + "/two/area";
  const std::string dest = std::string(1, c.letter) + ProgramPath(deep);
  const std::string next = "S" + ProgramPath(dir.File("next"));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + netmail + "\nRULE TO=\"Sysop\", MOVE " + dest + " " + next +
                                            "\nPRIORITY RULE\n");

  // The dry run predicts, for each message, what the real run does.
  const RunResult dry = RunZorvel(dir.path(), {"-n", "zorvel.cfg"});
  EXPECT_EQ(dry.exitCode, 0) << dry.output;
  const std::string note =
      c.fileInTheWay ? dest + " (cannot be made: " : dest + " (new area), " + next + " (new area)";
  EXPECT_NE(dry.output.find(note), std::string::npos) << dry.output;
  EXPECT_EQ(c.fileInTheWay, dry.output.find(dest + " (new area)") == std::string::npos) << dry.output;
  EXPECT_EQ(c.fileInTheWay, dry.output.find("is not a directory; the copy would fail)") != std::string::npos)
      << dry.output;
  EXPECT_EQ(FileExistsOnDisk(dir.File("missing")), c.fileInTheWay) << "the dry run made a directory";

  const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"});
  std::vector<AreaMessage> stored;
  std::vector<AreaMessage> nextStored;
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(next, nextStored)) << run.output;
  ASSERT_TRUE(ReadArea(netmail, left)) << run.output;
  // The other destination takes both messages either way.
  EXPECT_EQ(nextStored.size(), 2u) << run.output;
  if (c.fileInTheWay) {
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Cannot create message: " + dest), std::string::npos) << run.output;
    // Both originals stay: one of their copies failed.
    EXPECT_EQ(left.size(), 2u) << run.output;
    EXPECT_EQ(ReadFileText(dir.File("missing")), "not a directory");
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(ReadArea(std::string(1, c.letter) + CreatedPath(deep), stored)) << run.output;
    EXPECT_EQ(stored.size(), 2u) << run.output;
    EXPECT_TRUE(left.empty()) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, NewParents,
                         ::testing::Values(NewParentsCase{"Squish", 'S', false}, NewParentsCase{"Jam", 'J', false},
                                           NewParentsCase{"Msg", 'F', false},
                                           NewParentsCase{"SquishBehindAFile", 'S', true},
                                           NewParentsCase{"JamBehindAFile", 'J', true},
                                           NewParentsCase{"MsgBehindAFile", 'F', true}),
                         [](const ::testing::TestParamInfo<NewParentsCase>& shown) { return shown.param.name; });

}  // namespace
