/*
 * Checks directory searches, existence queries, erasing and directory creation against real
 * entries on disk. The fixture fills a temporary directory anew before each test, so a test may
 * erase or add entries without disturbing the next. Expected lists use the spelling on disk, while
 * many patterns differ from it in case, separators or a drive prefix, so path resolution is tested
 * along with matching.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <map>

#include "support/date_time.h"
#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    area = dir.File("netmail");
    MakeDirOnDisk(area + "/sub");
    WriteFileText(area + "/12.msg", "twelve");
    WriteFileText(area + "/13.MSG", "thirteen");
    WriteFileText(area + "/lastread", "");
    WriteFileText(area + "/.hidden", "");
    WriteFileText(area + "/ro.msg", "ro");
    // With 0444 no write bit is left (0444 & 0222 == 0), which is what turns into the read-only
    // attribute.
    chmod((area + "/ro.msg").c_str(), 0444);
    mkfifo((area + "/pipe").c_str(), 0600);
  }

  // Name -> attribute of every entry found.
  std::map<std::string, int32_t> Find(const std::string& pattern, int32_t mask, bool timeAndSize = false) {
    // The map sorts names byte-wise, so expected lists don't depend on the order in which readdir
    // returns entries.
    std::map<std::string, int32_t> found;
    DirSearch* search = NewDirSearch();
    // Must be set before FindFirst, which already fills in the first entry.
    search->wantTimeAndSize = timeAndSize;
    for (bool more = search->FindFirst(pattern, mask); more; more = search->FindNext()) found[search->Name] = search->Attr;
    // A search that has run out, or never began, has no open handle and keeps answering false.
    EXPECT_FALSE(search->FindNext());
    search->FindClose();
    // Done deletes the object; search must not be used after it.
    search->Done();
    return found;
  }
  static std::vector<std::string> Names(const std::map<std::string, int32_t>& found) {
    std::vector<std::string> names;
    for (const auto& [name, attr] : found) names.push_back(name);
    return names;
  }

  TempDir dir;
  std::string area;
};

using NameList = std::vector<std::string>;

TEST_F(DirSearchTest, MasksSelectKindsOfEntries) {
  // Without time and size the kind can come from the directory entry alone; with them it comes
  // from stat. Both ways must select the same names.
  for (bool timeAndSize : {false, true}) {
    SCOPED_TRACE(timeAndSize);
    // Plain files only, read-only ones too; no directory, dot-file or pipe.
    EXPECT_EQ(Names(Find(area + "\\*.*", 0x21, timeAndSize)), (NameList{"12.msg", "13.MSG", "lastread", "ro.msg"}));
    EXPECT_EQ(Names(Find(area + "\\*.*", AttrAny, timeAndSize)),
              (NameList{".", "..", ".hidden", "12.msg", "13.MSG", "lastread", "pipe", "ro.msg", "sub"}));
    // The directory bit also admits "." and "..", which don't count as hidden despite their
    // leading dot; .hidden and pipe still lack their bits.
    EXPECT_EQ(Names(Find(area + "\\*.*", AttrDirectory | AttrArchive, timeAndSize)),
              (NameList{".", "..", "12.msg", "13.MSG", "lastread", "ro.msg", "sub"}));
    auto all = Find(area + "/*.*", AttrAny, timeAndSize);
    EXPECT_EQ(all["sub"], AttrDirectory);
    EXPECT_EQ(all["."], AttrDirectory);
    EXPECT_EQ(all[".hidden"] & AttrHidden, AttrHidden);
    EXPECT_EQ(all["pipe"], AttrSystem);
    EXPECT_EQ(all["12.msg"] & (AttrDirectory | AttrHidden | AttrSystem), 0);
  }
  // The read-only bit comes with the status call.
  EXPECT_EQ(Find(area + "/ro.msg", 0x21, true)["ro.msg"], AttrReadOnly | AttrArchive);
  EXPECT_EQ(Find(area + "/12.msg", 0x21, true)["12.msg"], AttrArchive);
}

TEST_F(DirSearchTest, WildcardsAndCaseOfPatternAndDirectory) {
  EXPECT_EQ(Names(Find(Upper(area) + "\\*.MSG", 0x21)), (NameList{"12.msg", "13.MSG", "ro.msg"}));
  EXPECT_EQ(Names(Find("C:" + area + "\\1?.msg", 0x21)), (NameList{"12.msg", "13.MSG"}));
  // Without a wildcard the name is resolved and checked by one stat, yet the result carries the
  // spelling on disk.
  EXPECT_EQ(Names(Find(area + "\\LASTREAD", 0x21)), NameList{"lastread"});
  EXPECT_TRUE(Find(area + "\\*.SQD", AttrAny).empty());
  EXPECT_TRUE(Find(area + "\\SUB", 0x21).empty());  // a directory, not a plain file
  EXPECT_TRUE(Find(dir.File("nowhere") + "\\*.*", AttrAny).empty());
  EXPECT_TRUE(Find(area + "\\", AttrAny).empty());  // no name part
}

TEST_F(DirSearchTest, TimeAndSizeOfAnEntry) {
  struct tm local = {};
  local.tm_year = 2000 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_min = 34;
  local.tm_sec = 56;
  // Lets mktime decide on summer time. The search converts back with localtime_r, so the expected
  // stamp is the same in any ordinary time zone.
  local.tm_isdst = -1;
  struct timespec times[2];
  times[0].tv_sec = mktime(&local);
  times[0].tv_nsec = 0;
  // The second element is the modification time, the one the search reports.
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, (area + "/13.MSG").c_str(), times, 0), 0);

  // The first pattern takes the exact-name path, the second reads the directory; both must fill in
  // the same values.
  for (const std::string pattern : {"\\13.MSG", "\\13*.*"}) {
    DirSearch* search = NewDirSearch();
    ASSERT_TRUE(search->FindFirst(area + pattern, 0x21));
    EXPECT_EQ(search->Name, "13.MSG");
    EXPECT_EQ(search->Size, 8);
    // Date: 20 years after 1980 << 9 | 1 << 5 | 1 = 0x2821. Time: 12 << 11 | 34 << 5 | 56 / 2 =
    // 0x645C. Seconds are kept in steps of two, so an even value survives.
    EXPECT_EQ(static_cast<uint32_t>(search->Time), 0x2821645Cu);  // 2000-01-01 12:34:56
    search->FindClose();
    search->Done();
  }
}

TEST_F(DirSearchTest, SearchCanStartAgain) {
  DirSearch* search = NewDirSearch();
  ASSERT_TRUE(search->FindFirst(area + "\\12.*", 0x21));
  EXPECT_FALSE(search->FindNext());
  ASSERT_TRUE(search->FindFirst(area + "\\13.*", 0x21));  // closes the first search
  EXPECT_EQ(search->Name, "13.MSG");
  search->FindClose();
  search->FindClose();
  search->Done();
}

TEST_F(DirSearchTest, ExistenceQueries) {
  const std::string upper = Upper(area);
  EXPECT_TRUE(DirectoryExists(upper + "\\"));
  EXPECT_TRUE(DirectoryExists(upper + "\\SUB\\"));  // empty but for "." and ".."
  EXPECT_FALSE(DirectoryExists(upper + "\\NONE\\"));
  // Without the separator: an entry of the parent whose name begins so.
  EXPECT_TRUE(DirectoryExists(upper));
  // Cuts NETMAIL to NETM, still a beginning of the entry's name; "mail" below is only its end and
  // must not match.
  EXPECT_TRUE(DirectoryExists(upper.substr(0, upper.size() - 3)));
  EXPECT_FALSE(DirectoryExists(dir.File("mail")));

  EXPECT_TRUE(PathExists(upper));
  EXPECT_TRUE(PathExists(upper + "\\SUB"));
  EXPECT_TRUE(PathExists(upper + "\\12.MSG"));
  EXPECT_TRUE(PathExists(upper + "\\*.MSG"));
  EXPECT_FALSE(PathExists(upper + "\\14.MSG"));
}

TEST_F(DirSearchTest, EraseFile) {
  EXPECT_FALSE(EraseFile(area + "\\14.MSG"));
  EXPECT_FALSE(EraseFile(area + "\\SUB"));
  EXPECT_TRUE(EraseFile(Upper(area) + "\\12.MSG"));
  EXPECT_FALSE(FileExistsOnDisk(area + "/12.msg"));
  EXPECT_FALSE(EraseFile(area + "\\12.MSG"));
  // Only 12.msg is gone: the refused calls left the directory sub and the other entries in place.
  EXPECT_EQ(ListDir(area), (NameList{".hidden", "13.MSG", "lastread", "pipe", "ro.msg", "sub"}));
}

TEST_F(DirSearchTest, MakeDirectory) {
  EXPECT_TRUE(MakeDirectory(dir.path() + "\\NET\\"));  // trailing separator dropped
  EXPECT_TRUE(FileExistsOnDisk(dir.File("net")));
  EXPECT_FALSE(MakeDirectory(dir.path() + "\\NET"));  // exists
  EXPECT_FALSE(MakeDirectory(dir.path() + "\\A\\B"));  // parent missing
  // Dropping the drive prefix leaves the root, which already exists.
  EXPECT_FALSE(MakeDirectory("C:\\"));
  // Existing components are found regardless of case, while the new last one is made in lower
  // case.
  EXPECT_TRUE(MakeDirectory(Upper(area) + "\\SUB\\DEEPER"));
  EXPECT_TRUE(FileExistsOnDisk(area + "/sub/deeper"));
  EXPECT_TRUE(DirectoryExists(Upper(area) + "\\SUB\\DEEPER\\"));
}

}  // namespace
