// The log file of LOGFILE and LOGLEVEL, line by line: a run that meets
// every kind of event (start, resume decision, a message moved, killed,
// kept, protected, a copy that fails, an area with nothing to scan, the
// totals and the end), the levels, appending, and a log that cannot be
// opened.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// Puts a backslash before every character that is special in a regular expression, with $&
// standing for the matched character, so that paths and fixed text match literally: "(USELASTREAD
// not set)" becomes "\(USELASTREAD not set\)".
std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Each test starts from a fresh directory with an empty area and one of five messages, which the
// rules of WriteConfig treat differently: moved, killed, matched by no rule, too big to copy under
// the limit of Run, and protected.
class LogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "a file-size limit of the Linux build";
    net = "F" + dir.File("net");
    empty = "F" + dir.File("empty");
    MakeDirOnDisk(dir.File("net"));
    MakeDirOnDisk(dir.File("empty"));
    const FidoAddress me{2, 5020, 9, 0};
    ASSERT_TRUE(WriteArea(net, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", me, "S1", 2),
                                MakeNetmail("Boris", {2, 5020, 2, 0}, "Robot", me, "S2", 2),
                                MakeNetmail("Greta", {2, 5020, 3, 0}, "Nobody", me, "S3", 2),
                                MakeNetmail("Dmitri", {2, 5020, 4, 0}, "Big", me, "S4", 2000),
                                MakeNetmail("Olga", {2, 5020, 5, 0}, "Areafix", me, "S5", 2)}));
  }
  void WriteConfig(const std::string& logLine) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net + "\nNETMAIL " + empty +
                                              "\nNOT_TOUCH Areafix\n"
                                              "TO Sysop, S" + dir.File("sysop") + "\n" +
                                              "TO Robot, KILL\n"
                                              "TO Big, S" + dir.File("big") + "\n" +
                                              "PRIORITY NOT_TOUCH TO\nMOVE YES\n" + logLine);
  }
  // A run under a file-size limit that the big message does not fit.
  RunResult Run(const std::vector<std::string>& args) {
    RunOptions options;
    options.beforeExec = [] {
      // By default SIGXFSZ ends a process that writes past the limit. Ignored, it lets the write
      // fail with EFBIG instead, which gives the "File too large" the tests expect. Both the
      // ignored signal and the limit survive exec.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16384, 16384};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    return RunLinuxZorvel(dir.path(), args, options);
  }

  TempDir dir;
  std::string net;
  std::string empty;
};

