// Runs nobody watches (cron, a systemd timer): every failure, warning and
// fatal line on standard error and the rest on standard output, -q, the
// journal's priority prefixes, a log that cannot be written, the end line of
// every logged run, and a netmail area that cannot be read.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/area_io.h"
#include "tests/peer_lock.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

class UnattendedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirOnDisk(dir.File("netmail"));
    ASSERT_TRUE(WriteArea(net(), {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Long", 2000),
                                  MakeNetmail("Boris", {2, 5020, 3, 0}, "Sysop", {2, 5020, 2, 0}, "Short", 2)}));
  }
  std::string net() const { return "F" + ProgramPath(dir.File("netmail")); }
  void WriteConfig(const std::string& extra) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net() + "\nTO Sysop, S" + ProgramPath(dir.File("dest")) +
                                              "\nPRIORITY TO\nMOVE YES\n" + extra);
  }
  // A file-size limit that the long message does not fit under.
  static RunOptions Limited(bool separate) {
    RunOptions options;
    options.separateErrors = separate;
    options.beforeExec = [] {
      const rlimit limit{16384, 16384};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    return options;
  }
  static RunOptions Separate() {
    RunOptions options;
    options.separateErrors = true;
    return options;
  }
  TempDir dir;
};

// The failure goes to standard error, the transcript of the progress to
// standard output; merged (a terminal, 2>&1) they read as before. SIGXFSZ
// does not end the run: the write that passes the limit fails like a full
// disk.
TEST_F(UnattendedRun, FailuresGoToStandardErrorAndTheTranscriptStaysOnOutput) {
  if (UnderWine()) GTEST_SKIP() << "a file-size limit of the Linux build";
  WriteConfig("");
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, Limited(true));
  EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
  EXPECT_EQ(run.output, BannerText + "Scanning " + dir.File("netmail") +
                            "\n2 message(s) scanned\n2 message(s) founded\n\n");
  EXPECT_TRUE(run.errors.starts_with("Cannot write message. Wadda fuck?!: S" + dir.File("dest") + " (")) << run.errors;
  EXPECT_TRUE(run.errors.ends_with("File too large)\n")) << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;

  // Merged, as on a terminal: the failure stands where it did.
  WriteConfig("");
  const RunResult merged = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, Limited(false));
  EXPECT_NE(merged.output.find("\nScanning " + dir.File("netmail") + "\nCannot write message. Wadda fuck?!: "),
            std::string::npos)
      << merged.output;
}

// -q: nothing on standard output, the failure still on standard error; on
// the journal's stream (JOURNAL_STREAM names it) each diagnostic carries its
// priority, <3> for an error and <4> for a warning.
TEST_F(UnattendedRun, QuietRunAndTheJournalsPriorities) {
  if (UnderWine()) GTEST_SKIP() << "a file-size limit and the journal of the Linux build";
  WriteConfig("");
  const RunResult quiet = RunLinuxZorvel(dir.path(), {"-q", "zorvel.cfg"}, Limited(true));
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.output, "");
  EXPECT_TRUE(quiet.errors.starts_with("Cannot write message. Wadda fuck?!: ")) << quiet.errors;

  WriteConfig("LOGFILE " + dir.File("nodir/zorvel.log") + "\n");
  RunOptions journal = Limited(true);
  journal.beforeExec = [] {
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    struct stat info;
    if (fstat(2, &info) == 0)
      setenv("JOURNAL_STREAM",
             (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
  };
  const RunResult logged = RunLinuxZorvel(dir.path(), {"-qv", "zorvel.cfg"}, journal);
  EXPECT_EQ(logged.exitCode, 1);
  EXPECT_EQ(logged.output, "");
  EXPECT_TRUE(logged.errors.starts_with("<3>Cannot open log file ")) << logged.errors;
  EXPECT_NE(logged.errors.find("\n<3>Cannot write message. Wadda fuck?!: "), std::string::npos) << logged.errors;

  // Standard error elsewhere than the journal: no prefix.
  journal.beforeExec = [] { setenv("JOURNAL_STREAM", "1:1", 1); };
  const RunResult elsewhere = RunLinuxZorvel(dir.path(), {"-q", "zorvel.cfg"}, journal);
  EXPECT_TRUE(elsewhere.errors.starts_with("Cannot open log file ")) << elsewhere.errors;
}

// A log that cannot be written (a full disk: /dev/full) is said once on
// standard error and makes the exit code 1; the run itself is done.
TEST_F(UnattendedRun, ALogThatCannotBeWrittenIsSaidOnceAndFailsTheRun) {
  if (UnderWine() || !FileExistsOnDisk("/dev/full")) GTEST_SKIP() << "/dev/full of Linux";
  WriteConfig("LOGFILE /dev/full\nLOGLEVEL 3\n");
  const RunResult run = RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, Separate());
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_EQ(run.errors, "Cannot write log file /dev/full (No space left on device)\n");
  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea("S" + dir.File("dest"), moved));
  EXPECT_EQ(moved.size(), 2u);
}

