#include "app/rule_match.h"

#include <cstring>

#include "app/text_utils.h"
#include "app/tracker.h"
#include "msgbase/message_base.h"

namespace {

// UpCaseChar of every byte.
struct UpperTable {
  uint8_t map[256];
  UpperTable() {
    for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>(UpCaseChar(static_cast<char>(c)));
  }
};

// Upper-cases n bytes. Eight bytes that are all ASCII are done at once
// (each byte from "a" to "z" loses 0x20); others go through the table.
void UpperBytes(const uint8_t* from, uint8_t* to, std::size_t n) {
  static const UpperTable table;
  constexpr uint64_t Ones = 0x0101010101010101u;
  constexpr uint64_t High = 0x80 * Ones;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, from + i, 8);
    if ((w & High) == 0) {
      // Bytes below 0x80: adding 0x80 - c sets a byte's high bit exactly
      // when it is at least c, and never carries into the next byte.
      const uint64_t atLeastA = w + (0x80 - 'a') * Ones;
      const uint64_t aboveZ = w + (0x80 - 'z' - 1) * Ones;
      w -= ((atLeastA & ~aboveZ) & High) >> 2;
      std::memcpy(to + i, &w, 8);
    } else {
      for (std::size_t k = 0; k < 8; ++k) to[i + k] = table.map[from[i + k]];
    }
  }
  for (; i < n; ++i) to[i] = table.map[from[i]];
}

void ResetLines(RuleMessage::LineSet& set) {
  set.lines.clear();
  set.next.clear();
  for (int32_t& h : set.head) h = -1;
}

// Lines are chained in reverse order of the text; the order does not
// matter to "some line fits".
void AddLine(RuleMessage::LineSet& set, std::string_view line) {
  const auto index = static_cast<int32_t>(set.lines.size());
  set.lines.push_back(line);
  int32_t& head = set.head[line.empty() ? 0 : static_cast<uint8_t>(line[0])];
  set.next.push_back(line.empty() ? -1 : head);
  if (!line.empty()) head = index;
}

// Upper-cases `raw` into `to` and cuts it into lines at CR, CR LF or NUL;
// a line whose first byte is 0x01 goes without that byte into the kludge
// set. The lines point into `to`.
void SplitText(std::string_view raw, std::string& to, RuleMessage::LineSet& kludges, RuleMessage::LineSet& body) {
  ResetLines(kludges);
  ResetLines(body);
  to.resize(raw.size());
  UpperBytes(reinterpret_cast<const uint8_t*>(raw.data()), reinterpret_cast<uint8_t*>(to.data()), raw.size());
  const std::string_view text = to;
  // Most texts hold no NUL: then only CRs end lines.
  const bool hasNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  std::size_t i = 0;
  while (i < text.size()) {
    const char* at = text.data() + i;
    const void* cr = std::memchr(at, '\r', text.size() - i);
    std::size_t end = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : text.size();
    const void* nul = hasNul ? std::memchr(at, '\0', end - i) : nullptr;
    if (nul != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    if (end > i && text[i] == '\x01') {
      AddLine(kludges, text.substr(i + 1, end - i - 1));
    } else {
      AddLine(body, text.substr(i, end - i));
    }
    i = end;
    if (i < text.size()) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
    }
  }
}

// Some line of the set fits. A pattern that begins with a literal byte is
// tried only on the lines that begin with it; one that begins with a star
// is first looked for by its required bytes in the whole text, which most
// texts lack.
bool SomeLineFits(const NamePattern& pattern, const RuleMessage::LineSet& set, RuleMessage& m) {
  const std::string& p = pattern.Text();
  if (!p.empty() && p[0] != '*' && p[0] != '?') {
    for (int32_t i = set.head[static_cast<uint8_t>(p[0])]; i >= 0; i = set.next[static_cast<std::size_t>(i)]) {
      if (pattern.Fits(set.lines[static_cast<std::size_t>(i)])) return true;
    }
    return false;
  }
  if (pattern.StartsWithStar() && !m.MayHold(pattern.Required())) return false;
  for (const std::string_view line : set.lines) {
    if (pattern.Fits(line)) return true;
  }
  return false;
}

