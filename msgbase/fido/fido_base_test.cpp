#include "msgbase/fido/fido_base.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <string>

#include "support/platform/platform.h"
#include "support/platform/system_error.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace {

// A header written by hand: origNet 123, origNode 456, destNet 40000,
// destNode 7, every uninterpreted field non-zero, attribute bit 0x0400 set.
Bytes HandHeader() {
  Bytes b(MsgHeaderSize, 0);
  std::memcpy(&b[0], "Alice", 5);
  std::memcpy(&b[36], "Bob", 3);
  std::memcpy(&b[72], "Hello", 5);
  std::memcpy(&b[144], "05 Mar 00  07:08:09", 19);
  b[164] = 0x11; b[165] = 0x22;  // timesRead
  b[166] = 0x07; b[167] = 0x00;  // destNode 7
  b[168] = 0xC8; b[169] = 0x01;  // origNode 456
  b[170] = 0x33; b[171] = 0x44;  // cost
  b[172] = 0x7B; b[173] = 0x00;  // origNet 123
  b[174] = 0x40; b[175] = 0x9C;  // destNet 40000
  for (int i = 0; i < 8; i++) b[176 + i] = static_cast<uint8_t>(0xA0 + i);  // fill
  b[184] = 0x55; b[185] = 0x66;  // replyTo
  b[186] = 0x00; b[187] = 0x04;  // attribute: only the unassigned 0x0400
  b[188] = 0x77; b[189] = 0x88;  // nextReply
  return b;
}

// A text with the NUL that ends a message file.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

Bytes Concat(Bytes a, const std::string& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

class FidoBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    area = tmp.File("area");
    MakeDirOnDisk(area);
    base = new FidoMsgBase();
  }
  void TearDown() override {
    if (base != nullptr) base->Done();
  }

  std::string MsgPath(const std::string& name) const { return area + "/" + name; }
  // The file as the platform layer named it (new files come out in lower case).
  std::string OnDisk(const std::string& name) const {
    for (const std::string& entry : ListDir(area)) {
      if (strcasecmp(entry.c_str(), name.c_str()) == 0) return MsgPath(entry);
    }
    return std::string();
  }
  void PutMsg(const std::string& name, const Bytes& bytes) const { WriteFileBytes(MsgPath(name), bytes); }
  void PutMsg(const std::string& name, const std::string& textWithNul) const {
    PutMsg(name, Concat(HandHeader(), textWithNul));
  }
  void Reopen() {
    base->Done();
    base = new FidoMsgBase();
    ASSERT_TRUE(base->OpenMsgBase(area));
  }
  std::string ReadWholeText() {
    std::string s(static_cast<std::size_t>(base->GetTextSize()), '\0');
    base->SetTextPos(0);
    base->ReadText(s.data(), static_cast<uint16_t>(s.size()));
    return s;
  }

  // The flushes of a run (TrackWrittenFiles) for the scope.
  struct FlushesOn {
    FlushesOn() { TrackWrittenFiles(true); }
    ~FlushesOn() { TrackWrittenFiles(false); }
  };

  TempDir tmp;
  std::string area;
  FidoMsgBase* base = nullptr;
};

// --- opening and the directory scan --------------------------------------

TEST_F(FidoBaseTest, ScanFindsNumberedMessages) {
  for (const char* n : {"1.MSG", "3.MSG", "7.MSG"}) PutMsg(n, Z("x"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_TRUE(base->open);
  EXPECT_EQ(base->NumberOfMsgs(), 3);
  EXPECT_EQ(base->GetHighMsgNum(), 7);
  for (int n = 0; n <= 8; n++) {
    EXPECT_EQ(base->MsgExists(n), n == 1 || n == 3 || n == 7) << n;
  }
  EXPECT_FALSE(base->MsgExists(-1));
  EXPECT_FALSE(base->MsgExists(70000));

  base->SeekMsg(2);
  EXPECT_EQ(base->GetMsgNum(), 3);
  base->SeekNext();
  EXPECT_EQ(base->GetMsgNum(), 7);
  base->SeekNext();
  EXPECT_FALSE(base->SeekFound());
}

TEST_F(FidoBaseTest, OnlyCanonicalNamesAreMessages) {
  // Names that are no number in canonical form followed by ".msg" are left
  // alone: no message, and nothing that fails to open later.
  for (const char* n : {"README.MSG", "0.MSG", "-3.MSG", "4.TXT", "0005.msg", "+6.msg", " 7.msg", "7.5.msg",
                        "8.msg.bak", "2147483648.MSG", "99999999999.msg", "1e3.msg"}) {
    PutMsg(n, Z("x"));
  }
  PutMsg("12.MSG", Z("x"));
  PutMsg("61440.msg", Z("x"));
  PutMsg("2147483647.Msg", Z("x"));
  MakeDirOnDisk(MsgPath("9.MSG"));  // a directory is no message
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_EQ(base->NumberOfMsgs(), 3);
  EXPECT_EQ(base->GetHighMsgNum(), 2147483647);
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{12, 61440, 2147483647}));
  EXPECT_FALSE(base->MsgExists(9));
  EXPECT_FALSE(base->MsgExists(5));

  // Every message found opens; the walk jumps over the gaps.
  std::vector<int32_t> walked;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
    ASSERT_TRUE(base->OpenMsg()) << base->GetMsgNum();
    base->CloseMsg();
    walked.push_back(base->GetMsgNum());
  }
  EXPECT_EQ(walked, base->presentNumbers);
  base->SeekMsg(2147483647);
  base->SeekPrior();
  EXPECT_EQ(base->GetMsgNum(), 61440);
  // Nothing above the highest number can be made.
  EXPECT_FALSE(base->CreateMsg());
  EXPECT_EQ(base->status, FidoStatusCannotCreate);
}

