// RULE lines as the configuration reader parses them: actions and
// destinations, quoting, and every error with the column it names.

#include "app/rule_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "app/text_utils.h"
#include "msgbase/message_base.h"

namespace {

// Upper-cases the line as ParseRule expects and passes no text as written. A failed parse is
// recorded but does not stop the test, so the Rule returned may then be incomplete.
Rule MustParse(const std::string& line) {
  Rule rule;
  RuleParseError error;
  EXPECT_TRUE(ParseRule(UpperCase(line), rule, error)) << line << ": column " << error.column << ": "
                                                        << error.expected;
  return rule;
}

TEST(RuleParse, Actions) {
  Rule copy = MustParse("RULE TO=Sysop, COPY FC:\\MAIL\\SYSOP Jc:\\mail\\sysop");
  EXPECT_EQ(copy.action, RuleAction::Copy);
  EXPECT_EQ(copy.destinations, (std::vector<std::string>{"FC:\\MAIL\\SYSOP", "JC:\\MAIL\\SYSOP"}));

  // Covers the free spacing around an action: a blank before the comma, two blanks and a tab
  // between the words, and a trailing blank that must not be taken for another destination.
  Rule move = MustParse("RULE TO=Sysop , move  S/var/fido/sysop\t*/var/fido/copy ");
  EXPECT_EQ(move.action, RuleAction::Move);
  EXPECT_EQ(move.destinations, (std::vector<std::string>{"S/VAR/FIDO/SYSOP", "*/VAR/FIDO/COPY"}));

  EXPECT_EQ(MustParse("RULE TO=Robot,KILL").action, RuleAction::Kill);
  EXPECT_EQ(MustParse("RULE TO=Areafix , keep ").action, RuleAction::Keep);
  EXPECT_TRUE(MustParse("RULE TO=Areafix , keep ").destinations.empty());

  // A quoted destination may hold blanks.
  Rule quoted = MustParse("RULE TO=X, COPY \"F/home/fido/my mail\" M/x");
  EXPECT_EQ(quoted.destinations, (std::vector<std::string>{"F/HOME/FIDO/MY MAIL", "M/X"}));

  // The destinations as the line spells them, for what a run reports.
  const std::string written = "rule to=x, move \"F/home/fido/my \\\"mail\\\"\" j/var/Fido/Sysop";
  Rule rule;
  RuleParseError error;
  // The fourth argument is the same line before upper-casing. ASSERT is used because the
  // comparisons below mean nothing if the parse failed.
  ASSERT_TRUE(ParseRule(UpperCase(written), rule, error, written));
  EXPECT_EQ(rule.destinations, (std::vector<std::string>{"F/HOME/FIDO/MY \"MAIL\"", "J/VAR/FIDO/SYSOP"}));
  // The escaped quotes are undone in this copy too; only the case differs from the upper-cased
  // destinations.
  EXPECT_EQ(rule.destinationsAsWritten, (std::vector<std::string>{"F/home/fido/my \"mail\"", "j/var/Fido/Sysop"}));
}

TEST(RuleParse, FieldsAndValues) {
  // The subject holds a comma, parentheses and an equals sign, which would each end an unquoted
  // pattern, besides both escapes and a backslash before f that is no escape.
  Rule rule = MustParse(
      "RULE TO=\"John Doe\" AND FROM=iv?n* AND SUBJECT=\"Re: a, b (c) = \\\"d\\\" \\\\ e\\f\" AND "
      "TOADDR=2:5020/* AND FROMADDR=* AND KLUDGE=\"PID: *\" AND TEXT=\"begin 644 *\" AND ATTR=crash, KILL");
  ASSERT_EQ(rule.terms.size(), 8u);
  EXPECT_EQ(rule.terms[0].field, RuleField::To);
  EXPECT_EQ(rule.terms[0].pattern.Text(), "JOHN DOE");
  // The column is that of the field name and not of the pattern: "RULE " takes columns 1 to 5.
  EXPECT_EQ(rule.terms[0].column, 6);
  EXPECT_EQ(rule.terms[1].field, RuleField::From);
  EXPECT_EQ(rule.terms[1].pattern.Text(), "IV?N*");
  EXPECT_EQ(rule.terms[2].field, RuleField::Subject);
  EXPECT_EQ(rule.terms[2].pattern.Text(), "RE: A, B (C) = \"D\" \\ E\\F");
  EXPECT_EQ(rule.terms[3].field, RuleField::ToAddr);
  // A star for the node lets any node of net 5020 fit, and here a point as well; the other net
  // must not.
  EXPECT_TRUE(rule.terms[3].mask.Fits({2, 5020, 7, 1}));
  EXPECT_FALSE(rule.terms[3].mask.Fits({2, 5021, 7, 1}));
  EXPECT_EQ(rule.terms[4].field, RuleField::FromAddr);
  EXPECT_EQ(rule.terms[5].field, RuleField::Kludge);
  EXPECT_EQ(rule.terms[5].pattern.Text(), "PID: *");
  EXPECT_EQ(rule.terms[6].field, RuleField::Text);
  EXPECT_EQ(rule.terms[7].field, RuleField::Attr);
  EXPECT_EQ(rule.terms[7].attribute, MsgAttrCrash);

  // Every attribute name gives its own bit, in the order a copy carries them.
  const char* names[] = {"PVT",  "CRASH", "RCVD", "SENT", "FILE", "TRANSIT", "ORPHAN", "KILLSENT",
                         "LOCAL", "HOLD", "FREQ", "RRQ",  "RECEIPT", "ARQ", "URQ"};
  // The order of `names` matters, since the expected bit doubles with each entry: PVT is 1, CRASH
  // is 2 and URQ, the fifteenth, is 16384.
  int32_t bit = 1;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MustParse(std::string("RULE ATTR=") + name + ",KILL").terms[0].attribute, bit);
    bit <<= 1;
  }
  // Blanks around "=" and the keywords are free; an empty quoted pattern fits an empty field.
  EXPECT_EQ(MustParse("RULE  NOT(TO = a)OR(FROM=b) ,KEEP").terms.size(), 2u);
  EXPECT_EQ(MustParse("RULE SUBJECT=\"\", KILL").terms[0].pattern.Text(), "");
}