// Every run that opened the log ends it with an end line: a fatal run and
// a run locked out by another one too, with its exit code.
TEST_F(UnattendedRun, FatalAndLockedOutRunsEndTheirLog) {
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("missing")) +
                                            "\nTO Sysop, KILL\nPRIORITY TO\nLOGFILE " +
                                            ProgramPath(dir.File("zorvel.log")) + "\n");
  const RunResult fatal = RunZorvel(dir.path(), {"zorvel.cfg"}, Separate());
  EXPECT_EQ(fatal.exitCode, 255);
  EXPECT_EQ(fatal.output, Transcript(BannerText + "Scanning " + ProgramPath(dir.File("missing")) + "\n"));
  EXPECT_TRUE(fatal.errors.starts_with("unable to open messagebase: ")) << fatal.errors;
  std::string log = ReadFileText(dir.File("zorvel.log"));
  EXPECT_NE(log.find("] end, 0 failure(s), exit code 255, run time "), std::string::npos) << log;

  if (UnderWine()) return;  // the lock holder below is a POSIX child
  WriteConfig("LOGFILE " + dir.File("zorvel.log") + "\nLOCKWAIT 1\n");
  WriteFileText(dir.File("zorvel.lock"), "");
  PeerLockHolder other(dir.File("zorvel.lock"), 20000);
  ASSERT_TRUE(other.held());
  const RunResult locked = RunZorvel(dir.path(), {"zorvel.cfg"}, Separate());
  EXPECT_EQ(locked.exitCode, 75);
  EXPECT_EQ(locked.output, BannerText);
  EXPECT_TRUE(locked.errors.starts_with("Lock file ")) << locked.errors;
  log = ReadFileText(dir.File("zorvel.log"));
  EXPECT_NE(log.find("] Lock file "), std::string::npos) << log;
  EXPECT_NE(log.find("] end, 0 failure(s), exit code 75, run time "), std::string::npos) << log;
}

// A netmail area that is there but cannot be read (here a file where the
// directory should be) is a failure of that area, never "Nothing to scan":
// the other areas are sorted, the exit code is 1; -n and --check say so.
TEST_F(UnattendedRun, ANetmailAreaThatCannotBeReadFailsAndTheOthersAreSorted) {
  WriteFileText(dir.File("notadir"), "x");
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("notadir")) + "\nNETMAIL " + net() +
                                            "\nTO Sysop, S" + ProgramPath(dir.File("dest")) + "\nPRIORITY TO\n");
  const std::string failure =
      Transcript("Cannot read netmail area F" + ProgramPath(dir.File("notadir")) + " (not a directory)");
  for (const char* option : {"-n", ""}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args{"zorvel.cfg"};
    if (option[0] != '\0') args.insert(args.begin(), option);
    const RunResult run = RunZorvel(dir.path(), args, Separate());
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_EQ(run.output.find("Nothing to scan"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2 message(s) founded"), std::string::npos) << run.output;
    EXPECT_TRUE(run.errors.starts_with(failure)) << run.errors;
  }
  const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"}, Separate());
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find("zorvel.cfg:1: NETMAIL area F" + ProgramPath(dir.File("notadir")) +
                              " cannot be read (not a directory)"),
            std::string::npos)
      << check.output;
}

