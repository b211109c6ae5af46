/*
 * Answers the netmail conditions of rules and packs routed messages into the outbound. One
 * TrackerState holds the nodelist and the packet writer for all functions here. OpenTracker has to
 * run before conditions or hub and host routes can use the nodelist; without it no node counts as
 * listed. RouteRuleMessage finds the link with RouteLink, fills a PacketMessage and hands it to
 * the writer, which is created on first use and lets go in EndTrackerArea. RouteDescription uses
 * the same RouteLink, so a dry run names the link that a real run would choose.
 */
#include "app/tracker.h"

#include <memory>

#include "app/command_line.h"
#include "app/config.h"
#include "app/run_driver.h"
#include "ftn/netmail_route.h"
#include "support/date_time.h"
#include "support/platform/base_lock.h"
#include "support/platform/platform.h"

namespace {

struct TrackerState {
  Nodelist nodelist;
  bool haveNodelist = false;
  std::unique_ptr<OutboundWriter> writer;
};

TrackerState& State() {
  static TrackerState state;
  return state;
}

// The point is left out, as the callers treat it differently. The casts compare the parts as
// unsigned 16-bit values, so -1 and 65535 are equal.
bool SameNode(const FidoAddress& a, const FidoAddress& b) {
  return static_cast<uint16_t>(a.zone) == static_cast<uint16_t>(b.zone) &&
         static_cast<uint16_t>(a.net) == static_cast<uint16_t>(b.net) &&
         static_cast<uint16_t>(a.node) == static_cast<uint16_t>(b.node);
}

bool Compare(int64_t value, const RuleTerm& term) {
  switch (term.compare) {
    case RuleCompare::Less: return value < term.count;
    case RuleCompare::LessOrEqual: return value <= term.count;
    case RuleCompare::Equal: return value == term.count;
    case RuleCompare::GreaterOrEqual: return value >= term.count;
    case RuleCompare::Greater: return value > term.count;
  }
  return false;
}

// Whole days since the message was written (its date as local time).
int64_t AgeInDays(RuleMessage& message) {
  MessageBase* base = message.Base();
  // A message without a base has no date to ask for and counts as written today.
  if (base == nullptr) return 0;
  DateTimeRec written;
  base->GetDate(written);
  DateTimeRec now;
  GetCurrentDateTime(now);
  const int64_t seconds = static_cast<int64_t>(DateTimeToUnix(now)) - DateTimeToUnix(written);
  // A date in the future gives 0 and not a negative age. Part days are dropped: 172799 seconds is
  // 1 day, 172800 is 2.
  return seconds < 0 ? 0 : seconds / 86400;
}

// Built at the first routed message from the settings of that moment; later changes to
// config.Tracker do not reach a writer that exists. The first address is the main one, and its
// zone is the outbound's own zone.
OutboundWriter& Writer() {
  TrackerState& state = State();
  if (!state.writer) {
    const TrackerSettings& t = config.Tracker;
    const FidoAddress main = t.Addresses.empty() ? FidoAddress() : t.Addresses.front();
    state.writer = std::make_unique<OutboundWriter>(t.Outbound, main.zone, main, "Zorvel 1.05");
    for (const LinkPassword& p : t.Passwords) state.writer->SetPassword(p.link, p.password);
  }
  return *state.writer;
}

// A link that is a point of one of our addresses gets its packet in our
// outbound's point directory; any other point is reached through its boss.
FidoAddress DirectLink(const FidoAddress& dest) {
  if (dest.point == 0 || IsOurs(dest)) return dest;
  // With 2:5020/999 as our address, 2:5020/999.7 is kept as it is, while 2:5030/1.7 becomes
  // 2:5030/1.
  FidoAddress boss = dest;
  boss.point = 0;
  return boss;
}

}  // namespace

void OpenTracker() {
  TrackerState& state = State();
  const TrackerSettings& t = config.Tracker;
  if (t.Nodelists.empty()) return;
  bool compiled = false;
  std::string failed;
  // Zone 0 is passed when no address is configured.
  const int32_t zone = t.Addresses.empty() ? 0 : static_cast<uint16_t>(t.Addresses.front().zone);
  if (!OpenNodelists(t.Nodelists, StatePath(NodelistIndexName), zone, state.nodelist, compiled, failed,
                     !commandLine.dryRun))
    FatalError("unable to read the nodelist " + failed +
               (state.nodelist.status == NodelistStatusMissing ? " (no such file)" : " (cannot be read)"));
  // TrackerTermFits and RouteLink look at this flag before they search, so it is set only after
  // the nodelists are open.
  state.haveNodelist = true;
}

bool IsOurs(const FidoAddress& address) {
  for (const FidoAddress& ours : config.Tracker.Addresses) {
    if (!SameNode(ours, address)) continue;
    // An address of ours without a point covers all points of its node; one with a point covers
    // only itself. With just 2:5020/999.5 configured, 2:5020/999.7 is not ours.
    if (static_cast<uint16_t>(ours.point) == static_cast<uint16_t>(address.point) || ours.point == 0) return true;
  }
  return false;
}