TEST_F(FidoBaseTest, DirPathGetsOneTrailingBackslash) {
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_EQ(base->dirPath, area + "\\");
  base->CloseMsgBase();
  EXPECT_EQ(base->dirPath, "");
  EXPECT_FALSE(base->open);
  ASSERT_TRUE(base->OpenMsgBase(area + "\\"));
  EXPECT_EQ(base->dirPath, area + "\\");
}

TEST_F(FidoBaseTest, OpenMissingDirectoryFails) {
  EXPECT_FALSE(base->OpenMsgBase(tmp.File("nothere")));
  EXPECT_EQ(base->status, FidoStatusNoDirectory);
  EXPECT_FALSE(base->open);
  // Too long for a counted string once the separator is added.
  EXPECT_FALSE(base->OpenMsgBase(std::string(255, 'a')));
  EXPECT_EQ(base->status, FidoStatusNoDirectory);
}

TEST_F(FidoBaseTest, CreateMsgBaseMakesTheDirectoryOnlyOnce) {
  std::string fresh = tmp.File("fresh");
  ASSERT_TRUE(base->CreateMsgBase(fresh));
  EXPECT_TRUE(base->open);
  EXPECT_TRUE(FileExistsOnDisk(fresh));
  EXPECT_EQ(base->NumberOfMsgs(), 0);
  EXPECT_EQ(base->GetHighMsgNum(), 0);
  base->CloseMsgBase();

  base->status = 77;
  EXPECT_FALSE(base->CreateMsgBase(fresh));  // exists already
  EXPECT_FALSE(base->CreateMsgBase(tmp.File("no/parent")));
  EXPECT_EQ(base->status, 77);
  EXPECT_FALSE(base->open);
}

// --- reading ----------------------------------------------------------------

TEST_F(FidoBaseTest, OpenMsgReadsHeaderAndTextWithoutTheNul) {
  PutMsg("5.MSG", Z("Line one\rLine two\r"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(5);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->GetFrom(), "Alice");
  EXPECT_EQ(base->GetTo(), "Bob");
  EXPECT_EQ(base->GetSubj(), "Hello");
  DateTimeRec dt;
  base->GetDate(dt);
  EXPECT_EQ(dt.year, 2000);
  EXPECT_EQ(dt.month, 3);
  EXPECT_EQ(dt.day, 5);
  EXPECT_EQ(dt.second, 9);
  EXPECT_EQ(base->GetTextPos(), 0);
  EXPECT_EQ(ReadWholeText(), "Line one\rLine two\r");
  EXPECT_TRUE(base->CloseMsg());
  EXPECT_FALSE(base->CloseMsg());
  EXPECT_EQ(base->status, FidoStatusNotOpen);
}

TEST_F(FidoBaseTest, OnlyATrailingNulIsDropped) {
  const struct {
    std::string stored;
    std::string text;
  } cases[] = {
      {Z("Bye\r"), "Bye\r"},        // the usual end
      {"...Bye", "...Bye"},          // written without a NUL: nothing is lost
      {std::string("Bye\0\0", 5), std::string("Bye\0", 4)},  // one NUL ends the file, the other is text
      {std::string(1, '\0'), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    PutMsg("1.MSG", c.stored);
    Reopen();
    base->SeekMsg(1);
    ASSERT_TRUE(base->OpenMsg());
    EXPECT_EQ(ReadWholeText(), c.text) << c.stored.size();
    base->CloseMsg();
  }
}

TEST_F(FidoBaseTest, FieldsWithoutNulEndWithTheField) {
  Bytes h = HandHeader();
  std::memset(&h[0], 'F', 36);
  std::memset(&h[72], 'S', 72);
  PutMsg("1.MSG", Concat(h, Z("")));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->GetFrom(), std::string(36, 'F'));
  EXPECT_EQ(base->GetTo(), "Bob");
  EXPECT_EQ(base->GetSubj(), std::string(72, 'S'));
}

TEST_F(FidoBaseTest, ShortFilesOpenOnlyWithTheirWholeHeader) {
  // Exactly the header: an empty text, and the last header byte is kept.
  PutMsg("1.MSG", HandHeader());
  // Shorter than the header: no message at all (never an empty one). Long
  // there, it is damage; written a moment ago, a tosser is still at it.
  PutMsg("2.MSG", Bytes(189, 'q'));
  PutMsg("3.MSG", Bytes());
  PutMsg("4.MSG", Bytes(100, 'q'));
  for (const char* old : {"2.MSG", "3.MSG"})
    std::filesystem::last_write_time(MsgPath(old),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  ASSERT_TRUE(base->OpenMsgBase(area));

  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->GetTextSize(), 0);
  EXPECT_EQ(base->header.nextReply, 0x8877);

  for (int n : {2, 3}) {
    base->SeekMsg(n);
    EXPECT_FALSE(base->OpenMsg()) << n;
    EXPECT_EQ(base->status, FidoStatusTooShort) << n;
    EXPECT_FALSE(base->MsgGone()) << n;
    EXPECT_EQ(base->text, nullptr) << n;
  }
  base->SeekMsg(4);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, FidoStatusBeingWritten);
  EXPECT_TRUE(base->MsgBeingWritten());
  EXPECT_EQ(base->text, nullptr);
}

