// Whole runs over bases that a crash or another program left unfinished or
// damaged: the run repairs what it safely can (one line naming the base),
// leaves the rest as it is with one failure line, and goes on sorting the
// other messages and areas.
//
// Byte layout used: Squish base header msgCount 4; index record (12 bytes)
// frameOffset 0; frame header signature 0. JAM base header 1024 bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

uint32_t Get32(const Bytes& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
void Put32(Bytes& b, std::size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const FidoAddress kMe{2, 5020, 999, 0};

std::vector<AreaMessage> Letters(const std::string& tag) {
  return {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", kMe, tag + " one", 2),
          MakeNetmail("Boris", {2, 5020, 2, 0}, "Sysop", kMe, tag + " two", 3),
          MakeNetmail("Greta", {2, 5020, 3, 0}, "Sysop", kMe, tag + " three", 1)};
}

class RepairRun : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& netmail, const std::string& dest) {
    std::string cfg;
    for (const std::string& n : netmail) cfg += "NETMAIL " + n + "\n";
    cfg += "TO SYSOP," + dest + "\nPRIORITY TO\nMOVE YES\n";
    WriteFileText(dir.File("zorvel.cfg"), cfg);
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  std::vector<std::string> Subjects(const std::string& id) {
    std::vector<AreaMessage> got;
    EXPECT_TRUE(ReadArea(id, got)) << id;
    std::vector<std::string> subjects;
    for (const AreaMessage& m : got) subjects.push_back(m.subject);
    return subjects;
  }
  TempDir dir;
};

// A message that cannot be read is one failure line; the scan goes on with
// the next message and the next area, and the run ends with exit code 1.
TEST_F(RepairRun, ADamagedMessageIsAFailureLineAndTheScanGoesOn) {
  const std::string a = dir.File("a");
  const std::string b = dir.File("b");
  ASSERT_TRUE(WriteArea("S" + a, Letters("a")));
  ASSERT_TRUE(WriteArea("J" + b, Letters("b")));
  Bytes sqd = ReadFileBytes(a + ".sqd");
  const uint32_t second = Get32(ReadFileBytes(a + ".sqi"), 12);
  Put32(sqd, second, 0x12345678);  // the signature of message 2
  WriteFileBytes(a + ".sqd", sqd);
  const Bytes frame(sqd.begin() + second, sqd.begin() + second + 28 + 238);
  const RunResult run = Run({"S" + ProgramPath(a), "J" + ProgramPath(b)}, "F" + ProgramPath(dir.File("sysop")));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find(Transcript("Cannot read message 2 of S" + ProgramPath(a) +
                                       " (damaged frame in the data file (.SQD)): left as it is\n")),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(Transcript("2 message(s) scanned\n2 message(s) founded\n\nScanning")),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(run.output.ends_with(Transcript("3 message(s) scanned\n3 message(s) founded\n\n"))) << run.output;
  // Left exactly as it is, the only message of its area; the others moved.
  const Bytes after = ReadFileBytes(a + ".sqd");
  ASSERT_GE(after.size(), second + frame.size());
  EXPECT_EQ(Bytes(after.begin() + second, after.begin() + second + frame.size()), frame);
  EXPECT_EQ(ReadFileBytes(a + ".sqi").size(), 12u);
  EXPECT_EQ(Subjects("F" + dir.File("sysop")).size(), 5u);
}

// A *.MSG file shorter than its header is no message: it stays as it is,
// and nothing empty is stored anywhere.
TEST_F(RepairRun, AShortMsgFileStaysAndIsNamed) {
  const std::string a = dir.File("a");
  MakeDirOnDisk(a);
  ASSERT_TRUE(WriteArea("F" + a, Letters("a")));
  WriteFileBytes(a + "/2.msg", Bytes(100, 'x'));
  // Left so for an hour: no tosser is writing it any more.
  std::filesystem::last_write_time(a + "/2.msg", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  MakeDirOnDisk(dir.File("sysop"));
  const RunResult run = Run({"F" + ProgramPath(a)}, "F" + ProgramPath(dir.File("sysop")));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Cannot read message 2 of F" + ProgramPath(a) +
                            " (message file shorter than its 190-byte header): left as it is"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(a + "/2.msg"), Bytes(100, 'x'));
  EXPECT_EQ(Subjects("F" + dir.File("sysop")), (std::vector<std::string>{"a one", "a three"}));
}

// A Squish destination whose last copy reached the disk without its index
// record (the frame and header did): the next run repairs it before it
// appends, one line says so, and every reader finds a sound base.
TEST_F(RepairRun, ASquishDestinationWithAStoreCutShortIsRepairedFirst) {
  const std::string a = dir.File("a");
  const std::string d = dir.File("sysop");
  ASSERT_TRUE(WriteArea("S" + a, Letters("a")));
  ASSERT_TRUE(WriteArea("S" + d, Letters("old")));
  Bytes sqi = ReadFileBytes(d + ".sqi");
  sqi.resize(24);  // the third record never reached the disk
  WriteFileBytes(d + ".sqi", sqi);
  const RunResult run = Run({"S" + ProgramPath(a)}, "S" + ProgramPath(d));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("S" + ProgramPath(d) + ": repaired: "), std::string::npos) << run.output;
  EXPECT_EQ(CheckStoredBase('S', d), "");
  EXPECT_EQ(Subjects("S" + d), (std::vector<std::string>{"old one", "old two", "old three", "a one", "a two",
                                                         "a three"}));
}

