// The order in which a MOVE run's writes reach the disk
// (support/platform/commit_order.h), seen through the order recorder of the
// test platform: each step's flush comes before the first write of the step
// that depends on it, for each format as source and as destination and for
// the journal of the batch.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/area_scan.h"
#include "app/check_value.h"
#include "app/config.h"
#include "app/pending_deletions.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_scan_cache.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "tests/area_io.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace {

using Events = std::vector<std::string>;

bool Changes(const std::string& event, const std::string& file) {
  return event == "write " + file || event == "truncate " + file;
}

bool Flushes(const std::string& event, const std::string& file) {
  return event == "sync " + file || event == "flush " + file;
}

// Every write of `later` in [from, to) comes after a flush of everything
// written to `first` before it: "" when so, else the first that does not.
std::string FlushedBefore(const Events& events, std::size_t from, std::size_t to, const std::string& first,
                          const std::string& later) {
  bool dirty = false;
  for (std::size_t i = from; i < to && i < events.size(); ++i) {
    if (Changes(events[i], first)) dirty = true;
    if (Flushes(events[i], first)) dirty = false;
    if (dirty && Changes(events[i], later))
      return "event " + std::to_string(i) + " (" + events[i] + ") before " + first + " was flushed";
  }
  return "";
}

std::size_t FirstOf(const Events& events, const std::string& event, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i] == event) return i;
  return events.size();
}


std::vector<std::string> BaseFiles(char kind, const std::string& name) {
  if (kind == 'S') return {name + ".sqd", name + ".sqi"};
  if (kind == 'J') return {name + ".jhr", name + ".jdx", name + ".jdt", name + ".jlr"};
  return {};
}

struct Pair {
  char source;
  char destination;
};

void PrintTo(const Pair& p, std::ostream* out) { *out << p.source << " to " << p.destination; }

class CommitOrder : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    InitPlatform();
    devNull_ = open("/dev/null", O_WRONLY);
    Console::SetOutputForTesting(devNull_, false);
    for (int i = 1; i <= 9; ++i) {
      const FidoAddress orig{2, 5020, static_cast<uint16_t>(i), 0};
      const FidoAddress dest{2, 5020, 999, 0};
      messages_.push_back(MakeNetmail("Sender " + std::to_string(i), orig, i % 3 == 0 ? "Areafix" : "Sysop", dest,
                                      "Message " + std::to_string(i), 3 + i));
    }
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    RemoveOrderRecorder();
    TrackWrittenFiles(false);
    if (chdir(cwd_) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
    Console::SetOutputForTesting(1, false);
    close(devNull_);
  }

  std::string Source() const { return std::string(1, GetParam().source) + dir_.File("netmail"); }
  std::string Dest() const { return std::string(1, GetParam().destination) + dir_.File("dest"); }

  // One MOVE run of the area, recorded.
  Events Run() {
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    ForgetKeptScans();
    ForgetDirListings();
    config = Config();
    config.NetmailAreas.push_back(Source());
    config.ToRules.push_back(NameRule{"SYSOP", Dest(), Dest()});
    config.RuleOrder[0] = "TO";
    config.MoveOriginals = true;
    TrackWrittenFiles(true);
    InstallOrderRecorder();
    ScanArea(config.NetmailAreas[0]);
    Events events = RecordedOrder();
    RemoveOrderRecorder();
    TrackWrittenFiles(false);
    return events;
  }

  TempDir dir_;
  std::vector<AreaMessage> messages_;
  char cwd_[4096] = {};
  int devNull_ = -1;
};

std::string Listing(const Events& events) {
  std::string text;
  for (std::size_t i = 0; i < events.size(); ++i) text += std::to_string(i) + " " + events[i] + "\n";
  return text;
}

