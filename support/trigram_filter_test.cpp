// The trigram filter never says "no" to bytes the text holds, and says it
// to most that it lacks.

#include "support/trigram_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(TrigramFilter, NeverMissesWhatTheTextHolds) {
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 4000; ++i) text.push_back(static_cast<char>(rng() % 256));
  TrigramFilter filter;
  filter.Build(text);
  for (std::size_t at = 0; at + 12 <= text.size(); at += 5) {
    for (std::size_t len = 0; len <= 12; ++len) ASSERT_TRUE(filter.MayHold(std::string_view(text).substr(at, len)));
  }
  EXPECT_TRUE(filter.MayHold(""));
  EXPECT_TRUE(filter.MayHold("QZ\x01"));  // too short to tell
}

TEST(TrigramFilter, MostlyRefusesWhatTheTextLacks) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "LINE " + std::to_string(i) + " OF THE MESSAGE TEXT\r";
  TrigramFilter filter;
  filter.Build(text);
  EXPECT_TRUE(filter.MayHold("OF THE MESSAGE"));
  int refused = 0;
  for (int i = 0; i < 100; ++i) refused += filter.MayHold("UUENCODE" + std::to_string(i)) ? 0 : 1;
  EXPECT_GE(refused, 95);
  TrigramFilter empty;
  empty.Build("");
  EXPECT_FALSE(empty.MayHold("ABCD"));
  EXPECT_TRUE(empty.MayHold("ABC"));
}

}  // namespace
