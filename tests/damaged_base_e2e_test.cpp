// Whole MOVE runs of build/zorvel over damaged message bases, netmail areas
// and destinations of every format: each run ends normally, within a time
// limit and without a crash, the damage repaired or named in a failure line
// (exit code 1) while the rest is sorted. Every message that could be read
// before the run is afterwards in exactly one place, whole; an area that
// cannot be opened or is left for its damage is left byte for byte as it
// was.
//
// The damage is done by hand to named bytes of sound bases, from the
// layouts of the formats:
//   Squish base header: msgCount 4, firstFree 112; frame header: signature 0,
//     nextFrame 4, prevFrame 8, frameLength 12, msgLength 16; index record
//     (12 bytes): frameOffset 0.
//   JAM base header (1024 bytes): activeMsgs 12; index record (8 bytes):
//     hdrOffset 4; message header (76 bytes): signature 0, subfieldLen 8,
//     reply1st 28, replyNext 32, txtOffset 60, txtLen 64.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "msgbase/area_id.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

using Files = std::map<std::string, Bytes>;  // path below the area directory -> bytes

// Normal: exit 0. Repaired: exit 0, a repair line, the base sound after.
// CannotRead: the damaged message is a failure line, the others are sorted
// (exit 1). CannotOpen: the base does not open, a failure line, left as it
// is (exit 1). LeftDamaged: the base opens but is damaged beyond a safe
// repair: read as it stands, not written (exit 1).
enum class Ending { Normal, Repaired, CannotRead, CannotOpen, LeftDamaged };

