// RULE conditions on messages: AND/OR/NOT precedence, every field, and the
// first fitting line deciding.

#include "app/rule_match.h"

#include <gtest/gtest.h>

#include <string>

#include "app/text_utils.h"
#include "msgbase/message_base.h"

namespace {

Rule Parse(const std::string& condition) {
  Rule rule;
  RuleParseError error;
  const std::string line = "RULE " + condition + ", KILL";
  EXPECT_TRUE(ParseRule(UpperCase(line), rule, error)) << line << ": " << error.column << " " << error.expected;
  return rule;
}

bool Fits(const std::string& condition, RuleMessage& m) { return RuleFits(Parse(condition), m); }

RuleMessage Sample() {
  return RuleMessage("Sysop", "Ivan Petrov", "Re: nodelist", {2, 5020, 999, 1}, {2, 5030, 17, 0},
                     MsgAttrPrivate | MsgAttrCrash, "");
}

TEST(RuleMatch, Precedence) {
  // A, B and C below stand for TO=SYSOP (true), FROM=NOBODY (false) and
  // SUBJECT=RE:* (true).
  struct Case {
    const char* condition;
    bool fits;
  } cases[] = {
      {"TO=SYSOP", true},
      {"FROM=NOBODY", false},
      {"TO=SYSOP AND FROM=NOBODY", false},
      {"TO=SYSOP OR FROM=NOBODY", true},
      {"FROM=NOBODY OR TO=SYSOP", true},
      // AND binds tighter: F OR T AND F is F OR (T AND F).
      {"FROM=NOBODY OR TO=SYSOP AND FROM=NOBODY", false},
      {"(FROM=NOBODY OR TO=SYSOP) AND FROM=NOBODY", false},
      // T OR F AND F is T OR (F AND F), not (T OR F) AND F.
      {"TO=SYSOP OR FROM=NOBODY AND FROM=NOBODY", true},
      {"(TO=SYSOP OR FROM=NOBODY) AND FROM=NOBODY", false},
      // NOT takes the term or group right after it.
      {"NOT FROM=NOBODY", true},
      {"NOT TO=SYSOP OR SUBJECT=RE:*", true},
      {"NOT (TO=SYSOP OR FROM=NOBODY)", false},
      {"NOT TO=SYSOP AND SUBJECT=RE:*", false},
      {"NOT NOT TO=SYSOP", true},
      {"NOT(NOT(TO=SYSOP)AND NOT FROM=NOBODY)", true},
      {"TO=SYSOP AND SUBJECT=RE:* AND NOT FROM=NOBODY", true},
      {"FROM=NOBODY OR FROM=NOBODY OR FROM=NOBODY OR SUBJECT=RE:*", true},
      {"((((TO=SYSOP))))", true},
      {"(FROM=NOBODY OR (TO=SYSOP AND (SUBJECT=X OR SUBJECT=RE:*)))", true},
  };
  RuleMessage m = Sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(Fits(c.condition, m), c.fits);
  }
}

TEST(RuleMatch, NamesAndSubject) {
  // The names and subject arrive as the scan read them and are compared upper-cased.
  RuleMessage m("Sysop of \xa0\xa1\xa2", "ivan petrov", "Re: nodelist", {}, {}, 0, "");
  EXPECT_TRUE(Fits("TO=\"SYSOP OF \x80\x81\x82\"", m));
  EXPECT_TRUE(Fits("TO=\"sysop of *\"", m));
  EXPECT_FALSE(Fits("TO=SYSOP", m));
  EXPECT_TRUE(Fits("FROM=\"IVAN ?ETROV\"", m));
  EXPECT_FALSE(Fits("FROM=IVAN", m));
  EXPECT_TRUE(Fits("SUBJECT=*NODELIST", m));
  EXPECT_FALSE(Fits("SUBJECT=NODELIST", m));
  EXPECT_FALSE(Fits("TO=\"IVAN PETROV\"", m));  // TO looks at the to-name only
}

TEST(RuleMatch, Addresses) {
  RuleMessage m = Sample();  // to 2:5020/999.1, from 2:5030/17
  EXPECT_TRUE(Fits("TOADDR=2:5020/999.*", m));
  EXPECT_TRUE(Fits("TOADDR=2:5020/999.1", m));
  EXPECT_FALSE(Fits("TOADDR=2:5020/999", m));
  EXPECT_TRUE(Fits("FROMADDR=2:5030/*", m));
  EXPECT_TRUE(Fits("FROMADDR=2:5030/17", m));
  EXPECT_FALSE(Fits("FROMADDR=2:5020/*", m));  // only addressed there
  EXPECT_FALSE(Fits("TOADDR=2:5030/*", m));
  EXPECT_TRUE(Fits("TOADDR=* AND FROMADDR=*", m));
}

