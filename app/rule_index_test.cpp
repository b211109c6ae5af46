// The rules looked up by literal names and addresses decide exactly as
// trying every rule in file order does: for mixed literal and patterned
// RULE lines, the old rule kinds in every PRIORITY order, NOT_TOUCH, an
// address list ended by a rule of zone 0.

#include "app/rule_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "msgbase/message_base.h"
#include "support/numbers.h"

namespace {

Config Apply(const std::vector<std::string>& lines) {
  Config cfg;
  std::string overflow;
  int number = 0;
  for (const std::string& line : lines) ApplyConfigLine(line, cfg, overflow, ++number);
  EXPECT_TRUE(cfg.RuleErrors.empty());
  return cfg;
}

// Every rule tried in turn: the decision as the scan made it before the
// rules were looked up.
RuleChoice Reference(const Config& cfg, RuleMessage& m) {
  RuleChoice choice;
  auto ruleLines = [&] {
    const Rule* rule = FirstFittingRule(cfg.Rules, m);
    if (rule == nullptr) return;
    choice.ruleKind = "RULE";
    choice.rule = rule;
    (rule->action == RuleAction::Keep ? choice.isProtected : choice.matched) = true;
  };
  auto names = [&](const std::vector<NameRule>& rules, const std::string& name, const char* kind) {
    for (const NameRule& rule : rules) {
      if (rule.name == name) {
        choice = RuleChoice{true, false, kind, &rule, nullptr, nullptr};
        return;
      }
    }
  };
  auto addresses = [&](const std::vector<AddressRule>& rules, const FidoAddress& a, const char* kind) {
    for (const AddressRule& rule : rules) {
      if (rule.address.zone == 0) return;
      if (CompareAddress(rule.address, a) == 0) {
        choice = RuleChoice{true, false, kind, nullptr, &rule, nullptr};
        return;
      }
    }
  };
  bool ruleLinesTried = false;
  for (const std::string& slot : cfg.RuleOrder) {
    if (slot.empty() || choice.matched || choice.isProtected) break;
    if (slot == "RULE") {
      ruleLines();
      ruleLinesTried = true;
    } else if (slot == "NOT_TOUCH") {
      for (const std::string& name : cfg.NotTouchNames) {
        if (name == m.To()) {
          choice.isProtected = true;
          choice.ruleKind = "NOT_TOUCH";
          break;
        }
      }
    } else if (slot == "TO") {
      names(cfg.ToRules, m.To(), "TO");
    } else if (slot == "FROM") {
      names(cfg.FromRules, m.From(), "FROM");
    } else if (slot == "TOADDR") {
      addresses(cfg.ToAddrRules, m.Dest(), "TOADDR");
    } else if (slot == "FROMADDR") {
      addresses(cfg.FromAddrRules, m.Orig(), "FROMADDR");
    }
  }
  if (!ruleLinesTried && !choice.matched && !choice.isProtected) ruleLines();
  return choice;
}

// Which rule decided, as text: kind and configuration line.
std::string Decided(const RuleChoice& c) {
  std::string line = c.rule ? IntToStr(c.rule->line)
                     : c.nameRule ? IntToStr(c.nameRule->line)
                     : c.addressRule ? IntToStr(c.addressRule->line)
                                     : std::string("-");
  return std::string(c.ruleKind) + (c.matched ? " matched " : c.isProtected ? " protected " : " none ") + line;
}

RuleMessage Msg(const std::string& to, const std::string& from, const std::string& subject, FidoAddress dest,
                FidoAddress orig) {
  return RuleMessage(to, from, subject, dest, orig, 0, "\x01PID: X\rhello\r");
}

TEST(RuleIndex, RuleLinesDecideInFileOrder) {
  // Literal lines (looked up) and patterned ones (tried) interleaved: the
  // first in file order that fits wins, whichever list holds it.
  const Config cfg = Apply({
      "RULE TO=NOBODY, KILL",                          // 1 literal, fits nothing here
      "RULE TO=SYS* AND FROM=ANNA, COPY FA",           // 2 patterned
      "RULE TO=SYSOP, COPY FB",                        // 3 literal
      "RULE TO=SYSOP AND SUBJECT=\"HI\", COPY FC",     // 4 literal inside AND (after 3)
      "RULE FROM=GRETA AND SUBJECT=\"*URGENT*\", KEEP",  // 5 literal inside AND, patterned rest
      "RULE FROM=GRETA, COPY FD",                      // 6 literal
      "RULE TO=BORIS OR FROM=IVAN, COPY FE",           // 7 OR: tried one by one
      "RULE NOT TO=ROBOT, COPY FF",                    // 8 NOT: tried one by one
      "RULE TOADDR=2:5020/999.1, COPY FG",             // 9 literal address
      "RULE FROMADDR=2:5030/17 AND TO=ROBOT, COPY FH",  // 10 literal address inside AND
      "RULE TOADDR=2:5020/*, COPY FI",                 // 11 mask with a star
      "RULE SUBJECT=\"RE: NODELIST\", COPY FJ",        // 12 literal subject
      "RULE TO=\"\", COPY FK",                         // 13 the empty name
  });
  const RuleIndex index(cfg);
  struct Case {
    RuleMessage m;
    int line;  // 0: none fits
  } cases[] = {
      {Msg("Sysop", "Anna", "x", {2, 5020, 999, 0}, {}), 2},
      {Msg("Sysop", "Ivan", "Hi", {2, 5020, 999, 0}, {}), 3},
      {Msg("Robot", "Greta", "Very URGENT", {}, {}), 5},
      {Msg("Robot", "Greta", "calm", {}, {}), 6},
      {Msg("Robot", "Ivan", "calm", {}, {}), 7},
      {Msg("Boris", "X", "", {}, {}), 7},
      {Msg("Areafix", "X", "", {}, {}), 8},
      {Msg("Robot", "X", "", {2, 5020, 999, 1}, {}), 9},
      {Msg("Robot", "X", "", {1, 1, 1, 0}, {2, 5030, 17, 0}), 10},
      {Msg("Robot", "X", "", {2, 5020, 1, 0}, {2, 5030, 17, 1}), 11},
      {Msg("Robot", "X", "Re: Nodelist", {3, 1, 1, 0}, {}), 12},
      {Msg("Robot", "X", "Re: Nodelist!", {3, 1, 1, 0}, {}), 0},
      {Msg("", "X", "", {3, 1, 1, 0}, {}), 8},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.m.To() + "/" + c.m.From() + "/" + c.m.Subject());
    const Rule* rule = index.FirstFittingRule(c.m);
    EXPECT_EQ(rule == nullptr ? 0 : rule->line, c.line);
    EXPECT_EQ(rule, FirstFittingRule(cfg.Rules, c.m));
  }
}

