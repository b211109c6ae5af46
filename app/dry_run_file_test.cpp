// The files of a dry run: writes, truncation and new files stay in memory,
// reads see them, and nothing on disk changes.

#include "app/dry_run_file.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

class DryRunFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    InstallDryRunFiles();
  }
  void TearDown() override { InitPlatform(); }
  TempDir dir;
};

TEST_F(DryRunFileTest, WritesStayInMemoryAndReadBack) {
  WriteFileText(dir.File("base.dat"), "0123456789");
  const FileStamp before = GetFileStamp(dir.File("base.dat"));
  DataFilePtr file(NewDataFile(dir.File("base.dat"), FileReadWrite));
  ASSERT_EQ(file->Status, StreamOk);
  char head[4] = {};
  file->Read(head, 4);
  EXPECT_EQ(std::string(head, 4), "0123");
  file->Seek(8);
  file->Write("ABCD", 4);  // past the end: the file grows in memory
  file->Flush();
  EXPECT_EQ(file->GetSize(), 12);
  file->Seek(2);
  file->Truncate();
  EXPECT_EQ(file->GetSize(), 2);
  file->Seek(0);
  file->Write("xy", 2);
  file->Seek(0);
  char all[2] = {};
  file->Read(all, 2);
  EXPECT_EQ(std::string(all, 2), "xy");
  file.reset();
  EXPECT_EQ(ReadFileText(dir.File("base.dat")), "0123456789");
  EXPECT_EQ(GetFileStamp(dir.File("base.dat")), before);
}

TEST_F(DryRunFileTest, CreatedFilesExistInMemoryOnly) {
  DataFilePtr made(NewDataFile(dir.File("new.jlr"), FileCreate));
  ASSERT_EQ(made->Status, StreamOk);
  made->Write("abc", 3);
  made.reset();
  EXPECT_FALSE(FileExistsOnDisk(dir.File("new.jlr")));
  // Opened again by the name it was made under: there, with what was
  // written.
  DataFilePtr again(NewDataFile(dir.File("new.jlr"), FileReadWrite));
  EXPECT_EQ(again->Status, StreamOk);
  EXPECT_EQ(again->GetSize(), 3);
  // A name that was never made does not open, as on disk.
  DataFilePtr missing(NewDataFile(dir.File("missing.sqd"), FileReadWrite));
  EXPECT_EQ(missing->Status, StreamOpenError);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
