/*
 * Turns one RULE line into a Rule by recursive descent, and inspects finished rules for patterns
 * that can never or always fit. ParseRule clears the lists of the Rule and runs a RuleParser over
 * the line; the parser moves one position, pos_, forward through the condition, then the comma,
 * then the steps and the action. Terms and nodes are appended to flat vectors and refer to each
 * other by index, with rule.root naming the top node. The first failure records a column and what
 * was expected, and false travels straight up. NeverFittingTerms and FitsEveryMessage work on the
 * parsed Rule alone.
 */
#include "app/rule_parse.h"

#include "msgbase/area_id.h"
#include "msgbase/message_base.h"
#include "support/numbers.h"

namespace {


struct FieldName {
  const char* word;
  RuleField field;
};
// Term compares a whole word with these, so TO and TOADDR cannot be mistaken for each other and
// the order of the entries does not matter.
constexpr FieldName FieldNames[] = {
    {"TO", RuleField::To},         {"FROM", RuleField::From},         {"SUBJECT", RuleField::Subject},
    {"TOADDR", RuleField::ToAddr}, {"FROMADDR", RuleField::FromAddr}, {"KLUDGE", RuleField::Kludge},
    {"TEXT", RuleField::Text},     {"ATTR", RuleField::Attr},
};


// Has to name the words of both FieldNames and ConditionNames, since a word found in neither table
// is reported with this text. The tests compare it literally.
constexpr const char* ExpectField =
    "a field (TO, FROM, SUBJECT, TOADDR, FROMADDR, KLUDGE, TEXT or ATTR) or a condition (LISTED, DOWN, HOLD, PVT, "
    "HUB, HOST, OURS, LOOP, SIZE or AGE)";
constexpr const char* ExpectAction = "an action (COPY, MOVE, KILL, KEEP or ROUTE)";
// (EXEC steps may come first, each followed by ";".)

struct ConditionName {
  const char* word;
  RuleField field;
  bool counted;  // followed by a comparison and a number
  // Finding such a condition sets Rule::needsNodelist.
  bool nodelist;
};
// HOLD and PVT are nodelist conditions when they stand alone, but attribute names after ATTR=,
// where Term looks them up in MsgAttrTable instead.
constexpr ConditionName ConditionNames[] = {
    {"LISTED", RuleField::Listed, false, true}, {"DOWN", RuleField::Down, false, true},
    {"HOLD", RuleField::Hold, false, true},     {"PVT", RuleField::Pvt, false, true},
    {"HUB", RuleField::Hub, false, true},       {"HOST", RuleField::Host, false, true},
    {"OURS", RuleField::Ours, false, false},    {"LOOP", RuleField::Loop, true, false},
    {"SIZE", RuleField::Size, true, false},     {"AGE", RuleField::Age, true, false},
};
constexpr const char* ExpectArea = "an area identifier (a format letter F, M, *, S or J, then a path)";
constexpr const char* ExpectMask = "an address mask zone:net/node.point (any part may be *, numbers up to 65535)";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A byte that ends a word or an unquoted pattern.
bool EndsWord(char c) { return IsBlank(c) || c == ',' || c == '(' || c == ')' || c == '=' || c == '"'; }

// Holds references to the caller's Rule and error and views of its text, so all of them must
// outlive the parser. Methods that return bool have filled in error_ when they return false,
// except Condition with `handled` false and Extract, whose callers report the failure themselves.
class RuleParser {
 public:
  // Text as written is used only when it has the length of the upper-cased line, because one
  // position indexes both. Otherwise, as with the default empty argument, raw_ is the upper-cased
  // line itself.
  RuleParser(std::string_view line, std::string_view asWritten, Rule& rule, RuleParseError& error)
      : s_(line), raw_(asWritten.size() == line.size() ? asWritten : line), rule_(rule), error_(error) {}

  bool Parse() {
    // The prefix is skipped, not checked: the caller must pass a line that starts with it. As pos_
    // counts from the start of the line and not from the condition, error columns need no
    // correction.
    pos_ = 5;  // after "RULE "
    SkipBlanks();
    if (AtEnd() || Peek() == ',') return Fail(ExpectField);
    if (!Or(rule_.root, 0)) return false;
    SkipBlanks();
    // Also catches leftovers after a complete condition: in "RULE TO=JOHN DOE, KILL" the term ends
    // after JOHN and the error points at DOE, column 14.
    if (AtEnd() || Peek() != ',') return Fail("AND, OR or \",\" and an action");
    ++pos_;
    return Action();
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }
  bool Fail(const std::string& expected) { return FailAt(pos_, expected); }
  bool FailAt(std::size_t at, const std::string& expected) {
    // Positions count from 0, columns from 1. At the end of the line the column is one past the
    // last character.
    error_.column = static_cast<int>(at) + 1;
    error_.expected = expected;
    return false;
  }