// Copies, journal, deletions: each on the disk before the next step, and
// the deletions of one batch before the journal of the next is written over
// the journal that names them, or before it is removed at the end of the
// area. Two batches.
TEST_P(CommitOrder, EachStepOfABatchIsOnTheDiskBeforeTheNext) {
  std::vector<AreaMessage> many;
  for (int round = 0; round < 45; ++round) many.insert(many.end(), messages_.begin(), messages_.end());
  ASSERT_TRUE(WriteArea(Source(), many));
  const Events events = Run();
  SCOPED_TRACE(Listing(events));
  const std::string journal = "zorvel.pending";
  const std::vector<std::string> source = BaseFiles(GetParam().source, "netmail");
  // Where each batch's journal is written: the first write after a round.
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!Changes(events[i], journal)) continue;
    if (named.empty() || FirstOf(events, "round", named.back()) < i) named.push_back(i);
  }
  ASSERT_EQ(named.size(), 2u) << "not two batches";
  EXPECT_FALSE(PathExists(dir_.File(journal))) << "the journal stayed";

  for (std::size_t b = 0; b < named.size(); ++b) {
    // 1. Every copy of the batch before the journal names it.
    std::size_t lastCopy = 0;
    for (std::size_t i = b == 0 ? 0 : named[b - 1]; i < named[b]; ++i) {
      const std::string& e = events[i];
      const bool dest = e.find(" dest.") != std::string::npos || e.ends_with(".tmp");
      if (dest && (e.starts_with("write ") || e.starts_with("truncate "))) lastCopy = i;
    }
    ASSERT_GT(lastCopy, 0u) << "no copy was written for batch " << b;
    EXPECT_LT(FirstOf(events, "round", lastCopy), named[b]) << "journal " << b << " was written before the copies were flushed";
    // 3. For *.MSG: the removals of the batch flushed with the directory
    // after the journal's round and before the next journal or the end.
    if (GetParam().source == 'F') {
      const std::size_t journalRound = FirstOf(events, "round", named[b]);
      const std::size_t next = b + 1 < named.size() ? named[b + 1] : events.size();
      EXPECT_LT(FirstOf(events, "dir netmail", journalRound), next) << "the removals of batch " << b << " were not flushed";
    }
  }
  for (const std::string& file : source) {
    // 2. The journal before the first deletion; 3. the deletions before the
    // journal is written over.
    EXPECT_EQ(FlushedBefore(events, 0, events.size(), journal, file), "") << "a deletion before its journal was flushed";
    EXPECT_EQ(FlushedBefore(events, 0, events.size(), file, journal), "") << "a journal over deletions not flushed";
    // And before the end of the area, where the journal goes.
    bool dirty = false;
    for (const std::string& e : events) {
      if (Changes(e, file)) dirty = true;
      if (Flushes(e, file)) dirty = false;
    }
    EXPECT_FALSE(dirty) << "the last deletions in " << file << " were never flushed";
  }

  // Inside the deletion: what a record points at before the record.
  if (GetParam().source == 'S') {
    EXPECT_EQ(FlushedBefore(events, named[0], events.size(), "netmail.sqi", "netmail.sqd"), "");
  }
  if (GetParam().source == 'J') {
    EXPECT_EQ(FlushedBefore(events, named[0], events.size(), "netmail.jhr", "netmail.jdx"), "");
    EXPECT_EQ(FlushedBefore(events, named[0], events.size(), "netmail.jdx", "netmail.jhr"), "");
  }
}

// A base the run creates is whole on the disk, directory entries included,
// before the first message is stored in it.
TEST_P(CommitOrder, ANewBaseIsOnTheDiskBeforeItsFirstMessage) {
  if (GetParam().destination == 'F') GTEST_SKIP() << "a *.MSG copy gets its name only after the round";
  ASSERT_TRUE(WriteArea(Source(), messages_));
  const Events events = Run();
  SCOPED_TRACE(Listing(events));
  const std::vector<std::string> files = BaseFiles(GetParam().destination, "dest");
  // The first index record stored.
  const std::size_t index = FirstOf(events, "write " + files[1]);
  ASSERT_LT(index, events.size());
  std::size_t entries = events.size();
  for (std::size_t i = 0; i < index; ++i)
    if (events[i].starts_with("dir ")) entries = i;
  ASSERT_LT(entries, index) << "the directory of the new base was not flushed before its first message";
  for (const std::string& file : files) {
    bool dirty = false;
    for (std::size_t i = 0; i < entries; ++i) {
      if (Changes(events[i], file)) dirty = true;
      if (Flushes(events[i], file)) dirty = false;
    }
    EXPECT_FALSE(dirty) << file << " was not flushed before the first message";
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, CommitOrder,
                         ::testing::Values(Pair{'F', 'S'}, Pair{'S', 'J'}, Pair{'J', 'F'}),
                         [](const auto& p) {
                           auto name = [](char c) { return c == 'F' ? "Msg" : c == 'S' ? "Squish" : "Jam"; };
                           return std::string(name(p.param.source)) + "To" + name(p.param.destination);
                         });

}  // namespace