int32_t OurViaLines(RuleMessage& message) {
  int32_t count = 0;
  for (const std::string_view line : message.Kludges().lines) {
    // The comparison relies on Kludges() giving lines in upper case without the leading \x01. At
    // least one character must follow "VIA ".
    if (line.size() < 5 || line.compare(0, 4, "VIA ") != 0) continue;
    std::size_t start = 4;
    while (start < line.size() && line[start] == ' ') ++start;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ') ++end;
    FidoAddress via;
    if (!ParseAddress(std::string(line.substr(start, end - start)), via)) continue;
    for (const FidoAddress& ours : config.Tracker.Addresses) {
      // The point must match exactly here, unlike in IsOurs: a Via line of 2:5020/999.7 does not
      // count as one of 2:5020/999.
      if (SameNode(ours, via) && static_cast<uint16_t>(ours.point) == static_cast<uint16_t>(via.point)) {
        ++count;
        // A line counts once, even if the same address is configured twice.
        break;
      }
    }
  }
  return count;
}

bool TrackerTermFits(const RuleTerm& term, RuleMessage& message) {
  const TrackerState& state = State();
  NodeInfo info;
  // info is filled in only when the node was found, so the cases below test listed before they
  // read it. For a node that is not listed they all give false.
  const bool listed = state.haveNodelist && state.nodelist.Find(message.Dest(), info);
  switch (term.field) {
    case RuleField::Listed: return listed;
    case RuleField::Down: return listed && info.status == NodeDown;
    case RuleField::Hold: return listed && info.status == NodeHold;
    case RuleField::Pvt: return listed && info.status == NodePvt;
    case RuleField::Hub: return listed && info.status == NodeHub;
    case RuleField::Host: return listed && info.IsHost();
    case RuleField::Ours: return IsOurs(message.Dest());
    case RuleField::Loop: return Compare(OurViaLines(message), term);
    case RuleField::Size:
      // A stored message is asked for its text size; one without a base is measured by its raw
      // text in bytes.
      return Compare(message.Base() != nullptr ? message.Base()->GetTextSize()
                                               : static_cast<int64_t>(message.RawText().size()),
                     term);
    case RuleField::Age: return Compare(AgeInDays(message), term);
    default: return false;
  }
}

// Address and Direct need no nodelist and cannot fail; Hub and Host look up the destination first
// and set why when it is not found.
bool RouteLink(const Rule& rule, const FidoAddress& dest, FidoAddress& link, std::string& why) {
  switch (rule.routeTarget) {
    case RouteTarget::Address: link = rule.routeLink; return true;
    case RouteTarget::Direct: link = DirectLink(dest); return true;
    case RouteTarget::Hub:
    case RouteTarget::Host: {
      NodeInfo info;
      if (!State().haveNodelist || !State().nodelist.Find(dest, info)) {
        why = FormatAddress(dest) + " is not in the nodelist";
        return false;
      }
      // Zone 0 marks a node without a hub, so ROUTE HUB falls back to the host for it.
      const bool hub = rule.routeTarget == RouteTarget::Hub && info.hub.zone != 0;
      link = hub ? info.hub : info.host;
      return true;
    }
  }
  return false;
}

RouteOutcome RouteRuleMessage(MessageBase& source, const Rule& rule, const FidoAddress& dest) {
  RouteOutcome outcome;
  FidoAddress link;
  // written is still false here and RouteLink has put the reason into failure, so the outcome is
  // complete as it stands.
  if (!RouteLink(rule, dest, link, outcome.failure)) return outcome;
  PacketMessage message;
  PacketMessageFrom(source, message);
  DateTimeRec utc;
  PlatformUniversalTime(utc);
  OutboundWriter& writer = Writer();
  // The busy flag is waited for as any lock is, the kept locks let go first.
  RouteResult result = writer.Write(message, link, rule.routeFlavour, utc, 0, outcome.packet, outcome.failure);
  if (result == RouteResult::Busy) {
    // The condition repeats the whole write and replaces result and failure each time, with the
    // same time stamp. If result is still Busy afterwards, the wait ran out and the message stays
    // where it is.
    WaitWhile([&] {
      result = writer.Write(message, link, rule.routeFlavour, utc, 0, outcome.packet, outcome.failure);
      return result == RouteResult::Busy;
    });
    if (result == RouteResult::Busy)
      outcome.failure += " for " + std::to_string(LockWaitSeconds) + " s, left for the next run";
  }
  outcome.written = result == RouteResult::Written;
  return outcome;
}

// An area that routed nothing may have no writer, and none is created just to let go. An existing
// writer is kept for the next area.
void EndTrackerArea() {
  if (State().writer) State().writer->LetGo();
}

std::string RouteDescription(const Rule& rule, const FidoAddress& dest) {
  FidoAddress link;
  std::string why;
  if (!RouteLink(rule, dest, link, why)) return "route (" + why + ")";
  // Made directly and not through Writer(), so describing a route creates no writer.
  const Outbound outbound(config.Tracker.Outbound, config.Tracker.Addresses.empty()
                                                       ? 0
                                                       : config.Tracker.Addresses.front().zone);
  return "route to " + FormatAddress(link) + " " + FlavourName(rule.routeFlavour) + " (" +
         outbound.PacketName(link, rule.routeFlavour) + ")";
}
