// Name patterns: a table of names and subjects that fit or not, and texts
// that would make a backtracking matcher take exponential time.

#include "support/name_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(NamePattern, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool fits;
  } cases[] = {
      // No wildcard: the whole text, exactly.
      {"SYSOP", "SYSOP", true},
      {"SYSOP", "SYSOP ", false},
      {"SYSOP", "SYSO", false},
      {"SYSOP", "A SYSOP", false},
      {"", "", true},
      {"", "X", false},
      // "?" is one character, never none.
      {"SYS?P", "SYSOP", true},
      {"SYS?P", "SYSP", false},
      {"?", "", false},
      {"???", "ABC", true},
      {"???", "ABCD", false},
      // "*" is any run, the empty one included.
      {"*", "", true},
      {"*", "ANYTHING AT ALL", true},
      {"AREAFIX*", "AREAFIX", true},
      {"AREAFIX*", "AREAFIX ROBOT", true},
      {"AREAFIX*", "MY AREAFIX", false},
      {"*FIX", "AREAFIX", true},
      {"*FIX", "AREAFIX!", false},
      {"*ROBOT*", "ROBOT", true},
      {"*ROBOT*", "THE ROBOT OF 2:5020/1", true},
      {"*ROBOT*", "ROBO T", false},
      {"IVAN * PETROV", "IVAN I. PETROV", true},
      {"IVAN * PETROV", "IVAN PETROV", false},
      {"IVAN *PETROV", "IVAN PETROV", true},
      // Pieces must not overlap, and an anchored end must really be the end.
      {"AB*BA", "ABA", false},
      {"AB*BA", "ABBA", true},
      {"A*A*A", "AA", false},
      {"A*A*A", "AAA", true},
      {"*A?C*", "XXABCXX", true},
      {"*A?C*", "XXACXX", false},
      {"*??", "A", false},
      {"*??", "AB", true},
      // A middle piece is found at its leftmost place, later pieces after it.
      {"*ABC*ABD*", "ABCABABD", true},
      {"*ABC*ABD*", "ABDABC", false},
      {"*A?A*B", "AXAYB", true},
      {"*AA*AA*", "AAA", false},
      {"*AA*AA*", "AAAA", true},
      // Subjects: file requests, cp866 letters as the configuration upper-cases them.
      {"RE: *", "RE: HELLO", true},
      {"*.ZIP", "NODELIST.ZIP", true},
      {"*.ZIP", "NODELIST.ZIPX", false},
      {"\x8F\x90\x88\x82\x85\x92*", "\x8F\x90\x88\x82\x85\x92, \x8C\x88\x90", true},
      {"*[*]*", "FILES [3]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(NamePattern(c.pattern).Fits(c.text), c.fits);
  }
}

TEST(NamePattern, Lengths) {
  EXPECT_TRUE(NamePattern().Fits(""));
  EXPECT_FALSE(NamePattern().Fits("X"));
  EXPECT_EQ(NamePattern("A?C").MinLength(), 3u);
  EXPECT_EQ(NamePattern("A?C").MaxLength(), 3u);
  EXPECT_EQ(NamePattern("*A*?C*").MinLength(), 3u);
  EXPECT_EQ(NamePattern("*A*?C*").MaxLength(), std::string_view::npos);
  EXPECT_TRUE(NamePattern("*X").StartsWithStar());
  EXPECT_FALSE(NamePattern("X*").StartsWithStar());
  EXPECT_FALSE(NamePattern("X").StartsWithStar());
  EXPECT_EQ(NamePattern("*BEGIN ?44 *").Required(), "BEGIN ");
  EXPECT_EQ(NamePattern("???").Required(), "");
}

// The plain recursive definition, exponential but obviously right.
bool Reference(const char* p, const char* t) {
  if (*p == '\0') return *t == '\0';
  if (*p == '*') return Reference(p + 1, t) || (*t != '\0' && Reference(p, t + 1));
  return *t != '\0' && (*p == '?' || *p == *t) && Reference(p + 1, t + 1);
}

