// Whole runs of the program with each option of its command line (-h, -V,
// an unknown option, --check), the colour of a terminal run, and the exit
// code of a run in which a copy could not be stored.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <regex>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

std::string ProgramName() { return UnderWine() ? "ZORVEL.EXE" : "zorvel"; }
std::string Usage() { return "Usage: " + ProgramName() + " [OPTIONS] configname\n"; }

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  TempDir dir;
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\n");
  for (const char* help : {"-h", "--help"}) {
    SCOPED_TRACE(help);
    const RunResult run = RunZorvel(dir.path(), {help});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.starts_with(Transcript(Usage()))) << run.output;
    for (const char* option : {"-n, --dry-run", "-v, --verbose", "--check", "-h, --help", "-V, --version"}) {
      EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
  }
  for (const char* version : {"-V", "--version"}) {
    SCOPED_TRACE(version);
    const RunResult run = RunZorvel(dir.path(), {version});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_match(run.output, std::regex("zorvel 1\\.05 \\([^)\n]+\\)\r?\n"))) << run.output;
  }
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--bogus", "zorvel.cfg"}, "unknown option --bogus"},
      {{"zorvel.cfg", "-x"}, "unknown option -x"},
      {{"zorvel.cfg", "other.cfg"}, "more than one configuration file: other.cfg"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.error);
    const RunResult run = RunZorvel(dir.path(), b.args);
    EXPECT_EQ(run.exitCode, 2);
    // One line of error and the usage; the configuration is not read.
    EXPECT_EQ(run.output, Transcript(ProgramName() + ": " + b.error + "\n" + Usage()));
  }
  // "--" ends the options: a file may be called -n.
  const RunResult run = RunZorvel(dir.path(), {"--", "-n"});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find("Unable to open -n, rc="), std::string::npos) << run.output;
}

// --check: every kind of finding, each with its line, and exit code 1; a
// sound file gives exit code 0. No area is touched.
TEST(CommandLine, CheckReportsEveryFindingWithItsLine) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  const std::string jam = "J" + ProgramPath(dir.File("jam"));
  ASSERT_TRUE(WriteArea(jam, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Hi", 2)}));
  std::remove(dir.File(UnderWine() ? "jam.JLR" : "jam.jlr").c_str());
  const std::string before = ReadFileText(dir.File(UnderWine() ? "jam.JHR" : "jam.jhr"));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  const std::string dest = "S" + ProgramPath(dir.File("dest"));
  const std::string lines[] = {
      "; a comment",                          // 1
      "netmail " + net,                       // 2: lower case is fine
      "NETMAIL " + jam,                       // 3
      "NETMAIL F" + ProgramPath(dir.File("nowhere")),  // 4
      " TO Sysop, " + dest,                   // 5
      "MOVE\tYES",                            // 6
      "\xEF\xBB\xBFUSELASTREAD NO",           // 7
      "FLUSH YES",                            // 8
      "TO Sysop, " + dest,                    // 9
      "TO Sysop, " + dest,                    // 10
      "TO Robot, " + dest + " ; robots",      // 11
      "TO Anna, C:\\fido\\anna",              // 12
      "TO Boris",                             // 13
      "TOADDR 2:5020/1, " + dest,             // 14
      "TOADDR 450/1, " + dest,                // 15
      "TOADDR 2:5020/2, " + dest,             // 16
      "PRIORITY TO TOADDR FROMADDR TOO",      // 17
      "FROM Greta, KILL",                     // 18
      "MOVE yes",                             // 19
      "LOGLEVEL 7",                           // 20
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFileText(dir.File("zorvel.cfg"), text);

  const RunResult run = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1);
  const std::string n = "zorvel.cfg:";
  const std::string expected =
      BannerText +
      n + "4: NETMAIL area F" + ProgramPath(dir.File("nowhere")) + " does not exist (no such directory)\n" +
      n + "5: TO is preceded by blanks: the line is ignored\n" +
      n + "7: a byte-order mark stands before USELASTREAD: the line is ignored\n" +
      n + "8: unknown keyword FLUSH: the line is ignored\n" +
      n + "10: TO rule for SYSOP repeats line 9: only the first one is ever used\n" +
      n + "11: text after the destination " + dest + ": \"; robots\" is taken as part of its path\n" +
      n + "12: destination C:\\fido\\anna is no area identifier (it starts with no format letter F, M, *, S or J)\n" +
      n + "13: TO rule without a comma: it has no destination\n" +
      n + "15: TOADDR address has zone 0 (or is no address) and ends the TOADDR list: it and the rule on line 16 are never tried\n" +
      n + "17: PRIORITY word FROMADDR does nothing: there are no FROMADDR lines\n" +
      n + "17: PRIORITY word TOO names no rule kind and does nothing\n" +
      n + "18: FROM lines are never tried: PRIORITY does not name FROM\n" +
      n + "20: LOGLEVEL 7 is not 1, 2 or 3\n" +
      n + " 13 finding(s)\n";
  EXPECT_EQ(run.output, Transcript(expected));
  // The JAM base was opened to see that it exists, and left as it was.
  EXPECT_FALSE(FileExistsOnDisk(dir.File(UnderWine() ? "jam.JLR" : "jam.jlr")));
  EXPECT_EQ(ReadFileText(dir.File(UnderWine() ? "jam.JHR" : "jam.jhr")), before);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));

  WriteFileText(dir.File("good.cfg"), "NETMAIL " + net + "\nTO Sysop, " + dest + "\nPRIORITY TO\nMOVE YES\n");
  const RunResult good = RunZorvel(dir.path(), {"--check", "good.cfg"});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.output, Transcript(BannerText + "good.cfg: no findings\n"));

  WriteFileText(dir.File("empty.cfg"), "; nothing\n");
  const RunResult empty = RunZorvel(dir.path(), {"--check", "empty.cfg"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.output, Transcript(BannerText + "empty.cfg: no PRIORITY line: no rule is ever tried, nothing will match\n" +
                                     "empty.cfg: no NETMAIL line: the run stops at once\nempty.cfg: 2 finding(s)\n"));
}

