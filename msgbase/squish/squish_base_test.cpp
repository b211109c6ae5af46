// Opening, creating and closing Squish bases, navigation by number and by
// unique id, header fields, attributes and the last-read file.

#include "msgbase/squish/squish_base.h"

#include <gtest/gtest.h>

#include "msgbase/squish/squish_test_support.h"
#include "tests/test_platform.h"

namespace {

using namespace squish_test;

// The fixture hands over a base that is already created and open, so the first checks look at it
// as CreateMsgBase left it.
TEST_F(SquishFixture, CreateWritesNewBase) {
  EXPECT_EQ(base->NumberOfMsgs(), 0);
  EXPECT_EQ(base->GetHighMsgNum(), 0);
  EXPECT_FALSE(base->MsgExists(1));
  // Compared while the base is still open: the header has to reach the file during the create, and
  // the same comparison after CloseBase shows that closing adds nothing.
  EXPECT_EQ(ReadFileBytes(Sqd()), NewBaseGolden());
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), NewBaseGolden());
  EXPECT_TRUE(FileExistsOnDisk(Sqi()));
  EXPECT_TRUE(ReadFileBytes(Sqi()).empty());
  // Creating makes no last-read file; it first appears with a SetLastRead.
  EXPECT_FALSE(FileExistsOnDisk(Sql()));
}

// What is left of a base whose other file is missing (or does not open) is
// never emptied by a create: the messages stay for a repair.
TEST_F(SquishFixture, CreateRefusesOverAnyFileOfABase) {
  ASSERT_TRUE(AddMessage("Sysop", "Hello"));
  base->SetLastRead(0, 5);
  CloseBase();
  const Bytes sqd = ReadFileBytes(Sqd());
  const Bytes sqi = ReadFileBytes(Sqi());
  // Which files exist before the create, and the status expected. With both there the data file
  // decides, so the code is SquishStatusCreateData; SquishStatusCreateIndex needs the index file
  // alone.
  const struct {
    bool data;
    bool index;
    int32_t code;
  } cases[] = {
      {true, true, SquishStatusCreateData},
      {true, false, SquishStatusCreateData},
      {false, true, SquishStatusCreateIndex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.data) + std::to_string(c.index));
    // Both files go first and only those of the case come back, so no case depends on what the one
    // before it left.
    std::remove(Sqd().c_str());
    std::remove(Sqi().c_str());
    if (c.data) WriteFileBytes(Sqd(), sqd);
    if (c.index) WriteFileBytes(Sqi(), sqi);
    EXPECT_FALSE(base->CreateMsgBase(path));
    EXPECT_EQ(base->status, c.code);
    EXPECT_FALSE(base->open);
    EXPECT_EQ(base->dataFile, nullptr);
    // Matters most in the third case, where only the index exists: a refused create must not leave
    // a new data file beside it.
    EXPECT_EQ(FileExistsOnDisk(Sqd()), c.data);
    EXPECT_EQ(FileExistsOnDisk(Sqi()), c.index);
    if (c.data) {
      EXPECT_EQ(ReadFileBytes(Sqd()), sqd);
    }
    if (c.index) {
      EXPECT_EQ(ReadFileBytes(Sqi()), sqi);
    }
  }
  // The last case left just the untouched index on disk. With the saved data file put back, the
  // pair must open as the same base with its one message.
  WriteFileBytes(Sqd(), sqd);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_EQ(base->NumberOfMsgs(), 1);
}

TEST_F(SquishFixture, CreateBesideALastReadFileAloneKeepsIt) {
  CloseBase();
  WriteFileBytes(Sql(), Bytes{5, 0, 0, 0});
  std::remove(Sqd().c_str());
  std::remove(Sqi().c_str());
  ASSERT_TRUE(base->CreateMsgBase(path));
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), NewBaseGolden());
  EXPECT_TRUE(ReadFileBytes(Sqi()).empty());
  EXPECT_EQ(ReadFileBytes(Sql()).size(), 4u);  // left as it was
}

