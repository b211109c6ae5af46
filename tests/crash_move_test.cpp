// A MOVE run that crashes (a power cut or kill -9) after any of its file
// operations, with the writes since each file's last flush lost, kept or
// kept in part, followed by a normal run (which first finishes the batch
// named in the journal the crash left): every message is then whole in its
// destination, exactly once when the crash came after the journal of the
// batch was flushed (or lost everything not flushed before the copies
// were), twice at most when copies that were not yet flushed survived it;
// no part of a message is seen anywhere, and every base passes the format
// checks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/area_scan.h"
#include "app/config.h"
#include "app/pending_deletions.h"
#include "msgbase/fido/fido_scan_cache.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace {

constexpr int MessageCount = 12;

struct Pair {
  char source;
  char destination;
};

void PrintTo(const Pair& p, std::ostream* out) { *out << p.source << " to " << p.destination; }

bool Same(const AreaMessage& a, const AreaMessage& b) {
  return a.subject == b.subject && a.to == b.to && a.from == b.from && SameText(a.text, b.text);
}

class CrashedMove : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    InitPlatform();
    devNull_ = open("/dev/null", O_WRONLY);
    Console::SetOutputForTesting(devNull_, false);
    for (int i = 1; i <= MessageCount; ++i) {
      const FidoAddress orig{2, 5020, static_cast<uint16_t>(i), 0};
      const FidoAddress dest{2, 5020, 999, static_cast<uint16_t>(i % 3)};
      // Every third message stays: the source keeps messages around the
      // deleted ones.
      messages_.push_back(MakeNetmail("Sender " + std::to_string(i), orig, i % 3 == 0 ? "Areafix" : "Sysop", dest,
                                      "Message " + std::to_string(i), 2 + (i * 7) % 30));
    }
  }
  void TearDown() override {
    Console::SetOutputForTesting(1, false);
    close(devNull_);
  }

  std::string Source(const TempDir& dir) const { return std::string(1, GetParam().source) + dir.File("netmail"); }
  std::string Dest(const TempDir& dir) const { return std::string(1, GetParam().destination) + dir.File("dest"); }

  // What a run without a crash did: its operations, and the operations
  // before each of its flushes (-1 and none when it failed).
  struct Operations {
    int64_t total = -1;
    std::vector<int64_t> flushes;
  };

  // One MOVE run in a child process, started as a run starts (the journal
  // a crash left finished first); with `crashAfter` >= 0 it crashes there.
  Operations Run(const TempDir& dir, int64_t crashAfter, CrashKeep keep) {
    int fds[2];
    if (pipe(fds) != 0) return Operations();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir.path().c_str()) != 0) _exit(2);
      ForgetKeptScans();
      ForgetDirListings();
      config = Config();
      config.NetmailAreas.push_back(Source(dir));
      config.ToRules.push_back(NameRule{"SYSOP", Dest(dir), Dest(dir)});
      config.RuleOrder[0] = "TO";
      config.MoveOriginals = true;
      TrackWrittenFiles(true);
      InstallCrashingFiles(crashAfter < 0 ? INT64_MAX : crashAfter, keep);
      FinishPendingBatch();
      ScanArea(config.NetmailAreas[0]);
      std::vector<int64_t> numbers = CrashFlushPoints();
      numbers.insert(numbers.begin(), CrashOperations());
      const auto bytes = static_cast<ssize_t>(numbers.size() * sizeof(int64_t));
      if (write(fds[1], numbers.data(), static_cast<std::size_t>(bytes)) != bytes) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    Operations operations;
    int64_t number = 0;
    while (read(fds[0], &number, sizeof number) == sizeof number) {
      if (operations.total < 0)
        operations.total = number;
      else
        operations.flushes.push_back(number);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || (crashAfter >= 0 && code == CrashExitCode)) << "the run ended with " << code;
    return operations;
  }

  // `crashed`: a crash may have left temporary files that no program reads.
  void Check(const TempDir& dir, bool exactlyOnce, const std::string& trace, bool crashed = true) {
    SCOPED_TRACE(trace);
    EXPECT_FALSE(PathExists(dir.File("zorvel.pending"))) << "the journal of the batch stayed";
    const std::string sourceHost = dir.File("netmail");
    const std::string destHost = dir.File("dest");
    EXPECT_EQ(CheckStoredBase(GetParam().source, sourceHost, true), "");
    EXPECT_EQ(CheckStoredBase(GetParam().destination, destHost, true), "");
    std::vector<AreaMessage> kept;
    std::vector<AreaMessage> copies;
    ASSERT_TRUE(ReadArea(Source(dir), kept)) << "the netmail area no longer reads";
    ASSERT_TRUE(ReadArea(Dest(dir), copies)) << "the destination does not read";
    for (const AreaMessage& m : stored_) {
      int inSource = 0;
      int inDest = 0;
      for (const AreaMessage& k : kept) inSource += Same(k, m);
      for (const AreaMessage& c : copies) inDest += Same(c, m);
      if (m.to == "Sysop") {
        EXPECT_EQ(inSource, 0) << m.subject << " was not moved by the second run";
        EXPECT_GE(inDest, 1) << m.subject << " is lost";
        EXPECT_LE(inDest, exactlyOnce ? 1 : 2) << m.subject;
      } else {
        EXPECT_EQ(inSource, 1) << m.subject << " should have stayed";
        EXPECT_EQ(inDest, 0) << m.subject;
      }
    }
    for (const AreaMessage& c : copies) {
      bool known = false;
      for (const AreaMessage& m : stored_) known = known || Same(c, m);
      EXPECT_TRUE(known) << "damaged copy in the destination: " << c.subject;
    }
    // Nothing of ours is left lying about but what no program reads.
    if (GetParam().destination == 'F') {
      for (const std::string& name : ListDir(destHost))
        EXPECT_TRUE(name.ends_with(".msg") || (crashed && name.ends_with(".tmp"))) << name;
    }
  }

  std::vector<AreaMessage> messages_;
  std::vector<AreaMessage> stored_;  // as the netmail area gives them back
  int devNull_ = -1;
};

