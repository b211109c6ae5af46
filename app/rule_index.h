// The routing rules of the configuration arranged for lookup. A rule whose
// test is a literal name or address (every TO, FROM, TOADDR and FROMADDR
// line and NOT_TOUCH name; a RULE line that is one literal TO, FROM,
// SUBJECT, TOADDR or FROMADDR term, or an AND holding one) is found through
// a hash table on that field; only the RULE lines without such a term are
// tried one by one. The answer is always that of trying every rule in file
// order: the candidates of the tables and the rules tried one by one are
// taken together in file order, each tried whole, and the first that fits
// decides.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/rule_match.h"

// Rule numbers (indexes into one list of rules) filed under keys: for each
// key the numbers added under it, in ascending order.
template <class Key>
class KeyChains {
 public:
  // Room for `keys` keys and numbers below `numbers`, made at once.
  void Reserve(std::size_t keys, std::size_t numbers);
  // Numbers are added in ascending order.
  void Add(const Key& key, int32_t number);
  // The first number under `key`, -1 when none; Next gives the one after
  // `number` under the same key, -1 at the end.
  int32_t First(const Key& key) const;
  int32_t Next(int32_t number) const { return next_[static_cast<std::size_t>(number)]; }

 private:
  struct Chain {
    Key key;
    int32_t first;
    int32_t last;
  };
  std::size_t SlotOf(const Key& key) const;
  void Grow();

  std::vector<Chain> chains_;
  // Open addressing: an index into chains_, -1 for an empty slot; the size
  // is a power of two and at least twice the number of chains.
  std::vector<int32_t> slots_;
  std::vector<int32_t> next_;
};

// What the rules decide for one message.
struct RuleChoice {
  bool matched = false;
  bool isProtected = false;
  // "TO", "FROM", "TOADDR", "FROMADDR", "NOT_TOUCH" or "RULE"; empty when
  // no rule decided.
  const char* ruleKind = "";
  // The rule that decided (one of them, for a match of an old rule kind).
  const NameRule* nameRule = nullptr;
  const AddressRule* addressRule = nullptr;
  const Rule* rule = nullptr;
};

class RuleIndex {
 public:
  // `cfg` must stay as it is while the index is used.
  explicit RuleIndex(const Config& cfg);

  // The rule kinds in the order of RuleOrder (RULE lines after them when it
  // does not name them), as the scan tries them: the first kind whose rule
  // fits decides, NOT_TOUCH protects, an address list ends at its first
  // rule of zone 0.
  RuleChoice Decide(RuleMessage& message) const;

  // The first RULE line in file order that fits; nullptr when none does.
  const Rule* FirstFittingRule(RuleMessage& message) const;

 private:
  static uint64_t AddressKey(const FidoAddress& a);

  const Config& cfg_;
  KeyChains<std::string_view> to_, from_, subject_;
  KeyChains<uint64_t> toAddr_, fromAddr_;
  // RULE lines with no literal term to look them up by, in file order.
  std::vector<int32_t> tried_;
  // The old rule kinds: the first rule of each name or address (an
  // address list only up to its first rule of zone 0) and the protected
  // names.
  KeyChains<std::string_view> toRules_, fromRules_, notTouch_;
  KeyChains<uint64_t> toAddrRules_, fromAddrRules_;
};