TEST(RuleParse, Errors) {
  // The lines are given in upper case and go to ParseRule directly. `column` counts from 1 over
  // the whole line: in "RULE TO=A=B, KILL" the pattern A is column 9 and the stray "=" is column
  // 10.
  struct Case {
    const char* line;
    int column;
    const char* expected;
  } cases[] = {
      {"RULE ", 6, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE , KILL", 6, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE TOO=X, KILL", 6, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE TO X, KILL", 9, "\"=\" after TO"},
      {"RULE TO=, KILL", 9, "a pattern"},
      {"RULE TO=", 9, "a pattern"},
      {"RULE TO=(X), KILL", 9, "a pattern"},
      {"RULE TO=\"JOHN, KILL", 9, "a closing quote for the quote here"},
      {"RULE TO=\"JOHN\\\", KILL", 9, "a closing quote for the quote here"},
      {"RULE TO=A=B, KILL", 10, "AND, OR or \",\" and an action"},
      {"RULE TO=JOHN DOE, KILL", 14, "AND, OR or \",\" and an action"},
      {"RULE TO=X", 10, "AND, OR or \",\" and an action"},
      {"RULE TO=X AND, KILL", 14, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE TO=X OR OR FROM=Y, KILL", 14, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE NOT, KILL", 9, "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE or AGE)"},
      {"RULE (TO=X, KILL", 11, "AND, OR or \")\""},
      {"RULE (TO=X OR (FROM=Y), KILL", 23, "AND, OR or \")\""},
      {"RULE TO=X), KILL", 10, "AND, OR or \",\" and an action"},
      {"RULE TOADDR=2:5020, KILL", 13,
       "an address mask zone:net/node.point (any part may be *, numbers up to 65535)"},
      {"RULE FROMADDR=2:5020/1x, KILL", 15,
       "an address mask zone:net/node.point (any part may be *, numbers up to 65535)"},
      {"RULE TOADDR=2:99999/1, KILL", 13,
       "an address mask zone:net/node.point (any part may be *, numbers up to 65535)"},
      {"RULE ATTR=PRIVATE, KILL", 11,
       "an attribute (PVT, CRASH, RCVD, SENT, FILE, TRANSIT, ORPHAN, KILLSENT, LOCAL, HOLD, DIR, FREQ, RRQ, "
       "RECEIPT, ARQ, URQ, IMM or LOCKED)"},
      {"RULE TO=X,", 11, "an action (COPY, MOVE, KILL, KEEP or ROUTE)"},
      {"RULE TO=X, DELETE", 12, "an action (COPY, MOVE, KILL, KEEP or ROUTE)"},
      {"RULE TO=X, KILL FC:\\X", 17, "the end of the line after KILL"},
      {"RULE TO=X, KEEP,", 16, "the end of the line after KEEP"},
      {"RULE TO=X, COPY", 16, "an area identifier (a format letter F, M, *, S or J, then a path) after COPY"},
      {"RULE TO=X, MOVE  ", 18, "an area identifier (a format letter F, M, *, S or J, then a path) after MOVE"},
      {"RULE TO=X, MOVE C:\\FIDO\\SYSOP", 17, "an area identifier (a format letter F, M, *, S or J, then a path)"},
      {"RULE TO=X, COPY F", 17, "an area identifier (a format letter F, M, *, S or J, then a path)"},
      {"RULE TO=X, COPY FA KILL", 20, "an area identifier (a format letter F, M, *, S or J, then a path)"},
      {"RULE TO=X, COPY FA,FB", 19, "a blank and another destination, or the end of the line"},
      {"RULE TO=X, COPY \"FA", 17, "a closing quote for the quote here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Rule rule;
    RuleParseError error;
    EXPECT_FALSE(ParseRule(c.line, rule, error));
    // The column is checked as well as the text, because several cases share one message and
    // differ only in where it points. For "RULE TO=X, COPY FA,FB" it must be 19, the comma, and
    // not the start of the destination.
    EXPECT_EQ(error.column, c.column);
    EXPECT_EQ(error.expected, c.expected);
  }
  // Set by hand, so the wording is tested without depending on any parse.
  RuleParseError error{17, "a pattern"};
  EXPECT_EQ(RuleErrorText(12, error), "Bad RULE in line 12, column 17: expected a pattern");
}

// The limit is what its message says: 100 levels parse, 101 do not.
TEST(RuleParse, NestingIsBounded) {
  // The term inside is read at depth 100, the last value Unary lets through.
  const std::string deep = "RULE " + std::string(RuleMaxDepth, '(') + "TO=X" + std::string(RuleMaxDepth, ')') + ",KILL";
  MustParse(deep);
  std::string nots = "RULE ";
  for (int i = 0; i < RuleMaxDepth; ++i) nots += "NOT ";
  MustParse(nots + "TO=X,KILL");
  std::string mixed = "RULE ";
  for (int i = 0; i < RuleMaxDepth / 2; ++i) mixed += "NOT (";
  // "NOT (" makes two levels, one for the NOT and one for the group, so 50 repeats reach the same
  // limit of 100.
  MustParse(mixed + "TO=X" + std::string(RuleMaxDepth / 2, ')') + ",KILL");
  {
    Rule rule;
    RuleParseError error;
    // `nots` already holds 100, so the one added here is the level too many.
    EXPECT_FALSE(ParseRule(nots + "NOT TO=X,KILL", rule, error));
    EXPECT_EQ(error.expected, "at most 100 nested NOTs and groups");
  }

  // A line of a million parentheses is refused, not followed to a stack overflow.
  Rule rule;
  RuleParseError error;
  EXPECT_FALSE(ParseRule("RULE " + std::string(1000000, '(') + "TO=X,KILL", rule, error));
  // The check comes before the next parenthesis is read: 101 of them, columns 6 to 106, are taken
  // and the error points at column 107.
  EXPECT_EQ(error.column, 6 + RuleMaxDepth + 1);
  EXPECT_EQ(error.expected, "at most 100 nested NOTs and groups");
}

TEST(RuleParse, NeverFittingTerms) {
  const std::string name37(37, 'N');
  const std::string subject73(73, 'S');
  // Each term sits at or past a limit: 37 letters for TO are too many, while the star after 36 for
  // FROM can stand for nothing, so that one may still fit. TEXT has no length limit, so the same
  // 73 letters are reported for SUBJECT only.
  Rule rule = MustParse("RULE TO=" + name37 + " OR FROM=" + std::string(36, 'N') + "* OR SUBJECT=" + subject73 +
                        " OR TEXT=" + subject73 + ", KILL");
  // Column 96 follows from the lengths: TO ends at 45, FROM starts at 50 and its pattern ends at
  // 91, and " OR " fills 92 to 95.
  EXPECT_EQ(NeverFittingTerms(rule),
            (std::vector<std::string>{"column 6: the pattern never fits, a name keeps at most 36 characters",
                                      "column 96: the pattern never fits, a subject keeps at most 72 characters"}));
  // The length of 21 has to be given, as a string built from the literal alone would stop at the
  // NUL byte.
  EXPECT_EQ(NeverFittingTerms(MustParse(std::string("RULE TEXT=\"A\0B\", KILL", 21))),
            (std::vector<std::string>{"column 6: the pattern never fits, no field or line holds a NUL byte"}));
  // Exactly 36 characters is still a name that can occur, and KLUDGE lines have no maximum either.
  EXPECT_TRUE(NeverFittingTerms(MustParse("RULE TO=" + std::string(36, 'N') + " OR KLUDGE=" + subject73 +
                                          ", KILL"))
                  .empty());

  EXPECT_TRUE(FitsEveryMessage(MustParse("RULE TO=*, KEEP")));
  // Several stars fit the same as one, and quoting makes no difference once the value is parsed.
  EXPECT_TRUE(FitsEveryMessage(MustParse("RULE SUBJECT=\"**\", KILL")));
  EXPECT_FALSE(FitsEveryMessage(MustParse("RULE TEXT=*, KILL")));  // an empty text has no line
  // The "?" asks for one character, so an empty name does not fit.
  EXPECT_FALSE(FitsEveryMessage(MustParse("RULE TO=*? , KILL")));
  // Two terms are turned away without being looked at, even when one of them is a lone star.
  EXPECT_FALSE(FitsEveryMessage(MustParse("RULE TO=* AND FROM=X, KILL")));
}

}  // namespace
