/*
 * Pins down the exact outbound file names and the ownership rule of the busy flag. The first test
 * only builds strings and needs no disk; the second works in a temporary directory, where it makes
 * the folders, lets two BusyFlag objects compete for one name, and then puts a foreign flag file
 * in the way.
 */
#include "ftn/outbound.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// The expected stems are net and node in hex: 5020 is 139c and 999 is 03e7. Net 65535 and node
// 40000 show that values above 32767 keep their unsigned 16-bit form.
TEST(OutboundTest, NamesAsBinkleyStyleMailersLookForThem) {
  const Outbound out("/var/spool/fido/outbound/", 2);
  const struct {
    FidoAddress link;
    Flavour flavour;
    const char* packet;
    const char* busy;
  } cases[] = {
      {Addr(2, 5020, 999), Flavour::Normal, "/var/spool/fido/outbound/139c03e7.out", "/var/spool/fido/outbound/139c03e7.bsy"},
      {Addr(2, 5020, 999), Flavour::Crash, "/var/spool/fido/outbound/139c03e7.cut", nullptr},
      {Addr(0, 5020, 999), Flavour::Hold, "/var/spool/fido/outbound/139c03e7.hut", nullptr},
      {Addr(1, 65535, 40000), Flavour::Direct, "/var/spool/fido/outbound.001/ffff9c40.dut",
       "/var/spool/fido/outbound.001/ffff9c40.bsy"},
      {Addr(2, 5020, 999, 7), Flavour::Immediate, "/var/spool/fido/outbound/139c03e7.pnt/00000007.iut",
       "/var/spool/fido/outbound/139c03e7.pnt/00000007.bsy"},
      {Addr(4095, 1, 2), Flavour::Normal, "/var/spool/fido/outbound.fff/00010002.out", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out.PacketName(c.link, c.flavour), c.packet);
    // A null `busy` marks a row that checks the packet name alone.
    if (c.busy != nullptr) {
      EXPECT_EQ(out.BusyName(c.link), c.busy);
    }
  }
  // A root written with backslashes keeps them.
  EXPECT_EQ(Outbound("C:\\FIDO\\OUT", 2).PacketName(Addr(3, 1, 1, 1), Flavour::Normal),
            "C:\\FIDO\\OUT.003\\00010001.pnt\\00000001.out");
  // Left unset, as ParseFlavour writes it only on a match.
  Flavour f;
  EXPECT_TRUE(ParseFlavour("crash", f));
  EXPECT_EQ(f, Flavour::Crash);
  EXPECT_FALSE(ParseFlavour("FAST", f));
}

TEST(OutboundTest, BusyFlagIsMadeExclusivelyAndOnlyOursIsRemoved) {
  InitPlatform();
  TempDir dir;
  const Outbound out(dir.File("outbound"), 2);
  const FidoAddress point = Addr(1, 2, 3, 4);
  ASSERT_TRUE(out.MakeDirectories(point));
  // Zone 1 is not the main zone 2, hence the .001 suffix.
  EXPECT_TRUE(IsDirectory(dir.File("outbound.001/00020003.pnt")));
  const std::string busy = out.BusyName(point);
  {
    // The inner scope runs both destructors before the check that the file is gone.
    BusyFlag flag;
    ASSERT_EQ(flag.TryTake(busy), BusyResult::Taken);
    EXPECT_TRUE(FileExistsOnDisk(busy));
    BusyFlag second;
    EXPECT_EQ(second.TryTake(busy), BusyResult::Busy);
    EXPECT_EQ(second.Take(busy, 30, 10), BusyResult::Busy);  // waited for, then given up
    EXPECT_TRUE(second.Release());                        // not ours: stays
    EXPECT_TRUE(FileExistsOnDisk(busy));
  }
  EXPECT_FALSE(FileExistsOnDisk(busy));  // ours, removed at the end
  // Another program's flag (a mailer in session) is never taken away.
  WriteFileText(busy, "4242\n");
  {
    BusyFlag flag;
    // The flag was not taken, so its destructor must leave the file and its text alone.
    EXPECT_EQ(flag.TryTake(busy), BusyResult::Busy);
  }
  EXPECT_EQ(ReadFileText(busy), "4242\n");
  BusyFlag flag;
  // With the folder missing no file exists after the attempt, which makes this Failed and not
  // Busy.
  EXPECT_EQ(flag.TryTake(dir.File("missing/dir/x.bsy")), BusyResult::Failed);
}

}  // namespace
