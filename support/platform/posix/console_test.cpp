/*
 * Checks the console by sending it into a file and comparing the bytes that arrive there. Without
 * a terminal a line is held back until its line end or a flush; on a terminal text and escape
 * sequences go out at once. A console test calls Use before it writes, since the fixture redirects
 * nothing by itself. The tests that end a process run in a child, whose exit code carries the
 * result.
 */
#include "support/platform/console.h"
#include "support/platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/platform/run_error.h"
#include "tests/test_util.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void Use(bool terminal) {
    fd = open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // This replaces the whole console state, so no cursor count, held line or failure comes over
    // from an earlier test.
    Console::SetOutputForTesting(fd, terminal);
  }
  void TearDown() override {
    // The console leaves the file before it is closed, so that it never keeps a closed descriptor.
    Console::SetOutputForTesting(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
    if (fd >= 0) close(fd);
  }
  std::string Output() { return ReadFileText(dir.File("out")); }

  // The progress line of an area scan: remember the cursor, write the
  // count, put the cursor back.
  static void Progress(int count) {
    int column = 0;
    int row = 0;
    Console::GetCursor(column, row);
    Console::Write(std::to_string(count) + " message(s) scanned");
    Console::SetCursor(column, row);
  }

  TempDir dir;
  int fd = -1;
};

TEST_F(ConsoleTest, NotATerminalKeepsWhatAPersonWouldSee) {
  Use(false);
  Console::SetTextColor(7);
  Console::Write("Scanning C:\\FIDO\\NETMAIL");
  Console::WriteLineEnd();
  EXPECT_EQ(Output(), "Scanning C:\\FIDO\\NETMAIL\n");
  for (int count = 1; count <= 120; ++count) Progress(count);
  EXPECT_EQ(Output(), "Scanning C:\\FIDO\\NETMAIL\n");  // held back
  Console::WriteLineEnd();
  Console::Write("1 message(s) founded");
  Console::WriteLineEnd();
  EXPECT_EQ(Output(), "Scanning C:\\FIDO\\NETMAIL\n120 message(s) scanned\n1 message(s) founded\n");
}

TEST_F(ConsoleTest, NotATerminalOverwritesClearsAndFlushes) {
  Use(false);
  Console::Write("12 message(s) scanned");
  Console::SetCursor(0, 0);
  // A transfer failure written where the cursor stands, as the transfer does.
  Console::Write("\rCannot create message: 5");
  Console::ClearToEol();
  Console::WriteLineEnd();
  int column = -1;
  int row = -1;
  Console::GetCursor(column, row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 1);
  Console::Write("abc");
  // Column 6 lies three past the end of "abc", so the gap comes out as three blanks.
  Console::SetCursor(6, 1);
  Console::Write("x");
  Console::Flush();
  EXPECT_EQ(Output(), "Cannot create message: 5\nabc   x");
  Console::WriteLineEnd();
  EXPECT_EQ(Output(), "Cannot create message: 5\nabc   x\n");
}

TEST_F(ConsoleTest, TerminalWritesAtOnceWithEscapes) {
  Use(true);
  Console::SetTextColor(7);
  Console::Write("Scanning X");
  Console::WriteLineEnd();
  Progress(9);
  Progress(10);
  int column = -1;
  int row = -1;
  Console::GetCursor(column, row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 1);
  Console::Write("ab\rc");
  Console::GetCursor(column, row);
  EXPECT_EQ(column, 1);
  Console::SetCursor(4, 1);
  Console::ClearToEol();
  Console::SetTextColor(14);
  // Colour 7 gives 30 + 7 = 37; colour 14 has bit 8 set and low bits 6, which map to 3, so 90 + 3
  // = 93. Going back to column 0 of the same row takes only a carriage return. The colour
  // sequences need NO_COLOR to be unset or empty.
  EXPECT_EQ(Output(),
            "\x1b[37mScanning X\n"
            "9 message(s) scanned\r"
            "10 message(s) scanned\r"
            "ab\rc\r\x1b[4C\x1b[K\x1b[93m");
}

// A closed pipe does not end the process in the middle of a message: the
// write is dropped, and a stop with the text-write fault is asked for.
TEST_F(ConsoleTest, FailingWriteAsksForAStopWithTextWriteFault) {
  // SIGPIPE must be ignored, or the first write would kill the child before it could report. Exit
  // codes 1 to 3 tell which step of the child went wrong.
  EXPECT_EXIT(
      {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) _exit(1);
        close(pipeFds[0]);
        signal(SIGPIPE, SIG_IGN);
        Console::SetOutputForTesting(pipeFds[1], true);
        if (Console::Failed() || StopRequested()) _exit(2);
        Console::Write("lost");
        Console::Write("and more");
        if (!Console::Failed() || !StopRequested()) _exit(3);
        _exit(StopExitCode());
      },
      ::testing::ExitedWithCode(RunErrorTextWrite), "");
}

TEST(RunErrorTest, ReportsFaultNumberAndAddress) {
  TempDir dir;
  const std::string out = dir.File("report");
  EXPECT_EXIT(
      {
        const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdOut, STDOUT_FILENO);
        Console::SetOutputForTesting(STDOUT_FILENO, false);
        Console::Write("7 message(s) scanned");
        RunError(RunErrorOutOfMemory);
      },
      ::testing::ExitedWithCode(RunErrorOutOfMemory), "");
  const std::string report = ReadFileText(out);
  // The report starts on a line of its own.
  const std::string start = "7 message(s) scanned\nRuntime error 203 at ";
  // The 10 further characters are an address of 8 digits, a full stop and the line end. The
  // address varies, so only its form is checked.
  ASSERT_EQ(report.size(), start.size() + 10) << report;
  EXPECT_EQ(report.substr(0, start.size()), start);
  EXPECT_EQ(report.substr(start.size() + 8), ".\n");
  EXPECT_EQ(report.substr(start.size(), 8).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
