// RULE lines of the configuration: a condition over the fields of a message
// and the action taken on the messages it fits.
//
//   RULE <condition> , <action>
//
// The condition is made of terms FIELD=PATTERN joined by AND and OR (AND
// binds tighter), NOT before a term or a group, and parentheses. The action
// is COPY or MOVE with one or more destination areas, KILL, KEEP, or ROUTE
// into the outbound. Conditions without a pattern ask the nodelist (LISTED,
// DOWN, HOLD, PVT, HUB, HOST), our addresses (OURS) or compare a count
// (LOOP>=n, SIZE>n, AGE>n with <, <=, =, >=, >). A line
// is parsed once, when the configuration is read; the scan only evaluates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/outbound.h"
#include "support/address_mask.h"
#include "support/fido_address.h"
#include "support/name_pattern.h"

enum class RuleField {
  To, From, Subject, ToAddr, FromAddr, Kludge, Text, Attr,
  // Conditions without a pattern (app/rule_tracker.h): the nodelist status
  // of the destination, our own addresses, and the counts.
  Listed, Down, Hold, Pvt, Hub, Host, Ours, Loop, Size, Age,
};

// How a count (LOOP, SIZE, AGE) is compared with the number of its term.
enum class RuleCompare { Less, LessOrEqual, Equal, GreaterOrEqual, Greater };

struct RuleTerm {
  RuleField field = RuleField::To;
  NamePattern pattern;    // TO, FROM, SUBJECT, KLUDGE, TEXT
  AddressMask mask;       // TOADDR, FROMADDR
  int32_t attribute = 0;  // ATTR: one MsgAttr bit
  RuleCompare compare = RuleCompare::Equal;  // LOOP, SIZE, AGE
  int64_t count = 0;
  int column = 0;         // of the field name in the line, from 1
};

struct RuleNode {
  enum Kind { Term, And, Or, Not };
  Kind kind = Term;
  int term = -1;              // Term: index into Rule::terms
  std::vector<int> children;  // And, Or: two or more; Not: one
};

enum class RuleAction { Copy, Move, Kill, Keep, Route };

// Where ROUTE sends a message: to the destination itself, to its hub or
// host as the nodelist gives them, or to a link named on the line.
enum class RouteTarget { Direct, Hub, Host, Address };

// A step before the action of a RULE line (`;` between them).
struct RuleStep {
  // EXEC: the program and its arguments, as the file wrote them, split at
  // blanks (a quoted one may hold blanks); never given to a shell.
  std::vector<std::string> argv;
};

struct Rule {
  int line = 0;  // in the configuration file, from 1
  std::vector<RuleStep> steps;  // carried out in order before the action
  std::vector<RuleTerm> terms;
  std::vector<RuleNode> nodes;
  int root = -1;
  RuleAction action = RuleAction::Keep;
  std::vector<std::string> destinations;  // COPY, MOVE: area identifiers
  // The same as the configuration file spells them (for what the run reports).
  std::vector<std::string> destinationsAsWritten;
  // ROUTE: the link and the flavour of its packet.
  RouteTarget routeTarget = RouteTarget::Direct;
  FidoAddress routeLink;
  Flavour routeFlavour = Flavour::Normal;
  // Uses a condition that needs the nodelist (LISTED, DOWN, HOLD, PVT, HUB,
  // HOST, ROUTE HUB or HOST).
  bool needsNodelist = false;
};

struct RuleParseError {
  int column = 0;  // from 1, in the configuration line
  std::string expected;
};

// What TO, FROM and SUBJECT see of a message: the names and the subject as
// the scan reads them, cut to these lengths.
constexpr std::size_t FieldNameLength = 36;
constexpr std::size_t FieldSubjectLength = 72;

// Groups and NOTs nest at most this deep.
constexpr int RuleMaxDepth = 100;

// Parses a whole configuration line that starts with "RULE " (upper-cased,
// as every configuration line is; `asWritten` is the line before that, when
// the destinations as written are wanted). False with `error` set when it
// does not parse; `rule` is then incomplete.
bool ParseRule(std::string_view line, Rule& rule, RuleParseError& error, std::string_view asWritten = {});

// "Bad RULE in line N, column C: expected ..."
std::string RuleErrorText(int lineNumber, const RuleParseError& error);

// The terms of the rule that no message can fit (a TO or FROM pattern
// longer than the 36 characters a name keeps, a SUBJECT one longer than
// 72, a pattern holding a NUL byte), each as "column C: ..." text.
std::vector<std::string> NeverFittingTerms(const Rule& rule);

// The rule is one TO, FROM or SUBJECT term of stars only: it fits every
// message, and no RULE line after it is ever tried.
bool FitsEveryMessage(const Rule& rule);
