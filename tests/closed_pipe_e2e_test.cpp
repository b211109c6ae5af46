// Long verbose MOVE runs whose output goes into a pipe that the reader
// closes after a chosen number of bytes (zorvel cfg | head -c N). The run
// is never ended by SIGPIPE: it finishes the message at hand and the end
// work of its area, then ends with the fault of a failing console write
// (101). Both bases are then whole, every message is in exactly one place,
// and a second run finishes the work.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

constexpr int MessageCount = 600;

// Runs the Linux build in `dir` with its standard output into a small pipe
// that is closed after `readBytes` bytes; returns the wait status.
int RunAndCloseAfter(const std::string& dir, std::size_t readBytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The smallest pipe, so that the program is never far ahead of us.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string binary = LinuxZorvelBinary();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    // As a shell starts it: SIGPIPE at its default action.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(120);
    execl(binary.c_str(), "zorvel", "-v", "zorvel.cfg", static_cast<char*>(nullptr));
    _exit(121);
  }
  close(fds[1]);
  char buffer[512];
  std::size_t got = 0;
  while (got < readBytes) {
    const ssize_t n = read(fds[0], buffer, std::min(sizeof buffer, readBytes - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class ClosedPipe : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ClosedPipe, FinishesTheMessageAtHandAndLosesNothing) {
  if (UnderWine()) GTEST_SKIP() << "pipes and signals of the Linux build";
  TempDir dir;
  const std::string net = "F" + dir.File("netmail");
  const std::string dest = "S" + dir.File("sysop");
  const std::string make = std::string(ZORVEL_MKAREA) + " F " + dir.File("netmail") + " " +
                           std::to_string(MessageCount) + " 11 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<AreaMessage> original;
  ASSERT_TRUE(ReadArea(net, original));
  ASSERT_EQ(original.size(), static_cast<std::size_t>(MessageCount));
  std::string config = "NETMAIL " + net + "\n";
  for (const char* name : {"SYSOP", "ROBOT", "GRETA"}) config += std::string("TO ") + name + "," + dest + "\n";
  config += "PRIORITY TO\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n";
  WriteFileText(dir.File("zorvel.cfg"), config);

  const int status = RunAndCloseAfter(dir.path(), GetParam());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // 0 only when the whole output fitted before the reader left.
  EXPECT_TRUE(WEXITSTATUS(status) == 101 || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);

  auto checkEveryMessageOnce = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(CheckStoredBase('S', dir.File("sysop")), "");
    std::vector<AreaMessage> left;
    std::vector<AreaMessage> moved;
    ASSERT_TRUE(ReadArea(net, left));
    if (FileExistsOnDisk(dir.File("sysop.sqd"))) {
      ASSERT_TRUE(ReadArea(dest, moved));
    }
    std::map<std::string, int> seen;
    for (const AreaMessage& m : left) ++seen[m.subject];
    for (const AreaMessage& m : moved) seen[m.subject] += 1000;
    for (const AreaMessage& m : original) {
      const bool matched = m.to == "Sysop" || m.to == "Robot" || m.to == "Greta";
      const int count = seen[m.subject];
      EXPECT_TRUE(count == 1 || (matched && count == 1000)) << m.subject << " seen " << count;
    }
  };
  checkEveryMessageOnce("after the closed pipe");

  // The next run, with nobody closing its output, finishes the work.
  const RunResult rest = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(rest.exitCode, 0) << rest.output;
  checkEveryMessageOnce("after the second run");
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(net, left));
  for (const AreaMessage& m : left) EXPECT_TRUE(m.to != "Sysop" && m.to != "Robot" && m.to != "Greta") << m.subject;
}

// From before the banner to past the end of the output.
INSTANTIATE_TEST_SUITE_P(ReaderLeaves, ClosedPipe,
                         ::testing::Values(0, 1, 70, 500, 3000, 9000, 20000, 40000, 1000000),
                         [](const auto& p) { return "After" + std::to_string(p.param) + "Bytes"; });

}  // namespace
