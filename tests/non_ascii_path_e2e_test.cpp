// Whole runs whose area paths hold letters beyond ASCII: code page 866
// Cyrillic, which the configuration upper-cases, and UTF-8 names, whose
// bytes the same upper-casing changes. An existing directory is found
// whatever the case of its name; one that is made takes the bytes the
// configuration file wrote (ASCII letters in lower case), once.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

MsgFixture Letter(const std::string& to) {
  MsgFixture m;
  m.from = "Ivan";
  m.to = to;
  m.subject = "for " + to;
  m.origNet = 5020;
  m.origNode = 100;
  m.destNet = 5020;
  m.destNode = 999;
  m.text = "\x01MSGID: 2:5020/100 1\rHello\r";
  return m;
}

struct PathCase {
  const char* name;
  std::string netmail;         // the netmail directory's name
  std::string netmailWritten;  // as the configuration writes it
  std::string existing;        // the destination made before the run, or empty
  std::string destination;     // as the configuration writes it
  std::string made;            // the destination directory's name afterwards
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class NonAsciiPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(NonAsciiPath, AreasAreFoundAndMadeOnce) {
  if (UnderWine()) GTEST_SKIP() << "the Windows build hands names to the system as given";
  const PathCase& c = GetParam();
  TempDir dir;
  MakeDirOnDisk(dir.File(c.netmail));
  if (!c.existing.empty()) MakeDirOnDisk(dir.File(c.existing));
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + dir.File(c.netmailWritten) + "\nTO SYSOP,F" + dir.File(c.destination) +
                                            "\nPRIORITY TO\nMOVE YES\n");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Bytes letter = MakeMsgFile(Letter("Sysop"));
    WriteFileBytes(dir.File(c.netmail + "/1.msg"), letter);
    const RunResult result = RunZorvel(dir.path(), {"zorvel.cfg"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("1 message(s) founded"), std::string::npos) << result.output;
    // One directory for the destination, under the name expected, holding
    // every copy so far.
    // (and the run's lock file, in the working directory).
    std::vector<std::string> expected = {c.made, c.netmail, "zorvel.cfg", "zorvel.lock"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.path()), expected) << result.output;
    EXPECT_EQ(ListDir(dir.File(c.made)).size(), static_cast<std::size_t>(run));
    EXPECT_EQ(ListDir(dir.File(c.netmail)), std::vector<std::string>{"lastread"});
  }
}

// Code page 866: "почта", "Ростов", "ростов"; UTF-8: "РОСТОВ", "mail€".
const std::string Pochta866 = "\xAF\xAE\xE7\xE2\xA0";
const std::string Rostov866 = "\x90\xAE\xE1\xE2\xAE\xA2";
const std::string rostov866 = "\xE0\xAE\xE1\xE2\xAE\xA2";
const std::string RostovUtf8 = "\xD0\xA0\xD0\x9E\xD0\xA1\xD0\xA2\xD0\x9E\xD0\x92";
const std::string MailEuro = "mail\xE2\x82\xAC";

INSTANTIATE_TEST_SUITE_P(
    Table, NonAsciiPath,
    ::testing::Values(
        PathCase{"Cp866NetmailAndNewDestination", Pochta866, Pochta866, "", Rostov866, Rostov866},
        PathCase{"Cp866InAnotherCase", Pochta866, "\x8F\x8E\x97\x92\x80", rostov866, Rostov866, rostov866},
        PathCase{"Utf8ExistingDestination", MailEuro, MailEuro, RostovUtf8, RostovUtf8, RostovUtf8},
        PathCase{"Utf8NewDestinationWithAsciiInLowerCase", MailEuro, "MAIL\xE2\x82\xAC", "", "Sysop" + RostovUtf8,
                 "sysop" + RostovUtf8}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
