// A batch of deletions from a JAM base that other programs change between
// the scan that read the messages and the batch: what they changed stays,
// the rest goes, and the batch waits for their lock like any change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/area_id.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "support/platform/base_lock.h"
#include "support/platform/platform.h"
#include "tests/base_check.h"
#include "tests/peer_lock.h"
#include "tests/test_util.h"

namespace {

using jamtest::At32;
using jamtest::Put32;

class JamKillBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    path = dir.File("base");
    id = "J" + path;
    MessageBase* writer = Open();
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(Add(*writer, "body " + std::to_string(i)));
    CloseArea(writer);
  }
  void TearDown() override { LockWaitSeconds = DefaultLockWaitSeconds; }

  MessageBase* Open() {
    MessageBase* base = nullptr;
    EXPECT_TRUE(OpenOrCreateArea(base, id));
    return base;
  }
  static bool Add(MessageBase& base, const std::string& subject) {
    base.CreateMsg();
    base.SetFrom("Ann");
    base.SetTo("Bob");
    base.SetSubj(subject);
    const std::string body = subject + "\r";
    base.GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
    const bool stored = base.WriteMsg();
    base.CloseMsg();
    return stored;
  }
  // What the scan does with each message it moves: reads it and notes it
  // for the batch.
  static void Scan(MessageBase& base, const std::vector<int32_t>& numbers) {
    for (const int32_t n : numbers) {
      base.SeekMsg(n);
      ASSERT_TRUE(base.OpenMsg());
      base.CloseMsg();
      base.NoteKillPending(n);
    }
  }
  // The subjects of the messages there are, in number order.
  std::vector<std::string> Subjects() {
    MessageBase* base = nullptr;
    std::vector<std::string> subjects;
    if (!OpenArea(base, id)) return subjects;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      if (!base->OpenMsg()) break;
      subjects.push_back(base->GetSubj());
      base->CloseMsg();
    }
    CloseArea(base);
    return subjects;
  }
  std::vector<Bytes> Contents() const {
    std::vector<Bytes> all;
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) all.push_back(ReadFileBytes(path + ext));
    return all;
  }
  // The header offset that index record k names.
  uint32_t HeaderOf(int k) const { return At32(ReadFileBytes(path + ".jdx"), static_cast<std::size_t>(k) * 8 + 4); }

  TempDir dir;
  std::string path;
  std::string id;
};

TEST_F(JamKillBatch, WhatAPeerChangedMeanwhileStays) {
  MessageBase* scan = Open();
  Scan(*scan, {1, 2, 3, 4, 5, 6});

  // Other programs, after the scan read the messages: one rewrites
  // message 2 (a new header at the end of the file), one deletes
  // message 4, a reader counts a read of message 5 in its header, and a
  // tosser adds a message.
  MessageBase* peer = Open();
  peer->SeekMsg(2);
  ASSERT_TRUE(peer->OpenMsg());
  peer->SetSubj("body 2, edited");
  ASSERT_TRUE(peer->WriteMsg());
  peer->CloseMsg();
  peer->SeekMsg(4);
  ASSERT_TRUE(peer->OpenMsg());
  peer->CloseMsg();
  ASSERT_TRUE(peer->KillMsg());
  ASSERT_TRUE(Add(*peer, "body 7"));
  CloseArea(peer);
  Bytes jhr = ReadFileBytes(path + ".jhr");
  const uint32_t fifth = HeaderOf(4);
  Put32(jhr, fifth + 12, At32(jhr, fifth + 12) + 1);  // TimesRead
  WriteFileBytes(path + ".jhr", jhr);

  std::vector<int32_t> deleted;
  scan->KillMsgs({1, 2, 3, 4, 5, 6}, deleted);
  EXPECT_EQ(deleted, (std::vector<int32_t>{1, 3, 6}));
  EXPECT_EQ(scan->conflict, ConflictChanged);
  CloseArea(scan);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"body 2, edited", "body 5", "body 7"}));
  // ActiveMsgs counts what is left; ModCounter moved once per change.
  const Bytes after = ReadFileBytes(path + ".jhr");
  EXPECT_EQ(At32(after, 12), 3u);
  EXPECT_EQ(At32(after, 8), 6u + 3u + 3u);
  EXPECT_EQ(CheckStoredBase('J', path), "");
}

TEST_F(JamKillBatch, AMessageNotReadBeforeGoesWhileItWouldOpen) {
  // A batch of messages nobody noted: those that open go, the one deleted
  // already and numbers outside the base do not.
  MessageBase* peer = Open();
  peer->SeekMsg(3);
  ASSERT_TRUE(peer->OpenMsg());
  peer->CloseMsg();
  ASSERT_TRUE(peer->KillMsg());
  CloseArea(peer);
  MessageBase* base = Open();
  std::vector<int32_t> deleted;
  base->KillMsgs({0, 2, 3, 5, 9}, deleted);
  EXPECT_EQ(deleted, (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(base->conflict, ConflictNone);
  CloseArea(base);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"body 1", "body 4", "body 6"}));
  EXPECT_EQ(CheckStoredBase('J', path), "");
}

TEST_F(JamKillBatch, WaitsForAPeersLockAndHoldsItOnlyForTheBatch) {
  MessageBase* base = Open();
  Scan(*base, {2, 3});
  const std::vector<Bytes> before = Contents();
  std::vector<int32_t> deleted;
  {
    PeerLockHolder peer(path + ".jhr", 20000);
    ASSERT_TRUE(peer.held());
    LockWaitSeconds = 0;
    base->KillMsgs({2, 3}, deleted);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(base->conflict, ConflictLocked);
    EXPECT_EQ(Contents(), before);
  }
  // A peer that lets go within the wait only delays the batch.
  LockWaitSeconds = 5;
  Scan(*base, {2, 3});
  {
    PeerLockHolder peer(path + ".jhr", 300);
    ASSERT_TRUE(peer.held());
    base->KillMsgs({2, 3}, deleted);
  }
  EXPECT_EQ(deleted, (std::vector<int32_t>{2, 3}));
  EXPECT_FALSE(PeerSeesLock(path + ".jhr"));
  CloseArea(base);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"body 1", "body 4", "body 5", "body 6"}));
}

}  // namespace
