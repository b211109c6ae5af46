// A batch of deletions (KillMsgs) leaves every file of an area byte for byte
// as KillMsg on each message in turn does, and positions the area where
// those deletions would have left it, for every format.

#include <gtest/gtest.h>

#include <vector>

#include "msgbase/area_id.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/test_util.h"

namespace {

class KillBatch : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { InitPlatform(); }

  std::string Id(const TempDir& dir) const { return std::string(1, GetParam()) + dir.File("area"); }

  void Fill(const TempDir& dir, int count) {
    std::vector<AreaMessage> messages;
    for (int i = 1; i <= count; ++i) {
      FidoAddress orig{2, 5020, static_cast<uint16_t>(i), 0};
      FidoAddress dest{2, 5020, 999, 0};
      messages.push_back(MakeNetmail("Sender " + std::to_string(i), orig, "Sysop", dest, "S" + std::to_string(i), i % 4));
    }
    ASSERT_TRUE(WriteArea(Id(dir), messages));
  }

  // Every file below the directory, by name.
  std::vector<std::pair<std::string, Bytes>> Files(const std::string& path) const {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : ListDir(path)) {
      const std::string full = path + "/" + name;
      if (name == "area" && GetParam() == 'F') {
        for (const auto& inner : Files(full)) files.push_back({"area/" + inner.first, inner.second});
      } else {
        files.push_back({name, ReadFileBytes(full)});
      }
    }
    return files;
  }
};

TEST_P(KillBatch, LeavesTheBytesOfKillMsgInTurn) {
  struct Case {
    std::vector<int32_t> numbers;
    int32_t current;  // where the scan stands when the batch is deleted
    int count = 12;   // messages in the area
  };
  // A batch longer than a format deletes under one lock: all but every
  // seventh of 600.
  std::vector<int32_t> longBatch;
  for (int32_t n = 1; n <= 600; ++n) {
    if (n % 7 != 0) longBatch.push_back(n);
  }
  const Case cases[] = {
      {{1}, 1},
      {{2, 3, 5, 9, 12}, 12},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12},
      {{4, 7}, 9},
      {{11, 12}, 0},
      {longBatch, 600, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers.size() > 12 ? "a long batch" : ::testing::PrintToString(c.numbers));
    TempDir one;
    Fill(one, c.count);
    if (HasFatalFailure()) return;

    MessageBase* a = nullptr;
    ASSERT_TRUE(OpenArea(a, Id(one)));
    int32_t done = 0;
    for (const int32_t n : c.numbers) {
      a->current = a->RenumbersOnKill() ? n - done : n;
      ASSERT_TRUE(a->OpenMsg());
      a->CloseMsg();
      ASSERT_TRUE(a->KillMsg());
      ++done;
    }
    int32_t below = 0;
    for (const int32_t n : c.numbers) below += n <= c.current;
    const int32_t expected = a->RenumbersOnKill() ? c.current - below : c.current;
    CloseArea(a);

    // The batch of messages nobody read before, and the batch as the scan
    // makes it: each message read and noted for it, the scan then standing
    // on the last one it read.
    for (const bool scanned : {false, true}) {
      SCOPED_TRACE(scanned ? "read by the scan" : "not read before");
      TempDir batch;
      Fill(batch, c.count);
      if (HasFatalFailure()) return;
      MessageBase* b = nullptr;
      ASSERT_TRUE(OpenArea(b, Id(batch)));
      if (scanned) {
        for (const int32_t n : c.numbers) {
          b->current = n;
          ASSERT_TRUE(b->OpenMsg());
          b->CloseMsg();
          b->NoteKillPending(n);
        }
      }
      b->current = c.current;
      std::vector<int32_t> deleted;
      b->KillMsgs(c.numbers, deleted);
      EXPECT_EQ(deleted, c.numbers);
      EXPECT_EQ(b->current, expected);
      CloseArea(b);

      const auto want = Files(one.path());
      const auto got = Files(batch.path());
      ASSERT_EQ(want.size(), got.size());
      ASSERT_TRUE(!want.empty() || GetParam() == 'F');  // a *.MSG area may be left empty
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        Bytes gotBytes = got[i].second;
        Bytes wantBytes = want[i].second;
        if (GetParam() == 'J' && got[i].first == "area.jhr" && gotBytes.size() >= 8 && wantBytes.size() >= 8) {
          for (std::size_t at = 4; at < 8; ++at) gotBytes[at] = wantBytes[at] = 0;  // DateCreated of each base
        }
        EXPECT_TRUE(gotBytes == wantBytes) << got[i].first << " differs";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, KillBatch, ::testing::Values('F', 'S', 'J'), [](const auto& p) {
  return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
});

}  // namespace
