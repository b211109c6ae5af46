// RULE lines in what a run reports: --check names every RULE line that does
// not parse and every pattern that can never fit, and the per-message lines
// of -n and -v (and the log) name the RULE line that decided.

#include <gtest/gtest.h>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// Runs --check over four configurations and compares the whole output each time, so a missing,
// extra or reordered finding fails the test. The first configuration mixes faulty and good lines
// to show that checking goes on after a line that does not parse.
TEST(RuleCheck, ReportsEveryBadRuleLineAndNeverFittingPattern) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  const std::string dest = "S" + ProgramPath(dir.File("dest"));
  const std::string lines[] = {
      "NETMAIL " + net,                                                           // 1
      "TO Sysop, " + dest,                                                        // 2
      "RULE TO=Sysop, KIL",                                                       // 3
      "RULE TO=\"" + std::string(37, 'N') + "\" OR SUBJECT=\"*" + std::string(73, 'S') + "\", KILL",  // 4
      "RULE FROMADDR=2:5020, KILL",                                               // 5
      "RULE\tTO=X, KILL",                                                         // 6: a tab is a blank
      "RULE TOADDR=2:5020/* AND TEXT=\"BEGIN 644 *\", MOVE " + dest,              // 7
      "PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH RULE",                          // 8
  };
  // Each entry ends in its own newline, which keeps entry i at line i + 1 of the file.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFileText(dir.File("zorvel.cfg"), text);

  const RunResult run = RunZorvel(dir.path(), {"--check", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 1);
  const std::string n = "zorvel.cfg:";
  EXPECT_EQ(run.output,
            Transcript(BannerText +
                       n + "3: RULE does not parse at column 16: expected an action (COPY, MOVE, KILL, KEEP or ROUTE) "
                           "(the run stops at once)\n" +
                       n + "4: RULE column 6: the pattern never fits, a name keeps at most 36 characters\n" +
                       n + "4: RULE column 52: the pattern never fits, a subject keeps at most 72 characters\n" +
                       n + "5: RULE does not parse at column 15: expected an address mask zone:net/node.point (any "
                           "part may be *, numbers up to 65535) (the run stops at once)\n" +
                       n + "8: PRIORITY word FROM does nothing: there are no FROM lines\n" +
                       n + "8: PRIORITY word TOADDR does nothing: there are no TOADDR lines\n" +
                       n + "8: PRIORITY word FROMADDR does nothing: there are no FROMADDR lines\n" +
                       n + "8: PRIORITY word NOT_TOUCH does nothing: there are no NOT_TOUCH lines\n" +
                       "zorvel.cfg: 8 finding(s)\n"));

  // RULE lines without PRIORITY are tried, the old kinds are not.
  WriteFileText(dir.File("rules.cfg"), "NETMAIL " + net + "\nTO Sysop, " + dest + "\nRULE TO=Sysop, COPY " + dest + "\n");
  const RunResult rules = RunZorvel(dir.path(), {"--check", "rules.cfg"});
  EXPECT_EQ(rules.output, Transcript(BannerText +
                                     "rules.cfg:2: TO lines are never tried: there is no PRIORITY line, so only the "
                                     "RULE lines are\nrules.cfg: 1 finding(s)\n"));
  // A RULE line that fits every message hides the ones after it.
  WriteFileText(dir.File("all.cfg"), "NETMAIL " + net + "\nRULE TO=Sysop, COPY " + dest + "\nRULE FROM=*, KEEP\n" +
                                         "RULE TO=Robot, KILL\nRULE ATTR=PVT, KILL\n");
  const RunResult all = RunZorvel(dir.path(), {"--check", "all.cfg"});
  EXPECT_EQ(all.output, Transcript(BannerText +
                                   "all.cfg:3: RULE fits every message: the RULE lines 4, 5 after it are never tried\n"
                                   "all.cfg: 1 finding(s)\n"));
  // With neither a TO line nor a catch-all rule nothing is left to report, and the exit code is 0
  // instead of 1.
  WriteFileText(dir.File("good.cfg"), "NETMAIL " + net + "\nRULE TO=Sysop, COPY " + dest + "\n");
  const RunResult good = RunZorvel(dir.path(), {"--check", "good.cfg"});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.output, Transcript(BannerText + "good.cfg: no findings\n"));
  // The configurations above name dest as a destination, yet checking them must not create its
  // data file.
  EXPECT_FALSE(FileExistsOnDisk(CreatedPath(dir.File("dest.sqd"))));
}

