/*
 * Checks the nodelist reader from text to index. The first tests feed text straight to AddText and
 * Finish and compare what Find returns. The later ones put files into a temporary directory to
 * check which file is chosen and when the index is used or made anew. The index test is one chain:
 * its steps share a nodelist and an index file, and each relies on the state the step before left
 * on disk, so their order matters.
 */
#include "ftn/nodelist.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// A small nodelist of two zones in the FTS-5000 form.
const char* const SmallNodelist =
    ";A Test nodelist for Monday, January 4, 2027 -- Day number 004 : 12345\r\n"
    ";S\r\n"
    "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM,IBN\r\n"
    ",1,Zone_Gate,Somewhere,Someone,-Unpublished-,300,IBN\r\n"
    "Region,50,Russia,Moscow,Region_Coord,7-095-000-0000,9600,CM\r\n"
    ",2,Independent,Moscow,Ind,7-095-000-0001,9600,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Net_Coord,7-095-000-0002,9600,CM\r\n"
    ",10,Plain_Node,Moscow,A_Sysop,7-095-000-0003,9600,CM\r\n"
    "Hub,100,The_Hub,Moscow,Hub_Sysop,7-095-000-0004,9600,CM\r\n"
    ",101,Under_Hub,Moscow,B_Sysop,7-095-000-0005,9600,CM\r\n"
    "Pvt,102,Private,Moscow,C_Sysop,-Unpublished-,9600\r\n"
    "Hold,103,Held,Moscow,D_Sysop,7-095-000-0006,9600\r\n"
    "Down,104,Gone,Moscow,E_Sysop,7-095-000-0007,9600\r\n"
    "hub,200,Lower_Case_Hub,Moscow,F_Sysop,7-095-000-0008,9600\r\n"
    ",40000,Big_Number,Moscow,G_Sysop,-Unpublished-,9600\r\n"
    "Pvt,10,Duplicate_Of_10,Moscow,H_Sysop,-Unpublished-,9600\r\n"
    "Kenl,105,Unknown_Keyword,Moscow,I_Sysop,-Unpublished-,9600\r\n"
    ",abc,Not_A_Number,Moscow,J_Sysop,-Unpublished-,9600\r\n"
    "Zone,1,North_America,Somewhere,ZC1,-Unpublished-,300,CM\r\n"
    "Host,234,A_Net,Town,NC,-Unpublished-,300,CM\r\n"
    ",56,Node,Town,K_Sysop,-Unpublished-,300,CM\r\n"
    "\x1A"
    ",57,After_The_End,Town,L_Sysop,-Unpublished-,300,CM\r\n";

