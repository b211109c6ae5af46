// Evaluating RULE conditions on one message of a netmail area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/rule_parse.h"
#include "support/fido_address.h"
#include "support/trigram_filter.h"

class MessageBase;

// The fields of one message as the rules see them: names and subject as
// the scan read them, upper-cased; the addresses; and, taken from the open
// message only when a rule first asks, the attributes and the text split
// into kludge lines (without their 0x01) and the other lines, upper-cased.
class RuleMessage {
 public:
  RuleMessage() = default;
  // The open message of `base`, which must stay open while rules are tried.
  RuleMessage(const std::string& to, const std::string& from, const std::string& subject, const FidoAddress& dest,
              const FidoAddress& orig, MessageBase* base);
  // A message given whole (for tests): attribute bits and the raw text.
  RuleMessage(const std::string& to, const std::string& from, const std::string& subject, const FidoAddress& dest,
              const FidoAddress& orig, int32_t attributes, const std::string& text);

  // Makes this the message of the constructor above. An object used for
  // message after message keeps the room its buffers grew to.
  void Reset(const std::string& to, const std::string& from, const std::string& subject, const FidoAddress& dest,
             const FidoAddress& orig, MessageBase* base);

  const std::string& To() const { return to_; }
  const std::string& From() const { return from_; }
  const std::string& Subject() const { return subject_; }
  const FidoAddress& Dest() const { return dest_; }
  const FidoAddress& Orig() const { return orig_; }
  bool HasAttribute(int32_t bit);

  // Lines without their line ends, and for each first byte the lines that
  // begin with it (a chain through `next`, -1 ends it).
  struct LineSet {
    std::vector<std::string_view> lines;
    std::vector<int32_t> next;
    int32_t head[256];
  };
  const LineSet& Kludges();
  const LineSet& TextLines();
  // False only when the upper-cased text (kludges included) lacks `literal`.
  bool MayHold(std::string_view literal);
  // The open message (nullptr for one given whole) and the text given whole.
  MessageBase* Base() const { return base_; }
  const std::string& RawText() const { return raw_; }

 private:
  void Split();

  std::string to_, from_, subject_;
  FidoAddress dest_, orig_;
  MessageBase* base_ = nullptr;
  bool haveAttributes_ = false;
  int32_t attributes_ = 0;
  bool split_ = false;
  std::string raw_;  // the text when given whole
  std::string upper_;
  LineSet kludges_;
  LineSet text_;
  bool filtered_ = false;
  TrigramFilter filter_;
};

bool RuleFits(const Rule& rule, RuleMessage& message);

// The first rule in `rules` that fits; nullptr when none does.
const Rule* FirstFittingRule(const std::vector<Rule>& rules, RuleMessage& message);
