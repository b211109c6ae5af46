// Runs nobody watches (cron, a systemd timer): every failure, warning and
// fatal line on standard error and the rest on standard output, -q, the
// journal's priority prefixes, a log that cannot be written, the end line of
// every logged run, and a netmail area that cannot be read.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + ProgramPath(dir.File("missing")) + "\nLOGFILE " +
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
