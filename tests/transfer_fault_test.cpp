// A disk that fills up (or fails once) at every possible byte during a MOVE
// run: afterwards every netmail message is still in the netmail area
// unchanged, or stored whole in its destination, and every base still opens
// and reads back completely.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "app/area_scan.h"
#include "app/config.h"
#include "msgbase/area_id.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/msg_fixture.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace {

class MoveUnderFaults : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    InitPlatform();
    devNull_ = open("/dev/null", O_WRONLY);
    Console::SetOutputForTesting(devNull_, false);
    for (int i = 1; i <= 3; ++i) {
      MsgFixture m;
      m.from = "Sender " + std::to_string(i);
      m.to = "Sysop";
      m.subject = "Message " + std::to_string(i);
      m.origNet = 5020;
      m.origNode = static_cast<uint16_t>(i);
      m.destNet = 5020;
      m.destNode = 999;
      m.attribute = 0x0101;
      m.text = "\x01INTL 2:5020/999 2:5020/" + std::to_string(i) + "\r\x01MSGID: 2:5020/" + std::to_string(i) +
               " 0000000" + std::to_string(i) + "\rBody of message " + std::to_string(i) + "\r" +
               std::string(static_cast<std::size_t>(20 * i), 'x') + "\r";
      texts_[i] = m.text;
      files_[i] = MakeMsgFile(m);
    }
  }
  void TearDown() override {
    Console::SetOutputForTesting(1, false);
    close(devNull_);
  }

  // One MOVE run in a fresh directory, in a child process: a destination
  // that can be neither opened nor created ends the run, as it ends the
  // program. Returns the bytes written, or -1 when the run ended that way.
  int64_t RunOnce(TempDir& dir, int64_t failAfter, bool persistent) {
    MakeDirOnDisk(dir.File("netmail"));
    for (const auto& [n, bytes] : files_) WriteFileBytes(dir.File("netmail/" + std::to_string(n) + ".msg"), bytes);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir.path().c_str()) != 0) _exit(2);
      config = Config();
      config.NetmailAreas.push_back("F" + dir.File("netmail"));
      config.ToRules.push_back(NameRule{"SYSOP", Destination(dir), Destination(dir), 1});
      config.RuleOrder[0] = "TO";
      config.MoveOriginals = true;
      InstallFaultyFiles(failAfter, persistent);
      ScanArea(config.NetmailAreas[0]);
      const int64_t written = FaultyBytesWritten();
      if (write(fds[1], &written, sizeof written) != sizeof written) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    int64_t written = -1;
    if (read(fds[0], &written, sizeof written) != sizeof written) written = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (written < 0) {
      EXPECT_EQ(code, 255) << "the run ended otherwise than with a fatal message";
    }
    return written;
  }
  std::string Destination(TempDir& dir) { return std::string(1, GetParam()) + dir.File("dest"); }

  void CheckNothingLost(TempDir& dir, const std::string& trace) {
    SCOPED_TRACE(trace);
    std::vector<AreaMessage> copies;
    const bool destExists = FileExistsOnDisk(dir.File("dest")) || FileExistsOnDisk(dir.File("dest.sqd")) ||
                            FileExistsOnDisk(dir.File("dest.jhr"));
    if (destExists) {
      EXPECT_TRUE(ReadArea(Destination(dir), copies)) << "destination no longer reads back";
    }
    for (const auto& [n, bytes] : files_) {
      const std::string original = dir.File("netmail/" + std::to_string(n) + ".msg");
      int whole = 0;
      for (const AreaMessage& c : copies) whole += c.to == "Sysop" && SameText(c.text, texts_[n]);
      if (FileExistsOnDisk(original)) {
        EXPECT_EQ(ReadFileBytes(original), bytes) << "netmail message " << n << " changed";
      } else {
        EXPECT_EQ(whole, 1) << "netmail message " << n << " deleted without a whole copy";
      }
    }
    // No half-written message is left in the destination.
    for (const AreaMessage& c : copies) {
      bool known = false;
      for (const auto& [n, text] : texts_) known = known || SameText(c.text, text);
      EXPECT_TRUE(known) << "damaged copy in the destination: " << c.text;
    }
  }

  std::map<int, Bytes> files_;
  std::map<int, std::string> texts_;
  int devNull_ = -1;
};

TEST_P(MoveUnderFaults, EveryFailingByteKeepsEveryMessage) {
  int64_t total = 0;
  {
    TempDir dir;
    total = RunOnce(dir, INT64_MAX, true);
    CheckNothingLost(dir, "no fault");
    EXPECT_TRUE(ListDir(dir.File("netmail")) == std::vector<std::string>{"lastread"});
  }
  ASSERT_GT(total, 0);
  // A full disk at every byte; a single failing write (the disk recovers) at
  // every fifth byte, which meets each record of a store all the same.
  for (const bool persistent : {true, false}) {
    for (int64_t n = 0; n < total; n += persistent ? 1 : 5) {
      TempDir dir;
      RunOnce(dir, n, persistent);
      CheckNothingLost(dir, (persistent ? "disk full after " : "one failing write at ") + std::to_string(n));
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, MoveUnderFaults, ::testing::Values('F', 'S', 'J'),
                         [](const auto& p) {
                           return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
                         });

}  // namespace
