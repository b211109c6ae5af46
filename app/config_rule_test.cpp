// RULE lines and the RULE slot of PRIORITY as the configuration reader
// takes them in.

#include <gtest/gtest.h>

#include <string>

#include "app/config.h"

namespace {

// Numbers the lines from 1, as in a file. The overflow keyword is dropped, so a test that needs it
// calls ApplyConfigLine itself.
Config Apply(std::initializer_list<std::string> lines) {
  Config cfg;
  std::string overflow;
  int number = 0;
  for (const std::string& line : lines) ApplyConfigLine(line, cfg, overflow, ++number);
  return cfg;
}

// The sixth word has to be exactly RULE: both SOMETHING and RULES leave the slot empty.
TEST(ConfigRule, PriorityReadsASixthWordOnlyWhenItIsRule) {
  Config cfg = Apply({"PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH RULE"});
  EXPECT_EQ(cfg.RuleOrder[4], "NOT_TOUCH");
  EXPECT_EQ(cfg.RuleOrder[5], "RULE");
  cfg = Apply({"PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH SOMETHING"});
  EXPECT_EQ(cfg.RuleOrder[5], "");
  cfg = Apply({"PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH RULES"});
  EXPECT_EQ(cfg.RuleOrder[5], "");
  cfg = Apply({"priority rule to"});
  EXPECT_EQ(cfg.RuleOrder[0], "RULE");
  EXPECT_EQ(cfg.RuleOrder[1], "TO");
  EXPECT_EQ(cfg.RuleOrder[2], "");
  // A later PRIORITY line replaces the sixth slot too.
  cfg = Apply({"PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH RULE", "PRIORITY TO"});
  EXPECT_EQ(cfg.RuleOrder[5], "");
}

// Six lines go in and two rules come out. RULEX, RULE without its blank and the indented RULE are
// not RULE lines at all, so they leave no error either.
TEST(ConfigRule, RuleLinesAreKeptInFileOrderWithTheirLineNumbers) {
  const Config cfg = Apply({"; sorting", "rule to=sysop, copy fc:\\mail\\sysop", "RULE TO=*, KILL", "RULEX TO=*, KILL",
                            "RULE", " RULE TO=*, KILL"});
  ASSERT_EQ(cfg.Rules.size(), 2u);
  EXPECT_EQ(cfg.Rules[0].line, 2);
  EXPECT_EQ(cfg.Rules[0].destinations, std::vector<std::string>{"FC:\\MAIL\\SYSOP"});
  EXPECT_EQ(cfg.Rules[1].line, 3);
  EXPECT_EQ(cfg.Rules[1].action, RuleAction::Kill);
  EXPECT_TRUE(cfg.RuleErrors.empty());
}

// Columns count from 1 over the whole line, keyword included: in "RULE TO=X, KIL" the K of the
// unknown action is character 12, and in "RULE FROM X, KILL" the X standing where "=" is missing
// is character 11.
TEST(ConfigRule, BadLinesAreRecordedWithLineAndColumn) {
  const Config cfg = Apply({"NETMAIL FX", "RULE TO=X, KIL", "RULE TO=X, KILL", "RULE FROM X, KILL"});
  EXPECT_EQ(cfg.Rules.size(), 1u);
  ASSERT_EQ(cfg.RuleErrors.size(), 2u);
  EXPECT_EQ(cfg.RuleErrors[0].line, 2);
  EXPECT_EQ(cfg.RuleErrors[0].error.column, 12);
  EXPECT_EQ(cfg.RuleErrors[1].line, 4);
  EXPECT_EQ(cfg.RuleErrors[1].error.column, 11);
}

TEST(ConfigRule, NoCapacityLimit) {
  Config cfg;
  std::string overflow;
  // A hundred times ConfigTableCapacity, which limits the other tables but not this one.
  for (int i = 1; i <= 10000; ++i) {
    ApplyConfigLine("RULE TO=NAME" + std::to_string(i) + ", COPY FAREA" + std::to_string(i), cfg, overflow, i);
    ASSERT_TRUE(overflow.empty());
  }
  ASSERT_EQ(cfg.Rules.size(), 10000u);
  EXPECT_EQ(cfg.Rules[9999].destinations[0], "FAREA10000");
}

TEST(ConfigRule, RuleLinesAreReadWholeOtherLinesCut) {
  // A RULE line of more than 4,096 characters counts to its end ...
  std::string line = "RULE TO=A";
  for (int i = 0; i < 500; ++i) line += " OR TO=N" + std::to_string(i);
  line += ", COPY FLAST";
  ASSERT_GT(line.size(), 4096u);
  Config cfg = Apply({line});
  ASSERT_EQ(cfg.Rules.size(), 1u);
  // One term from "TO=A" and 500 from the loop.
  EXPECT_EQ(cfg.Rules[0].terms.size(), 501u);
  EXPECT_EQ(cfg.Rules[0].destinations, std::vector<std::string>{"FLAST"});
  // ... while the other keywords still see only their first 255.
  cfg = Apply({"TO X," + std::string(300, 'D')});
  // "TO X," uses up 5 of the 255 characters, which leaves 250 for the destination.
  EXPECT_EQ(cfg.ToRules[0].destination, std::string(250, 'D'));
}

}  // namespace