// --check without a file is a usage error; --help lists every exit code.
TEST_F(UnattendedRun, CheckWithoutAFileAndTheExitCodesOfHelp) {
  const RunResult check = RunZorvel(dir.path(), {"--check"}, Separate());
  EXPECT_EQ(check.exitCode, 2);
  EXPECT_EQ(check.output, "");
  EXPECT_NE(check.errors.find("Usage: "), std::string::npos) << check.errors;
  const RunResult help = RunZorvel(dir.path(), {"--help"});
  for (const char* code : {"0 all done", "1 a message", "2 bad", "75 another", "101 output", "129/130/143", "253 the",
                           "255 fatal"})
    EXPECT_NE(help.output.find(code), std::string::npos) << code << "\n" << help.output;
  EXPECT_NE(help.output.find("-q, --quiet"), std::string::npos) << help.output;
}

}  // namespace

namespace {

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Hostile fields reach neither the terminal nor the log raw: a subject with
// a line feed cannot forge a failure line, an ESC sequence in a name is
// shown as text. A CP866 subject (CHRS kludge, or none: CHARSET's default)
// is shown in the locale's charset; the stored bytes do not change.
TEST(SafeOutput, FieldsAreEscapedAndShownInTheDisplayCharset) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  AreaMessage forged = MakeNetmail("\x1b]0;owned\x07\x1b[2J", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0},
                                   "x\r! 2027-01-01 00:00:00 [1] fake failure", 1);
  AreaMessage russian = MakeNetmail("Ivan", {2, 5020, 3, 0}, "Sysop", {2, 5020, 2, 0}, "\x8f\xe0\xa8\xa2\xa5\xe2", 1);
  AreaMessage chrs = russian;
  chrs.text = "\x01" "CHRS: KOI8-R 2\r" + chrs.text;
  chrs.subject = "\xf0\xd2\xc9\xd7\xc5\xd4";
  ASSERT_TRUE(WriteArea(net, {forged, russian, chrs}));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net + "\nTO Sysop, F" + ProgramPath(dir.File("dest")) +
                                            "\nPRIORITY TO\nLOGFILE " + ProgramPath(dir.File("zorvel.log")) +
                                            "\nLOGLEVEL 3\n");
  RunOptions options;
  options.beforeExec = [] { setenv("LC_ALL", "C.UTF-8", 1); };
  const RunResult run = RunZorvel(dir.path(), {"-v", "zorvel.cfg"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("from \"\\x1b]0;owned\\x07\\x1b[2J\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("subj \"x\\r! 2027-01-01 00:00:00 [1] fake failure\""), std::string::npos) << run.output;
  const std::string log = ReadFileText(dir.File("zorvel.log"));
  EXPECT_EQ(log.find("\n! "), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  // No CR but of the Windows build's line ends.
  std::string bare = log;
  for (std::size_t at; (at = bare.find("\r\n")) != std::string::npos;) bare.erase(at, 1);
  EXPECT_EQ(bare.find('\r'), std::string::npos) << log;
  if (!UnderWine()) {
    // "Привет" from CP866 (no CHRS kludge) and from KOI8-R (CHRS).
    EXPECT_EQ(CountOf(run.output, "subj \"Привет\""), 2u) << run.output;
    EXPECT_EQ(CountOf(log, "subj \"Привет\""), 2u) << log;
  }
  std::vector<AreaMessage> copied;
  ASSERT_TRUE(ReadArea("F" + dir.File("dest"), copied));
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0].subject, forged.subject);
  EXPECT_EQ(copied[1].subject, russian.subject);
  EXPECT_EQ(copied[2].subject, chrs.subject);
}

}  // namespace