  // The word at the position, without moving.
  std::string_view WordHere() const {
    std::size_t end = pos_;
    while (end < s_.size() && !EndsWord(s_[end])) ++end;
    return s_.substr(pos_, end - pos_);
  }
  // Matches a whole word only, so ORDER is not taken as OR. Blanks stay skipped even when the word
  // does not match, which is why a later error points at the next visible character.
  bool TakeWord(std::string_view word) {
    SkipBlanks();
    if (WordHere() != word) return false;
    pos_ += word.size();
    return true;
  }

  // The index stays valid while the vector grows, which a pointer would not. Children are added
  // before their parent, so "A AND B" gives nodes 0 and 1 for the terms and 2 for the And.
  int AddNode(RuleNode node) {
    rule_.nodes.push_back(std::move(node));
    return static_cast<int>(rule_.nodes.size()) - 1;
  }

  // expression := and-expression { OR and-expression }
  bool Or(int& node, int depth) {
    int first = -1;
    if (!And(first, depth)) return false;
    // Operands are collected first and the node is made at the end, so "A OR B OR C" becomes one
    // node with three children and not a nested pair.
    RuleNode group{RuleNode::Or, -1, {first}};
    while (TakeWord("OR")) {
      int next = -1;
      if (!And(next, depth)) return false;
      group.children.push_back(next);
    }
    // A single operand passes through without a node of its own, which keeps the promise that an
    // Or has two or more children. FitsEveryMessage also relies on a lone term giving exactly one
    // node.
    node = group.children.size() == 1 ? first : AddNode(std::move(group));
    return true;
  }

  // and-expression := unary { AND unary }
  bool And(int& node, int depth) {
    int first = -1;
    if (!Unary(first, depth)) return false;
    RuleNode group{RuleNode::And, -1, {first}};
    // This loop runs inside one operand of Or, and that is what makes AND bind tighter: in "A OR B
    // AND C" the second call takes "B AND C" whole.
    while (TakeWord("AND")) {
      int next = -1;
      if (!Unary(next, depth)) return false;
      group.children.push_back(next);
    }
    node = group.children.size() == 1 ? first : AddNode(std::move(group));
    return true;
  }

  // unary := NOT unary | "(" expression ")" | term
  bool Unary(int& node, int depth) {
    SkipBlanks();
    // `depth` NOTs and groups stand around this one already.
    if (depth > RuleMaxDepth) return Fail("at most " + IntToStr(RuleMaxDepth) + " nested NOTs and groups");
    if (TakeWord("NOT")) {
      int inner = -1;
      // The operand is another unary, not an expression, so "NOT A OR B" negates A alone. Each NOT
      // counts as a level, because it costs a recursive call just as a group does.
      if (!Unary(inner, depth + 1)) return false;
      node = AddNode(RuleNode{RuleNode::Not, -1, {inner}});
      return true;
    }
    if (!AtEnd() && Peek() == '(') {
      ++pos_;
      // Parentheses leave no node behind; the group's own root is handed up. They only change
      // which operands are collected together.
      if (!Or(node, depth + 1)) return false;
      SkipBlanks();
      if (AtEnd() || Peek() != ')') return Fail("AND, OR or \")\"");
      ++pos_;
      return true;
    }
    return Term(node);
  }

