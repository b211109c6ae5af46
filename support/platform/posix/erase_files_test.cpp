#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/platform.h"
#include "support/platform/system_error.h"
#include "tests/test_util.h"

namespace {

// A batch large enough to be shared among threads: each file goes or stays
// by its own stamp, and the results keep the order of the names.
TEST(EraseFilesTest, BatchErasesWhatIsAsSeenAndKeepsTheOrder) {
  InitPlatform();
  TempDir dir;
  const std::string area = dir.File("netmail");
  ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
  constexpr int Count = 300;
  std::vector<EraseRequest> files;
  for (int n = 1; n <= Count; ++n) {
    const std::string name = area + "/" + std::to_string(n) + ".msg";
    WriteFileText(name, "message " + std::to_string(n));
    // The configuration's spelling: found through the kept listing.
    const std::string asked = dir.path() + "/NETMAIL/" + std::to_string(n) + ".MSG";
    files.push_back({asked, n % 2 == 0 ? GetFileStamp(asked) : FileStamp()});
  }
  // Rewritten since the stamp: 10 stays; 11 has no stamp and goes anyway.
  WriteFileText(area + "/10.msg", "another program's message");
  WriteFileText(area + "/11.msg", "another program's message");
  // Gone since: a failure with the system's code.
  ASSERT_EQ(unlink((area + "/51.msg").c_str()), 0);
  ASSERT_EQ(unlink((area + "/52.msg").c_str()), 0);
  ClearSystemError();

  std::vector<EraseResult> results;
  EraseFilesAsSeen(files, results);
  ASSERT_EQ(results.size(), files.size());
  for (int n = 1; n <= Count; ++n) {
    const EraseResult want = n == 10 || n == 52 ? EraseResult::Changed
                             : n == 51          ? EraseResult::Failed
                                                : EraseResult::Erased;
    EXPECT_EQ(results[n - 1], want) << n;
    EXPECT_EQ(PathExists(files[n - 1].name), n == 10) << n;
  }
  EXPECT_EQ(LastSystemError(), ENOENT);
  EXPECT_TRUE(EraseFile(files[9].name));

  // Nothing to do is no fault.
  EraseFilesAsSeen({}, results);
  EXPECT_TRUE(results.empty());
}

}  // namespace
