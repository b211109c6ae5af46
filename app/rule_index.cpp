/*
 * Chooses the configuration entry that decides about a message, using hash lookups to narrow down
 * the RULE lines to test. The constructor files rule numbers in tables by exact name or packed
 * address, and lists the lines that offer no such key to be tried for each message. Decide follows
 * the configured order of rule kinds until one matches or protects; it takes the first table entry
 * for the plain lists and calls FirstFittingRule for RULE lines. That method merges the candidates
 * by number and tests them with RuleFits, so file order decides. The tables hold positions in the
 * configuration's vectors, so these must keep their order while the index is used.
 */
#include "app/rule_index.h"

#include <functional>
#include <string>

namespace {

std::size_t HashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

// The point is in the low 16 bits of an address key, and SlotOf picks a slot from the low bits.
// Without the mixing, all addresses with point 0 would start at the same slot in a table of up to
// 65,536 slots.
std::size_t HashOf(uint64_t key) {
  // The four 16-bit parts of an address spread over the whole word.
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key);
}

// The literal text of a name term (no "*", no "?"): it fits exactly the
// name that equals it.
bool LiteralText(const NamePattern& pattern) {
  return pattern.MaxLength() != std::string_view::npos && pattern.Text().find('?') == std::string::npos;
}

// A term of the rule that every message the rule fits must fit, and whose
// test is a literal name or a single address: the term itself when the
// rule is one term, else one of the terms that an AND (of ANDs) holds.
// -1 when there is none.
int LookupTerm(const Rule& rule, int nodeIndex) {
  if (nodeIndex < 0) return -1;
  const RuleNode& node = rule.nodes[static_cast<std::size_t>(nodeIndex)];
  if (node.kind == RuleNode::Term) {
    const RuleTerm& term = rule.terms[static_cast<std::size_t>(node.term)];
    FidoAddress single;
    switch (term.field) {
      case RuleField::To:
      case RuleField::From:
      case RuleField::Subject: return LiteralText(term.pattern) ? node.term : -1;
      case RuleField::ToAddr:
      case RuleField::FromAddr: return term.mask.SingleAddress(single) ? node.term : -1;
      default: return -1;
    }
  }
  // A message may fit a node of another kind without fitting a particular child, so a rule filed
  // under that child could be missed.
  if (node.kind != RuleNode::And) return -1;
  // The first usable child wins: for To "Al*" AND From "Bo" that is the From term. The rest of the
  // rule is left to RuleFits.
  for (const int child : node.children) {
    const int found = LookupTerm(rule, child);
    if (found >= 0) return found;
  }
  return -1;
}

}  // namespace

// --- KeyChains ------------------------------------------------------------

template <class Key>
std::size_t KeyChains<Key>::SlotOf(const Key& key) const {
  // The mask needs a table size that is a power of two and not zero. The search ends at the key's
  // slot or at the free slot where it belongs, so at least one slot must be free; Add sees to that
  // by keeping half of them free.
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashOf(key) & mask;
  while (slots_[slot] >= 0 && chains_[static_cast<std::size_t>(slots_[slot])].key != key) slot = (slot + 1) & mask;
  return slot;
}

template <class Key>
void KeyChains<Key>::Grow() {
  // Only the slots are rebuilt. Chains keep their positions, and next_ goes by rule number, so the
  // links stay valid.
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, -1);
  for (std::size_t i = 0; i < chains_.size(); ++i) slots_[SlotOf(chains_[i].key)] = static_cast<int32_t>(i);
}

template <class Key>
void KeyChains<Key>::Reserve(std::size_t keys, std::size_t numbers) {
  if (keys == 0) return;
  chains_.reserve(keys);
  // next_ is indexed by rule number, not by key, so it needs room for the highest number even when
  // few rules use this table.
  if (next_.size() < numbers) next_.resize(numbers, -1);
  std::size_t size = 16;
  while (size < keys * 2 + 2) size *= 2;
  if (size > slots_.size()) {
    slots_.clear();
    // Grow doubles the size and fills every slot with -1, so half the size is set here. For 10
    // keys the loop gives 32: 16 slots are made and Grow turns them into 32.
    slots_.resize(size / 2);
    Grow();
  }
}

