// Evaluating RULE conditions on one message of a netmail area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/rule_parse.h"
#include "support/fido_address.h"

class MessageBase;

// The fields of one message as the rules see them: names and subject as
// the scan read them, upper-cased; the addresses; and, taken from the open
// message only when a rule first asks, the attributes and the text split
// into kludge lines (without their 0x01) and the other lines, upper-cased.
class RuleMessage {
 public:
  // The open message of `base`, which must stay open while rules are tried.
  RuleMessage(const std::string& to, const std::string& from, const std::string& subject, const FidoAddress& dest,
              const FidoAddress& orig, MessageBase* base);
  // A message given whole (for tests): attribute bits and the raw text.
  RuleMessage(const std::string& to, const std::string& from, const std::string& subject, const FidoAddress& dest,
              const FidoAddress& orig, int32_t attributes, const std::string& text);

  const std::string& To() const { return to_; }
  const std::string& From() const { return from_; }
  const std::string& Subject() const { return subject_; }
  const FidoAddress& Dest() const { return dest_; }
  const FidoAddress& Orig() const { return orig_; }
  bool HasAttribute(int32_t bit);
  // Lines without their line ends; each set also joined, every line
  // followed by a CR, to look for a pattern's required bytes in one pass.
  const std::vector<std::string_view>& KludgeLines();
  const std::vector<std::string_view>& TextLines();
  std::string_view KludgeJoined();
  std::string_view TextJoined();

 private:
  void Split();

  std::string to_, from_, subject_;
  FidoAddress dest_, orig_;
  MessageBase* base_ = nullptr;
  bool haveAttributes_ = false;
  int32_t attributes_ = 0;
  bool split_ = false;
  std::string raw_;  // the text when given whole
  std::string kludges_;
  std::string body_;
  std::vector<std::string_view> kludgeLines_;
  std::vector<std::string_view> textLines_;
};

bool RuleFits(const Rule& rule, RuleMessage& message);

// The first rule in `rules` that fits; nullptr when none does.
const Rule* FirstFittingRule(const std::vector<Rule>& rules, RuleMessage& message);