TEST_P(CrashedMove, EveryMessageSurvivesACrashAfterAnyWrite) {
  Operations whole;
  {
    TempDir dir;
    ASSERT_TRUE(WriteArea(Source(dir), messages_));
    ASSERT_TRUE(ReadArea(Source(dir), stored_));
    ASSERT_EQ(stored_.size(), messages_.size());
    whole = Run(dir, -1, CrashKeep::All);
    Check(dir, true, "no crash", false);
  }
  const int64_t total = whole.total;
  ASSERT_GT(total, 0);
  // One batch: its copies are flushed, then its journal, then the
  // originals go, and their deletions are flushed.
  ASSERT_GE(whole.flushes.size(), 3u);
  const int64_t copiesFlushed = whole.flushes[0];
  const int64_t journalFlushed = whole.flushes[1];
  for (const CrashKeep keep : {CrashKeep::All, CrashKeep::None, CrashKeep::Half}) {
    for (int64_t k = 0; k <= total; ++k) {
      TempDir dir;
      ASSERT_TRUE(WriteArea(Source(dir), messages_));
      Run(dir, k, keep);
      Run(dir, -1, CrashKeep::All);
      // Between the flush of the copies and that of the journal, or with
      // copies that were not flushed but survived, the next run copies
      // those messages again.
      const bool exactlyOnce = k >= journalFlushed || (k < copiesFlushed && keep == CrashKeep::None);
      Check(dir, exactlyOnce,
            "crash before operation " + std::to_string(k) + " of " + std::to_string(total) + ", keeping " +
                (keep == CrashKeep::None ? "none" : keep == CrashKeep::Half ? "half" : "all"));
      if (HasFailure()) return;
    }
  }
}

// A *.MSG copy is written under a temporary name and gets its number only
// after the flush: no crash leaves a part of it under a number.
INSTANTIATE_TEST_SUITE_P(Pairs, CrashedMove,
                         ::testing::Values(Pair{'F', 'S'}, Pair{'F', 'J'}, Pair{'S', 'S'}, Pair{'S', 'J'},
                                           Pair{'J', 'S'}, Pair{'J', 'J'}, Pair{'F', 'F'}, Pair{'S', 'F'},
                                           Pair{'J', 'F'}),
                         [](const auto& p) {
                           auto name = [](char c) { return c == 'F' ? "Msg" : c == 'S' ? "Squish" : "Jam"; };
                           return std::string(name(p.param.source)) + "To" + name(p.param.destination);
                         });

}  // namespace