template <class Key>
void KeyChains<Key>::Add(const Key& key, int32_t number) {
  // Growing comes before SlotOf, since it moves the slots. With 16 slots, the ninth key makes 18 >
  // 16 and the table grows to 32.
  if ((chains_.size() + 1) * 2 > slots_.size()) Grow();
  if (next_.size() <= static_cast<std::size_t>(number)) next_.resize(static_cast<std::size_t>(number) + 1, -1);
  const std::size_t slot = SlotOf(key);
  if (slots_[slot] < 0) {
    slots_[slot] = static_cast<int32_t>(chains_.size());
    chains_.push_back(Chain{key, number, number});
    return;
  }
  Chain& chain = chains_[static_cast<std::size_t>(slots_[slot])];
  // Numbers must be added in ascending order, and none twice, or the chain would lose file order
  // or run in a circle. A key added with 0, 4 and 7 gives next_[0] = 4, next_[4] = 7 and next_[7]
  // = -1.
  next_[static_cast<std::size_t>(chain.last)] = number;
  chain.last = number;
}

template <class Key>
int32_t KeyChains<Key>::First(const Key& key) const {
  // A table that never got a key has no slots, and SlotOf cannot be asked.
  if (slots_.empty()) return -1;
  const int32_t at = slots_[SlotOf(key)];
  return at < 0 ? -1 : chains_[static_cast<std::size_t>(at)].first;
}

// The member templates are defined here, so other files can link only against these two key types.
template class KeyChains<std::string_view>;
template class KeyChains<uint64_t>;

// --- RuleIndex ------------------------------------------------------------

uint64_t RuleIndex::AddressKey(const FidoAddress& a) {
  // Each part is cut to 16 bits before it is widened; a negative one would otherwise fill the
  // higher parts with ones. 2:5020/1.0 becomes 0x0002139C00010000.
  return static_cast<uint64_t>(static_cast<uint16_t>(a.zone)) << 48 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.net)) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.node)) << 16 | static_cast<uint16_t>(a.point);
}

RuleIndex::RuleIndex(const Config& cfg) : cfg_(cfg) {
  // Each table gets its room at once: a configuration of 100,000 lines
  // holds no half-empty copies.
  std::size_t counts[5] = {};
  for (const Rule& rule : cfg.Rules) {
    const int term = LookupTerm(rule, rule.root);
    // The field's value is the index, so the five fields LookupTerm accepts must have the values 0
    // to 4. Rules with equal keys are counted separately, which makes this an upper bound for the
    // keys.
    if (term >= 0) ++counts[static_cast<int>(rule.terms[static_cast<std::size_t>(term)].field)];
  }
  to_.Reserve(counts[static_cast<int>(RuleField::To)], cfg.Rules.size());
  from_.Reserve(counts[static_cast<int>(RuleField::From)], cfg.Rules.size());
  subject_.Reserve(counts[static_cast<int>(RuleField::Subject)], cfg.Rules.size());
  toAddr_.Reserve(counts[static_cast<int>(RuleField::ToAddr)], cfg.Rules.size());
  fromAddr_.Reserve(counts[static_cast<int>(RuleField::FromAddr)], cfg.Rules.size());
  for (std::size_t i = 0; i < cfg.Rules.size(); ++i) {
    const Rule& rule = cfg.Rules[i];
    const auto number = static_cast<int32_t>(i);
    const int term = LookupTerm(rule, rule.root);
    if (term < 0) {
      tried_.push_back(number);
      continue;
    }
    const RuleTerm& t = rule.terms[static_cast<std::size_t>(term)];
    FidoAddress single;
    switch (t.field) {
      case RuleField::To: to_.Add(t.pattern.Text(), number); break;
      case RuleField::From: from_.Add(t.pattern.Text(), number); break;
      case RuleField::Subject: subject_.Add(t.pattern.Text(), number); break;
      case RuleField::ToAddr:
        // LookupTerm has already found that the mask is a single address; the call is repeated to
        // fill in the address.
        t.mask.SingleAddress(single);
        toAddr_.Add(AddressKey(single), number);
        break;
      case RuleField::FromAddr:
        t.mask.SingleAddress(single);
        fromAddr_.Add(AddressKey(single), number);
        break;
      default: break;
    }
  }
  auto fileNames = [](const std::vector<NameRule>& rules, KeyChains<std::string_view>& into) {
    for (std::size_t i = 0; i < rules.size(); ++i) into.Add(rules[i].name, static_cast<int32_t>(i));
  };
  auto fileAddresses = [](const std::vector<AddressRule>& rules, KeyChains<uint64_t>& into) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      // The rules after one of zone 0 are never tried.
      if (rules[i].address.zone == 0) break;
      into.Add(AddressKey(rules[i].address), static_cast<int32_t>(i));
    }
  };
  fileNames(cfg.ToRules, toRules_);
  fileNames(cfg.FromRules, fromRules_);
  for (std::size_t i = 0; i < cfg.NotTouchNames.size(); ++i)
    notTouch_.Add(cfg.NotTouchNames[i], static_cast<int32_t>(i));
  fileAddresses(cfg.ToAddrRules, toAddrRules_);
  fileAddresses(cfg.FromAddrRules, fromAddrRules_);
}

