// The configuration reader: the input is a configuration file, split into
// lines as ReadConfig's reader splits them (CR, LF or CR LF; Ctrl-Z ends the
// file) but without its 255-character cut, and every line goes through
// ApplyConfigLine. The identifiers of the tables are parsed as the scan
// parses them; every RULE line that parsed is a sound condition tree with
// an action that fits its destinations, and every one that did not names a
// column inside its line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/config.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/area_id.h"

namespace {

void CheckIdentifier(const std::string& id) {
  AreaKind kind = AreaKind::None;
  std::string path;
  ParseAreaId(id, kind, path);
  FuzzCheck(path.size() <= 255, "area path longer than 255 characters");
}

void CheckNameRules(const std::vector<NameRule>& rules) {
  FuzzCheck(rules.size() <= ConfigTableCapacity, "name rule table beyond its capacity");
  for (const NameRule& rule : rules) {
    FuzzCheck(rule.name.size() <= RuleNameLength, "rule name longer than 36 characters");
    CheckIdentifier(rule.destination);
  }
}

void CheckAddressRules(const std::vector<AddressRule>& rules) {
  FuzzCheck(rules.size() <= ConfigTableCapacity, "address rule table beyond its capacity");
  for (const AddressRule& rule : rules) CheckIdentifier(rule.destination);
}

void CheckRule(const Rule& rule) {
  FuzzCheck(rule.root >= 0 && static_cast<std::size_t>(rule.root) < rule.nodes.size(), "rule without a root");
  for (const RuleNode& node : rule.nodes) {
    if (node.kind == RuleNode::Term) {
      FuzzCheck(node.term >= 0 && static_cast<std::size_t>(node.term) < rule.terms.size(), "term out of range");
    } else {
      FuzzCheck(!node.children.empty(), "operator without operands");
      for (const int child : node.children) {
        FuzzCheck(child >= 0 && static_cast<std::size_t>(child) < rule.nodes.size(), "child out of range");
      }
    }
  }
  const bool copies = rule.action == RuleAction::Copy || rule.action == RuleAction::Move;
  FuzzCheck(copies != rule.destinations.empty(), "action and destinations disagree");
  FuzzCheck(rule.destinationsAsWritten.size() == rule.destinations.size(), "destinations as written");
  for (const std::string& destination : rule.destinations) {
    FuzzCheck(!destination.empty() && destination.size() <= 255, "destination length");
    CheckIdentifier(destination);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Config cfg;
  std::string overflow;
  std::string line;
  std::size_t i = 0;
  int lineNumber = 0;
  bool ended = false;
  while (i < size && !ended) {
    line.clear();
    while (i < size && data[i] != '\r' && data[i] != '\n' && data[i] != 0x1A) line.push_back(static_cast<char>(data[i++]));
    if (i < size && data[i] == 0x1A) ended = true;
    if (i < size && data[i] == '\r') ++i;
    if (i < size && data[i] == '\n' && !ended) ++i;
    ApplyConfigLine(line, cfg, overflow, ++lineNumber);
    FuzzCheck(overflow.empty() || overflow.size() <= 9, "overflow keyword");
  }

  FuzzCheck(cfg.NetmailAreas.size() <= ConfigTableCapacity, "netmail table beyond its capacity");
  for (const std::string& area : cfg.NetmailAreas) CheckIdentifier(area);
  CheckNameRules(cfg.ToRules);
  CheckNameRules(cfg.FromRules);
  CheckAddressRules(cfg.ToAddrRules);
  CheckAddressRules(cfg.FromAddrRules);
  FuzzCheck(cfg.NotTouchNames.size() <= ConfigTableCapacity, "NOT_TOUCH table beyond its capacity");
  for (const std::string& name : cfg.NotTouchNames) FuzzCheck(name.size() <= RuleNameLength, "NOT_TOUCH name too long");
  for (const std::string& slot : cfg.RuleOrder) FuzzCheck(slot.size() <= RuleWordLength, "PRIORITY word too long");
  for (const Rule& rule : cfg.Rules) CheckRule(rule);
  for (const RuleLineError& bad : cfg.RuleErrors) {
    FuzzCheck(bad.line >= 1 && bad.line <= lineNumber && bad.error.column >= 6 && !bad.error.expected.empty(),
              "RULE error without a place");
  }
  return 0;
}