TEST_F(FidoBaseTest, OpenMsgOfAMissingNumberFails) {
  PutMsg("1.MSG", Z(""));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SetMsgLoc(2);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, FidoStatusNoMessage);

  // Removed behind the base's back: the bit is set, the file is gone,
  // taken by another program.
  ASSERT_EQ(unlink(MsgPath("1.MSG").c_str()), 0);
  base->SetMsgLoc(1);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, FidoStatusGone);
  EXPECT_TRUE(base->MsgGone());
}

// A disk that opens every file but fails every read with an I/O error.
class UnreadableFile : public DataFile {
 public:
  explicit UnreadableFile(DataFile* inner) : inner_(inner) { Status = inner->Status; }
  void Done() override {
    inner_->Done();
    delete this;
  }
  void Read(void* dest, uint16_t count) override {
    std::memset(dest, 0, count);
    Status = StreamError;
  }
  void Write(const void* source, uint16_t count) override {
    if (Status == StreamOk) inner_->Write(source, count);
  }
  void Seek(int32_t position) override {
    if (Status == StreamOk) inner_->Seek(position);
  }
  int32_t GetPos() override { return Status == StreamOk ? inner_->GetPos() : -1; }
  int32_t GetSize() override { return Status == StreamOk ? inner_->GetSize() : -1; }
  void Flush() override {
    if (Status == StreamOk) inner_->Flush();
  }
  void Truncate() override {
    if (Status == StreamOk) inner_->Truncate();
  }

 private:
  DataFile* inner_;
};

DataFile* NewUnreadableFile(const std::string& name, int32_t mode) {
  return new UnreadableFile(PlatformNewDataFile(name, mode));
}

TEST_F(FidoBaseTest, ReadErrorFailsOpenMsg) {
  PutMsg("1.MSG", Z("Body\r"));
  PutMsg("2.MSG", Bytes(20, 'q'));
  std::filesystem::last_write_time(MsgPath("2.MSG"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  ASSERT_TRUE(base->OpenMsgBase(area));
  DataFileFactory saved = NewDataFile;
  NewDataFile = NewUnreadableFile;
  // A whole message that cannot be read must not pass on as an empty one.
  base->SeekMsg(1);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, FidoStatusCannotOpen);
  EXPECT_EQ(base->msgFile, nullptr);
  EXPECT_EQ(base->text, nullptr);
  // A file shorter than a header is no message either way.
  base->SeekMsg(2);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, FidoStatusTooShort);
  NewDataFile = saved;
}

TEST_F(FidoBaseTest, ReadOnlyMessageOpensButIsNotRewritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  PutMsg("4.MSG", Z("tosser's\r"));
  ASSERT_EQ(chmod(MsgPath("4.MSG").c_str(), 0444), 0);
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(4);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "tosser's\r");
  EXPECT_FALSE(base->WriteMsg());
  EXPECT_EQ(base->status, FidoStatusCannotWrite);
  base->CloseMsg();
  EXPECT_EQ(ReadFileBytes(MsgPath("4.MSG")), Concat(HandHeader(), Z("tosser's\r")));
}

// --- writing ----------------------------------------------------------------

TEST_F(FidoBaseTest, CreateMsgNumbersAfterTheHighest) {
  for (const char* n : {"1.MSG", "3.MSG", "7.MSG"}) PutMsg(n, Z(""));
  ASSERT_TRUE(base->OpenMsgBase(area));
  ASSERT_TRUE(base->CreateMsg());
  // No number shows a message until WriteMsg stored it whole: it is written
  // under a name that is no message.
  EXPECT_EQ(base->GetMsgNum(), 0);
  EXPECT_EQ(OnDisk("8.MSG"), "");
  EXPECT_EQ(ListDir(area).size(), 4u);
  base->PutString("eight");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 8);
  EXPECT_TRUE(base->MsgExists(8));
  EXPECT_EQ(base->NumberOfMsgs(), 3);
  EXPECT_EQ(base->GetHighMsgNum(), 8);
  EXPECT_EQ(ListDir(area).size(), 4u);

  ASSERT_TRUE(base->CreateMsg());  // closes the first one
  base->PutString("nine");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 9);
  EXPECT_EQ(base->GetHighMsgNum(), 9);
  base->CloseMsg();
  EXPECT_EQ(ListDir(area).size(), 5u);
  // A message created and closed unwritten leaves nothing and takes no number.
  ASSERT_TRUE(base->CreateMsg());
  base->PutString("never stored");
  base->CloseMsg();
  EXPECT_FALSE(base->KillMsg());
  EXPECT_EQ(ListDir(area).size(), 5u);
  Reopen();
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{1, 3, 7, 8, 9}));
  base->SeekMsg(9);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "nine\r");
}

