/*
 * Checks the byte-budget wrapper through the NewDataFile factory: where the crossing write is cut,
 * how persistent and transient faults differ, and that reads and open errors are left alone. Each
 * test installs its own budget after InitPlatform, and contents are read back from disk once the
 * files are closed.
 */
#include "tests/test_platform.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

class FaultyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  // Runs after a failed assertion too, so no budget leaks into the next test.
  void TearDown() override { RemoveFaultyFiles(); }

  DataFilePtr Create(const std::string& name) { return DataFilePtr(NewDataFile(dir.File(name), FileCreate)); }
  static void Write(DataFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<uint16_t>(text.size()));
  }

  TempDir dir;
};

TEST_F(FaultyFilesTest, CrossingWriteKeepsBytesUpToTheLimitAcrossFiles) {
  InstallFaultyFiles(10);
  DataFilePtr a = Create("a");
  DataFilePtr b = Create("b");
  Write(*a, "123456");
  EXPECT_EQ(a->Status, StreamOk);
  Write(*b, "abcdefgh");  // 6 + 8 crosses 10: "abcd" goes through
  EXPECT_EQ(b->Status, StreamWriteError);
  EXPECT_EQ(FaultyBytesWritten(), 10);
  // A latched file reports -1 instead of its position.
  EXPECT_EQ(b->GetPos(), -1);

  // Persistent: the other file fails on its next write, a new file too.
  Write(*a, "7");
  EXPECT_EQ(a->Status, StreamWriteError);
  // Clears only b's latch; the shared fault remains, so the next write fails again.
  b->ResetStatus();
  Write(*b, "x");
  EXPECT_EQ(b->Status, StreamWriteError);
  DataFilePtr c = Create("c");
  // Creating a file spends no budget, so only the write fails.
  EXPECT_EQ(c->Status, StreamOk);
  Write(*c, "y");
  EXPECT_EQ(c->Status, StreamWriteError);
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(ReadFileText(dir.File("a")), "123456");
  EXPECT_EQ(ReadFileText(dir.File("b")), "abcd");
  EXPECT_EQ(ReadFileText(dir.File("c")), "");
}

TEST_F(FaultyFilesTest, TransientFaultFailsOnlyTheCrossingWrite) {
  InstallFaultyFiles(3, false);
  DataFilePtr a = Create("a");
  Write(*a, "abcdef");
  EXPECT_EQ(a->Status, StreamWriteError);
  a->ResetStatus();
  Write(*a, "XY");
  EXPECT_EQ(a->Status, StreamOk);
  // 3 bytes from the cut write plus 2 from the one after the reset.
  EXPECT_EQ(a->GetSize(), 5);
  a.reset();
  EXPECT_EQ(ReadFileText(dir.File("a")), "abcXY");
}

TEST_F(FaultyFilesTest, ReadsAndOpenErrorsPassThroughAndRemoveRestores) {
  WriteFileText(dir.File("r"), "data");
  // With a budget of 0 any non-empty write would fail, yet opening and reading must still work.
  InstallFaultyFiles(0);
  {
    DataFilePtr missing(NewDataFile(dir.File("missing"), FileReadOnly));
    EXPECT_EQ(missing->Status, StreamOpenError);
    DataFilePtr r(NewDataFile(dir.File("r"), FileReadOnly));
    std::string text(4, '\0');
    r->Read(text.data(), 4);
    EXPECT_EQ(text, "data");
    // All 4 bytes are consumed, so one more runs past the end.
    r->Read(text.data(), 1);
    EXPECT_EQ(r->Status, StreamReadError);
  }
  RemoveFaultyFiles();
  DataFilePtr a = Create("a");
  Write(*a, "free");
  EXPECT_EQ(a->Status, StreamOk);
}

}  // namespace