// On a terminal the transcript keeps the terminal's own colours (a light
// background stays readable), with or without NO_COLOR; a terminal that says
// it is dumb gets no escape sequence at all, not even for the progress.
TEST(CommandLine, TerminalColoursAreLeftAloneAndDumbTerminalGetsNoEscapes) {
  if (UnderWine()) GTEST_SKIP() << "the terminal of the Linux build";
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"), {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Hi", 2)}));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + dir.File("netmail") + "\n");
  for (const char* term : {"xterm", "dumb"}) {
    for (const char* noColor : {"", "1"}) {
      SCOPED_TRACE(std::string("TERM=") + term + " NO_COLOR=" + noColor);
      RunOptions options;
      options.terminal = true;
      options.beforeExec = [noColor, term] {
        setenv("NO_COLOR", noColor, 1);
        setenv("TERM", term, 1);
      };
      const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
      if (run.output == NoTerminalOutput) GTEST_SKIP() << "no pseudo-terminal here";
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.output.find("\x1b[3"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("\x1b[9"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("\x1b[0m"), std::string::npos) << run.output;
      if (std::string(term) == "dumb") {
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("1 message(s) scanned\r\n0 message(s) founded"), std::string::npos) << run.output;
      } else {
        // The progress is rewritten in place: the cursor goes back after it.
        EXPECT_NE(run.output.find("1 message(s) scanned\r"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("1 message(s) scanned\r\n"), std::string::npos) << run.output;
      }
    }
  }
}

// A copy that cannot be stored (here a file-size limit lower than the
// message) is reported naming the destination and the system's reason;
// the original stays and the run ends with exit code 1. A message that
// fits is still copied, and the exit code of a run without failures is 0.
TEST(CommandLine, FailedCopyEndsWithExitCodeOne) {
  if (UnderWine()) GTEST_SKIP() << "a file-size limit of the Linux build";
  TempDir dir;
  const std::string net = "F" + dir.File("netmail");
  MakeDirOnDisk(dir.File("netmail"));
  ASSERT_TRUE(WriteArea(net, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Long", 2000),
                              MakeNetmail("Boris", {2, 5020, 3, 0}, "Sysop", {2, 5020, 2, 0}, "Short", 2)}));
  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL " + net + "\nTO Sysop, S" + dir.File("dest") + "\nPRIORITY TO\nMOVE YES\n");
  RunOptions options;
  options.beforeExec = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("\nCannot write message. Wadda fuck?!: S" + dir.File("dest") + " ("), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("File too large)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 message(s) scanned\n2 message(s) founded\n"), std::string::npos) << run.output;
  std::vector<AreaMessage> left;
  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea(net, left));
  ASSERT_TRUE(ReadArea("S" + dir.File("dest"), moved));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].subject, "Long");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].subject, "Short");

  // The same run again without the limit stores the long one: exit code 0.
  const RunResult again = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
}

}  // namespace

namespace {

// The sample configuration that is installed passes --check but for the
// areas of the node it was written for, which do not exist here.
TEST(CommandLine, SampleConfigurationIsClean) {
  TempDir dir;
  const std::string sample = ReadFileText(std::string(ZORVEL_SOURCE_DIR) + "/examples/zorvel.cfg");
  ASSERT_FALSE(sample.empty());
  WriteFileText(dir.File("zorvel.cfg"), sample);
  const RunResult run = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1);
  // Every finding is about a directory of that node that is not here: the
  // netmail area, the directory of the destinations, the log's directory
  // (which the package's systemd service makes).
  EXPECT_NE(run.output.find(Transcript(
                "zorvel.cfg:9: NETMAIL area F/var/spool/fido/netmail does not exist (no such directory)\n")),
            std::string::npos)
      << run.output;
  std::size_t at = Transcript(BannerText).size();
  int findings = 0;
  while (at < run.output.size()) {
    const std::size_t end = run.output.find('\n', at);
    const std::string line = run.output.substr(at, end - at);
    at = end == std::string::npos ? run.output.size() : end + 1;
    if (line.starts_with("zorvel.cfg: ")) break;
    ++findings;
    EXPECT_NE(line.find("does not exist"), std::string::npos) << line;
    EXPECT_TRUE(line.find("/var/spool/fido") != std::string::npos || line.find("/var/log/fido") != std::string::npos)
        << line;
  }
  EXPECT_NE(run.output.find(Transcript("zorvel.cfg: " + std::to_string(findings) + " finding(s)\n")), std::string::npos)
      << run.output;
}

}  // namespace

namespace {

TEST(CommandLine, CheckNamesTheFirstLineOverATablesCapacity) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  std::string text = "NETMAIL F" + ProgramPath(dir.File("netmail")) + "\nPRIORITY NOT_TOUCH\n";
  for (int i = 1; i <= 102; ++i) text += "NOT_TOUCH Name " + std::to_string(i) + "\n";
  WriteFileText(dir.File("zorvel.cfg"), text);
  const RunResult run = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Transcript(BannerText +
                                   "zorvel.cfg:103: more than 100 NOT_TOUCH lines: this one and the later ones are ignored\n"
                                   "zorvel.cfg: 1 finding(s)\n"));
}

}  // namespace
