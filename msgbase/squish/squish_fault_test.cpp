// Storing a message on a disk that fills up: for every byte budget N the
// store either completes or reports false, and the base still opens and
// reads back every message it held before. After a fault that passes
// (the disk frees up again) the files are exactly a sound base.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"
#include "tests/test_platform.h"

namespace {

using namespace squish_test;

struct Earlier {
  std::string to;
  std::string text;  // as read back
};

class SquishFaults : public SquishFixture {
 protected:
  void TearDown() override {
    RemoveFaultyFiles();
    SquishFixture::TearDown();
  }

  // Stores one message through a fresh object on the saved files and tells
  // whether WriteMsg reported success.
  bool StoreWithBudget(int64_t budget, bool persistent, int64_t* writeMsgBytes = nullptr) {
    WriteFileBytes(Sqd(), sqd_);
    WriteFileBytes(Sqi(), sqi_);
    InstallFaultyFiles(budget, persistent);
    SquishBase* b = new SquishBase();
    EXPECT_TRUE(b->OpenMsgBase(path));
    b->CreateMsg();
    b->SetTo("Newcomer");
    b->GetTextBuffer()->Write(newText_.data(), static_cast<uint16_t>(newText_.size()));
    bool ok = b->WriteMsg();
    if (writeMsgBytes != nullptr) *writeMsgBytes = FaultyBytesWritten();
    b->CloseMsg();
    b->Done();
    RemoveFaultyFiles();
    return ok;
  }

  // Every earlier message, and the new one when it was stored. A store cut
  // short by a disk that stays full may leave the new frame whole where no
  // index record names it: the next open keeps it as a message (it may be
  // the only copy), whole.
  void ExpectReadable(bool stored, const std::string& what, bool mayKeepNew = false) {
    SquishBase* b = new SquishBase();
    ASSERT_TRUE(b->OpenMsgBase(path)) << what;
    std::vector<Earlier> expect = earlier_;
    if (stored || (mayKeepNew && b->NumberOfMsgs() == static_cast<int32_t>(expect.size()) + 1))
      expect.push_back({"Newcomer", "\x01" "MSGID: 2:5020/1 00000001\r" + body_});
    ASSERT_EQ(b->NumberOfMsgs(), static_cast<int32_t>(expect.size())) << what;
    for (std::size_t i = 0; i < expect.size(); ++i) {
      b->SeekMsg(static_cast<int32_t>(i + 1));
      ASSERT_TRUE(b->OpenMsg()) << what << ", message " << i + 1;
      EXPECT_EQ(b->GetTo(), expect[i].to) << what;
      TextBuffer* t = b->GetTextBuffer();
      std::string got(static_cast<std::size_t>(t->GetSize()), '\0');
      t->Read(got.data(), static_cast<uint16_t>(got.size()));
      EXPECT_EQ(got, expect[i].text) << what << ", message " << i + 1;
      b->CloseMsg();
    }
    b->Done();
  }

  void Save() {
    CloseBase();
    sqd_ = ReadFileBytes(Sqd());
    sqi_ = ReadFileBytes(Sqi());
    ASSERT_EQ(CheckSquishFiles(sqd_, sqi_), "");
  }

  void RunEveryBudget() {
    Save();
    int64_t clean = 0;
    ASSERT_TRUE(StoreWithBudget(1 << 30, true, &clean));
    ExpectReadable(true, "no fault");
    ASSERT_GT(clean, 0);
    for (bool persistent : {true, false}) {
      for (int64_t n = 0; n <= clean; ++n) {
        const std::string what = std::string(persistent ? "persistent" : "transient") + " fault after " +
                                 std::to_string(n) + " bytes";
        bool ok = StoreWithBudget(n, persistent);
        EXPECT_EQ(ok, n >= clean) << what;
        ExpectReadable(ok, what, persistent);
        if (!persistent) {
          EXPECT_EQ(CheckSquishFiles(ReadFileBytes(Sqd()), ReadFileBytes(Sqi())), "") << what;
          if (!ok) {
            EXPECT_EQ(ReadFileBytes(Sqi()), sqi_) << what;
          }
        }
        if (HasFailure()) return;
      }
    }
  }

  void Add(const std::string& to, const std::string& text) {
    ASSERT_TRUE(AddMessage(to, text));
    earlier_.push_back({to, "\r" + text});
  }

  std::vector<Earlier> earlier_;
  std::string body_ = "A body that the copy carries along.\r";
  std::string newText_ = "\x01" "MSGID: 2:5020/1 00000001\r" + body_;
  Bytes sqd_, sqi_;
};

TEST_F(SquishFaults, FirstMessage) { RunEveryBudget(); }

TEST_F(SquishFaults, Appended) {
  Add("One", "first text");
  Add("Two", "second text");
  RunEveryBudget();
}

TEST_F(SquishFaults, IntoAFreedFrame) {
  Add("One", "first text");
  Add("Two", std::string(200, 'x'));  // frees a frame the new message fits
  Add("Three", "third text");
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());
  earlier_.erase(earlier_.begin() + 1);
  RunEveryBudget();
  // The store took the freed frame.
  Bytes d = ReadFileBytes(Sqd());
  EXPECT_EQ(Get32(d, HdrFirstFree), 0u);
}

// Deleting on a disk that fills up: KillMsg reports false, and every other
// message is still there to read (the index is moved down in order, so a
// record is copied before its old place is overwritten).
TEST_F(SquishFaults, KillMsgLosesNoOtherMessage) {
  for (const char* to : {"One", "Two", "Three", "Four"}) Add(to, std::string("text of ") + to);
  Save();
  auto killTwo = [&](int64_t budget, bool persistent, int64_t* bytes) {
    WriteFileBytes(Sqd(), sqd_);
    WriteFileBytes(Sqi(), sqi_);
    InstallFaultyFiles(budget, persistent);
    SquishBase* b = new SquishBase();
    EXPECT_TRUE(b->OpenMsgBase(path));
    b->SeekMsg(2);
    EXPECT_TRUE(b->OpenMsg());
    b->CloseMsg();
    bool ok = b->KillMsg();
    if (bytes != nullptr) *bytes = FaultyBytesWritten();
    b->Done();
    RemoveFaultyFiles();
    return ok;
  };
  int64_t clean = 0;
  ASSERT_TRUE(killTwo(1 << 30, true, &clean));
  for (bool persistent : {true, false}) {
    for (int64_t n = 0; n <= clean; ++n) {
      const std::string what = std::string(persistent ? "persistent" : "transient") + " fault after " +
                               std::to_string(n) + " bytes";
      EXPECT_EQ(killTwo(n, persistent, nullptr), n >= clean) << what;
      SquishBase* b = new SquishBase();
      ASSERT_TRUE(b->OpenMsgBase(path)) << what;
      std::set<std::string> seen;
      for (b->SeekMsg(1); b->SeekFound(); b->SeekNext()) {
        if (!b->OpenMsg()) continue;
        TextBuffer* t = b->GetTextBuffer();
        std::string got(static_cast<std::size_t>(t->GetSize()), '\0');
        t->Read(got.data(), static_cast<uint16_t>(got.size()));
        if (got == "\rtext of " + b->GetTo()) seen.insert(b->GetTo());
        b->CloseMsg();
      }
      b->Done();
      for (const char* to : {"One", "Three", "Four"}) EXPECT_EQ(seen.count(to), 1u) << what << ": " << to;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
