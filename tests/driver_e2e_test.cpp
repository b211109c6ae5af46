// Whole runs of the program on configurations that end it early: the banner
// comes first, then the one message of the failure, and the exit code.

#include <gtest/gtest.h>

#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

struct FailureCase {
  const char* name;
  const char* config;  // nullptr: no configuration file is written
  // After the banner; "%C" stands for the config path, "%D" for the test's
  // directory and "%S" for the path separator.
  const char* expected;
  int exitCode;
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
    s.replace(pos, what.size(), with);
  }
  return s;
}

// The name of the program in the usage line: as invoked on Linux (without
// its directory), ZORVEL.EXE on Windows.
std::string ProgramName() { return UnderWine() ? "ZORVEL.EXE" : "zorvel"; }

TEST(DriverRun, NoArgumentShowsUsageAndEndsWithZero) {
  TempDir dir;
  const RunResult run = RunZorvel(dir.path(), {});
  EXPECT_EQ(run.output, Transcript(BannerText + "Usage: " + ProgramName() + " [OPTIONS] configname\n"));
  EXPECT_EQ(run.exitCode, 0);
}

TEST(DriverRun, FailureTable) {
  const FailureCase cases[] = {
      {"missing file", nullptr, "Unable to open %C, rc=%E\n", 255},
      {"no netmail line", "TO SYSOP,KILL\nPRIORITY TO\n", "Path to netmail inbox not set. Please fix it.\n", 255},
      {"uselastread without number", "NETMAIL F%D/net\nUSELASTREAD YES\n",
       "Please set some number in UserNumber, not ZERO.\n", 255},
      {"usernumber not a number", "NETMAIL F%D/net\nUSELASTREAD yes\nUSERNUMBER abc\n",
       "Please set some number in UserNumber, not ZERO.\n", 255},
      {"missing netmail area", "NETMAIL F%D%Snowhere%Snet\n",
       "Scanning %D%Snowhere%Snet\nunable to open messagebase: F%D%Snowhere%Snet (no such directory)\n", 255},
      {"unknown format letter", "NETMAIL X%D%Snet\n",
       "Scanning %D%Snet\nunable to open messagebase: X%D%Snet (unknown format letter)\n", 255},
      {"missing squish base", "netmail s%D%Snet\n",
       "Scanning %D%Snet\nunable to open messagebase: s%D%Snet (no data file (.SQD))\n", 255},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string configPath = ProgramPath(dir.File("zorvel.cfg"));
    const std::string programDir = ProgramPath(dir.path());
    if (c.config != nullptr)
      WriteFileText(dir.File("zorvel.cfg"), Replace(Replace(c.config, "%D", programDir), "%S", Sep()));
    const RunResult run = RunZorvel(dir.path(), {configPath});
    // Paths are shown as the configuration wrote them; the system's reason
    // for a missing file is its text on Linux, no code on Windows.
    const std::string missing = UnderWine() ? "00000000" : "2 (No such file or directory)";
    const std::string expected =
        Replace(Replace(Replace(Replace(c.expected, "%C", configPath), "%D", programDir), "%S", Sep()), "%E", missing);
    EXPECT_EQ(WithoutWarnings(run.output), Transcript(BannerText + expected));
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

TEST(DriverRun, ConfigurationThatIsADirectoryCannotBeOpened) {
  TempDir dir;
  MakeDirOnDisk(dir.File("cfgdir"));
  const RunResult run = RunZorvel(dir.path(), {ProgramPath(dir.File("cfgdir"))});
  EXPECT_EQ(run.output, Transcript(BannerText + "unable to open " + ProgramPath(dir.File("cfgdir")) + "\n"));
  EXPECT_EQ(run.exitCode, 253);
}

}  // namespace
