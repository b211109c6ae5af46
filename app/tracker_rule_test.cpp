// The tracker's RULE words: conditions and ROUTE as parsed, and the
// conditions that need no nodelist tried on whole messages.

#include <gtest/gtest.h>

#include <string>

#include "app/config.h"
#include "app/rule_match.h"
#include "app/text_utils.h"

namespace {

// Runs three tables through ParseRule: conditions, ROUTE forms, and lines that must be refused.
TEST(TrackerRule, ConditionsAndRouteParse) {
  // A condition without a comparison is expected to hold Equal and 0. NOT and brackets still leave
  // a single term with the same field, compare and count; where the negation is kept is not
  // checked here. Only the conditions on the nodelist may set needsNodelist.
  const struct {
    const char* line;
    RuleField field;
    RuleCompare compare;
    int64_t count;
    bool nodelist;
  } cases[] = {
      {"RULE LISTED, KEEP", RuleField::Listed, RuleCompare::Equal, 0, true},
      {"RULE NOT DOWN, KEEP", RuleField::Down, RuleCompare::Equal, 0, true},
      {"RULE (HOLD), KEEP", RuleField::Hold, RuleCompare::Equal, 0, true},
      {"RULE OURS, KEEP", RuleField::Ours, RuleCompare::Equal, 0, false},
      {"RULE LOOP>=2, KILL", RuleField::Loop, RuleCompare::GreaterOrEqual, 2, false},
      {"RULE SIZE > 100000, KILL", RuleField::Size, RuleCompare::Greater, 100000, false},
      {"RULE AGE<=30, KILL", RuleField::Age, RuleCompare::LessOrEqual, 30, false},
      {"RULE AGE<7, KILL", RuleField::Age, RuleCompare::Less, 7, false},
      {"RULE LOOP=0, KILL", RuleField::Loop, RuleCompare::Equal, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Rule rule;
    RuleParseError error;
    ASSERT_TRUE(ParseRule(c.line, rule, error)) << error.column << " " << error.expected;
    // Has to be an ASSERT, since the lines below index terms[0] and would read past an empty
    // vector.
    ASSERT_EQ(rule.terms.size(), 1u);
    EXPECT_EQ(rule.terms[0].field, c.field);
    EXPECT_EQ(rule.terms[0].compare, c.compare);
    EXPECT_EQ(rule.terms[0].count, c.count);
    EXPECT_EQ(rule.needsNodelist, c.nodelist);
  }
  // DIRECT is both a target and a flavour: the first one names the target, a second one the
  // flavour. A flavour alone, as in ROUTE CRASH, leaves the target at Direct. HUB and HOST need
  // the nodelist; a written address does not.
  const struct {
    const char* line;
    RouteTarget target;
    Flavour flavour;
    bool nodelist;
  } routes[] = {
      {"RULE TO=X, ROUTE", RouteTarget::Direct, Flavour::Normal, false},
      {"RULE TO=X, ROUTE DIRECT", RouteTarget::Direct, Flavour::Normal, false},
      {"RULE TO=X, ROUTE DIRECT DIRECT", RouteTarget::Direct, Flavour::Direct, false},
      {"RULE TO=X, ROUTE CRASH", RouteTarget::Direct, Flavour::Crash, false},
      {"RULE TO=X, ROUTE HUB HOLD", RouteTarget::Hub, Flavour::Hold, true},
      {"RULE TO=X, ROUTE HOST IMMEDIATE", RouteTarget::Host, Flavour::Immediate, true},
      {"RULE TO=X, ROUTE 2:5020/1", RouteTarget::Address, Flavour::Normal, false},
  };
  for (const auto& c : routes) {
    SCOPED_TRACE(c.line);
    Rule rule;
    RuleParseError error;
    ASSERT_TRUE(ParseRule(c.line, rule, error)) << error.column << " " << error.expected;
    EXPECT_EQ(rule.action, RuleAction::Route);
    EXPECT_EQ(rule.routeTarget, c.target);
    EXPECT_EQ(rule.routeFlavour, c.flavour);
    EXPECT_EQ(rule.needsNodelist, c.nodelist);
  }
  // Columns count from 1 and point at the word that was refused: in "RULE LOOP>X, KILL" the X is
  // character 11. A null expected means that only the column is checked.
  const struct {
    const char* line;
    int column;
    const char* expected;
  } errors[] = {
      {"RULE LOOP>X, KILL", 11, "a number of at most 9 digits after LOOP and its comparison"},
      {"RULE LISTED=YES, KILL", 6, nullptr},  // a condition takes no pattern
      {"RULE LISTEDX, KILL", 6, nullptr},
      {"RULE TO=X, ROUTE 5020/1", 18, "a link address zone:net/node[.point]"},
      {"RULE TO=X, ROUTE FAST", 18, nullptr},
      {"RULE TO=X, ROUTE HUB FAST", 22, "a flavour (NORMAL, CRASH, HOLD, DIRECT or IMMEDIATE)"},
      {"RULE TO=X, ROUTE HUB CRASH X", 28, "the end of the line after ROUTE"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.line);
    Rule rule;
    RuleParseError error;
    EXPECT_FALSE(ParseRule(c.line, rule, error));
    EXPECT_EQ(error.column, c.column);
    if (c.expected != nullptr) {
      EXPECT_EQ(error.expected, c.expected);
    }
  }
}

// Parses the condition as part of a whole KILL rule and tries it on the message. EXPECT is used
// because the ASSERT macros work only in functions that return void; after a parse failure the
// test is already marked as failed, whatever RuleFits returns.
bool Fits(const std::string& condition, RuleMessage& m) {
  Rule rule;
  RuleParseError error;
  EXPECT_TRUE(ParseRule(UpperCase("RULE " + condition + ", KILL"), rule, error)) << condition;
  return RuleFits(rule, m);
}

TEST(TrackerRule, OursLoopAndSizeOnMessages) {
  // The configuration is shared by the whole test program, so it is saved here and put back at the
  // end. The checks in between are EXPECTs, which carry on after a failure; a failing ASSERT would
  // leave the test before the last line restores it.
  const TrackerSettings saved = config.Tracker;
  config.Tracker = TrackerSettings();
  // A node, a point of the same node and a node in another zone. The first of them makes the
  // destination 2:5020/999.7 below ours.
  config.Tracker.Addresses = {{2, 5020, 999, 0}, {2, 5020, 999, 5}, {1, 234, 1, 0}};
  // Of the three Via lines the first and the third name an address of ours, the third with a
  // domain after it, and 2:5020/998 does not, so LOOP is 2.
  const std::string text =
      "\x01MSGID: 2:5030/1 12345678\rHello\r\x01Via 2:5020/999 @20270101.000000.UTC Zorvel 1.05\r"
      "\x01Via 2:5020/998 @20270101.000001.UTC Other\r\x01Via 1:234/1@fidonet @20270101.000002.UTC X\r";
  RuleMessage m("Sysop", "Ivan", "Hi", {2, 5020, 999, 7}, {2, 5030, 1, 0}, 0, text);
  EXPECT_TRUE(Fits("OURS", m));  // a point of our node
  EXPECT_TRUE(Fits("LOOP=2", m));
  EXPECT_TRUE(Fits("LOOP>=2 AND NOT LOOP>2", m));
  EXPECT_FALSE(Fits("LOOP<2", m));
  // The message is built from text without a base, so SIZE counts every byte of it, kludges and
  // line ends included.
  const int64_t size = static_cast<int64_t>(text.size());
  EXPECT_TRUE(Fits("SIZE=" + std::to_string(size), m));
  EXPECT_FALSE(Fits("SIZE>" + std::to_string(size), m));
  EXPECT_TRUE(Fits("SIZE<" + std::to_string(size + 1), m));
  // Another node of the same net and a text without Via lines: neither OURS nor a loop.
  RuleMessage other("Sysop", "Ivan", "Hi", {2, 5020, 998, 0}, {2, 5030, 1, 0}, 0, "Hello\r");
  EXPECT_FALSE(Fits("OURS", other));
  EXPECT_TRUE(Fits("LOOP=0", other));
  // Without a nodelist nothing is listed.
  EXPECT_FALSE(Fits("LISTED OR DOWN OR HUB OR HOST", other));
  config.Tracker = saved;
}

}  // namespace