// The husky library between counting a new message in the header and
// writing its index record (blank, no lock held): exit 0, one line, that
// message and every message that would be deleted wait for the next run.
TEST_F(RepairRun, ASquishBaseBeingWrittenIsLeftForTheNextRun) {
  const std::string a = dir.File("a");
  ASSERT_TRUE(WriteArea("S" + a, Letters("a")));
  Bytes sqd = ReadFileBytes(a + ".sqd");
  Bytes sqi = ReadFileBytes(a + ".sqi");
  Put32(sqd, 4, 4);
  sqi.resize(48, 0);
  WriteFileBytes(a + ".sqd", sqd);
  WriteFileBytes(a + ".sqi", sqi);
  MakeDirOnDisk(dir.File("sysop"));
  const RunResult run = Run({"S" + ProgramPath(a)}, "F" + ProgramPath(dir.File("sysop")));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("S" + ProgramPath(a) + ": a message that another program is writing is left for the "
                                                   "next run, and nothing is deleted from the base in this run"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(a + ".sqd"), sqd);
  EXPECT_EQ(ReadFileBytes(a + ".sqi"), sqi);
  EXPECT_TRUE(Subjects("F" + dir.File("sysop")).empty());
}

// Bases that a crash left while they were made: one to three of their files,
// or only empty ones. Without a message in them they are made whole and
// used; with messages they are left as they are and named, and the run goes
// on.
struct Incomplete {
  const char* name;
  char format;
  std::vector<std::pair<const char*, Bytes>> files;  // extension -> bytes
  bool holdsMessages;
};

void PrintTo(const Incomplete& c, std::ostream* out) { *out << c.name; }

Bytes JamHeaderOnly() {
  Bytes b(1024, 0);
  b[0] = 'J';
  b[1] = 'A';
  b[2] = 'M';
  Put32(b, 16, 0xFFFFFFFF);
  Put32(b, 20, 1);
  return b;
}

Bytes SquishHeaderOnly() {
  Bytes b(256, 0);
  b[0] = 0;
  b[1] = 1;  // headerLength 256
  Put32(b, 20, 1);
  Put32(b, 120, 256);
  return b;
}

class IncompleteBase : public RepairRun, public ::testing::WithParamInterface<Incomplete> {};

TEST_P(IncompleteBase, IsMadeWholeWhenEmptyElseLeftAndNamed) {
  const Incomplete& c = GetParam();
  const std::string a = dir.File("a");
  const std::string b = dir.File("b");
  for (const auto& [ext, bytes] : c.files) WriteFileBytes(a + "." + ext, bytes);
  ASSERT_TRUE(WriteArea("F" + b, Letters("b")));
  const std::string id = std::string(1, c.format) + ProgramPath(a);
  // As a netmail area, before a sound one.
  RunResult run = Run({id, "F" + ProgramPath(b)}, "F" + ProgramPath(dir.File("sysop")));
  EXPECT_EQ(run.exitCode, c.holdsMessages ? 1 : 0) << run.output;
  EXPECT_NE(run.output.find(c.holdsMessages ? id + " (" : id + ": made anew, its files held no message"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Subjects("F" + dir.File("sysop")).size(), 3u) << run.output;
  if (c.holdsMessages) {
    for (const auto& [ext, bytes] : c.files) EXPECT_EQ(ReadFileBytes(a + "." + ext), bytes) << ext;
  } else {
    EXPECT_EQ(CheckStoredBase(c.format, a), "");
  }
}

TEST_P(IncompleteBase, AsADestinationTakesCopiesWhenEmpty) {
  const Incomplete& c = GetParam();
  const std::string a = dir.File("a");
  const std::string d = dir.File("d");
  for (const auto& [ext, bytes] : c.files) WriteFileBytes(d + "." + ext, bytes);
  MakeDirOnDisk(a);
  ASSERT_TRUE(WriteArea("F" + a, Letters("a")));
  const RunResult run = Run({"F" + ProgramPath(a)}, std::string(1, c.format) + ProgramPath(d));
  EXPECT_EQ(run.exitCode, c.holdsMessages ? 1 : 0) << run.output;
  if (c.holdsMessages) {
    // The messages stay in the netmail area; the base is not touched.
    EXPECT_EQ(Subjects("F" + a).size(), 3u);
    for (const auto& [ext, bytes] : c.files) EXPECT_EQ(ReadFileBytes(d + "." + ext), bytes) << ext;
  } else {
    EXPECT_EQ(Subjects(std::string(1, c.format) + d).size(), 3u) << run.output;
    EXPECT_EQ(CheckStoredBase(c.format, d), "");
  }
}

std::vector<Incomplete> IncompleteCases() {
  Bytes oneFrame = SquishHeaderOnly();
  oneFrame.resize(600, 'x');  // something after the header: maybe a message
  return {
      {"SquishDataHeaderOnlyNoIndex", 'S', {{"sqd", SquishHeaderOnly()}}, false},
      {"SquishEmptyFiles", 'S', {{"sqd", {}}, {"sqi", {}}}, false},
      {"SquishIndexOnlyEmpty", 'S', {{"sqi", {}}}, false},
      {"SquishDataWithFramesNoIndex", 'S', {{"sqd", oneFrame}}, true},
      {"JamHeaderOnly", 'J', {{"jhr", JamHeaderOnly()}}, false},
      {"JamFourEmptyFiles", 'J', {{"jhr", {}}, {"jdx", {}}, {"jdt", {}}, {"jlr", {}}}, false},
      {"JamHeaderAndIndexNoText", 'J', {{"jhr", JamHeaderOnly()}, {"jdx", {}}}, false},
      {"JamIndexWithRecordsNoText", 'J', {{"jhr", JamHeaderOnly()}, {"jdx", Bytes(16, 1)}}, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, IncompleteBase, ::testing::ValuesIn(IncompleteCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