// A number that another program takes while our message is written is
// never written over: the whole file gets the next free number above what
// the directory holds then.
TEST_F(FidoBaseTest, AStoreTakesTheNextFreeNumberWhenItsOwnWasTaken) {
  PutMsg("1.MSG", Z("one"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  ASSERT_TRUE(base->CreateMsg());
  PutMsg("2.msg", Z("theirs"));
  PutMsg("3.msg", Z("theirs too"));
  base->PutString("ours");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 4);
  base->CloseMsg();
  EXPECT_EQ(ReadFileBytes(MsgPath("2.msg")), Concat(HandHeader(), Z("theirs")));
  EXPECT_EQ(ReadFileBytes(MsgPath("3.msg")), Concat(HandHeader(), Z("theirs too")));
  EXPECT_EQ(ListDir(area).size(), 4u);
  Reopen();
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{1, 2, 3, 4}));
  base->SeekMsg(4);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "ours\r");
}

// However many numbers are taken: a directory whose kept listing is old
// (a hundred numbers taken since, the stamp as it was) and a program that
// takes number after number as fast as it can beside us. Every store gets
// a number of its own, none of the other program's files is touched.
TEST_F(FidoBaseTest, NumbersTakenByAFastWriterArePassed) {
  PutMsg("2.MSG", Z("one"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  std::atomic<bool> stop{false};
  std::atomic<int> theirs{0};
  // The other program: from 3 up, each number it finds free, exclusively,
  // one file every 0.1 ms at most (in a loop of its own, unpaced here, it is
  // faster still).
  std::thread writer([&] {
    for (int n = 3; !stop && n < 6000; ++n) {
      const int fd = open(MsgPath(std::to_string(n) + ".msg").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (fd < 0) continue;
      const std::string text = "theirs " + std::to_string(n);
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
      ++theirs;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  while (theirs < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<int32_t> ours;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(base->CreateMsg());
    base->PutString("ours " + std::to_string(i));
    ASSERT_TRUE(base->WriteMsg()) << i;
    ours.push_back(base->GetMsgNum());
    base->CloseMsg();
  }
  stop = true;
  writer.join();
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i]);
    const Bytes got = ReadFileBytes(MsgPath(std::to_string(ours[i]) + ".msg"));
    ASSERT_GT(got.size(), MsgHeaderSize);
    EXPECT_EQ(std::string(got.begin() + MsgHeaderSize, got.end()), Z("ours " + std::to_string(i) + "\r"));
  }
  for (const std::string& name : ListDir(area)) {
    const std::string number = name.substr(0, name.find('.'));
    if (std::find(ours.begin(), ours.end(), std::atoi(number.c_str())) != ours.end() || name == "2.MSG") continue;
    EXPECT_EQ(ReadFileText(MsgPath(name)), "theirs " + number) << name;
  }
}

// With the flushes on, a stored copy gets its number only after the flush
// of the written files, as the step that waits for it; copies waiting in
// one directory take their numbers in the order they were stored.
TEST_F(FidoBaseTest, WithFlushesTheNumberIsGivenAfterTheFlush) {
  PutMsg("1.MSG", Z("one"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  const FlushesOn flushes;
  const uint64_t step = NextStepNumber();
  for (const char* text : {"two", "three"}) {
    ASSERT_TRUE(base->CreateMsg());
    base->PutString(text);
    ASSERT_TRUE(base->WriteMsg());
    EXPECT_EQ(base->GetMsgNum(), 0);
    EXPECT_TRUE(base->CloseMsg());
  }
  EXPECT_EQ(NextStepNumber(), step + 2);
  EXPECT_EQ(OnDisk("2.MSG"), "");
  EXPECT_EQ(ListDir(area).size(), 3u);  // 1.MSG and the temporary files
  // Taken by another program meanwhile.
  PutMsg("2.msg", Z("theirs"));
  EXPECT_TRUE(SyncWrittenFiles());
  EXPECT_FALSE(StepFailed(step));
  EXPECT_FALSE(StepFailed(step + 1));
  EXPECT_EQ(ListDir(area).size(), 4u);
  Reopen();
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{1, 2, 3, 4}));
  base->SeekMsg(3);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "two\r");
  base->SeekMsg(4);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "three\r");
}

// The copies of one group commit are named from the stamp checked at the
// first of them: a number that another program takes between two of our
// namings shows as taken, and the copy goes to the next free one.
TEST_F(FidoBaseTest, ANumberTakenBetweenTwoNamingsOfOneFlushIsPassedOver) {
  PutMsg("1.MSG", Z("one"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  const FlushesOn flushes;
  auto store = [&](const char* text) {
    ASSERT_TRUE(base->CreateMsg());
    base->PutString(text);
    ASSERT_TRUE(base->WriteMsg());
    EXPECT_TRUE(base->CloseMsg());
  };
  const uint64_t step = NextStepNumber();
  store("two");
  AfterDataFlushed([this](bool) {
    PutMsg("3.msg", Z("theirs"));
    return true;
  });
  store("four");
  EXPECT_TRUE(SyncWrittenFiles());
  for (uint64_t s = step; s < step + 3; ++s) EXPECT_FALSE(StepFailed(s));
  Reopen();
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{1, 2, 3, 4}));
  for (const auto& [number, text] : {std::pair{2, "two\r"}, std::pair{3, "theirs"}, std::pair{4, "four\r"}}) {
    base->SeekMsg(number);
    ASSERT_TRUE(base->OpenMsg());
    EXPECT_EQ(ReadWholeText(), text);
  }
}

// A temporary file that a crash left behind is no message, and a new one of
// the same name (the same process number) is never opened over it.
TEST_F(FidoBaseTest, ALeftoverTemporaryFileIsNoMessage) {
  PutMsg("1.MSG", Z("one"));
  const std::string process = std::to_string(ProcessId());
  for (int count = 1; count <= 3; ++count) PutMsg("zorvel" + process + "-" + std::to_string(count) + ".tmp", Z("half"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{1}));
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  ASSERT_TRUE(base->CreateMsg());
  base->PutString("two");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 2);
  base->CloseMsg();
  for (int count = 1; count <= 3; ++count)
    EXPECT_EQ(ReadFileBytes(MsgPath("zorvel" + process + "-" + std::to_string(count) + ".tmp")),
              Concat(HandHeader(), Z("half")));
}