namespace {

// Broken configurations, one mistake each (after three good lines: the
// netmail area, a TO rule, PRIORITY TO): --check names the mistake with its
// line, and the real run warns about it on standard error, once, and sorts
// as before. %N is the netmail area, %D the destination, %T the directory.
struct Broken {
  const char* name;
  std::vector<std::string> lines;  // from line 4
  int line;                        // of the finding
  std::string finding;             // its text after "zorvel.cfg:LINE: "
  std::string runText = {};        // the real run's line, when not "Warning: " + the finding
  int runExit = 0;
};

std::string Fill(std::string text, const std::string& dir) {
  const auto put = [&text](const std::string& mark, const std::string& value) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  };
  put("%N", "F" + ProgramPath(dir + "/netmail"));
  put("%D", "F" + ProgramPath(dir + "/dest"));
  put("%T", ProgramPath(dir));
  put("%S", Sep());
  return text;
}

TEST(BrokenConfigurations, CheckNamesEachMistakeAndTheRealRunWarnsAboutIt) {
  const std::string longName(5000, 'X');
  const std::string forty(40, 'Q');
  const std::vector<Broken> cases = {
      {"typo in a keyword", {"PRIORTY TO"}, 4, "unknown keyword PRIORTY: the line is ignored"},
      {"LOGLEVEL out of range", {"LOGLEVEL 9"}, 4, "LOGLEVEL 9 is not 1, 2 or 3"},
      {"LOCKWAIT in words", {"LOCKWAIT sixty"}, 4, "LOCKWAIT SIXTY is not a number of seconds: it is read as 0"},
      {"LOCKWAIT out of range", {"LOCKWAIT 999999"}, 4, "LOCKWAIT 999999 is out of range (0 to 86400 seconds)"},
      {"MOVE YES then NO", {"MOVE YES", "MOVE NO"}, 4, "MOVE YES is overridden by MOVE NO on line 5: the last one counts"},
      {"five-part address", {"TOADDR 2:5020/1.1.1, %D"}, 4,
       "TOADDR address 2:5020/1.1.1 is not of the form zone:net/node.point: it is read as 2:5020/1.1"},
      {"line over 255 characters", {"TO " + longName + ", KILL"}, 4,
       "line of " + std::to_string(longName.size() + 9) + " characters (\"TO XXXXXXXXXXXXXXXXX...\"): only the first 255 "
       "are read, the rest is lost"},
      {"NETMAIL twice", {"NETMAIL %N"}, 4, "NETMAIL area %N is the area of line 1: it is scanned once"},
      {"NETMAIL spelt another way", {"NETMAIL %N%S."}, 4, "NETMAIL area %N%S. is the area of line 1: it is scanned once",
       "Warning: NETMAIL %N%S. is the area %N listed before: it is scanned once"},
      {"kludge marker in TEXT", {"RULE TEXT=\"^APID*\", KILL"}, 4,
       "RULE column 6: the pattern never fits, TEXT tries the lines of the body"},
      {"kludge marker in KLUDGE", {"RULE KLUDGE=\"^APID: *\", KILL"}, 4,
       "RULE column 6: the pattern never fits, KLUDGE tries each kludge line without its leading ^A"},
      {"name longer than a name", {"RULE TO=\"" + forty + "\", KILL"}, 4,
       "RULE column 6: the pattern never fits, a name keeps at most 36 characters"},
      {"TO rule twice", {"TO Sysop, %D"}, 4, "TO rule for SYSOP repeats line 2: only the first one is ever used"},
      {"no comma", {"TO Robot"}, 4, "TO rule without a comma: it has no destination"},
      {"DOS path as destination", {"TO Robot, C:\\fido\\robot"}, 4,
       "destination C:\\fido\\robot is no area identifier (it starts with no format letter F, M, *, S or J)"},
      {"comment after a destination", {"TO Robot, %D ; robots"}, 4,
       "text after the destination %D: \"; robots\" is taken as part of its path"},
      {"PRIORITY twice", {"PRIORITY TO FROM", "FROM Greta, KILL"}, 3, "PRIORITY is replaced by the one on line 4"},
      {"rule kind not in PRIORITY", {"FROM Greta, KILL"}, 4, "FROM lines are never tried: PRIORITY does not name FROM"},
      {"PRIORITY word for no lines", {"PRIORITY TO FROMADDR"}, 4,
       "PRIORITY word FROMADDR does nothing: there are no FROMADDR lines"},
      {"zone 0 address", {"PRIORITY TO TOADDR", "TOADDR 450/1, KILL"}, 5,
       "TOADDR address has zone 0 (or is no address) and ends the TOADDR list: this rule never matches"},
      {"keyword after a blank", {" TO Robot, KILL"}, 4, "TO is preceded by blanks: the line is ignored"},
      {"byte-order mark", {"\xEF\xBB\xBFMOVE YES"}, 4, "a byte-order mark stands before MOVE: the line is ignored"},
      {"SYNC neither YES nor NO", {"SYNC maybe"}, 4, "SYNC MAYBE means YES (only NO turns the flushes off)"},
      {"USELASTREAD neither YES nor NO", {"USELASTREAD on"}, 4, "USELASTREAD ON means NO (only YES sets it)"},
      {"USERNUMBER in words", {"USERNUMBER one"}, 4, "USERNUMBER ONE is not a number"},
      {"NOT_TOUCH twice", {"NOT_TOUCH Areafix", "NOT_TOUCH Areafix"}, 5, "NOT_TOUCH AREAFIX repeats line 4"},
      {"log without its directory", {"LOGFILE %T%Snodir%Szorvel.log"}, 4,
       "LOGFILE %T%Snodir%Szorvel.log: its directory does not exist, the run goes without a log (exit code 1)",
       "Cannot open log file %T%Snodir%Szorvel.log (", 1},
      {"a file as NETMAIL", {"NETMAIL F%T%Sfile"}, 4, "NETMAIL area F%T%Sfile cannot be read (not a directory)",
       "Cannot read netmail area F%T%Sfile (not a directory)", 1},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeDirOnDisk(dir.File("netmail"));
    WriteFileText(dir.File("file"), "x");
    ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                          {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Hi", 1)}));
    std::string text = "NETMAIL %N\nTO Sysop, %D\nPRIORITY TO\n";
    for (const std::string& line : c.lines) text += line + "\n";
    WriteFileText(dir.File("zorvel.cfg"), Fill(text, dir.path()));
    RunOptions options;
    options.separateErrors = true;

    const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"}, options);
    EXPECT_EQ(check.exitCode, 1);
    const std::string finding = Fill(c.finding, dir.path());
    EXPECT_NE(check.output.find(Transcript("\nzorvel.cfg:" + std::to_string(c.line) + ": " + finding)),
              std::string::npos)
        << check.output;

    const RunResult run = RunZorvel(dir.path(), {"zorvel.cfg"}, options);
    EXPECT_EQ(run.exitCode, c.runExit) << run.errors;
    const std::string said =
        c.runText.empty() ? "Warning: zorvel.cfg:" + std::to_string(c.line) + ": " + finding : Fill(c.runText, dir.path());
    const std::size_t at = run.errors.find(Transcript(said));
    EXPECT_NE(at, std::string::npos) << run.errors;
    if (at != std::string::npos) {
      EXPECT_EQ(run.errors.find(Transcript(said), at + 1), std::string::npos) << run.errors;
    }
    // Sorted as before: the one message copied once.
    EXPECT_NE(run.output.find("1 message(s) founded"), std::string::npos) << run.output;
    EXPECT_EQ(ListDir(CreatedPath(dir.File("dest"))).size(), 1u) << c.name;
  }
}

// A NOT over a pattern that never fits fits every message: no finding.
TEST(BrokenConfigurations, APatternUnderNotIsNoMistake) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  WriteFileText(dir.File("zorvel.cfg"), Fill("NETMAIL %N\nRULE NOT TO=\"" + std::string(40, 'Q') + "\", COPY %D\n",
                                             dir.path()));
  const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace

namespace {

// A message file that is a symbolic link (to /etc/passwd, or to a message
// elsewhere) is neither followed nor read: left as it is and reported; the
// other messages are sorted.
TEST(SafeOutput, AMessageFileThatIsALinkIsNotFollowed) {
  if (UnderWine()) GTEST_SKIP() << "symbolic links of the Linux build";
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  MakeDirOnDisk(dir.File("elsewhere"));
  const std::string net = "F" + dir.File("netmail");
  ASSERT_TRUE(WriteArea(net, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Plain", 1)}));
  ASSERT_TRUE(WriteArea("F" + dir.File("elsewhere"),
                        {MakeNetmail("Mallory", {2, 5020, 6, 0}, "Sysop", {2, 5020, 2, 0}, "Secret", 1)}));
  ASSERT_EQ(symlink(dir.File("elsewhere/1.msg").c_str(), dir.File("netmail/56.msg").c_str()), 0);
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net + "\nTO Sysop, F" + dir.File("dest") + "\nPRIORITY TO\n");
  RunOptions options;
  options.separateErrors = true;
  const RunResult run = RunZorvel(dir.path(), {"-v", "zorvel.cfg"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_EQ(run.errors, "Cannot read message 56 of " + net +
                            " (not a plain file (a symbolic link, a device or a directory), not read): left as it is\n");
  EXPECT_EQ(run.output.find("Mallory"), std::string::npos) << run.output;
  std::vector<AreaMessage> copied;
  ASSERT_TRUE(ReadArea("F" + dir.File("dest"), copied));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].subject, "Plain");
  struct stat info;
  ASSERT_EQ(lstat(dir.File("netmail/56.msg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace

namespace {

// STATEDIR keeps msgid and the default lock file out of the current
// directory; without it they stay there, as before.
TEST(StateDir, MsgidAndTheLockFileLiveThere) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  MakeDirOnDisk(dir.File("state"));
  MakeDirOnDisk(dir.File("work"));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                        {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", {2, 5020, 2, 0}, "Hi", 1)}));
  const std::string rules = "NETMAIL " + net + "\nTO Sysop, F" + ProgramPath(dir.File("dest")) +
                            "\nPRIORITY TO\nUSELASTREAD YES\nUSERNUMBER 1\n";
  WriteFileText(dir.File("zorvel.cfg"), rules + "STATEDIR " + ProgramPath(dir.File("state")) + "\n");
  RunResult run = RunZorvel(dir.File("work"), {ProgramPath(dir.File("zorvel.cfg"))});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CreatedNames(dir.File("work")), std::vector<std::string>{});
  EXPECT_EQ(CreatedNames(dir.File("state")), (std::vector<std::string>{"msgid", "zorvel.lock"}));

  WriteFileText(dir.File("zorvel.cfg"), rules);
  run = RunZorvel(dir.File("work"), {ProgramPath(dir.File("zorvel.cfg"))});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CreatedNames(dir.File("work")), (std::vector<std::string>{"msgid", "zorvel.lock"}));

  WriteFileText(dir.File("zorvel.cfg"), rules + "STATEDIR " + ProgramPath(dir.File("nowhere")) + "\n");
  const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_NE(check.output.find(Transcript("zorvel.cfg:6: STATEDIR " + ProgramPath(dir.File("nowhere")) +
                                         " is no directory: msgid and the lock file cannot be kept there\n")),
            std::string::npos)
      << check.output;
}

}  // namespace

namespace {

// A destination with a file in its path can never be made: --check says
// so. One whose directory is missing is made by the run.
TEST(BrokenConfigurations, ADestinationThatCannotBeMade) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  WriteFileText(dir.File("file"), "x");
  WriteFileText(dir.File("zorvel.cfg"), Fill("NETMAIL %N\nTO Sysop, S%T%Snodir%Sdest\nTO Robot, J%T%Sfile%Sdest\n"
                                             "TO Anna, F%T%Snew\nPRIORITY TO\n", dir.path()));
  const RunResult check = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find(Fill("destination J%T%Sfile%Sdest cannot be made (", dir.path())), std::string::npos)
      << check.output;
  // The blocking path as the disk has it (upper case on Windows, where the
  // configuration's case is kept).
  EXPECT_NE(check.output.find(" is not a directory): its copies fail"), std::string::npos) << check.output;
  // The run makes the missing directories with the area, and a *.MSG
  // directory in a directory that is there.
  EXPECT_EQ(check.output.find(Fill("%T%Snodir", dir.path())), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find(Fill("%T%Snew", dir.path())), std::string::npos) << check.output;
}

}  // namespace