TEST_F(SquishFixture, OpenWithAndWithoutTrailingDot) {
  ASSERT_TRUE(AddMessage("Sysop", "Hello"));
  CloseBase();
  // Both spellings must end in the same basePath, the one with the dot.
  for (const std::string& p : {path, path + "."}) {
    SquishBase* other = new SquishBase();
    ASSERT_TRUE(other->OpenMsgBase(p)) << p;
    EXPECT_TRUE(other->open);
    EXPECT_EQ(other->basePath, path + ".");
    EXPECT_EQ(other->NumberOfMsgs(), 1);
    other->Done();
  }
}

TEST_F(SquishFixture, OpenReportsMissingAndUnopenableFiles) {
  CloseBase();
  SquishBase* other = new SquishBase();
  // Neither file exists here, and the missing data file is the one reported.
  EXPECT_FALSE(other->OpenMsgBase(dir.File("nothing")));
  EXPECT_EQ(other->status, SquishStatusNoData);
  EXPECT_FALSE(other->open);

  // Now the data file is there without its index. The failed open must not keep the data file
  // open, hence the null check on dataFile.
  std::remove(Sqi().c_str());
  EXPECT_FALSE(other->OpenMsgBase(path));
  EXPECT_EQ(other->status, SquishStatusNoIndex);
  EXPECT_FALSE(other->open);
  EXPECT_EQ(other->dataFile, nullptr);
  other->Done();
}

TEST_F(SquishFixture, DataFileWithoutBaseHeaderIsRefused) {
  CloseBase();
  // The base header takes 256 bytes, so 255 is the longest file that is still too short.
  for (std::size_t size : {0u, 1u, 255u}) {
    Bytes cut = NewBaseGolden();
    cut.resize(size);
    WriteFileBytes(Sqd(), cut);
    EXPECT_FALSE(base->OpenMsgBase(path)) << size;
    EXPECT_EQ(base->status, SquishStatusOpenData);
    EXPECT_FALSE(base->open);
    EXPECT_EQ(base->dataFile, nullptr);
    EXPECT_EQ(ReadFileBytes(Sqd()), cut);  // nothing written back
  }
  // The same object opens a whole file after three refusals, so a failed open leaves nothing
  // behind that blocks the next.
  WriteFileBytes(Sqd(), NewBaseGolden());
  EXPECT_TRUE(base->OpenMsgBase(path));
}

// The header of a new base that does not reach the disk: no torn base is
// left behind that every later open would refuse.
TEST_F(SquishFixture, CreateOnAFullDiskLeavesNoFiles) {
  CloseBase();
  std::remove(Sqd().c_str());
  std::remove(Sqi().c_str());
  // The budget is how many bytes can be written before writes fail, and true keeps them failing
  // afterwards. Each value cuts the 256-byte header short, so the cleanup has to work while the
  // disk is still full.
  for (int64_t budget : {0, 1, 255}) {
    InstallFaultyFiles(budget, true);
    EXPECT_FALSE(base->CreateMsgBase(path)) << budget;
    RemoveFaultyFiles();
    EXPECT_EQ(base->status, SquishStatusCreateData);
    EXPECT_FALSE(base->open);
    EXPECT_TRUE(ListDir(dir.path()).empty()) << budget;
  }
  // Exactly the header's size is enough: making the empty index file costs no bytes of the budget.
  InstallFaultyFiles(256, true);
  EXPECT_TRUE(base->CreateMsgBase(path));
  RemoveFaultyFiles();
}

TEST_F(SquishFixture, CreateReportsFailure) {
  SquishBase* other = new SquishBase();
  EXPECT_FALSE(other->CreateMsgBase(dir.File("missing-dir/base")));
  EXPECT_EQ(other->status, SquishStatusCreateData);
  EXPECT_FALSE(other->open);
  EXPECT_TRUE(other->basePath.empty());
  other->Done();
}

