// SameArea: one area however its identifier spells the path; never an area
// of another format, a missing one or a word that names no area.

#include "msgbase/area_id.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

TEST(SameAreaTest, ComparesTheFilesOfTheArea) {
  InitPlatform();
  TempDir dir;
  MakeDirOnDisk(dir.File("net"));
  WriteFileText(dir.File("base.sqd"), "");
  WriteFileText(dir.File("base.jhr"), "");
  WriteFileText(dir.File("other.sqd"), "");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.File("link").c_str()), 0);
  const std::string d = dir.path();
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"F" + d + "/net", "F" + d + "/net", true},
      {"F" + d + "/net", "M" + d + "\\NET\\", true},
      {"F" + d + "/net", "*C:" + d + "/./link/net", true},
      {"S" + d + "/base", "S" + d + "/BASE.", true},
      {"S" + d + "/base", "s" + d + "/link/base", true},
      {"J" + d + "/base", "J" + d + "/Base.", true},
      {"S" + d + "/base", "S" + d + "/other", false},
      {"S" + d + "/base", "J" + d + "/base", false},  // another format, other files
      {"F" + d + "/net", "S" + d + "/net", false},
      {"F" + d + "/missing", "F" + d + "/missing", false},
      {"S" + d + "/base", "KILL", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameArea(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