TEST(RuleMatch, Attributes) {
  RuleMessage m = Sample();  // private and crash
  EXPECT_TRUE(Fits("ATTR=PVT", m));
  EXPECT_TRUE(Fits("ATTR=CRASH", m));
  EXPECT_FALSE(Fits("ATTR=HOLD", m));
  EXPECT_FALSE(Fits("ATTR=URQ", m));
  EXPECT_TRUE(Fits("ATTR=PVT AND NOT ATTR=KILLSENT", m));
}

TEST(RuleMatch, KludgeAndTextLines) {
  // Lines end at CR, CR LF or NUL; kludge lines are matched without their
  // 0x01, every other line (SEEN-BY, tear and origin lines too) as text.
  const std::string text =
      std::string("\x01MSGID: 2:5030/17 1a2b3c4d\r\x01PID: GoldED+ 1.1.5\r\n\x01" "FLAGS DIR\rHello,\r\rbegin 644 "
                  "photo.jpg\r\nM86%L;&") +
      '\0' + "--- tosser\r * Origin: somewhere (2:5030/17)\rSEEN-BY: 5020/1\r\x01Via 2:5020/1";
  RuleMessage m("Sysop", "Ivan", "photo", {}, {}, 0, text);
  EXPECT_TRUE(Fits("KLUDGE=\"PID: GOLDED*\"", m));
  EXPECT_TRUE(Fits("KLUDGE=\"MSGID: 2:5030/17 *\"", m));
  EXPECT_TRUE(Fits("KLUDGE=\"FLAGS *DIR*\"", m));
  EXPECT_TRUE(Fits("KLUDGE=\"VIA *\"", m));  // the last line needs no line end
  EXPECT_FALSE(Fits("KLUDGE=\"\x01PID*\"", m));  // the 0x01 is not part of the line
  EXPECT_FALSE(Fits("KLUDGE=\"HELLO,\"", m));         // text lines are not kludges
  EXPECT_FALSE(Fits("KLUDGE=PID*GOLDED", m));     // the whole line must fit
  EXPECT_TRUE(Fits("TEXT=\"HELLO,\"", m));
  EXPECT_TRUE(Fits("TEXT=\"BEGIN 644 *\"", m));
  EXPECT_TRUE(Fits("TEXT=M86*", m));                 // ends at the NUL
  EXPECT_TRUE(Fits("TEXT=\"--- TOSSER\"", m));       // after the NUL
  EXPECT_TRUE(Fits("TEXT=\"SEEN-BY: *\"", m));
  EXPECT_TRUE(Fits("TEXT=\"*ORIGIN: *(2:5030/*)\"", m));
  EXPECT_TRUE(Fits("TEXT=\"\"", m));                 // the empty line after "Hello,"
  EXPECT_FALSE(Fits("TEXT=\"MSGID:*\"", m));         // kludges are not text
  EXPECT_FALSE(Fits("TEXT=\"*PHOTO.JPG\r*\"", m));   // a line never holds its line end
  EXPECT_FALSE(Fits("TEXT=\"*ZIP*\"", m));

  RuleMessage empty("Sysop", "Ivan", "", {}, {}, 0, "");
  EXPECT_FALSE(Fits("TEXT=*", empty));
  EXPECT_FALSE(Fits("KLUDGE=*", empty));
  EXPECT_TRUE(Fits("NOT TEXT=*", empty));
}

// The text is upper-cased eight bytes at a time where it is ASCII and byte
// by byte elsewhere; both ways agree with the configuration's upper-casing.
TEST(RuleMatch, TextIsUpperCasedAsTheConfiguration) {
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '\r' || c == '*' || c == '?') continue;
    SCOPED_TRACE(b);
    const std::string line = "abcdefg" + std::string(9, c) + "z";
    RuleMessage m("", "", "", {}, {}, 0, "first line\r" + line + "\r");
    NamePattern pattern("ABCDEFG" + std::string(9, UpCaseChar(c)) + "Z");
    Rule rule;
    RuleParseError error;
    ASSERT_TRUE(ParseRule("RULE TEXT=X, KILL", rule, error));
    rule.terms[0].pattern = pattern;
    EXPECT_TRUE(RuleFits(rule, m));
  }
}

TEST(RuleMatch, FirstFittingRuleDecides) {
  std::vector<Rule> rules;
  for (const char* condition : {"TO=NOBODY", "TO=SYS*", "TO=SYSOP", "TO=*"}) rules.push_back(Parse(condition));
  RuleMessage m = Sample();
  EXPECT_EQ(FirstFittingRule(rules, m), &rules[1]);
  RuleMessage other("Somebody", "", "", {}, {}, 0, "");
  EXPECT_EQ(FirstFittingRule(rules, other), &rules[3]);
  rules.pop_back();
  EXPECT_EQ(FirstFittingRule(rules, other), nullptr);
}

}  // namespace