TEST_F(LogRun, EveryEventKindLineByLine) {
  WriteConfig("LOGFILE " + dir.File("zorvel.log") + "\nLOGLEVEL 3\n");
  const RunResult run = Run({"-v", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;

  const std::string sysop = "S" + dir.File("sysop");
  const std::string big = "S" + dir.File("big");
  // Already a pattern, so it is joined on outside Escape; the .* takes whatever the message puts
  // before the reason.
  const std::string why = R"(\(.*: File too large\))";
  // Mark and text; the date, time and process id are checked by form.
  const std::vector<std::pair<char, std::string>> expected = {
      {'+', R"(zorvel 1\.05 \([^)]+\) started, configuration zorvel\.cfg)"},
      {':', Escape(net + ": scanning from 1 (USELASTREAD not set)")},
      {'-', Escape(net + " #1 from \"Anna\" to \"Sysop\" subj \"S1\": TO line 4: move to " + sysop +
                   ": stored, original deleted")},
      {'-', Escape(net + " #2 from \"Boris\" to \"Robot\" subj \"S2\": TO line 5: kill: deleted")},
      {':', Escape(net + " #3 from \"Greta\" to \"Nobody\" subj \"S3\": kept")},
      {'!', Escape("Cannot write message. Wadda fuck?!: " + big + " ") + why},
      {'-', Escape(net + " #4 from \"Dmitri\" to \"Big\" subj \"S4\": TO line 6: move to " + big +
                   ": failed: cannot write message ") + why + ", original kept"},
      {':', Escape(net + " #5 from \"Olga\" to \"Areafix\" subj \"S5\": NOT_TOUCH: kept")},
      {':', Escape(empty + ": nothing to scan (USELASTREAD not set, highest message 0)")},
      {'+', Escape(net + ": 5 scanned, 3 founded")},
      {'+', Escape(empty + ": 0 scanned, 0 founded")},
      {'+', R"(end, 1 failure\(s\), run time \d+\.\ds)"},
  };
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("zorvel.log")));
  // Must stop the test on a mismatch, because the loop below indexes expected by line number.
  ASSERT_EQ(lines.size(), expected.size()) << ReadFileText(dir.File("zorvel.log"));
  // Group 1 is the mark, 2 to 7 the date and time, 8 the process id and 9 the text.
  const std::regex form(R"((.) (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) \[(\d+)\] (.*))");
  std::string pid;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form));
    EXPECT_EQ(m[1].str(), std::string(1, expected[i].first));
    EXPECT_TRUE(std::regex_match(m[9].str(), std::regex(expected[i].second))) << expected[i].second;
    if (i == 0) pid = m[8].str();
    EXPECT_EQ(m[8].str(), pid) << "one process id for the whole run";
  }
  // The console shows the matched messages and the failure in the same words.
  for (const std::string& line : lines) {
    // The first "] " closes the process id, since nothing before it in the checked form contains a
    // bracket and a space.
    const std::size_t text = line.find("] ") + 2;
    if (line[0] == '-') {
      // The console line lacks the area name, so the area and the space after it are skipped and
      // the search starts at "#1 from". The newlines on both sides demand a whole line.
      EXPECT_NE(run.output.find("\n" + line.substr(text + net.size() + 1) + "\n"), std::string::npos) << line;
    }
    if (line[0] == '!') {
      EXPECT_NE(run.output.find("\n" + line.substr(text) + "\n"), std::string::npos) << line;
    }
  }
}

TEST_F(LogRun, LevelOneAppendsStartEndAndFailuresOnly) {
  WriteFileText(dir.File("zorvel.log"), "an older line\n");
  WriteConfig("LOGFILE " + dir.File("zorvel.log") + "\nLOGLEVEL 1\n");
  const RunResult run = Run({"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("zorvel.log")));
  // The older line plus five new ones: start, the failed copy, the totals of two areas, and the
  // end.
  ASSERT_EQ(lines.size(), 6u) << ReadFileText(dir.File("zorvel.log"));
  EXPECT_EQ(lines[0], "an older line");
  const char marks[] = {'+', '!', '+', '+', '+'};
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], marks[i - 1]) << lines[i];
  EXPECT_NE(lines[2].find("Cannot write message"), std::string::npos);

  // Without LOGLEVEL the level is 2: the matched messages, not the kept ones.
  WriteConfig("LOGFILE " + dir.File("level2.log") + "\n");
  // The first run already moved message 1 and deleted message 2, so the "- " line comes from the
  // big message, whose original was kept and whose copy fails again.
  Run({"zorvel.cfg"});
  const std::string level2 = ReadFileText(dir.File("level2.log"));
  EXPECT_NE(level2.find("\n- "), std::string::npos) << level2;
  EXPECT_EQ(level2.find("\n: "), std::string::npos) << level2;
}

// The run goes on without a log, and its exit code says that something was
// not done.
TEST_F(LogRun, LogThatCannotBeOpenedIsReportedOnceAndTheRunGoesOn) {
  WriteConfig("LOGFILE " + dir.File("nodir/zorvel.log") + "\n");
  // Started without the file-size limit, so the big message can be stored too and the exit code 1
  // comes from the log alone.
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // Matching from the very start of the output pins the report between the banner and the first
  // area.
  EXPECT_TRUE(run.output.starts_with(BannerText + "Cannot open log file " + dir.File("nodir/zorvel.log") +
                                     " (No such file or directory)\nScanning ")) << run.output;
  EXPECT_NE(run.output.find("5 message(s) scanned\n3 message(s) founded\n"), std::string::npos) << run.output;
  EXPECT_FALSE(FileExistsOnDisk(dir.File("nodir")));
}

}  // namespace