// Files that other programs make while the area is open are never opened
// or emptied: the directory is looked at again right before creating, and a
// number that turns out taken passes to the next free one.
TEST_F(FidoBaseTest, CreateMsgNeverOpensAFileThatExists) {
  PutMsg("1.MSG", Z("one"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  PutMsg("2.msg", Z("theirs"));       // made after the area was opened
  MakeDirOnDisk(MsgPath("4.msg"));    // no file, but the name is taken
  ASSERT_TRUE(base->CreateMsg());
  base->PutString("ours");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 3);
  ASSERT_TRUE(base->CreateMsg());
  base->PutString("ours too");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 5);
  base->CloseMsg();
  EXPECT_EQ(ReadFileBytes(MsgPath("2.msg")), Concat(HandHeader(), Z("theirs")));

  // Made by another program after our own store, in another case.
  PutMsg("6.MSG", Z("theirs too"));
  ASSERT_TRUE(base->CreateMsg());
  base->PutString("ours again");
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 7);
  base->CloseMsg();
  EXPECT_EQ(ReadFileBytes(MsgPath("6.MSG")), Concat(HandHeader(), Z("theirs too")));
}

TEST_F(FidoBaseTest, NumbersGoOnPast61439) {
  PutMsg("61439.MSG", Z("old"));
  for (int i = 0; i < 3; ++i) {
    Reopen();
    ASSERT_TRUE(base->CreateMsg());
    base->PutString("new " + std::to_string(i));
    ASSERT_TRUE(base->WriteMsg());
    EXPECT_EQ(base->GetMsgNum(), 61440 + i);
    base->CloseMsg();
  }
  Reopen();
  EXPECT_EQ(base->presentNumbers, (std::vector<int32_t>{61439, 61440, 61441, 61442}));
  base->SeekMsg(61441);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "new 1\r");
  base->CloseMsg();
  // A failed store far up leaves nothing behind.
  const std::size_t entries = ListDir(area).size();
  ASSERT_TRUE(base->CreateMsg());
  base->CloseMsg();
  base->KillMsg();
  EXPECT_EQ(OnDisk("61443.MSG"), "");
  EXPECT_EQ(ListDir(area).size(), entries);
}

TEST_F(FidoBaseTest, WriteMsgStoresHeaderTextAndNul) {
  ASSERT_TRUE(base->OpenMsgBase(area));
  ASSERT_TRUE(base->CreateMsg());
  base->SetFrom(std::string(40, 'F'));
  base->SetTo("Bob");
  base->SetSubj(std::string(80, 'S'));
  DateTimeRec dt;
  dt.year = 2005; dt.month = 1; dt.day = 2; dt.hour = 3; dt.minute = 4; dt.second = 5;
  base->SetDate(dt);
  base->SetArrivedDate(dt);
  base->SetAttr(MsgAttrPrivate, true);
  base->SetAttr(MsgAttrFileRequest, true);
  base->SetAttr(MsgAttrScanned, true);  // no such bit here
  base->PutString("A");
  base->PutString("B");
  ASSERT_TRUE(base->WriteMsg());
  // 1.MSG is a high-water mark's number: the first message is 2.MSG.
  ASSERT_EQ(base->GetMsgNum(), 2);
  EXPECT_TRUE(base->CloseMsg());

  Bytes want(MsgHeaderSize, 0);
  std::memset(&want[0], 'F', 35);    // from-name cut to 35, NUL at 35
  std::memcpy(&want[36], "Bob", 3);
  std::memset(&want[72], 'S', 71);   // subject cut to 71, NUL at 143
  std::memcpy(&want[144], "02 Jan 05  03:04:05", 19);
  want[186] = 0x01; want[187] = 0x08;  // private, file request (0x0800)
  want = Concat(want, std::string("A\rB\r\0", 5));
  EXPECT_FALSE(FileExistsOnDisk(OnDisk("1.MSG")));
  Bytes got = ReadFileBytes(OnDisk("2.MSG"));
  EXPECT_EQ(got.size(), 190u + 4 + 1);
  EXPECT_EQ(got, want);

  Reopen();
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(ReadWholeText(), "A\rB\r");
  EXPECT_TRUE(base->IsAttr(MsgAttrFileRequest));
  EXPECT_TRUE(base->IsAttr(MsgAttrPrivate));
  EXPECT_FALSE(base->IsAttr(MsgAttrReturnReceiptRequest));
  EXPECT_FALSE(base->IsAttr(MsgAttrScanned));
  DateTimeRec arrived;
  arrived.year = 1234;
  base->GetArrivedDate(arrived);
  EXPECT_EQ(arrived.year, 1234);
}