struct DamageCase {
  const char* name;
  char source;       // format of the netmail area
  char destination;  // format of the destination
  bool damageDestination;
  std::function<void(Files&)> damage;
  Ending ending;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

uint32_t Get32(const Bytes& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The area under damage is "a" (netmail area) or "b" (destination).
const char* Base(const DamageCase& c) { return c.damageDestination ? "b" : "a"; }

// Squish: the offset of message n's frame, from its index record.
uint32_t SquishFrame(Files& f, const std::string& base, int n) { return Get32(f[base + ".sqi"], (n - 1) * 12); }
// JAM: the offset of message n's header, from its index record.
uint32_t JamHeader(Files& f, const std::string& base, int n) { return Get32(f[base + ".jdx"], (n - 1) * 8 + 4); }

void Cut(Bytes& b, std::size_t size) { b.resize(std::min(b.size(), size)); }

Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), dir).string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// The damage has been lying on the disk for an hour: a file written a
// moment ago may be one that another program is still writing.
void Lay(const std::string& dir, const Files& files) {
  MakeDirOnDisk(dir);
  for (const auto& [name, bytes] : files) {
    MakeDirOnDisk(std::filesystem::path(dir + "/" + name).parent_path().string());
    WriteFileBytes(dir + "/" + name, bytes);
    std::filesystem::last_write_time(dir + "/" + name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

// Both areas as a reader sees them: every message that opens.
std::vector<AreaMessage> Readable(const std::string& dir, const DamageCase& c) {
  std::vector<AreaMessage> all;
  ReadReadable(std::string(1, c.source) + dir + "/a", all);
  ReadReadable(std::string(1, c.destination) + dir + "/b", all);
  return all;
}

class DamagedBase : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBase, EndsAsDocumentedAndLosesNothing) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const FidoAddress me{2, 5020, 999, 0};
  const std::vector<AreaMessage> netmail = {
      MakeNetmail("Anna", {2, 5020, 1, 0}, "Sysop", me, "One", 2),
      MakeNetmail("Boris", {2, 5020, 2, 0}, "Sysop", me, "Two", 5),
      MakeNetmail("Greta", {2, 5020, 3, 0}, "Somebody", me, "Three", 1),
      MakeNetmail("Dmitri", {2, 5020, 4, 0}, "Sysop", me, "Four", 3),
  };
  const std::string made = dir.File("made");
  MakeDirOnDisk(made);
  if (c.source == 'F') MakeDirOnDisk(made + "/a");
  ASSERT_TRUE(WriteArea(std::string(1, c.source) + made + "/a", netmail));
  if (c.damageDestination) {
    // A destination that already holds messages, one of them deleted (its
    // frame is on the free chain of a Squish base).
    if (c.destination == 'F') MakeDirOnDisk(made + "/b");
    const std::string b = std::string(1, c.destination) + made + "/b";
    ASSERT_TRUE(WriteArea(b, {MakeNetmail("Old", me, "Sysop", me, "Old one", 1),
                              MakeNetmail("Old", me, "Sysop", me, "Old two", 2),
                              MakeNetmail("Old", me, "Sysop", me, "Old three", 1)}));
    MessageBase* base = nullptr;
    ASSERT_TRUE(OpenArea(base, b));
    base->SeekMsg(2);
    ASSERT_TRUE(base->OpenMsg());
    base->CloseMsg();
    ASSERT_TRUE(base->KillMsg());
    CloseArea(base);
  }
  Files files = Snapshot(made);
  c.damage(files);

  // What a reader sees before the run, on a copy (reading may write).
  Lay(dir.File("probe"), files);
  const std::vector<AreaMessage> before = Readable(dir.File("probe"), c);

  const std::string run = dir.File("run");
  Lay(run, files);
  // Left so for an hour: no other program is writing them any more.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run)) {
    if (entry.is_regular_file())
      std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  if (c.destination == 'F' && !c.damageDestination) MakeDirOnDisk(run + "/b");
  WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + std::string(1, c.source) + ProgramPath(run + "/a") +
                                            "\nTO SYSOP," + std::string(1, c.destination) + ProgramPath(run + "/b") +
                                            "\nPRIORITY TO\nMOVE YES\n");
  RunOptions options;
  options.beforeExec = [] { alarm(20); };  // a run that hangs ends as killed
  const RunResult result = RunZorvel(dir.path(), {"zorvel.cfg"}, options);

  // Every run ends normally: damage is a failure line, never the end of
  // the run.
  if (c.ending == Ending::CannotOpen && !c.damageDestination)
    EXPECT_TRUE(result.output.ends_with(Transcript(": left as it is\n"))) << result.output;
  else
    EXPECT_TRUE(result.output.ends_with(Transcript(" message(s) founded\n\n"))) << result.output;
  switch (c.ending) {
    case Ending::Normal:
      EXPECT_EQ(result.exitCode, 0) << result.output;
      break;
    case Ending::Repaired:
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_NE(result.output.find(": repaired: "), std::string::npos) << result.output;
      EXPECT_EQ(CheckStoredBase(c.damageDestination ? c.destination : c.source, run + "/" + Base(c)), "");
      break;
    case Ending::CannotRead:
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_NE(result.output.find(Transcript("\nCannot read message ")), std::string::npos) << result.output;
      break;
    case Ending::CannotOpen:
    case Ending::LeftDamaged:
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_NE(result.output.find(c.ending == Ending::CannotOpen ? Transcript("\nunable to open messagebase: ")
                                                                  : std::string(": left as it is")),
                std::string::npos)
          << result.output;
      break;
  }
  if (c.ending == Ending::CannotOpen || c.ending == Ending::LeftDamaged) {
    // The area that does not open, or is left for its damage, is not touched.
    const std::string prefix = std::string(Base(c));
    Files after = Snapshot(run);
    for (const auto& [name, bytes] : files) {
      if (name.rfind(prefix, 0) == 0 && name.find(".sql") == std::string::npos &&
          name.find(".jlr") == std::string::npos) {
        EXPECT_EQ(after[name], bytes) << name << " changed";
      }
    }
    for (const auto& [name, bytes] : after) {
      if (name.rfind(prefix, 0) == 0) {
        EXPECT_EQ(files.count(name), 1u) << name << " made";
      }
    }
  }

  // Every message a reader saw is in exactly one place, whole.
  std::vector<AreaMessage> afterwards = Readable(run, c);
  std::vector<bool> used(afterwards.size(), false);
  for (const AreaMessage& m : before) {
    int found = 0;
    for (std::size_t i = 0; i < afterwards.size(); ++i) {
      if (!used[i] && SameMessage(m, afterwards[i])) {
        used[i] = true;
        ++found;
        break;
      }
    }
    EXPECT_EQ(found, 1) << "lost: " << m.subject;
  }
  for (std::size_t i = 0; i < afterwards.size(); ++i) EXPECT_TRUE(used[i]) << "appeared: " << afterwards[i].subject;
}