// The 16 entries counted at the end are 13 of zone 2 and 3 of zone 1 (1:1/0, 1:234/0 and
// 1:234/56). The second line for node 10, the unknown keyword, the number abc and the line behind
// the end mark add nothing.
TEST(NodelistTest, StatusHubAndHostOfEveryKindOfLine) {
  Nodelist list;
  list.AddText(SmallNodelist, 2);
  list.Finish();
  // A hub of 0:0/0 stands for no hub. Node 10 comes before the first Hub line of its net and has
  // none; 40000 comes after hub 200 and belongs to it.
  const struct {
    FidoAddress address;
    bool listed;
    NodeStatus status;
    FidoAddress hub;
    FidoAddress host;
  } cases[] = {
      {Addr(2, 2, 0), true, NodeZone, Addr(0, 0, 0), Addr(2, 2, 0)},
      {Addr(2, 2, 1), true, NodeNormal, Addr(0, 0, 0), Addr(2, 2, 0)},
      {Addr(2, 50, 0), true, NodeRegion, Addr(0, 0, 0), Addr(2, 50, 0)},
      {Addr(2, 50, 2), true, NodeNormal, Addr(0, 0, 0), Addr(2, 50, 0)},
      {Addr(2, 5020, 0), true, NodeHost, Addr(0, 0, 0), Addr(2, 5020, 0)},
      {Addr(2, 5020, 10), true, NodeNormal, Addr(0, 0, 0), Addr(2, 5020, 0)},
      {Addr(2, 5020, 100), true, NodeHub, Addr(2, 5020, 100), Addr(2, 5020, 0)},
      {Addr(2, 5020, 101), true, NodeNormal, Addr(2, 5020, 100), Addr(2, 5020, 0)},
      {Addr(2, 5020, 102), true, NodePvt, Addr(2, 5020, 100), Addr(2, 5020, 0)},
      {Addr(2, 5020, 103), true, NodeHold, Addr(2, 5020, 100), Addr(2, 5020, 0)},
      {Addr(2, 5020, 104), true, NodeDown, Addr(2, 5020, 100), Addr(2, 5020, 0)},
      {Addr(2, 5020, 200), true, NodeHub, Addr(2, 5020, 200), Addr(2, 5020, 0)},
      {Addr(2, 5020, 40000), true, NodeNormal, Addr(2, 5020, 200), Addr(2, 5020, 0)},
      {Addr(2, 5020, 101, 7), true, NodeNormal, Addr(2, 5020, 100), Addr(2, 5020, 0)},  // a point: its boss
      {Addr(2, 5020, 105), false, NodeNormal, {}, {}},  // unknown keyword
      {Addr(2, 5020, 999), false, NodeNormal, {}, {}},
      {Addr(1, 234, 56), true, NodeNormal, Addr(0, 0, 0), Addr(1, 234, 0)},
      {Addr(1, 234, 57), false, NodeNormal, {}, {}},  // after the end of file
      {Addr(3, 234, 56), false, NodeNormal, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatAddress(c.address));
    NodeInfo info;
    ASSERT_EQ(list.Find(c.address, info), c.listed);
    // Find does not fill `info` for an unlisted address, so there is nothing more to compare.
    if (!c.listed) continue;
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(CompareAddress(info.hub, c.hub), 0) << FormatAddress(info.hub);
    EXPECT_EQ(CompareAddress(info.host, c.host), 0) << FormatAddress(info.host);
  }
  // The first line of an address wins: 2:5020/10 is a plain node, listed once.
  EXPECT_EQ(list.Size(), 16u);
}

// With no Zone line the second argument alone decides the zone: the same net and node are listed
// in zone 2 and not in zone 1.
TEST(NodelistTest, SegmentWithoutZoneLineTakesTheDefaultZone) {
  Nodelist list;
  list.AddText("Host,5020,Net,Town,NC,-Unpublished-,300\r\n,1,N,T,S,-Unpublished-,300\r\n", 2);
  list.Finish();
  EXPECT_TRUE(list.Listed(Addr(2, 5020, 1)));
  EXPECT_FALSE(list.Listed(Addr(1, 5020, 1)));
}

// GoogleTest makes a new fixture object for each test, so `dir` and the files in it are not shared
// between tests.
class NodelistFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  TempDir dir;
};

TEST_F(NodelistFileTest, NewestNumberedNodelistIsTheOneRead) {
  // By name 360 is the higher of the two, by time 004 is the newer, so choosing by name would fail
  // the first check below.
  WriteFileText(dir.File("NODELIST.360"), "Zone,2,Z,L,S,-Unpublished-,300\r\n,360,Old,L,S,-Unpublished-,300\r\n");
  WriteFileText(dir.File("NODELIST.004"), "Zone,2,Z,L,S,-Unpublished-,300\r\n,4,New,L,S,-Unpublished-,300\r\n");
  WriteFileText(dir.File("NODELIST.TXT"), "not a numbered one");
  // The day numbers wrap at the turn of the year: the time decides.
  ASSERT_EQ(system(("touch -d '2026-12-26' " + dir.File("NODELIST.360") + " && touch -d '2027-01-04' " +
                    dir.File("NODELIST.004")).c_str()), 0);
  std::string file;
  // No file has exactly this name, so the search for name.nnn runs; NODELIST.TXT is passed over
  // because its extension is not three digits.
  ASSERT_TRUE(FindNodelistFile(dir.File("NODELIST"), file));
  EXPECT_EQ(file, dir.File("NODELIST.004"));
  // A pattern in lower case still finds the upper-case name, and 004 is out because the pattern
  // asks for an extension that begins with 3.
  ASSERT_TRUE(FindNodelistFile(dir.File("nodelist.3*"), file));
  EXPECT_EQ(file, dir.File("NODELIST.360"));
  // An exact name is taken at once, although 004 is newer.
  ASSERT_TRUE(FindNodelistFile(dir.File("NODELIST.360"), file));
  EXPECT_EQ(file, dir.File("NODELIST.360"));
  EXPECT_FALSE(FindNodelistFile(dir.File("NODEDIFF"), file));
}