TEST_F(SquishFixture, NavigationAndUniqueIds) {
  // The three messages get the unique ids 1, 2 and 3, which at first equal their numbers.
  for (const char* to : {"One", "Two", "Three"}) ASSERT_TRUE(AddMessage(to, "text"));
  base->SeekMsg(1);
  EXPECT_EQ(base->GetMsgNum(), 1);
  base->SeekNext();
  base->SeekNext();
  EXPECT_EQ(base->GetMsgNum(), 3);
  base->SeekNext();
  EXPECT_FALSE(base->SeekFound());

  base->SetMsgLoc(3);
  EXPECT_EQ(base->GetMsgNum(), 3);
  EXPECT_EQ(base->GetMsgLoc(), 3);
  // An id that no message has leaves no current message, so number and token both read 0.
  base->SetMsgLoc(99);
  EXPECT_EQ(base->GetMsgNum(), 0);
  EXPECT_EQ(base->GetMsgLoc(), 0);

  // Deleting message 1 renumbers; the unique id stays with its message.
  base->SeekMsg(1);
  // KillMsg refuses a message that was not read, so OpenMsg must come first; the CloseMsg in
  // between does not undo that.
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());
  base->SetMsgLoc(3);
  EXPECT_EQ(base->GetMsgNum(), 2);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->GetTo(), "Three");
}

TEST_F(SquishFixture, StatusAfterSuccessfulOpenMsgIsLastStep) {
  ASSERT_TRUE(AddMessage("Sysop", "Hello"));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  // Status is set before each access and not cleared on success, so a caller must judge by the
  // return value of OpenMsg, not by status.
  EXPECT_EQ(base->status, SquishStatusFrameAccess);
}

TEST_F(SquishFixture, OpenMsgWithoutCurrent) {
  base->SeekMsg(1);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, SquishStatusNoCurrent);
}

TEST_F(SquishFixture, NamesAreCutToTheirFields) {
  base->CreateMsg();
  // Name fields hold 36 bytes and the subject 72, each keeping one for the closing zero: 40
  // characters are cut to 35 and 80 to 71, while a name of 35 just fits.
  base->SetFrom(std::string(40, 'f'));
  base->SetTo(std::string(35, 't'));
  base->SetSubj(std::string(80, 's'));
  EXPECT_EQ(base->GetFrom(), std::string(35, 'f'));
  EXPECT_EQ(base->GetTo(), std::string(35, 't'));
  EXPECT_EQ(base->GetSubj(), std::string(71, 's'));
  // A full field without its zero (other software) ends at the field.
  base->msgHeader.toName.fill('x');
  EXPECT_EQ(base->GetTo(), std::string(36, 'x'));
}

TEST_F(SquishFixture, AttributeMapping) {
  struct Case {
    int32_t generic;
    uint32_t stored;
  } cases[] = {
      {MsgAttrPrivate, 0x0001},        {MsgAttrCrash, 0x0002},
      {MsgAttrReceived, 0x0004},       {MsgAttrSent, 0x0008},
      {MsgAttrFileAttached, 0x0010},   {MsgAttrInTransit, 0x0020},
      {MsgAttrOrphan, 0x0040},         {MsgAttrKillSent, 0x0080},
      {MsgAttrLocal, 0x0100},          {MsgAttrHold, 0x0200},
      {MsgAttrFileRequest, 0x0800},    {MsgAttrReturnReceiptRequest, 0x1000},
      {MsgAttrAuditRequest, 0x4000},   {MsgAttrScanned, 0x00010000},
      {MsgAttrIsReturnReceipt, 0x2000}, {MsgAttrFileUpdateRequest, 0x8000},
      {MsgAttrDirect, 0x0400},         {MsgAttrImmediate, 0x00040000},
      {MsgAttrLocked, 0x40000000},     {MsgAttrPrivate | MsgAttrCrash, 0},
  };
  base->CreateMsg();
  EXPECT_EQ(base->msgHeader.attributes, 0x00020000u);
  for (const Case& c : cases) {
    base->msgHeader.attributes = 0x00020000;
    base->SetAttr(c.generic, true);
    EXPECT_EQ(base->msgHeader.attributes, 0x00020000u | c.stored) << c.generic;
    EXPECT_EQ(base->IsAttr(c.generic), c.stored != 0) << c.generic;
    base->msgHeader.attributes = 0xFFFFFFFF;
    EXPECT_EQ(base->IsAttr(c.generic), c.stored != 0) << c.generic;
    base->SetAttr(c.generic, false);
    EXPECT_EQ(base->msgHeader.attributes, 0xFFFFFFFFu & ~c.stored) << c.generic;
  }
}