  // A condition without a pattern: a bare word, or a count compared with a
  // number (LOOP>=2). False with `handled` when the word is none of them.
  bool Condition(int& node, bool& handled) {
    handled = false;
    const std::size_t at = pos_;
    // Only letters are scanned here, unlike in WordHere, so that LOOP is found in "LOOP>=2", where
    // '<' and '>' do not end a word.
    std::size_t end = pos_;
    while (end < s_.size() && s_[end] >= 'A' && s_[end] <= 'Z') ++end;
    const std::string_view word = s_.substr(pos_, end - pos_);
    const ConditionName* found = nullptr;
    for (const ConditionName& c : ConditionNames) {
      if (word == c.word) found = &c;
    }
    if (found == nullptr) return false;
    std::size_t after = end;  // a count's comparison may follow a blank
    if (found->counted)
      while (after < s_.size() && IsBlank(s_[after])) ++after;
    // A blank stands in for the end of the line, so a bare condition there is accepted and Parse
    // then reports the missing comma.
    const char next = after < s_.size() ? s_[after] : ' ';
    RuleTerm term;
    term.field = found->field;
    term.column = static_cast<int>(at) + 1;
    if (!found->counted) {
      // '=' and '"' end a word but may not follow a bare condition. pos_ has not moved yet, so
      // Term looks at the same word again and reports "HOLD=X" as an unknown field at its first
      // letter.
      if (!EndsWord(next) || next == '=' || next == '"') return false;
      pos_ = end;
    } else {
      if (next != '<' && next != '>' && next != '=') return false;
      // From here on the word is certainly a count, so an error below must stand. Without this,
      // Term would retry the word and overwrite the error with a less exact one.
      handled = true;
      pos_ = after;
      const char first = s_[pos_++];
      // '=' alone means equal and takes no second '='. For "LOOP>=2" `first` is '>' and `orEqual`
      // is true, giving GreaterOrEqual and a count of 2.
      const bool orEqual = first != '=' && !AtEnd() && Peek() == '=';
      if (orEqual) ++pos_;
      term.compare = first == '=' ? RuleCompare::Equal
                     : first == '<' ? (orEqual ? RuleCompare::LessOrEqual : RuleCompare::Less)
                                    : (orEqual ? RuleCompare::GreaterOrEqual : RuleCompare::Greater);
      SkipBlanks();
      const std::size_t numberAt = pos_;
      std::size_t digits = pos_;
      while (digits < s_.size() && s_[digits] >= '0' && s_[digits] <= '9') ++digits;
      // Nine digits at most keep the value, up to 999999999, within what stoll can convert, so it
      // cannot throw.
      if (digits == pos_ || digits - pos_ > 9) return FailAt(numberAt, "a number of at most 9 digits after " + std::string(word) + " and its comparison");
      term.count = std::stoll(std::string(s_.substr(pos_, digits - pos_)));
      pos_ = digits;
    }
    handled = true;
    if (found->nodelist) rule_.needsNodelist = true;
    rule_.terms.push_back(std::move(term));
    node = AddNode(RuleNode{RuleNode::Term, static_cast<int>(rule_.terms.size()) - 1, {}});
    return true;
  }

  // Conditions are tried first. When Condition returns false, `handled` tells a word it does not
  // know, which may still be a field, from a count whose error is already set.
  bool Term(int& node) {
    bool handled = false;
    if (Condition(node, handled)) return true;
    if (handled) return false;
    const std::size_t at = pos_;
    const std::string_view word = WordHere();
    const FieldName* found = nullptr;
    for (const FieldName& f : FieldNames) {
      if (word == f.word) found = &f;
    }
    if (found == nullptr) return Fail(ExpectField);
    pos_ += word.size();
    SkipBlanks();
    if (AtEnd() || Peek() != '=') return Fail("\"=\" after " + std::string(word));
    ++pos_;
    SkipBlanks();
    // Kept because Value moves pos_ past the value, while a bad mask or attribute is reported
    // where the value starts.
    const std::size_t valueAt = pos_;
    std::string value;
    if (!Value(value, "a pattern")) return false;

    RuleTerm term;
    term.field = found->field;
    term.column = static_cast<int>(at) + 1;
    switch (term.field) {
      case RuleField::ToAddr:
      case RuleField::FromAddr:
        if (!term.mask.Parse(value)) return FailAt(valueAt, ExpectMask);
        break;
      case RuleField::Attr: {
        // Entries without a word are skipped, as they have no name a rule could use. The value is
        // already upper-cased with the line, so a plain comparison is enough.
        for (const MsgAttrKind& a : MsgAttrTable) {
          if (a.word != nullptr && value == a.word) term.attribute = a.generic;
        }
        // Zero means that no entry matched, so a term that parsed holds a nonzero attribute.
        if (term.attribute == 0) {
          return FailAt(valueAt,
                        "an attribute (PVT, CRASH, RCVD, SENT, FILE, TRANSIT, ORPHAN, KILLSENT, LOCAL, HOLD, DIR, "
                        "FREQ, RRQ, RECEIPT, ARQ, URQ, IMM or LOCKED)");
        }
        break;
      }
      default:
        term.pattern = NamePattern(value);
        break;
    }
    rule_.terms.push_back(std::move(term));
    node = AddNode(RuleNode{RuleNode::Term, static_cast<int>(rule_.terms.size()) - 1, {}});
    return true;
  }