TEST(RuleIndex, OldRuleKindsInPriorityOrder) {
  const std::vector<std::string> rules = {
      "TO SYSOP,FA",         "TO SYSOP,FB",  // the first of two for one name
      "FROM ANNA,FC",        "NOT_TOUCH AREAFIX", "NOT_TOUCH SYSOP",
      "TOADDR 2:5020/999.1,FD", "TOADDR 450/1,FE",  // zone 0: ends the list
      "TOADDR 2:5020/1,FF",  "FROMADDR 2:5030/17,FG", "RULE TO=AREAFIX, COPY FH",
  };
  const struct Case {
    const char* priority;
    RuleMessage m;
    const char* decided;
  } cases[] = {
      {"PRIORITY TO FROM", Msg("Sysop", "Anna", "", {}, {}), "TO matched 1"},
      {"PRIORITY FROM TO", Msg("Sysop", "Anna", "", {}, {}), "FROM matched 3"},
      {"PRIORITY NOT_TOUCH TO", Msg("Sysop", "Anna", "", {}, {}), "NOT_TOUCH protected -"},
      {"PRIORITY TO NOT_TOUCH", Msg("Sysop", "Anna", "", {}, {}), "TO matched 1"},
      {"PRIORITY NOT_TOUCH TO", Msg("Areafix", "X", "", {}, {}), "NOT_TOUCH protected -"},
      // Without RULE in PRIORITY the RULE lines come after the kinds it lists.
      {"PRIORITY TO", Msg("Areafix", "X", "", {}, {}), "RULE matched 10"},
      {"PRIORITY RULE NOT_TOUCH", Msg("Areafix", "X", "", {}, {}), "RULE matched 10"},
      {"PRIORITY TOADDR", Msg("X", "X", "", {2, 5020, 999, 1}, {}), "TOADDR matched 6"},
      {"PRIORITY TOADDR", Msg("X", "X", "", {2, 5020, 1, 0}, {}), " none -"},  // after the zone 0 rule
      {"PRIORITY TOADDR", Msg("X", "X", "", {0, 450, 1, 0}, {}), " none -"},
      {"PRIORITY TOADDR FROMADDR", Msg("X", "X", "", {2, 5020, 1, 0}, {2, 5030, 17, 0}), "FROMADDR matched 9"},
      {"PRIORITY FROMADDR", Msg("X", "X", "", {2, 5030, 17, 0}, {}), " none -"},  // only addressed there
      {"PRIORITY TOADDR", Msg("X", "X", "", {2, 5020, 999, 0}, {}), " none -"},  // the node, not its point
      {"", Msg("Sysop", "Anna", "", {}, {}), " none -"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = rules;
    if (*c.priority != '\0') lines.push_back(c.priority);
    const Config cfg = Apply(lines);
    const RuleIndex index(cfg);
    RuleMessage m = c.m;
    SCOPED_TRACE(std::string(c.priority) + ": " + m.To());
    EXPECT_EQ(Decided(index.Decide(m)), c.decided);
  }
}

// Many configurations of literal and patterned rules of every kind, and
// messages drawn from the same few names and addresses: the looked-up
// decision is the one of trying every rule.
TEST(RuleIndex, SameDecisionAsTryingEveryRule) {
  const char* const names[] = {"SYSOP", "ANNA", "ROBOT", "AREAFIX", "BORIS", ""};
  const char* const patterns[] = {"SYS*", "*O*", "?NNA", "*", "B?RIS", "AREA*X"};
  const FidoAddress addresses[] = {{2, 5020, 999, 0}, {2, 5020, 999, 1}, {2, 5030, 17, 0}, {0, 450, 1, 0},
                                   {1, 1, 1, 0}};
  const char* const addressTexts[] = {"2:5020/999", "2:5020/999.1", "2:5030/17", "450/1", "1:1/1"};
  const char* const masks[] = {"2:5020/*", "2:*", "*", "2:5020/999.*", "1:1/1"};
  const char* const kinds[] = {"TO", "FROM", "TOADDR", "FROMADDR", "NOT_TOUCH", "RULE"};
  std::mt19937 rng(26);
  auto pick = [&rng](auto& table) -> auto& { return table[rng() % std::size(table)]; };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    const int count = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < count; ++i) {
      const std::string dest = "FD" + IntToStr(i);
      switch (rng() % 8) {
        case 0: lines.push_back(std::string("TO ") + pick(names) + "," + dest); break;
        case 1: lines.push_back(std::string("FROM ") + pick(names) + "," + dest); break;
        case 2: lines.push_back(std::string("TOADDR ") + pick(addressTexts) + "," + dest); break;
        case 3: lines.push_back(std::string("FROMADDR ") + pick(addressTexts) + "," + dest); break;
        case 4: lines.push_back(std::string("NOT_TOUCH ") + pick(names)); break;
        default: {
          const char* field = pick(kinds);
          std::string term;
          const bool literal = rng() % 2 == 0;
          if (std::string(field) == "TOADDR" || std::string(field) == "FROMADDR") {
            // A RULE address names its zone: 0:450/1 for the old rules' 450/1.
            const std::string text = literal ? pick(addressTexts) : pick(masks);
            term = std::string(field) + "=" + (text.find(':') == std::string::npos && text != "*" ? "0:" : "") + text;
          } else {
            term = std::string(rng() % 2 ? "TO" : "FROM") + "=\"" + (literal ? pick(names) : pick(patterns)) + "\"";
          }
          const char* const shapes[] = {"%", "% AND SUBJECT=\"*1*\"", "SUBJECT=\"*2*\" AND %", "% OR TO=BORIS",
                                        "NOT %", "(% AND FROM=\"*A*\") AND ATTR=PVT"};
          std::string condition = pick(shapes);
          condition.replace(condition.find('%'), 1, term);
          const char* const actions[] = {", COPY ", ", MOVE ", ", KILL", ", KEEP"};
          const std::string action = pick(actions);
          lines.push_back("RULE " + condition + action + (action.back() == ' ' ? dest : ""));
        }
      }
    }
    std::string priority = "PRIORITY";
    for (int slot = static_cast<int>(rng() % 7); slot > 0; --slot) priority += std::string(" ") + pick(kinds);
    if (rng() % 4 != 0) lines.push_back(priority);
    const Config cfg = Apply(lines);
    const RuleIndex index(cfg);
    for (int i = 0; i < 40; ++i) {
      const std::string subject = IntToStr(static_cast<int32_t>(rng() % 30));
      RuleMessage m(pick(names), pick(names), subject, pick(addresses), pick(addresses),
                    rng() % 2 ? MsgAttrPrivate : 0, "");
      RuleMessage again = m;
      const std::string got = Decided(index.Decide(m));
      const std::string want = Decided(Reference(cfg, again));
      if (got != want) {
        std::string config;
        for (const std::string& line : lines) config += line + "\n";
        FAIL() << config << "to " << m.To() << " from " << m.From() << " subject " << m.Subject() << " dest "
               << FormatAddress(m.Dest()) << " orig " << FormatAddress(m.Orig()) << ": " << got << " instead of "
               << want;
      }
    }
  }
}

}  // namespace