std::vector<DamageCase> Cases() {
  using E = Ending;
  std::vector<DamageCase> cases;
  // *.MSG: a message file shorter than its header is no message: it stays
  // as it is, named in a failure line, and the others are moved.
  for (const std::size_t size : {0u, 1u, 100u, 189u}) {
    cases.push_back({"MsgShorterThanItsHeader", 'F', 'F', false, [size](Files& f) { Cut(f["a/2.msg"], size); },
                     E::CannotRead});
  }
  cases.push_back({"MsgHeaderWithoutText", 'F', 'F', false, [](Files& f) { Cut(f["a/2.msg"], 190); }, E::Normal});

  // Squish netmail areas.
  cases.push_back({"SquishTruncatedHeader", 'S', 'F', false, [](Files& f) { Cut(f["a.sqd"], 100); }, E::CannotOpen});
  // As a store cut short leaves it: the frame of message 3 torn, that of 4
  // not there; their records go and the torn bytes are cut.
  cases.push_back({"SquishDataFileCutInsideAFrame", 'S', 'F', false,
                   [](Files& f) { Cut(f["a.sqd"], SquishFrame(f, "a", 3) + 100); }, E::Repaired});
  cases.push_back({"SquishFrameSignatureWrong", 'S', 'J', false,
                   [](Files& f) { Put32(f["a.sqd"], SquishFrame(f, "a", 2), 0x12345678); }, E::CannotRead});
  cases.push_back({"SquishChainLoopingBack", 'S', 'F', false,
                   [](Files& f) {
                     Put32(f["a.sqd"], SquishFrame(f, "a", 4) + 4, SquishFrame(f, "a", 1));
                     Put32(f["a.sqd"], SquishFrame(f, "a", 1) + 8, SquishFrame(f, "a", 4));
                   },
                   E::Normal});
  cases.push_back({"SquishMsgLengthBeyondTheFile", 'S', 'F', false,
                   [](Files& f) { Put32(f["a.sqd"], SquishFrame(f, "a", 2) + 16, 0x7FFFFF00); }, E::CannotRead});
  // Only the unused slack of the frame is missing: the message itself is
  // whole and is read.
  cases.push_back({"SquishFrameLengthBeyondTheFile", 'S', 'S', false,
                   [](Files& f) { Put32(f["a.sqd"], SquishFrame(f, "a", 3) + 12, 0x7FFFFF00); }, E::Normal});
  // The frame the damaged record named is a whole message that no record
  // names: it gets its record again.
  cases.push_back({"SquishIndexPointingPastTheEnd", 'S', 'F', false,
                   [](Files& f) { Put32(f["a.sqi"], 12, static_cast<uint32_t>(f["a.sqd"].size() + 1000)); },
                   E::Repaired});
  cases.push_back({"SquishCountBeyondTheIndex", 'S', 'F', false, [](Files& f) { Put32(f["a.sqd"], 4, 1000); },
                   E::Normal});
  cases.push_back({"SquishTornIndex", 'S', 'F', false, [](Files& f) { Cut(f["a.sqi"], 12 * 3 + 5); }, E::Normal});

  // JAM netmail areas. Message headers are not checked for their signature.
  cases.push_back({"JamTruncatedHeader", 'J', 'F', false, [](Files& f) { Cut(f["a.jhr"], 500); }, E::CannotOpen});
  cases.push_back({"JamTextFileMissing", 'J', 'F', false, [](Files& f) { f.erase("a.jdt"); }, E::CannotOpen});
  cases.push_back({"JamHeaderSignatureWrong", 'J', 'F', false,
                   [](Files& f) { Put32(f["a.jhr"], JamHeader(f, "a", 2), 0x12345678); }, E::Normal});
  cases.push_back({"JamIndexPointingPastTheEnd", 'J', 'F', false,
                   [](Files& f) { Put32(f["a.jdx"], 8 + 4, static_cast<uint32_t>(f["a.jhr"].size() + 100)); },
                   E::CannotRead});
  cases.push_back({"JamIndexPointingIntoTheLastHeader", 'J', 'S', false,
                   [](Files& f) { Put32(f["a.jdx"], 8 + 4, static_cast<uint32_t>(f["a.jhr"].size() - 40)); },
                   E::CannotRead});
  cases.push_back({"JamSubfieldLenBeyondTheHeaderFile", 'J', 'F', false,
                   [](Files& f) { Put32(f["a.jhr"], JamHeader(f, "a", 4) + 8, 0x7FFFFFFF); }, E::Normal});
  cases.push_back({"JamSubfieldLenIntoTheNextHeader", 'J', 'J', false,
                   [](Files& f) { Put32(f["a.jhr"], JamHeader(f, "a", 2) + 8, 0x00100000); }, E::Normal});
  cases.push_back({"JamTextOffsetBeyondTheFile", 'J', 'F', false,
                   [](Files& f) { Put32(f["a.jhr"], JamHeader(f, "a", 2) + 60, 0x7FFFFF00); }, E::CannotRead});
  cases.push_back({"JamTextLengthBeyondTheFile", 'J', 'F', false,
                   [](Files& f) { Put32(f["a.jhr"], JamHeader(f, "a", 4) + 64, 0x7FFFFF00); }, E::Normal});
  cases.push_back({"JamReplyChainLoopingBack", 'J', 'F', false,
                   [](Files& f) {
                     Put32(f["a.jhr"], JamHeader(f, "a", 1) + 28, 2);
                     Put32(f["a.jhr"], JamHeader(f, "a", 2) + 32, 1);
                   },
                   E::Normal});
  cases.push_back({"JamCountBeyondTheIndex", 'J', 'F', false, [](Files& f) { Put32(f["a.jhr"], 12, 1000); },
                   E::Normal});
  cases.push_back({"JamTornIndex", 'J', 'F', false, [](Files& f) { Cut(f["a.jdx"], 8 * 3 + 5); }, E::Normal});

  // Damaged destinations: one that does not open is never created over.
  cases.push_back({"SquishDestinationIndexMissing", 'F', 'S', true, [](Files& f) { f.erase("b.sqi"); },
                   E::CannotOpen});
  cases.push_back({"SquishDestinationTruncatedHeader", 'F', 'S', true, [](Files& f) { Cut(f["b.sqd"], 200); },
                   E::CannotOpen});
  cases.push_back({"SquishDestinationFreeChainLoopingBack", 'F', 'S', true,
                   [](Files& f) {
                     const uint32_t free = Get32(f["b.sqd"], 112);
                     Put32(f["b.sqd"], free + 4, free);
                     Put32(f["b.sqd"], free + 8, free);
                   },
                   E::Normal});
  cases.push_back({"JamDestinationTextMissing", 'F', 'J', true, [](Files& f) { f.erase("b.jdt"); }, E::CannotOpen});
  cases.push_back({"JamDestinationIndexMissing", 'F', 'J', true, [](Files& f) { f.erase("b.jdx"); }, E::CannotOpen});
  cases.push_back({"JamDestinationTruncatedHeader", 'F', 'J', true, [](Files& f) { Cut(f["b.jhr"], 1000); },
                   E::CannotOpen});
  cases.push_back({"JamDestinationIndexPointingPastTheEnd", 'F', 'J', true,
                   [](Files& f) { Put32(f["b.jdx"], 4, static_cast<uint32_t>(f["b.jhr"].size() + 100)); },
                   E::Normal});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBase, ::testing::ValuesIn(Cases()), [](const auto& p) {
  return std::string(p.param.name) + "_" + std::to_string(p.index);
});

}  // namespace