  // A pattern or destination: a word, or text in double quotes where \" is
  // a quote and \\ a backslash (any other backslash is itself). With
  // `asWritten` the same value is also taken from the line as written.
  bool Value(std::string& value, const char* expected, std::string* asWritten = nullptr) {
    // An opening quote gets through although it ends a word. An unquoted value therefore has at
    // least one character, and only "" can give an empty one.
    if (AtEnd() || (EndsWord(Peek()) && Peek() != '"')) return Fail(expected);
    const std::size_t start = pos_;
    if (!Extract(s_, pos_, value)) return FailAt(start, "a closing quote for the quote here");
    if (asWritten != nullptr) {
      // Both readings start at the same place. The second result is ignored, since the quotes and
      // backslashes that decide it are the same in both texts.
      std::size_t again = start;
      Extract(raw_, again, *asWritten);
    }
    return true;
  }

  // Upper-casing moves no byte, so the value lies at the same place in the
  // line as written.
  static bool Extract(std::string_view text, std::size_t& pos, std::string& value) {
    // The caller has checked that pos is inside the text. An unquoted value stops before the
    // character that ends it, a quoted one after its closing quote.
    if (text[pos] != '"') {
      std::size_t end = pos;
      while (end < text.size() && !EndsWord(text[end])) ++end;
      value.assign(text.substr(pos, end - pos));
      pos = end;
      return true;
    }
    ++pos;
    while (pos < text.size() && text[pos] != '"') {
      // Skips the backslash so that the next line stores the character after it, which also keeps
      // an escaped quote from ending the value. In "e\f" the backslash is stored like any other
      // character.
      if (text[pos] == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) ++pos;
      value.push_back(text[pos++]);
    }
    if (pos >= text.size()) return false;
    ++pos;
    return true;
  }

  // EXEC program [arguments] ; ... ; action. Without an action after the
  // steps the message is kept.
  bool Action() {
    // Each pass takes one EXEC step. The loop is left at the first word that is not EXEC, which
    // must then be the action.
    for (;;) {
      SkipBlanks();
      if (WordHere() != "EXEC") break;
      pos_ += 4;
      RuleStep step;
      for (;;) {
        SkipBlanks();
        if (AtEnd() || Peek() == ';') break;
        const std::size_t start = pos_;
        std::string arg;
        // Arguments come from the line as written, so the case of program names and paths
        // survives. Unquoted ones end only at a blank or ";", so "-x=(a,b)" stays one argument.
        if (raw_[pos_] == '"') {
          if (!Extract(raw_, pos_, arg)) return FailAt(start, "a closing quote for the quote here");
          // Without this, text stuck to a closing quote, as in "a"b, would silently become a
          // second argument.
          if (!AtEnd() && !IsBlank(Peek()) && Peek() != ';') return Fail("a blank after the quoted argument");
        } else {
          while (!AtEnd() && !IsBlank(Peek()) && Peek() != ';') ++pos_;
          arg.assign(raw_.substr(start, pos_ - start));
        }
        step.argv.push_back(arg);
      }
      // An unquoted ";" always ends the step, so a program or argument that contains one has to be
      // quoted.
      if (step.argv.empty()) return Fail("a program after EXEC");
      rule_.steps.push_back(std::move(step));
      if (AtEnd()) {
        rule_.action = RuleAction::Keep;
        return true;
      }
      ++pos_;  // the ";"
      SkipBlanks();
      if (AtEnd()) return Fail("a step or an action after \";\"");
    }
    SkipBlanks();
    const std::size_t at = pos_;
    // The view points into the line and not at pos_, so it can still be named in the error after
    // pos_ has moved on.
    const std::string_view word = WordHere();
    if (word == "KILL" || word == "KEEP") {
      rule_.action = word == "KILL" ? RuleAction::Kill : RuleAction::Keep;
      pos_ += word.size();
      SkipBlanks();
      if (!AtEnd()) return Fail("the end of the line after " + std::string(word));
      return true;
    }
    if (word == "ROUTE") return Route();
    // Uses the position of the word itself, as an unknown action is reported at its first letter:
    // column 12 for "RULE TO=X, DELETE".
    if (word != "COPY" && word != "MOVE") return FailAt(at, ExpectAction);
    rule_.action = word == "COPY" ? RuleAction::Copy : RuleAction::Move;
    pos_ += word.size();
    SkipBlanks();
    if (AtEnd()) return Fail(std::string(ExpectArea) + " after " + std::string(word));
    while (!AtEnd()) {
      const std::size_t destAt = pos_;
      std::string dest;
      std::string asWritten;
      if (!Value(dest, ExpectArea, &asWritten)) return false;
      AreaKind kind = AreaKind::None;
      std::string path;
      ParseAreaId(dest, kind, path);
      if (kind == AreaKind::None || path.empty()) return FailAt(destAt, ExpectArea);
      if (dest.size() > MaxStringLength) return FailAt(destAt, "an area identifier of at most 255 characters");
      // Both lists grow together, so the same index names the same destination in each.
      rule_.destinations.push_back(dest);
      rule_.destinationsAsWritten.push_back(asWritten);
      // Destinations are separated by blanks; anything else after one is wrong.
      if (!AtEnd() && !IsBlank(Peek())) return Fail("a blank and another destination, or the end of the line");
      SkipBlanks();
    }
    return true;
  }

