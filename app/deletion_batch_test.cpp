// A batch of deletions whose *.MSG copies wait for their numbers: an
// original whose copy got no number stays, and its message, like a copy of a
// message that stays anyway, is told so once the batch is done.

#include "app/deletion_batch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/area_id.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/test_util.h"

namespace {

TEST(DeletionBatch, AnOriginalWhoseCopyGotNoNumberStaysAndEveryCopyIsToldItsFate) {
  InitPlatform();
  TempDir dir;
  // The journal of the batch goes to the current directory.
  char* here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string id = "S" + dir.File("area");
  std::vector<AreaMessage> messages;
  for (int i = 1; i <= 3; ++i) {
    messages.push_back(MakeNetmail("Sender " + std::to_string(i), FidoAddress{2, 5020, static_cast<uint16_t>(i), 0},
                                   "Sysop", FidoAddress{2, 5020, 999, 0}, "S" + std::to_string(i), 0));
  }
  ASSERT_TRUE(WriteArea(id, messages));

  TrackWrittenFiles(true);
  {
    MessageBase* base = nullptr;
    ASSERT_TRUE(OpenArea(base, id));
    OpenDestinations destinations;
    int32_t kept = 0;
    DeletionBatch batch(*base, id, true, kept, destinations);
    std::vector<std::string> told;
    const auto tell = [&told](const std::string& who) {
      return [&told, who](bool named, bool deleted) {
        told.push_back(who + (named ? " named" : " unnamed") + (deleted ? " deleted" : " kept"));
      };
    };
    // Message 1's copy gets no number, message 2's does; a copy of
    // message 3, which stays, gets none either.
    const uint64_t first = NextStepNumber();
    AfterDataFlushed([](bool) { return false; });
    batch.Add(1, true, first, 1, 10, "check 1", tell("1"));
    const uint64_t second = NextStepNumber();
    AfterDataFlushed([](bool flushed) { return flushed; });
    batch.Add(2, true, second, 1, 10, "check 2", tell("2"));
    const uint64_t third = NextStepNumber();
    AfterDataFlushed([](bool) { return false; });
    batch.Keep(true, 10, third, 1, tell("3"));
    batch.Flush();
    EXPECT_EQ(told, (std::vector<std::string>{"1 unnamed kept", "2 named deleted", "3 unnamed kept"}));
    CloseArea(base);
  }
  TrackWrittenFiles(false);

  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(id, left));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].subject, "S1");
  EXPECT_EQ(left[1].subject, "S3");
  ASSERT_EQ(chdir(here), 0);
  free(here);
}

}  // namespace