// The lines of a dry run, then of a verbose run that does it, name the RULE
// line that decided and every destination as the configuration wrote it.
TEST(RuleReport, DryRunAndVerboseLinesNameTheRuleLine) {
  TempDir dir;
  MakeDirOnDisk(dir.File("netmail"));
  // This area exists before the runs, so the dry run prints it without the "(new area)" mark that
  // Point and Copy get.
  MakeDirOnDisk(dir.File("review"));
  const FidoAddress me{2, 5020, 999, 0};
  ASSERT_TRUE(WriteArea("F" + dir.File("netmail"),
                        {MakeNetmail("Anna", {2, 5030, 1, 0}, "Sysop", me, "Hello", 1),
                         MakeNetmail("Boris", {2, 5020, 2, 0}, "Robot", me, "Report", 1),
                         MakeNetmail("Greta", {2, 5020, 3, 0}, "Point", {2, 5020, 999, 1}, "Hi", 1),
                         MakeNetmail("Ivan", {2, 5020, 4, 0}, "Areafix", me, "%LIST", 1)}));
  const std::string net = "F" + ProgramPath(dir.File("netmail"));
  const std::string review = "F" + ProgramPath(dir.File("review"));
  const std::string point = "J" + ProgramPath(dir.File("Point"));
  const std::string copy = "S" + ProgramPath(dir.File("Copy"));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + net + "\n"
                                        "RULE TO=Areafix, KEEP\n"
                                        "RULE FROMADDR=2:5030/*, COPY " + review + "\n"
                                        "RULE TO=Robot, KILL\n"
                                        "RULE TOADDR=2:5020/999.*, MOVE " + point + " " + copy + "\n");
  // substr(1) drops the format letter F, since the Scanning line shows the path alone.
  const std::string head = BannerText + "Scanning " + net.substr(1) + "\n";
  const RunResult dry = RunZorvel(dir.path(), {"-n", "zorvel.cfg"});
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_EQ(dry.output, Transcript(head +
                                   "#1 from \"Anna\" to \"Sysop\" subj \"Hello\": RULE line 3: would copy to " + review + "\n" +
                                   "#2 from \"Boris\" to \"Robot\" subj \"Report\": RULE line 4: would kill\n" +
                                   "#3 from \"Greta\" to \"Point\" subj \"Hi\": RULE line 5: would move to " + point +
                                   " (new area), " + copy + " (new area)\n" +
                                   "4 message(s) scanned\n3 message(s) founded\n\n"));

  // This must come after the dry run, because it deletes messages. Finding the same four messages,
  // numbered as before, also shows that the dry run removed nothing.
  const RunResult run = RunZorvel(dir.path(), {"-v", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Transcript(head +
                                   "#1 from \"Anna\" to \"Sysop\" subj \"Hello\": RULE line 3: copy to " + review + ": stored\n" +
                                   "#2 from \"Boris\" to \"Robot\" subj \"Report\": RULE line 4: kill: deleted\n" +
                                   "#3 from \"Greta\" to \"Point\" subj \"Hi\": RULE line 5: move to " + point + ", " +
                                   copy + ": stored, original deleted\n" +
                                   "4 message(s) scanned\n3 message(s) founded\n\n"));
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), left));
  // COPY leaves Anna in place and KEEP leaves Ivan, while Boris was killed and Greta was moved.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].from, "Anna");
  EXPECT_EQ(left[1].from, "Ivan");
}

}  // namespace