TEST_F(FidoBaseTest, RewriteKeepsUninterpretedBytesAndCutsTheTail) {
  PutMsg("2.MSG", Z("A much longer text than the new one\r"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  // Bit 0x0400 is invisible to every generic attribute.
  for (int32_t a = 1; a <= 0x8000; a <<= 1) EXPECT_FALSE(base->IsAttr(a)) << a;
  base->SetAttr(MsgAttrFileRequest, true);
  base->SetAttr(MsgAttrFileRequest, false);
  base->SetAttr(MsgAttrHold, true);
  base->SetTextPos(0);
  base->TruncateText();
  base->PutString("X");
  ASSERT_TRUE(base->WriteMsg());
  ASSERT_TRUE(base->CloseMsg());

  Bytes want = HandHeader();
  want[187] = 0x06;  // 0x0400 kept, hold (0x0200) added
  EXPECT_EQ(ReadFileBytes(MsgPath("2.MSG")), Concat(want, std::string("X\r\0", 3)));
}

TEST_F(FidoBaseTest, WriteMsgWithoutAMessageFails) {
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_FALSE(base->WriteMsg());
}

// --- deleting ---------------------------------------------------------------

TEST_F(FidoBaseTest, KillOfTheHighestDoesNotFreeItsNumber) {
  for (const char* n : {"1.MSG", "2.MSG"}) PutMsg(n, Z(""));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(2);
  EXPECT_TRUE(base->KillMsg());
  EXPECT_EQ(OnDisk("2.MSG"), "");
  EXPECT_FALSE(base->MsgExists(2));
  EXPECT_EQ(base->GetHighMsgNum(), 2);
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  EXPECT_FALSE(base->KillMsg());  // gone already

  ASSERT_TRUE(base->CreateMsg());
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->GetMsgNum(), 3);
}

TEST_F(FidoBaseTest, KillOfAFileThatIsGoneFails) {
  PutMsg("1.MSG", Z(""));
  ASSERT_TRUE(base->OpenMsgBase(area));
  ASSERT_EQ(unlink(MsgPath("1.MSG").c_str()), 0);
  base->SeekMsg(1);
  EXPECT_FALSE(base->KillMsg());
  EXPECT_TRUE(base->MsgExists(1));
}

// A message that another program deleted after the read, while a tosser
// wrote a new one under the freed number, or that was changed in place:
// neither KillMsgs of a batch nor KillMsg of the message read last erases
// what is there now. The message beside it, as it was read, goes.
// A walk up the numbers reads the next messages together (with io_uring)
// and finds in each what opening it on its own finds: header, text, the
// dropped NUL; files it cannot take whole in one read (longer than 64 KiB,
// shorter than a header, a symbolic link) are opened as usual.
TEST_F(FidoBaseTest, AWalkFindsWhatSingleOpensFind) {
  PutMsg("1.MSG", Z("first\r"));
  PutMsg("2.MSG", "written without a NUL");
  PutMsg("3.MSG", HandHeader());
  PutMsg("4.MSG", Bytes(50, 'q'));
  PutMsg("5.MSG", Z(std::string(70000, 'L')));
  PutMsg("6.MSG", Z(std::string("one\0two\r", 8)));
  PutMsg("target", Z("through a link\r"));
  ASSERT_EQ(symlink("target", MsgPath("7.MSG").c_str()), 0);
  for (int n = 8; n <= 40; ++n) PutMsg(std::to_string(n) + ".MSG", Z("message " + std::to_string(n) + "\r"));
  ASSERT_TRUE(base->OpenMsgBase(area));
  auto Read = [this](int32_t n) {
    base->SeekMsg(n);
    if (!base->OpenMsg()) return std::string("not opened");
    std::string seen = base->GetFrom() + "|" + base->GetSubj() + "|" + std::to_string(base->header.nextReply) + "|" +
                       ReadWholeText();
    base->CloseMsg();
    return seen;
  };
  // Downwards: each message opened on its own.
  std::map<int32_t, std::string> single;
  for (int32_t n = 40; n >= 1; --n) single[n] = Read(n);
  Reopen();
  int32_t walked = 0;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
    const int32_t n = base->GetMsgNum();
    std::string seen = "not opened";
    if (base->OpenMsg()) {
      seen = base->GetFrom() + "|" + base->GetSubj() + "|" + std::to_string(base->header.nextReply) + "|" +
             ReadWholeText();
      base->CloseMsg();
    }
    EXPECT_EQ(seen, single[n]) << n;
    ++walked;
  }
  EXPECT_EQ(walked, 40);
  EXPECT_NE(single[1], "not opened");
  EXPECT_NE(single[40], "not opened");
}

