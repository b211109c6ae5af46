#include "ftn/netmail_route.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// Messages in a packet: the count of packed headers after the packet header.
int PackedCount(const Bytes& bytes) {
  int count = 0;
  std::size_t pos = PacketHeaderSize;
  while (pos + 2 <= bytes.size() && (bytes[pos] | bytes[pos + 1]) != 0) {
    ++count;
    pos += PackedMessageHeaderSize + PackedDateSize;
    for (int field = 0; field < 4; ++field) {
      while (pos < bytes.size() && bytes[pos] != 0) ++pos;
      ++pos;
    }
  }
  return pos + 2 == bytes.size() ? count : -1;
}

TEST(OutboundWriterTest, KeepsTheLinksFlagForARunOfMessagesAndLetsGoBeforeACommit) {
  InitPlatform();
  TempDir dir;
  OutboundWriter writer(dir.File("out"), 2, Addr(2, 5020, 999), "Zorvel 1.05");
  PacketMessage m;
  m.orig = Addr(2, 5030, 1);
  m.dest = Addr(2, 5020, 1);
  m.to = "Sysop";
  m.text = "Hello\r";
  DateTimeRec utc;
  std::string packet;
  std::string failure;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(writer.Write(m, Addr(2, 5020, 1), Flavour::Normal, utc, 0, packet, failure), RouteResult::Written)
        << failure;
    // Handed to the system at once, while the flag is kept.
    EXPECT_EQ(PackedCount(ReadFileBytes(dir.File("out/139c0001.out"))), i + 1);
    EXPECT_TRUE(FileExistsOnDisk(dir.File("out/139c0001.bsy")));
  }
  // Another link: the first one's flag goes.
  ASSERT_EQ(writer.Write(m, Addr(1, 2, 3), Flavour::Crash, utc, 0, packet, failure), RouteResult::Written);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("out/139c0001.bsy")));
  EXPECT_TRUE(FileExistsOnDisk(dir.File("out.001/00020003.bsy")));
  EXPECT_EQ(packet, dir.File("out.001/00020003.cut"));
  // Before a group commit (or any wait) every kept lock goes, this flag too.
  LetGoKeptLocks();
  EXPECT_FALSE(writer.Holding());
  EXPECT_FALSE(FileExistsOnDisk(dir.File("out.001/00020003.bsy")));
  EXPECT_EQ(PackedCount(ReadFileBytes(dir.File("out.001/00020003.cut"))), 1);
  // A flag of another program: nothing written.
  WriteFileText(dir.File("out/139c0001.bsy"), "");
  EXPECT_EQ(writer.Write(m, Addr(2, 5020, 1), Flavour::Normal, utc, 0, packet, failure), RouteResult::Busy);
  EXPECT_EQ(PackedCount(ReadFileBytes(dir.File("out/139c0001.out"))), 3);
  EXPECT_TRUE(FileExistsOnDisk(dir.File("out/139c0001.bsy")));
}

}  // namespace