  // ROUTE [address|HUB|HOST|DIRECT] [NORMAL|CRASH|HOLD|DIRECT|IMMEDIATE]
  bool Route() {
    // Target and flavour may both be left out. A bare ROUTE changes neither field, so a fresh Rule
    // keeps Direct and Normal.
    rule_.action = RuleAction::Route;
    pos_ += 5;
    SkipBlanks();
    bool targetGiven = false;
    if (!AtEnd()) {
      const std::size_t at = pos_;
      const std::string word(WordHere());
      Flavour flavour;
      // DIRECT is both a target and a flavour. As the first word it is the target, so "ROUTE
      // DIRECT" leaves the flavour alone and only "ROUTE DIRECT DIRECT" or "ROUTE HUB DIRECT" sets
      // it.
      if (word == "HUB" || word == "HOST" || word == "DIRECT") {
        rule_.routeTarget = word == "HUB" ? RouteTarget::Hub : word == "HOST" ? RouteTarget::Host : RouteTarget::Direct;
        if (word != "DIRECT") rule_.needsNodelist = true;
        targetGiven = true;
      } else if (!word.empty() && word.find_first_not_of("0123456789:/.") == std::string::npos) {
        FidoAddress link;
        // Requires zone and net to be written out, so "17" or "5030/17" is refused here rather
        // than completed from some default.
        if (word.find(':') == std::string::npos || word.find('/') == std::string::npos || !ParseAddress(word, link) ||
            link.zone == 0)
          return FailAt(at, "a link address zone:net/node[.point]");
        rule_.routeTarget = RouteTarget::Address;
        rule_.routeLink = link;
        targetGiven = true;
      } else if (!ParseFlavour(word, flavour)) {
        return FailAt(at, "HUB, HOST, DIRECT, a link address or a flavour (NORMAL, CRASH, HOLD, DIRECT, IMMEDIATE)");
      }
      // When the first word was a flavour, pos_ stays on it and the block below reads it again:
      // "ROUTE CRASH" keeps the target and sets the flavour.
      if (targetGiven) {
        pos_ += word.size();
        SkipBlanks();
      }
    }
    if (!AtEnd()) {
      const std::size_t at = pos_;
      const std::string word(WordHere());
      if (!ParseFlavour(word, rule_.routeFlavour))
        return FailAt(at, "a flavour (NORMAL, CRASH, HOLD, DIRECT or IMMEDIATE)");
      pos_ += word.size();
      SkipBlanks();
    }
    if (!AtEnd()) return Fail("the end of the line after ROUTE");
    return true;
  }

  std::string_view s_;
  std::string_view raw_;
  std::size_t pos_ = 0;
  Rule& rule_;
  RuleParseError& error_;
};

}  // namespace

// The lists are cleared first, so a Rule can be parsed into again without keeping terms, nodes or
// steps of the line before. `line` in the Rule is left for the caller to set.
bool ParseRule(std::string_view line, Rule& rule, RuleParseError& error, std::string_view asWritten) {
  rule.terms.clear();
  rule.nodes.clear();
  rule.destinations.clear();
  rule.destinationsAsWritten.clear();
  rule.root = -1;
  rule.needsNodelist = false;
  rule.steps.clear();
  return RuleParser(line, asWritten, rule, error).Parse();
}