TEST_F(FidoBaseTest, AFileNoLongerTheOneReadIsNotErased) {
  enum class Change { Replaced, ReplacedSameSize, RewrittenInPlace };
  for (const Change change : {Change::Replaced, Change::ReplacedSameSize, Change::RewrittenInPlace}) {
    for (const bool batch : {true, false}) {
      SCOPED_TRACE(testing::Message() << "change " << static_cast<int>(change) << (batch ? " batch" : " single"));
      for (const char* n : {"1.MSG", "2.MSG"}) PutMsg(n, Z("as read"));
      struct stat was;
      ASSERT_EQ(stat(MsgPath("2.MSG").c_str(), &was), 0);
      Reopen();
      for (const int32_t n : {1, 2}) {
        base->SeekMsg(n);
        ASSERT_TRUE(base->OpenMsg());
        base->CloseMsg();
        if (batch) base->NoteKillPending(n);
      }
      const std::string now = change == Change::Replaced ? Z("a new netmail") : Z("a new msg");
      if (change != Change::RewrittenInPlace) {
        ASSERT_EQ(unlink(MsgPath("2.MSG").c_str()), 0);
      }
      PutMsg("2.MSG", now);
      // A later write, even where the file system's clock has not moved on.
      const struct timespec later[2] = {was.st_atim, {was.st_mtim.tv_sec + 5, was.st_mtim.tv_nsec}};
      ASSERT_EQ(utimensat(AT_FDCWD, MsgPath("2.MSG").c_str(), later, 0), 0);

      base->conflict = ConflictNone;
      if (batch) {
        std::vector<int32_t> deleted;
        base->KillMsgs({1, 2}, deleted);
        EXPECT_EQ(deleted, std::vector<int32_t>{1});
      } else {
        EXPECT_FALSE(base->KillMsg());  // 2 was read last
      }
      EXPECT_EQ(base->status, FidoStatusMsgChanged);
      EXPECT_EQ(base->conflict, ConflictChanged);
      EXPECT_EQ(ReadFileBytes(MsgPath("2.MSG")), Concat(HandHeader(), now));
      EXPECT_TRUE(base->MsgExists(2));
      base->CloseMsgBase();
      for (const std::string& entry : ListDir(area)) unlink(MsgPath(entry).c_str());
    }
  }
}

// --- addresses --------------------------------------------------------------

struct AddressCase {
  const char* text;
  FidoAddress orig;
  FidoAddress dest;
};

class FidoHeaderAddressTest : public FidoBaseTest, public ::testing::WithParamInterface<AddressCase> {};

