#include "support/platform/held_line.h"

#include <gtest/gtest.h>

namespace {

// The Windows console writes its line end as CR LF through the held line:
// the CR only moves the column, so each finished line carries exactly the
// line end it was made with.
TEST(HeldLineTest, CrLfLineEndsComeOutOnceWithTheLastProgressText) {
  HeldLine held("\r\n");
  std::string out = held.Write("Scanning Z:\\FIDO\\NETMAIL\r\n");
  for (int count = 1; count <= 12; ++count) {
    const int column = held.column();
    out += held.Write(std::to_string(count) + " message(s) scanned");
    held.SetColumn(column);
  }
  EXPECT_EQ(out, "Scanning Z:\\FIDO\\NETMAIL\r\n");
  out += held.Write("\r\n");
  EXPECT_EQ(out, "Scanning Z:\\FIDO\\NETMAIL\r\n12 message(s) scanned\r\n");
  EXPECT_EQ(held.row(), 2);
  EXPECT_EQ(held.column(), 0);
}

}  // namespace
