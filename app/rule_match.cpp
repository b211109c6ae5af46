#include "app/rule_match.h"

#include "app/text_utils.h"
#include "msgbase/message_base.h"

namespace {

constexpr int32_t AllAttributes = 0x7FFF;  // MsgAttrPrivate .. MsgAttrFileUpdateRequest

// Upper-cases `text` and cuts it into lines at CR, CR LF or NUL; a line
// whose first byte is 0x01 goes without that byte into the kludge set.
void SplitText(std::string_view text, std::string& kludges, std::string& body) {
  kludges.clear();
  body.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\0') ++end;
    const bool kludge = end > i && text[i] == '\x01';
    std::string& into = kludge ? kludges : body;
    for (std::size_t k = kludge ? i + 1 : i; k < end; ++k) into.push_back(UpCaseChar(text[k]));
    into.push_back('\r');
    i = end;
    if (i < text.size()) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
    }
  }
}

void Lines(std::string_view joined, std::vector<std::string_view>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < joined.size()) {
    const std::size_t end = joined.find('\r', start);
    lines.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
}

// Some line of the set fits. A pattern that begins with a literal fails on
// most lines at their first byte; one that begins with a star is looked for
// first by its required bytes in the whole set, which most texts lack.
bool SomeLineFits(const NamePattern& pattern, std::string_view joined, const std::vector<std::string_view>& lines) {
  if (pattern.StartsWithStar() && !pattern.Required().empty() &&
      joined.find(pattern.Required()) == std::string_view::npos) {
    return false;
  }
  for (const std::string_view line : lines) {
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
    case RuleField::Kludge: return SomeLineFits(term.pattern, m.KludgeJoined(), m.KludgeLines());
    case RuleField::Text: return SomeLineFits(term.pattern, m.TextJoined(), m.TextLines());
  }
  return false;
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
                         const FidoAddress& dest, const FidoAddress& orig, MessageBase* base)
    : to_(UpperCase(to)), from_(UpperCase(from)), subject_(UpperCase(subject)), dest_(dest), orig_(orig),
      base_(base) {}

RuleMessage::RuleMessage(const std::string& to, const std::string& from, const std::string& subject,
                         const FidoAddress& dest, const FidoAddress& orig, int32_t attributes,
                         const std::string& text)
    : to_(UpperCase(to)), from_(UpperCase(from)), subject_(UpperCase(subject)), dest_(dest), orig_(orig),
      haveAttributes_(true), attributes_(attributes), raw_(text) {}

bool RuleMessage::HasAttribute(int32_t bit) {
  if (!haveAttributes_) {
    haveAttributes_ = true;
    for (int32_t b = 1; b <= AllAttributes; b <<= 1) {
      if (base_ != nullptr && base_->IsAttr(b)) attributes_ |= b;
    }
  }
  return (attributes_ & bit) != 0;
}

void RuleMessage::Split() {
  if (split_) return;
  split_ = true;
  if (base_ != nullptr) {
    // The text is read in place from the buffer's blocks.
    TextBuffer* text = base_->GetTextBuffer();
    raw_.clear();
    const int32_t size = text->GetSize();
    for (int32_t at = 0; at < size;) {
      int32_t available = 0;
      const uint8_t* data = text->Peek(at, available);
      if (data == nullptr || available <= 0) break;
      raw_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(available));
      at += available;
    }
  }
  SplitText(raw_, kludges_, body_);
  Lines(kludges_, kludgeLines_);
  Lines(body_, textLines_);
}

const std::vector<std::string_view>& RuleMessage::KludgeLines() {
  Split();
  return kludgeLines_;
}
const std::vector<std::string_view>& RuleMessage::TextLines() {
  Split();
  return textLines_;
}
std::string_view RuleMessage::KludgeJoined() {
  Split();
  return kludges_;
}
std::string_view RuleMessage::TextJoined() {
  Split();
  return body_;
}

bool RuleFits(const Rule& rule, RuleMessage& message) { return rule.root >= 0 && NodeFits(rule, rule.root, message); }

const Rule* FirstFittingRule(const std::vector<Rule>& rules, RuleMessage& message) {
  for (const Rule& rule : rules) {
    if (RuleFits(rule, message)) return &rule;
  }
  return nullptr;
}
