// The Windows build and the Linux build, run on the same area with the same
// rules, leave the same bytes in every file: the netmail area after MOVE and
// KILL, the destination area that the run creates, the last-read records
// and the msgid file. Only the creation time that a new JAM base stamps into
// its header depends on the clock and is left out of the comparison. Runs
// when the program under test is the Windows build (ZORVEL_UNDER_TEST).

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "msgbase/jam/jam_format.h"
#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every file below `root` by its path relative to it, in lower case (the
// builds differ in the case of the names they create), with its bytes.
std::map<std::string, Bytes> FilesBelow(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[Lower(fs::relative(entry.path(), root).string())] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// Clears the clock-dependent field of a JAM header file.
void ClearCreationTime(Bytes& jhr) {
  if (jhr.size() < static_cast<std::size_t>(JamBaseHeaderSize)) return;
  JamBaseHeader header;
  header.DecodeFrom(jhr.data());
  header.dateCreated = 0;
  header.EncodeTo(jhr.data());
}

// `dir` as the build names it, and its separator.
std::string Config(char format, const std::string& dir, const std::string& sep) {
  const std::string area = std::string(1, format) + dir + sep;
  return "NETMAIL " + area + "netmail\n"
         "TO Sysop," + area + "sysop\n"
         "TO Robot,KILL\n"
         "FROMADDR 2:5020/300," + area + "sysop\n"
         "PRIORITY TO FROMADDR\n"
         "MOVE YES\n"
         "USELASTREAD YES\n"
         "USERNUMBER 3\n";
}

// The lines of a msgid file without their area identifiers (the text after
// the second blank).
Bytes WithoutAreaIds(const Bytes& file) {
  Bytes out;
  int blanks = 0;
  for (const uint8_t b : file) {
    if (b == '\n') blanks = 0;
    else if (b == ' ' && ++blanks == 2) out.push_back(b);
    if (blanks < 2 || b == '\n') out.push_back(b);
  }
  return out;
}

class BothBuildsRun : public ::testing::TestWithParam<char> {};

TEST_P(BothBuildsRun, LeaveTheSameBytesInEveryFile) {
  if (!UnderWine()) GTEST_SKIP() << "the program under test is the Linux build";
  const char format = GetParam();
  TempDir linuxRun;
  TempDir windowsRun;

  // One netmail area, written once and copied, so that both runs start from
  // the same bytes.
  if (format == 'F') MakeDirOnDisk(linuxRun.File("netmail"));
  const FidoAddress me{2, 5020, 999, 0};
  ASSERT_TRUE(WriteArea(std::string(1, format) + linuxRun.File("netmail"),
                        {
                            MakeNetmail("Ivan Petrov", {2, 5020, 100, 0}, "Sysop", me, "Hello", 3),
                            MakeNetmail("Anna", {1, 100, 200, 0}, "Robot", me, "Killed", 2),
                            MakeNetmail("Boris", {2, 5020, 300, 0}, "Somebody", me, "By address", 40),
                            MakeNetmail("Greta", {3, 633, 1, 0}, "Point One", {2, 5020, 999, 7}, "Kept", 1),
                            MakeNetmail("Dmitri", {2, 5020, 100, 0}, "SYSOP", me, "Long", 300),
                        }));
  fs::copy(linuxRun.path(), windowsRun.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  WriteFileText(linuxRun.File("zorvel.cfg"), Config(format, linuxRun.path(), "/"));
  WriteFileText(windowsRun.File("zorvel.cfg"), Config(format, ProgramPath(windowsRun.path()), Sep()));
  const RunResult linuxResult = RunLinuxZorvel(linuxRun.path(), {"zorvel.cfg"});
  const RunResult windowsResult = RunZorvel(windowsRun.path(), {"zorvel.cfg"});
  ASSERT_EQ(linuxResult.exitCode, 0) << linuxResult.output;
  ASSERT_EQ(windowsResult.exitCode, 0) << windowsResult.output;
  // The same transcript, but for the path and the line ends.
  EXPECT_EQ(linuxResult.output, BannerText + "Scanning " + linuxRun.File("netmail") +
                                    "\n5 message(s) scanned\n4 message(s) founded\n\n");
  EXPECT_EQ(windowsResult.output, Transcript(BannerText + "Scanning " + ProgramPath(windowsRun.File("netmail")) +
                                             "\n5 message(s) scanned\n4 message(s) founded\n\n"));

  std::map<std::string, Bytes> linuxFiles = FilesBelow(linuxRun.path());
  std::map<std::string, Bytes> windowsFiles = FilesBelow(windowsRun.path());
  linuxFiles.erase("zorvel.cfg");
  windowsFiles.erase("zorvel.cfg");
  ASSERT_GT(linuxFiles.count("msgid"), 0u);
  std::vector<std::string> linuxNames;
  std::vector<std::string> windowsNames;
  for (const auto& [name, bytes] : linuxFiles) linuxNames.push_back(name);
  for (const auto& [name, bytes] : windowsFiles) windowsNames.push_back(name);
  ASSERT_EQ(windowsNames, linuxNames);
  for (auto& [name, bytes] : linuxFiles) {
    Bytes& other = windowsFiles[name];
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jhr") == 0) {
      ClearCreationTime(bytes);
      ClearCreationTime(other);
    }
    // The msgid file names each area as its configuration does, in the
    // path form of the build; number and check value are the same.
    if (name == "msgid") {
      bytes = WithoutAreaIds(bytes);
      other = WithoutAreaIds(other);
    }
    EXPECT_EQ(other, bytes) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, BothBuildsRun, ::testing::Values('F', 'S', 'J'), [](const auto& param) {
  return std::string(param.param == 'F' ? "Msg" : param.param == 'S' ? "Squish" : "Jam");
});

}  // namespace