std::string RuleErrorText(int lineNumber, const RuleParseError& error) {
  return "Bad RULE in line " + IntToStr(lineNumber) + ", column " + IntToStr(error.column) + ": expected " +
         error.expected;
}

namespace {

// Marks the terms that stand under an odd number of NOTs: a term there that
// never fits makes its NOT fit every message, no mistake to report.
void MarkNegated(const Rule& rule, int node, bool negated, std::vector<bool>& out) {
  // Also ends the walk at once for a root of -1, the value ParseRule leaves when no condition was
  // parsed.
  if (node < 0 || node >= static_cast<int>(rule.nodes.size())) return;
  const RuleNode& n = rule.nodes[static_cast<std::size_t>(node)];
  if (n.kind == RuleNode::Term) {
    if (n.term >= 0 && n.term < static_cast<int>(out.size())) out[static_cast<std::size_t>(n.term)] = negated;
    return;
  }
  // Only NOT flips the flag; And and Or pass it on. In "NOT (A OR NOT B)" A is marked and B is
  // not, as two NOTs cancel out.
  for (const int child : n.children) MarkNegated(rule, child, n.kind == RuleNode::Not ? !negated : negated, out);
}

// Accepts the mark as the byte 0x01 or spelled as the two characters ^ and A. The rfind from
// position 0 tests only the start of the pattern.
bool StartsWithKludgeMark(const std::string& pattern) {
  return (!pattern.empty() && pattern[0] == '\x01') || pattern.rfind("^A", 0) == 0;
}

}  // namespace

std::vector<std::string> NeverFittingTerms(const Rule& rule) {
  std::vector<std::string> found;
  std::vector<bool> negated(rule.terms.size(), false);
  MarkNegated(rule, rule.root, false, negated);
  for (std::size_t index = 0; index < rule.terms.size(); ++index) {
    const RuleTerm& term = rule.terms[index];
    // `negated` is indexed like rule.terms, which works because MarkNegated stores each flag under
    // the term's own index.
    if (negated[index]) continue;
    const bool isName = term.field == RuleField::To || term.field == RuleField::From;
    const bool isText = isName || term.field == RuleField::Subject || term.field == RuleField::Kludge ||
                        term.field == RuleField::Text;
    // TOADDR, FROMADDR, ATTR and the conditions without a pattern have no text to judge.
    if (!isText) continue;
    const std::string where = "column " + IntToStr(term.column) + ": the pattern never fits, ";
    // Names, subjects and lines end at a NUL byte, so none holds one.
    if (term.pattern.Text().find('\0') != std::string::npos) {
      found.push_back(where + "no field or line holds a NUL byte");
    } else if (isName && term.pattern.MinLength() > FieldNameLength) {
      found.push_back(where + "a name keeps at most 36 characters");
    } else if (term.field == RuleField::Subject && term.pattern.MinLength() > FieldSubjectLength) {
      found.push_back(where + "a subject keeps at most 72 characters");
    } else if (term.field == RuleField::Text && StartsWithKludgeMark(term.pattern.Text())) {
      found.push_back(where + "TEXT tries the lines of the body, and a line that starts with ^A is a kludge line: "
                              "write KLUDGE= and the pattern without its ^A");
    } else if (term.field == RuleField::Kludge && StartsWithKludgeMark(term.pattern.Text())) {
      found.push_back(where + "KLUDGE tries each kludge line without its leading ^A: leave the ^A out");
    }
  }
  return found;
}

bool FitsEveryMessage(const Rule& rule) {
  // A single node means a bare term: "NOT TO=*" has one term but two nodes, and so is turned away
  // here.
  if (rule.terms.size() != 1 || rule.nodes.size() != 1) return false;
  const RuleTerm& term = rule.terms[0];
  const bool isField = term.field == RuleField::To || term.field == RuleField::From ||
                       term.field == RuleField::Subject;
  const std::string& text = term.pattern.Text();
  // TEXT and KLUDGE are left out because a message may have no such line, whereas a name or
  // subject is always there to compare, even when empty. An empty pattern fits only an empty
  // field, hence the second check.
  return isField && !text.empty() && text.find_first_not_of('*') == std::string::npos;
}
