#include "support/fido_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

FidoAddress Addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return FidoAddress{zone, net, node, point};
}

bool Same(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

}  // namespace

TEST(FidoAddress, NullAndClear) {
  EXPECT_TRUE(Same(NullAddress, Addr(0, 0, 0, 0)));
  FidoAddress a = Addr(2, 5020, 1, 9);
  ClearAddress(a);
  EXPECT_TRUE(Same(a, NullAddress));
}

TEST(FidoAddress, ParseFillsOnlyTheFieldsOfItsForm) {
  struct Case {
    FidoAddress before;
    const char* text;
    FidoAddress after;
  };
  const FidoAddress start = Addr(9, 9, 9, 9);
  const Case cases[] = {
      {start, "2:123/456.7", Addr(2, 123, 456, 7)},
      {start, "2:123/456", Addr(2, 123, 456, 0)},
      {start, "2:123/456.7@fidonet", Addr(2, 123, 456, 7)},
      {start, "2:123/456.7@", Addr(2, 123, 456, 7)},
      {Addr(2, 0, 0, 0), "123/456", Addr(2, 123, 456, 0)},
      {Addr(2, 123, 1, 0), "456.7", Addr(2, 123, 456, 7)},
      {Addr(2, 123, 456, 0), ".7", Addr(2, 123, 456, 7)},
      {start, "/456", Addr(9, 9, 456, 0)},
      {start, "456", Addr(9, 9, 456, 0)},
      {start, "2:123", start},
      {start, ":", start},
      {start, "2::123//456..7", Addr(2, 123, 456, 7)},
      {start, "2:123/456.7.8", Addr(2, 123, 456, 7)},
      {start, "00002:0123/0456.07", Addr(2, 123, 456, 7)},
      {start, "2:123/32767.32767", Addr(2, 123, 32767, 32767)},
      // Every field is an unsigned 16-bit number: nets and nodes above 32767
      // are common in some zones.
      {start, "2:40000/65000.65535", Addr(2, 40000, 65000, 65535)},
      {start, "65535:65535/65535", Addr(65535, 65535, 65535, 0)},
      // Malformed words that pass the character check become 0. Node and
      // point count "." as a separator from the start of the text, so here
      // they are the words 5 and 3.
      {start, "12.5/3", Addr(9, 0, 5, 3)},
      {start, ".7.8", Addr(9, 9, 9, 0)},
      {start, "2:/", Addr(2, 0, 0, 0)},
      // Words past the last field are ignored, whatever their size.
      {start, "2:123/456.7.99999", Addr(2, 123, 456, 7)},
      // The zone form names no field, so its numbers are never read.
      {start, "99999:1", start},
  };
  for (const Case& c : cases) {
    FidoAddress a = c.before;
    EXPECT_TRUE(ParseAddress(c.text, a)) << c.text;
    EXPECT_TRUE(Same(a, c.after)) << c.text << " gave " << FormatAddress4D(a);
  }
}

TEST(FidoAddress, RefusedTextLeavesTheRecordUnchanged) {
  const char* refused[] = {
      "",           "@fidonet",     "/@x",         "/",
      "2:123/456 ", " 2:123/456",   "-1",          "+1",
      "2:123/abc",  "2:123/456.-7", "2:123\\456",
      // A number above 65535 does not fit a field: the whole text is refused
      // rather than clamped or wrapped.
      "2:123/65536", "65536/1", "1/70000", "2:70000/1", ".65536", "70000.1", "1.70000",
      "2:123/456.99999999999",
  };
  for (const char* text : refused) {
    FidoAddress a = Addr(1, 2, 3, 4);
    EXPECT_FALSE(ParseAddress(text, a)) << '"' << text << '"';
    EXPECT_TRUE(Same(a, Addr(1, 2, 3, 4))) << '"' << text << '"';
  }
}

TEST(FidoAddress, ParseLooksAtTheFirst255CharactersOnly) {
  // Text past the stored length of a counted string is never seen, so a bad
  // character there does not refuse the address.
  std::string text = "2:123/456" + std::string(246, '.') + "x";
  ASSERT_EQ(text.size(), 256u);
  FidoAddress a = NullAddress;
  EXPECT_TRUE(ParseAddress(text, a));
  EXPECT_TRUE(Same(a, Addr(2, 123, 456, 0)));
}

TEST(FidoAddress, Format) {
  EXPECT_EQ(FormatAddress(Addr(2, 123, 456, 0)), "2:123/456");
  EXPECT_EQ(FormatAddress(Addr(2, 123, 456, 7)), "2:123/456.7");
  EXPECT_EQ(FormatAddress4D(Addr(2, 123, 456, 0)), "2:123/456.0");
  EXPECT_EQ(FormatAddress3D(Addr(2, 123, 456, 7)), "2:123/456");
  EXPECT_EQ(FormatAddress(Addr(65535, 0, 40000, 65534)), "65535:0/40000.65534");
  EXPECT_EQ(FormatAddress(NullAddress), "0:0/0");
}

TEST(FidoAddress, CompareOrdersZoneNetNodePointAsUnsigned) {
  EXPECT_EQ(CompareAddress(Addr(1, 999, 999, 9), Addr(2, 1, 1, 0)), -1);
  EXPECT_EQ(CompareAddress(Addr(2, 1, 1, 0), Addr(1, 999, 999, 9)), 1);
  EXPECT_EQ(CompareAddress(Addr(2, 5, 7, 3), Addr(2, 5, 7, 3)), 0);
  EXPECT_EQ(CompareAddress(Addr(2, 5, 6, 9), Addr(2, 5, 7, 0)), -1);
  EXPECT_EQ(CompareAddress(Addr(2, 5, 7, 1), Addr(2, 5, 7, 0)), 1);
  EXPECT_EQ(CompareAddress(Addr(2, 40000, 0, 0), Addr(2, 32767, 0, 0)), 1);
  const FidoAddress oneField[] = {Addr(1, 0, 0, 0), Addr(0, 1, 0, 0), Addr(0, 0, 1, 0),
                                  Addr(0, 0, 0, 1), Addr(0, 0, 0, 65535)};
  for (const FidoAddress& a : oneField) {
    EXPECT_NE(CompareAddress(a, NullAddress), 0) << FormatAddress4D(a);
    EXPECT_EQ(CompareAddress(a, NullAddress), -CompareAddress(NullAddress, a));
  }
}