bool TermFits(const RuleTerm& term, RuleMessage& m) {
  switch (term.field) {
    case RuleField::To: return term.pattern.Fits(m.To());
    case RuleField::From: return term.pattern.Fits(m.From());
    case RuleField::Subject: return term.pattern.Fits(m.Subject());
    case RuleField::ToAddr: return term.mask.Fits(m.Dest());
    case RuleField::FromAddr: return term.mask.Fits(m.Orig());
    case RuleField::Attr: return m.HasAttribute(term.attribute);
    case RuleField::Kludge: return SomeLineFits(term.pattern, m.Kludges(), m);
    case RuleField::Text: return SomeLineFits(term.pattern, m.TextLines(), m);
    default: return TrackerTermFits(term, m);
  }
}

bool NodeFits(const Rule& rule, int index, RuleMessage& m) {
  const RuleNode& node = rule.nodes[static_cast<std::size_t>(index)];
  switch (node.kind) {
    case RuleNode::Term: return TermFits(rule.terms[static_cast<std::size_t>(node.term)], m);
    case RuleNode::Not: return !NodeFits(rule, node.children[0], m);
    case RuleNode::And:
      for (const int child : node.children) {
        if (!NodeFits(rule, child, m)) return false;
      }
      return true;
    case RuleNode::Or:
      for (const int child : node.children) {
        if (NodeFits(rule, child, m)) return true;
      }
      return false;
  }
  return false;
}

}  // namespace

RuleMessage::RuleMessage(const std::string& to, const std::string& from, const std::string& subject,
                         const FidoAddress& dest, const FidoAddress& orig, MessageBase* base) {
  Reset(to, from, subject, dest, orig, base);
}

void RuleMessage::Reset(const std::string& to, const std::string& from, const std::string& subject,
                        const FidoAddress& dest, const FidoAddress& orig, MessageBase* base) {
  auto upper = [](std::string& into, const std::string& text) {
    into.assign(text);
    for (char& c : into) c = UpCaseChar(c);
  };
  upper(to_, to);
  upper(from_, from);
  upper(subject_, subject);
  dest_ = dest;
  orig_ = orig;
  base_ = base;
  haveAttributes_ = false;
  attributes_ = 0;
  split_ = false;
  filtered_ = false;
  raw_.clear();
}

RuleMessage::RuleMessage(const std::string& to, const std::string& from, const std::string& subject,
                         const FidoAddress& dest, const FidoAddress& orig, int32_t attributes,
                         const std::string& text)
    : to_(UpperCase(to)), from_(UpperCase(from)), subject_(UpperCase(subject)), dest_(dest), orig_(orig),
      haveAttributes_(true), attributes_(attributes), raw_(text) {}

bool RuleMessage::HasAttribute(int32_t bit) {
  if (!haveAttributes_) {
    haveAttributes_ = true;
    for (const MsgAttrKind& a : MsgAttrTable) {
      if (a.word != nullptr && base_ != nullptr && base_->IsAttr(a.generic)) attributes_ |= a.generic;
    }
  }
  return (attributes_ & bit) != 0;
}

void RuleMessage::Split() {
  if (split_) return;
  split_ = true;
  std::string_view raw = raw_;
  if (base_ != nullptr) {
    TextBuffer* text = base_->GetTextBuffer();
    const int32_t size = text->GetSize();
    int32_t available = 0;
    const uint8_t* data = size > 0 ? text->Peek(0, available) : nullptr;
    if (data != nullptr && available >= size) {
      raw = std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    } else {
      // A text of several blocks is gathered first.
      raw_.clear();
      for (int32_t at = 0; at < size; at += available) {
        data = text->Peek(at, available);
        if (data == nullptr || available <= 0) break;
        raw_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(available));
      }
      raw = raw_;
    }
  }
  SplitText(raw, upper_, kludges_, text_);
}

const RuleMessage::LineSet& RuleMessage::Kludges() {
  Split();
  return kludges_;
}
const RuleMessage::LineSet& RuleMessage::TextLines() {
  Split();
  return text_;
}
bool RuleMessage::MayHold(std::string_view literal) {
  if (literal.size() < 4) return true;
  Split();
  if (!filtered_) {
    filtered_ = true;
    filter_.Build(upper_);
  }
  return filter_.MayHold(literal);
}

bool RuleFits(const Rule& rule, RuleMessage& message) {
  // Most lines are one term: no walk of the tree.
  if (rule.terms.size() == 1 && rule.nodes.size() == 1) return TermFits(rule.terms[0], message);
  return rule.root >= 0 && NodeFits(rule, rule.root, message);
}

const Rule* FirstFittingRule(const std::vector<Rule>& rules, RuleMessage& message) {
  for (const Rule& rule : rules) {
    if (RuleFits(rule, message)) return &rule;
  }
  return nullptr;
}
