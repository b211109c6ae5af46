// Address masks: which texts are masks, and which addresses each fits.

#include "support/address_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddressMask, Table) {
  // Each of the other four addresses differs from this one in a single field, so a failed check
  // points to the part that was compared wrongly.
  const FidoAddress node{2, 5020, 100, 0};
  const FidoAddress point{2, 5020, 100, 7};
  const FidoAddress otherNode{2, 5020, 101, 0};
  const FidoAddress otherNet{2, 5021, 100, 0};
  const FidoAddress otherZone{1, 5020, 100, 0};
  struct Case {
    const char* mask;
    // The rows are filled by position: a changed order here still compiles but shifts the
    // expectations.
    bool node, point, otherNode, otherNet, otherZone;
  } cases[] = {
      {"*", true, true, true, true, true},
      {"2:*", true, true, true, true, false},
      {"2:5020/*", true, true, true, false, false},
      {"2:5020/100", true, false, false, false, false},
      {"2:5020/100.*", true, true, false, false, false},
      {"2:5020/100.7", false, true, false, false, false},
      {"2:5020/100.0", true, false, false, false, false},
      {"*:5020/100", true, false, false, false, true},
      {"*:*/100.*", true, true, false, true, true},
      {"2:*/100", true, false, false, true, false},
      {"2:5020/*.0", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    AddressMask mask;
    // Must stop the test: after a failed parse the default mask fits everything and the checks
    // below would mean nothing.
    ASSERT_TRUE(mask.Parse(c.mask));
    EXPECT_EQ(mask.Fits(node), c.node);
    EXPECT_EQ(mask.Fits(point), c.point);
    EXPECT_EQ(mask.Fits(otherNode), c.otherNode);
    EXPECT_EQ(mask.Fits(otherNet), c.otherNet);
    EXPECT_EQ(mask.Fits(otherZone), c.otherZone);
  }
}

TEST(AddressMask, NotMasks) {
  for (const char* text : {"", "2", "2:5020", "5020/100", "2:5020/", "2:5020/100.", "2:5020/100.7.8",
                           "2:5020/100@FIDONET", "2:5020/1*", "**", "2:65536/1", "2:-1/1", " 2:5020/1",
                           "2:5020/100 ", "*/1", "2:5020.1"}) {
    SCOPED_TRACE(text);
    AddressMask mask;
    // Parse collects the parts in a local array, so the 2 and 5020 read from "2:5020/" before it
    // fails must not reach the mask.
    EXPECT_FALSE(mask.Parse(text));
    EXPECT_TRUE(mask.Fits({9, 9, 9, 9}));  // unchanged: the default fits all
  }
  AddressMask mask;
  // Both ends of the range: 65535 is still accepted, and 0 is a number like any other, not a
  // wildcard.
  EXPECT_TRUE(mask.Parse("65535:0/0.65535"));
  EXPECT_TRUE(mask.Fits({65535, 0, 0, 65535}));
  // Nets and nodes above 32767 are matched as the unsigned numbers they are.
  EXPECT_TRUE(mask.Parse("2:40000/1"));
  // The left-out point became 0. Held in a signed 16-bit field, 40000 would be -25536 and not
  // match.
  EXPECT_TRUE(mask.Fits({2, 40000, 1, 0}));
  EXPECT_FALSE(mask.Fits({2, 39999, 1, 0}));
}

}  // namespace