TEST_F(SquishFixture, DatesSwapTheDosWords) {
  base->CreateMsg();
  DateTimeRec dt;
  dt.year = 2000;
  dt.month = 1;
  dt.day = 1;
  dt.hour = 12;
  dt.minute = 34;
  dt.second = 57;  // an odd second loses its lowest bit
  base->SetDate(dt);
  // The time is the high word and the date the low one. 12:34:57 gives 12 * 2048 + 34 * 32 + 28 =
  // 0x645C, and 2000-01-01 gives 20 * 512 + 1 * 32 + 1 = 0x2821.
  EXPECT_EQ(base->msgHeader.dateWritten, 0x645C2821u);
  dt.day = 2;
  base->SetArrivedDate(dt);
  EXPECT_EQ(base->msgHeader.dateArrived, 0x645C2822u);
  DateTimeRec back;
  base->GetDate(back);
  // The stored 28 counts two-second steps, so 57 comes back as 56.
  EXPECT_EQ(back.second, 56);
  EXPECT_EQ(back.day, 1);
  base->GetArrivedDate(back);
  EXPECT_EQ(back.day, 2);
}

// A user's slot holds the UMSGID of the message, as the husky library and
// GoldED keep it: after a deletion the numbers move, the slot does not.
TEST_F(SquishFixture, LastReadFileHoldsUmsgids) {
  EXPECT_EQ(base->GetLastRead(0), 0);
  for (const char* to : {"One", "Two", "Three", "Four", "Five"}) ASSERT_TRUE(AddMessage(to, "text"));
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());  // UMSGIDs 1, 3, 4, 5 are messages 1 to 4
  base->SetLastRead(3, 3);
  Bytes lr = ReadFileBytes(Sql());
  ASSERT_EQ(lr.size(), 16u);
  EXPECT_EQ(Get32(lr, 12), 4u);
  EXPECT_EQ(Get32(lr, 0), 0u);
  EXPECT_EQ(base->GetLastRead(3), 3);
  EXPECT_EQ(base->GetStoredLastRead(3), 4);
  EXPECT_EQ(base->GetLastRead(4), 0);
  // A UMSGID whose message is gone names the one before it; one above
  // every message the last; 0 and negative values stay as they are.
  for (const auto& [stored, number] : {std::pair{2, 1}, std::pair{100, 4}, std::pair{0, 0}, std::pair{-2, -2}}) {
    lr[4] = static_cast<uint8_t>(stored);
    lr[5] = lr[6] = lr[7] = stored < 0 ? 0xFF : 0;
    WriteFileBytes(Sql(), lr);
    EXPECT_EQ(base->GetLastRead(1), number) << stored;
  }
  base->SetLastRead(1, -2);
  EXPECT_EQ(base->GetLastRead(1), -2);
  EXPECT_EQ(base->GetLastRead(-1), 0);
  // A number with no message stores nothing.
  base->SetLastRead(3, 9);
  EXPECT_EQ(base->GetStoredLastRead(3), 4);
  // Without an open base the value is given as it is stored.
  CloseBase();
  EXPECT_EQ(base->GetLastRead(3), 4);
}

TEST_F(SquishFixture, LastReadOfShortFile) {
  WriteFileBytes(Sql(), Bytes{1, 0, 0, 0, 2, 0, 0, 0});
  EXPECT_EQ(base->GetStoredLastRead(1), 2);
  EXPECT_EQ(base->GetStoredLastRead(2), 0);
}

}  // namespace
