// Dry runs (-n) of the program: three netmail areas of the three formats,
// rules of every kind with MOVE YES and the last-read pointer, destinations
// that exist and destinations that a real run creates, a log file. The dry
// run leaves every byte, size and time stamp of every file and directory
// as it was, creates nothing (no copy, no area, no msgid file, no log), and
// its lines say what the following real run then does, with the same
// counts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/area_io.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace fs = std::filesystem;

namespace {

// Everything the file system shows of a tree: for each entry its kind,
// size, modification time to the nanosecond and, for a file, its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> result;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    std::ostringstream what;
    what << (S_ISDIR(st.st_mode) ? "dir " : "file ") << st.st_size << " " << st.st_mtim.tv_sec << "."
         << st.st_mtim.tv_nsec << " " << st.st_mode;
    if (S_ISREG(st.st_mode)) what << " " << ReadFileText(entry.path());
    result[entry.path().string()] = what.str();
  }
  return result;
}

// Sets every time stamp of the tree to one in the past, so that any write,
// even of the same bytes, shows.
void AgeTree(const std::string& root) {
  const timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    utimensat(AT_FDCWD, entry.path().c_str(), past, AT_SYMLINK_NOFOLLOW);
  }
  utimensat(AT_FDCWD, root.c_str(), past, 0);
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(DryRun, ChangesNothingAndAgreesWithTheRealRun) {
  TempDir dir;
  const FidoAddress me{2, 5020, 9, 0};
  const std::string fido = "F" + ProgramPath(dir.File("net1"));
  const std::string squish = "S" + ProgramPath(dir.File("net2"));
  const std::string jam = "J" + ProgramPath(dir.File("net3"));
  MakeDirOnDisk(dir.File("net1"));
  ASSERT_TRUE(WriteArea(fido, {MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", me, "To the sysop", 3),
                               MakeNetmail("Boris", {2, 5020, 2, 0}, "Robot", me, "Robots die", 1),
                               MakeNetmail("Areafix", {2, 5020, 3, 0}, "Areafix", me, "Protected", 1),
                               MakeNetmail("Greta", {2, 5020, 4, 0}, "Nobody", me, "Kept", 1)}));
  ASSERT_TRUE(WriteArea(squish, {MakeNetmail("Dmitri", {2, 5020, 3, 0}, "Someone", me, "From node 3", 2),
                                 MakeNetmail("Ivan", {2, 5020, 5, 0}, "Sysop", me, "Again the sysop", 2)}));
  ASSERT_TRUE(WriteArea(jam, {MakeNetmail("Olga", {2, 5020, 6, 0}, "Point", {2, 5020, 9, 1}, "To a point", 2),
                              MakeNetmail("Pavel", {2, 5020, 7, 0}, "Nobody", me, "Kept too", 2)}));
  // A JAM base that a tosser left without its last-read file.
  std::remove(CreatedPath(dir.File("net3.jlr")).c_str());
  const std::string dest = "S" + ProgramPath(dir.File("sysop"));
  ASSERT_TRUE(WriteArea(dest, {MakeNetmail("Old", {2, 5020, 8, 0}, "Sysop", me, "Already there", 1)}));

  WriteFileText(dir.File("zorvel.cfg"),
                "NETMAIL " + fido + "\nNETMAIL " + squish + "\nNETMAIL " + jam + "\n" +
                "NOT_TOUCH Areafix\n"
                "TO Sysop, " + dest + "\n" +
                "TO Robot, KILL\n"
                "FROMADDR 2:5020/3, J" + ProgramPath(dir.File("fromthree")) + "\n" +
                "TOADDR 2:5020/9.1, F" + ProgramPath(dir.File("points")) + "\n" +
                "PRIORITY NOT_TOUCH TO FROMADDR TOADDR\n"
                "MOVE YES\nUSELASTREAD YES\nUSERNUMBER 5\n"
                "LOGFILE " + ProgramPath(dir.File("zorvel.log")) + "\n");
  AgeTree(dir.path());
  const auto before = Snapshot(dir.path());

  const RunResult dry = RunZorvel(dir.path(), {"-n", "zorvel.cfg"});
  ASSERT_EQ(dry.exitCode, 0) << dry.output;
  EXPECT_EQ(Snapshot(dir.path()), before) << dry.output;
  EXPECT_FALSE(FileExistsOnDisk(dir.File("msgid")));
  EXPECT_FALSE(FileExistsOnDisk(dir.File("zorvel.log")));

  const std::string sep = Sep();
  const std::vector<std::string> expectedDry = {
      "#1 from \"Anna\" to \"Sysop\" subj \"To the sysop\": TO line 5: would move to " + dest,
      "#2 from \"Boris\" to \"Robot\" subj \"Robots die\": TO line 6: would kill",
      "#1 from \"Dmitri\" to \"Someone\" subj \"From node 3\": FROMADDR line 7: would move to J" +
          ProgramPath(dir.File("fromthree")) + " (new area)",
      "#2 from \"Ivan\" to \"Sysop\" subj \"Again the sysop\": TO line 5: would move to " + dest,
      "#1 from \"Olga\" to \"Point\" subj \"To a point\": TOADDR line 8: would move to F" +
          ProgramPath(dir.File("points")) + " (new area)",
  };
  std::vector<std::string> dryEvents;
  std::vector<std::string> dryRest;
  for (const std::string& line : Lines(dry.output)) (line.starts_with("#") ? dryEvents : dryRest).push_back(line);
  EXPECT_EQ(dryEvents, expectedDry);

  const RunResult real = RunZorvel(dir.path(), {"-v", "zorvel.cfg"});
  ASSERT_EQ(real.exitCode, 0) << real.output;
  std::vector<std::string> realEvents;
  std::vector<std::string> realRest;
  for (const std::string& line : Lines(real.output)) (line.starts_with("#") ? realEvents : realRest).push_back(line);
  // The same transcript but for the per-message lines, which say what was
  // done where the dry run said what would be.
  EXPECT_EQ(realRest, dryRest);
  ASSERT_EQ(realEvents.size(), dryEvents.size()) << real.output;
  for (std::size_t i = 0; i < dryEvents.size(); ++i) {
    std::string done = dryEvents[i];
    done.erase(done.find("would "), 6);
    if (done.ends_with(" (new area)")) done.resize(done.size() - 11);
    const std::string outcome = done.ends_with(": kill") ? ": deleted" : ": stored, original deleted";
    EXPECT_EQ(realEvents[i], done + outcome);
  }
  EXPECT_NE(Snapshot(dir.path()), before);
  std::vector<AreaMessage> sysop;
  ASSERT_TRUE(ReadArea(dest, sysop));
  EXPECT_EQ(sysop.size(), 3u);
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(fido, left));
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(FileExistsOnDisk(dir.File("zorvel.log")));

  // Now that the last-read pointers are set, a dry run starts where the
  // real one would and still changes nothing.
  AgeTree(dir.path());
  const auto after = Snapshot(dir.path());
  const RunResult second = RunZorvel(dir.path(), {"--dry-run", "zorvel.cfg"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(Snapshot(dir.path()), after);
  EXPECT_EQ(second.output.find("would"), std::string::npos) << second.output;
}

}  // namespace