// Short random patterns and texts over a small alphabet, where pieces
// overlap and repeat often: the one-pass matcher agrees with the definition.
TEST(NamePattern, AgreesWithTheDefinition) {
  std::mt19937 rng(17);
  const char patternChars[] = "AB*?";
  for (int i = 0; i < 200000; ++i) {
    std::string pattern, text;
    for (std::size_t n = rng() % 8; n > 0; --n) pattern.push_back(patternChars[rng() % 4]);
    for (std::size_t n = rng() % 10; n > 0; --n) text.push_back("AB"[rng() % 2]);
    ASSERT_EQ(NamePattern(pattern).Fits(text), Reference(pattern.c_str(), text.c_str()))
        << pattern << " ~ " << text;
  }
}

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Pieces holding "?", and pieces longer than one 64-bit word (these are
// found by the bit-parallel search): each case is checked both against its
// expected answer and against the plain definition.
TEST(NamePattern, QuestionPiecesAgreeWithTheDefinition) {
  const std::string a64 = Times("A", 64);
  struct Case {
    std::string pattern;
    std::string text;
    bool fits;
  } cases[] = {
      // "A?" 40 times then "B": found only where the "A"s stand at the even places.
      {"*" + Times("A?", 40) + "B*", Times("A", 200), false},
      {"*" + Times("A?", 40) + "B*", Times("A", 100) + "B", true},
      {"*" + Times("A?", 40) + "B*", "X" + Times("AX", 39) + "AAB", true},
      {"*" + Times("A?", 40) + "B*", "X" + Times("AX", 39) + "XAB", false},
      // The piece must end before the last piece begins.
      {"*" + Times("A?", 40) + "B*AB", Times("A", 100) + "BAB", true},
      {"*" + Times("A?", 40) + "B*AB", Times("A", 100) + "AB", false},
      // Word edges: 64, 65, 128 and 129 bytes, the "?" and the mismatch on the edge.
      {"*" + Times("A", 63) + "?*", "B" + a64 + "B", true},
      {"*" + Times("A", 63) + "?B*", "B" + a64 + "B", true},
      {"*" + Times("A", 63) + "?B*", "B" + Times("A", 63) + "B", false},
      {"*" + a64 + "?" + a64 + "*", "B" + a64 + "B" + a64 + "B", true},
      {"*" + a64 + "?" + a64 + "*", "B" + a64 + "B" + Times("A", 63) + "B", false},
      {"*" + a64 + a64 + "?*", Times("B", 3) + a64 + a64 + "B", true},
      {"*" + a64 + a64 + "B*", Times("A", 300), false},
      // A long piece starting with "?", and a long literal piece.
      {"*?" + Times("AB", 40) + "*", Times("AB", 41), true},
      {"*?" + Times("AB", 40) + "*", Times("AB", 40), false},
      {"*" + Times("AB", 40) + "*", "AA" + Times("AB", 39) + "A" + Times("AB", 40) + "B", true},
      {"*" + Times("AB", 40) + "*", Times("AB", 39) + "AAB", false},
      // The leftmost place leaves room for the next piece; a later one would not.
      {"*" + Times("A?", 35) + "*" + Times("B", 70) + "*", Times("AC", 35) + Times("B", 70), true},
      {"*" + Times("A?", 35) + "*" + Times("B", 70) + "*", Times("AC", 35) + Times("B", 69), false},
      // Many different bytes in one long piece, cp866 ones included.
      {"*\x8F?\x90" + Times("XY?Z", 20) + "\xA0*", "--\x8F!\x90" + Times("XY!Z", 20) + "\xA0--", true},
      {"*\x8F?\x90" + Times("XY?Z", 20) + "\xA0*", "--\x8F!\x90" + Times("XY!Z", 20) + "\xA1--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(NamePattern(c.pattern).Fits(c.text), c.fits);
    EXPECT_EQ(Reference(c.pattern.c_str(), c.text.c_str()), c.fits);
  }
}

// Many stars against a long text that nearly fits: every piece is found
// once, so this takes a few microseconds, not the ages a backtracking
// matcher would need. The loop makes a blow-up impossible to miss without
// timing anything.
TEST(NamePattern, NoBacktrackingBlowUp) {
  const std::string as(10000, 'A');
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(NamePattern("*A*A*A*A*B").Fits(as));
    EXPECT_FALSE(NamePattern("*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*AB*").Fits(as));
  }
  EXPECT_TRUE(NamePattern("*A*A*A*A*A").Fits(as));
  EXPECT_TRUE(NamePattern("*?A?*A*A*A*A").Fits(as));
  EXPECT_FALSE(NamePattern("*?A?*A*A*A*B?").Fits(as));
}

}  // namespace
