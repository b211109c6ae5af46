/*
 * Checks the factory slots before and after InitPlatform, SameFile on real files in a temporary
 * directory, and the exit code when memory runs out. Whatever ends the process runs inside
 * EXPECT_EXIT, in a child process, so the test program itself goes on.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <new>

#include "support/platform/platform.h"
#include "support/platform/run_error.h"
#include "tests/test_util.h"

namespace {

// The slots as the program starts, before any test ran InitPlatform.
const DataFileFactory startNewDataFile = NewDataFile;
const TextBufferFactory startNewTextBuffer = NewTextBuffer;
const DirSearchFactory startNewDirSearch = NewDirSearch;

TEST(PlatformStartTest, FactoriesBeforeInitEndWithFault217) {
  EXPECT_EXIT(startNewDataFile("X", FileReadOnly), ::testing::ExitedWithCode(RunErrorAbstract), "");
  EXPECT_EXIT(startNewTextBuffer(65536), ::testing::ExitedWithCode(RunErrorAbstract), "");
  EXPECT_EXIT(startNewDirSearch(), ::testing::ExitedWithCode(RunErrorAbstract), "");
}

TEST(PlatformStartTest, InitRegistersWorkingFactories) {
  InitPlatform();
  TextBufferPtr text(NewTextBuffer(65536));
  EXPECT_EQ(text->GetSize(), 0);
  EXPECT_EQ(text->Status, StreamOk);
  DirSearch* search = NewDirSearch();
  search->Done();
}

TEST(PlatformFilesTest, SameFileComparesIdentityNotSpelling) {
  InitPlatform();
  TempDir dir;
  WriteFileText(dir.File("one.sqd"), "x");
  WriteFileText(dir.File("two.sqd"), "x");
  // The hard link is a second name of one.sqd, while two.sqd has equal content but is another
  // file.
  ASSERT_EQ(link(dir.File("one.sqd").c_str(), dir.File("hard.sqd").c_str()), 0);
  const std::string d = dir.path();
  // Drive prefix, backslash and upper case must all lead to the same file.
  EXPECT_TRUE(SameFile(d + "/one.sqd", "C:" + d + "\\ONE.SQD"));
  EXPECT_TRUE(SameFile(d + "/one.sqd", d + "/./hard.sqd"));
  EXPECT_TRUE(SameFile(d, d + "/"));
  EXPECT_FALSE(SameFile(d + "/one.sqd", d + "/two.sqd"));
  // A missing file matches nothing, not even its own name.
  EXPECT_FALSE(SameFile(d + "/none.sqd", d + "/none.sqd"));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(PlatformStartTest, ExhaustedMemoryEndsWithFault203) {
  // No address space holds 2^62 bytes; the volatile pointer keeps the allocation from being
  // optimised away.
  EXPECT_EXIT(
      {
        InstallFaultHandlers();
        void* volatile huge = ::operator new(static_cast<std::size_t>(1) << 62);
        (void)huge;
      },
      ::testing::ExitedWithCode(RunErrorOutOfMemory), "");
}
#endif

}  // namespace