// The path is given without its extension, so every call goes through the search and ends at
// nodelist.004.
TEST_F(NodelistFileTest, IndexIsUsedUntilTheNodelistChanges) {
  const std::string nodelist = dir.File("nodelist.004");
  const std::string index = dir.File("zorvel.nlx");
  WriteFileText(nodelist, SmallNodelist);
  Nodelist list;
  bool compiled = false;
  std::string failed;
  ASSERT_TRUE(OpenNodelists({dir.File("nodelist")}, index, 2, list, compiled, failed));
  EXPECT_TRUE(compiled);
  EXPECT_TRUE(FileExistsOnDisk(index));
  EXPECT_TRUE(list.Listed(Addr(2, 5020, 101)));

  // The second run reads the index only: a nodelist read again would show
  // the node that the index does not have.
  {
    Nodelist fromIndex;
    ASSERT_TRUE(OpenNodelists({dir.File("nodelist")}, index, 2, fromIndex, compiled, failed));
    EXPECT_FALSE(compiled);
    NodeInfo info;
    // Node 104 has both a status other than the default and a hub, so the two stored fields of an
    // entry are seen to survive the index.
    ASSERT_TRUE(fromIndex.Find(Addr(2, 5020, 104), info));
    EXPECT_EQ(info.status, NodeDown);
    EXPECT_EQ(CompareAddress(info.hub, Addr(2, 5020, 100)), 0);
    EXPECT_EQ(fromIndex.Size(), list.Size());
  }
  // Another default zone, a changed nodelist (size), a damaged index: compiled again.
  {
    Nodelist again;
    // The text opens with its own Zone line, so the entries are the same with either default zone;
    // the index is still refused, as its header says 2. It is now written again for zone 1.
    ASSERT_TRUE(OpenNodelists({dir.File("nodelist")}, index, 1, again, compiled, failed));
    EXPECT_TRUE(compiled);
  }
  // The added line lands behind the end mark and gives no entry. What changes is the file's size,
  // and that alone makes the index stale.
  WriteFileText(nodelist, std::string(SmallNodelist).replace(0, 1, ";;") + ",999,Added_Later,L,S,-Unpublished-,300\r\n");
  {
    Nodelist again;
    // Zone 1 as in the step before, so the default zone cannot be what causes the new compilation.
    ASSERT_TRUE(OpenNodelists({dir.File("nodelist")}, index, 1, again, compiled, failed));
    EXPECT_TRUE(compiled);
    EXPECT_TRUE(again.Listed(Addr(1, 234, 56)));
  }
  Bytes bytes = ReadFileBytes(index);
  // An entry has 10 bytes, so size - 3 is its byte 7, the high byte of the hub: 200 (0x00C8)
  // becomes 456 (0x01C8).
  bytes[bytes.size() - 3] ^= 0x01;  // the hub number of the last entry
  WriteFileBytes(index, bytes);
  {
    Nodelist again;
    EXPECT_FALSE(again.LoadIndex(index, {}, 1));
    EXPECT_EQ(again.status, NodelistStatusStale);
    // Sources and default zone match the index here, so the checksum is what refuses it.
    ASSERT_TRUE(OpenNodelists({dir.File("nodelist")}, index, 1, again, compiled, failed));
    EXPECT_TRUE(compiled);
  }
  Nodelist none;
  // The lookup of the file fails before the index is touched, so the index still on disk is no
  // help.
  EXPECT_FALSE(OpenNodelists({dir.File("missing")}, index, 2, none, compiled, failed));
  EXPECT_EQ(none.status, NodelistStatusMissing);
  EXPECT_EQ(failed, dir.File("missing"));
}

}  // namespace