bool Same(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}
std::string Show(const FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

TEST_P(FidoHeaderAddressTest, HeaderCorrectedByKludges) {
  // Header: origin 123/456, destination 40000/7 (reads as -25536).
  PutMsg("1.MSG", std::string(GetParam().text) + Z(""));
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  FidoAddress orig, dest, orig2, dest2;
  base->GetOrig(orig);
  base->GetDest(dest);
  base->GetOrigDest(orig2, dest2);
  EXPECT_TRUE(Same(orig, GetParam().orig)) << Show(orig);
  EXPECT_TRUE(Same(dest, GetParam().dest)) << Show(dest);
  EXPECT_TRUE(Same(orig2, GetParam().orig)) << Show(orig2);
  EXPECT_TRUE(Same(dest2, GetParam().dest)) << Show(dest2);
}

INSTANTIATE_TEST_SUITE_P(
    Kludges, FidoHeaderAddressTest,
    ::testing::Values(
        AddressCase{"Just text\r", {0, 123, 456, 0}, {0, 40000, 7, 0}},
        AddressCase{"\x01INTL 1:5/6 2:123/456\r\x01" "FMPT 3\rBody\r", {2, 123, 456, 3}, {1, 5, 6, 0}},
        AddressCase{"\x01MSGID: 2:999/1.5 1234abcd\rBody\r", {2, 999, 1, 5}, {0, 40000, 7, 0}},
        AddressCase{"\x01TOPT 9\rBody\r", {0, 123, 456, 0}, {0, 40000, 7, 9}}));

TEST_F(FidoBaseTest, SetAddressesStoresNetAndNodeInTheHeader) {
  ASSERT_TRUE(base->OpenMsgBase(area));
  base->SetAreaFlag(AreaNetmail, true);
  ASSERT_TRUE(base->CreateMsg());
  FidoAddress orig{2, 123, 456, 3};
  FidoAddress dest{1, 5000, 2, 0};
  base->SetOrigDest(orig, dest);
  EXPECT_EQ(base->header.origNet, 123);
  EXPECT_EQ(base->header.origNode, 456);
  EXPECT_EQ(base->header.destNet, 5000);
  EXPECT_EQ(base->header.destNode, 2);

  FidoAddress gotOrig, gotDest;
  base->GetOrigDest(gotOrig, gotDest);
  EXPECT_TRUE(Same(gotOrig, orig)) << Show(gotOrig);
  EXPECT_TRUE(Same(gotDest, dest)) << Show(gotDest);

  base->SetDest(FidoAddress{1, 10, 20, 0});
  base->SetOrig(FidoAddress{2, 30, 40, 0}, false);
  EXPECT_EQ(base->header.destNet, 10);
  EXPECT_EQ(base->header.destNode, 20);
  EXPECT_EQ(base->header.origNet, 30);
  EXPECT_EQ(base->header.origNode, 40);

  // Outside a netmail area only the header words change; a net above
  // 32767 is stored as the unsigned word it is.
  base->SetAreaFlag(AreaNetmail, false);
  base->SetDest(FidoAddress{1, 40000, 7, 0});
  EXPECT_EQ(base->header.destNet, 40000);
  EXPECT_EQ(base->header.destNode, 7);
}

// --- last-read pointers ----------------------------------------------------

TEST_F(FidoBaseTest, LastReadWords) {
  WriteFileBytes(MsgPath("lastread"), Bytes{10, 0, 0x34, 0x12, 0xFF, 0xFF});
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_EQ(base->GetLastRead(0), 10);
  EXPECT_EQ(base->GetLastRead(1), 0x1234);
  EXPECT_EQ(base->GetLastRead(2), 65535);
  EXPECT_EQ(base->GetLastRead(3), 0);
  EXPECT_EQ(base->GetLastRead(-1), 0);

  base->SetLastRead(5, 42);
  Bytes got = ReadFileBytes(MsgPath("lastread"));
  ASSERT_GE(got.size(), 12u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), (Bytes{10, 0, 0x34, 0x12, 0xFF, 0xFF}));
  EXPECT_EQ(got[10], 42);
  EXPECT_EQ(got[11], 0);
  EXPECT_EQ(base->GetLastRead(5), 42);

  base->SetLastRead(1, 0x12345);  // the low 16 bits
  EXPECT_EQ(base->GetLastRead(1), 0x2345);
  EXPECT_EQ(base->GetLastRead(0), 10);
}

TEST_F(FidoBaseTest, SetLastReadCreatesTheFile) {
  ASSERT_TRUE(base->OpenMsgBase(area));
  EXPECT_EQ(base->GetLastRead(1), 0);
  base->SetLastRead(1, 42);
  Bytes got = ReadFileBytes(MsgPath("lastread"));
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[2], 42);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(base->GetLastRead(1), 42);
}

// --- failing writes ---------------------------------------------------------

// Message 2 is created and written while the disk fills up after `budget`
// bytes. Whatever the budget, WriteMsg is true exactly when the file came out
// whole, and message 1 still reads back afterwards.
class FidoWriteFaultTest : public FidoBaseTest {
 protected:
  const std::string body = std::string(1100, 'b') + "\r";  // crosses a copy piece

  void PrepareArea() { PutMsg("1.MSG", Z("First\r")); }

  Bytes Expected() const {
    Bytes want(MsgHeaderSize, 0);
    std::memcpy(&want[0], "Alice", 5);
    std::memcpy(&want[36], "Bob", 3);
    return Concat(want, Z(body));
  }

  bool CreateAndWrite() {
    if (!base->CreateMsg()) return false;
    base->SetFrom("Alice");
    base->SetTo("Bob");
    base->PutString(body.substr(0, body.size() - 1));
    return base->WriteMsg();
  }

  void CheckFirstMessage() {
    Reopen();
    base->SeekMsg(1);
    ASSERT_TRUE(base->OpenMsg());
    EXPECT_EQ(ReadWholeText(), "First\r");
  }
};

TEST_F(FidoWriteFaultTest, WriteMsgIsTrueOnlyForAWholeFile) {
  PrepareArea();
  const Bytes want = Expected();
  const int64_t total = static_cast<int64_t>(want.size());
  for (int64_t budget = 0; budget <= total; budget++) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    ASSERT_TRUE(base->OpenMsgBase(area));
    InstallFaultyFiles(budget, true);
    bool written = CreateAndWrite();
    base->CloseMsg();
    RemoveFaultyFiles();

    Bytes got = ReadFileBytes(OnDisk("2.MSG"));
    EXPECT_EQ(written, got == want);
    EXPECT_EQ(written, budget >= total);
    CheckFirstMessage();

    base->CloseMsgBase();
    unlink(OnDisk("2.MSG").c_str());
  }
}

TEST_F(FidoWriteFaultTest, RetryAfterATransientFailureWritesTheWholeFile) {
  PrepareArea();
  ASSERT_TRUE(base->OpenMsgBase(area));
  InstallFaultyFiles(MsgHeaderSize + 10, false);
  EXPECT_FALSE(CreateAndWrite());
  EXPECT_TRUE(base->WriteMsg());  // the latched error is cleared first
  base->CloseMsg();
  RemoveFaultyFiles();
  EXPECT_EQ(ReadFileBytes(OnDisk("2.MSG")), Expected());
  CheckFirstMessage();
}

}  // namespace
