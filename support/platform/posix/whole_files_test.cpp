#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// What comes back read is a whole plain file with the stamp of its name;
// anything the caller must open itself comes back not read.
TEST(WholeFilesTest, OnlyWholePlainFilesComeBackRead) {
  InitPlatform();
  TempDir dir;
  WriteFileText(dir.File("small.msg"), "a message");
  WriteFileText(dir.File("empty.msg"), "");
  WriteFileText(dir.File("large.msg"), std::string(1001, 'x'));
  WriteFileText(dir.File("exact.msg"), std::string(1000, 'y'));
  ASSERT_EQ(symlink("small.msg", dir.File("link.msg").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("dir.msg").c_str(), 0755), 0);
  const struct {
    const char* name;
    bool read;
    std::size_t size;
  } cases[] = {{"small.msg", true, 9},  {"EMPTY.MSG", true, 0},  // the configuration's spelling
               {"large.msg", false, 0}, {"exact.msg", true, 1000},
               {"link.msg", false, 0},  {"dir.msg", false, 0},
               {"missing.msg", false, 0}};
  std::vector<WholeFileRead> files;
  // More than one submission's worth.
  for (int round = 0; round < 10; ++round) {
    for (const auto& c : cases) {
      files.emplace_back();
      files.back().name = dir.path() + "/" + c.name;
    }
  }
  ReadWholeFiles(files, 1000);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& c = cases[i % std::size(cases)];
    SCOPED_TRACE(files[i].name);
    if (!CanReadWholeFiles()) {
      EXPECT_FALSE(files[i].read);
      continue;
    }
    EXPECT_EQ(files[i].read, c.read);
    if (!c.read) continue;
    EXPECT_EQ(files[i].data.size(), c.size);
    EXPECT_EQ(files[i].stamp, GetFileStamp(files[i].name));
  }
  if (CanReadWholeFiles()) {
    EXPECT_EQ(std::string(files[0].data.begin(), files[0].data.end()), "a message");
  }
}

}  // namespace