const Rule* RuleIndex::FirstFittingRule(RuleMessage& message) const {
  if (cfg_.Rules.empty()) return nullptr;
  // Every rule is in one of these six lists, each in file order; they are
  // merged by rule number so that the rules are tried in file order.
  const KeyChains<std::string_view>* names[3] = {&to_, &from_, &subject_};
  const KeyChains<uint64_t>* addresses[2] = {&toAddr_, &fromAddr_};
  // Keys are compared for exact equality, so the message's texts must come in the same form as the
  // pattern texts. An entry of -1 is a list with nothing left.
  int32_t at[5] = {to_.First(message.To()), from_.First(message.From()), subject_.First(message.Subject()),
                   toAddr_.First(AddressKey(message.Dest())), fromAddr_.First(AddressKey(message.Orig()))};
  std::size_t tried = 0;
  for (;;) {
    // With at = {4, -1, 2, -1, -1} and tried_ = {3}, the rounds take rule 2, then 3, then 4.
    // INT32_MAX means that all lists are used up.
    int32_t next = tried < tried_.size() ? tried_[tried] : INT32_MAX;
    int from = -1;
    for (int k = 0; k < 5; ++k) {
      if (at[k] >= 0 && at[k] < next) {
        next = at[k];
        from = k;
      }
    }
    if (next == INT32_MAX) return nullptr;
    if (from < 0) {
      ++tried;
    } else {
      // The list moves on before the test; otherwise a rule that does not fit would be taken again
      // forever.
      at[from] = from < 3 ? names[from]->Next(at[from]) : addresses[from - 3]->Next(at[from]);
    }
    const Rule& rule = cfg_.Rules[static_cast<std::size_t>(next)];
    // The lookup proves one term at most, so the whole rule is still tested.
    if (RuleFits(rule, message)) return &rule;
  }
}

RuleChoice RuleIndex::Decide(RuleMessage& message) const {
  RuleChoice choice;
  auto nameRule = [&choice](const KeyChains<std::string_view>& index, const std::vector<NameRule>& rules,
                            std::string_view name, const char* kind) {
    // With several entries for one name, the first in the file counts.
    const int32_t first = index.First(name);
    if (first < 0) return;
    choice.matched = true;
    choice.ruleKind = kind;
    choice.nameRule = &rules[static_cast<std::size_t>(first)];
  };
  auto addressRule = [&choice](const KeyChains<uint64_t>& index, const std::vector<AddressRule>& rules,
                               const FidoAddress& address, const char* kind) {
    const int32_t first = index.First(AddressKey(address));
    if (first < 0) return;
    choice.matched = true;
    choice.ruleKind = kind;
    choice.addressRule = &rules[static_cast<std::size_t>(first)];
  };
  auto ruleLines = [this, &choice, &message] {
    const Rule* rule = FirstFittingRule(message);
    if (rule == nullptr) return;
    choice.ruleKind = "RULE";
    choice.rule = rule;
    // A fitting Keep rule ends the search as a match does, but protects the message; choice.rule
    // names it in both cases.
    if (rule->action == RuleAction::Keep) {
      choice.isProtected = true;
    } else {
      choice.matched = true;
    }
  };
  bool ruleLinesTried = false;
  for (const std::string& slot : cfg_.RuleOrder) {
    if (slot.empty() || choice.matched || choice.isProtected) break;
    if (slot == "RULE") {
      ruleLines();
      ruleLinesTried = true;
    } else if (slot == "NOT_TOUCH") {
      if (notTouch_.First(message.To()) >= 0) {
        choice.isProtected = true;
        choice.ruleKind = "NOT_TOUCH";
      }
    } else if (slot == "TO") {
      nameRule(toRules_, cfg_.ToRules, message.To(), "TO");
    } else if (slot == "FROM") {
      nameRule(fromRules_, cfg_.FromRules, message.From(), "FROM");
    } else if (slot == "TOADDR") {
      addressRule(toAddrRules_, cfg_.ToAddrRules, message.Dest(), "TOADDR");
    } else if (slot == "FROMADDR") {
      addressRule(fromAddrRules_, cfg_.FromAddrRules, message.Orig(), "FROMADDR");
    }
  }
  // RULE lines the order did not reach come last. With the order "TO", "" the loop stops at the
  // empty slot, and they are tried here if TO found nothing.
  if (!ruleLinesTried && !choice.matched && !choice.isProtected) ruleLines();
  return choice;
}
