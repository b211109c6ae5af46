#include <gtest/gtest.h>

#include <new>

#include "support/platform/platform.h"
#include "support/platform/run_error.h"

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

#if !defined(__SANITIZE_ADDRESS__)
TEST(PlatformStartTest, ExhaustedMemoryEndsWithFault203) {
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
