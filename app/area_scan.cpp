#include "app/area_scan.h"

#include <map>

#include "app/command_line.h"
#include "app/config.h"
#include "app/deletion_batch.h"
#include "app/open_destinations.h"
#include "app/msgid_file.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "app/text_utils.h"
#include "app/transfer.h"
#include "msgbase/area_id.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

namespace {

constexpr std::size_t NameLength = 36;

struct Message {
  std::string from;
  std::string to;
  std::string subject;
  FidoAddress dest;
  FidoAddress orig;
  bool matched = false;
  bool kill = false;
  bool isProtected = false;
  std::string destination;
  std::string destinationAsWritten;
  const char* ruleKind = "";
  int ruleLine = 0;
};

std::string LastChars(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

bool SameAddress(const FidoAddress& a, const FidoAddress& b) { return CompareAddress(a, b) == 0; }

template <class Rule>
void Match(Message& msg, const Rule& rule, const char* kind) {
  msg.matched = true;
  msg.destination = rule.destination;
  msg.destinationAsWritten = rule.destinationAsWritten;
  msg.kill = UpperCase(rule.destination) == "KILL";
  msg.ruleKind = kind;
  msg.ruleLine = rule.line;
}

void TryNameRules(Message& msg, const std::vector<NameRule>& rules, const std::string& name, const char* kind) {
  const std::string upper = UpperCase(name);
  for (const NameRule& rule : rules) {
    if (rule.name == upper) {
      Match(msg, rule, kind);
      return;
    }
  }
}

// A rule with zone 0 ends its list: the rules after it are never tried.
void TryAddressRules(Message& msg, const std::vector<AddressRule>& rules, const FidoAddress& address,
                     const char* kind) {
  for (const AddressRule& rule : rules) {
    if (rule.address.zone == 0) return;
    if (SameAddress(rule.address, address)) {
      Match(msg, rule, kind);
      return;
    }
  }
}

void TryRules(Message& msg) {
  for (const std::string& slot : config.RuleOrder) {
    if (slot.empty() || msg.matched || msg.isProtected) return;
    if (slot == "NOT_TOUCH") {
      const std::string upper = UpperCase(msg.to);
      for (const std::string& name : config.NotTouchNames) {
        if (name == upper) {
          msg.isProtected = true;
          msg.ruleKind = "NOT_TOUCH";
          break;
        }
      }
    } else if (slot == "TO") {
      TryNameRules(msg, config.ToRules, msg.to, "TO");
    } else if (slot == "FROM") {
      TryNameRules(msg, config.FromRules, msg.from, "FROM");
    } else if (slot == "TOADDR") {
      TryAddressRules(msg, config.ToAddrRules, msg.dest, "TOADDR");
    } else if (slot == "FROMADDR") {
      TryAddressRules(msg, config.FromAddrRules, msg.orig, "FROMADDR");
    }
  }
}

void ShowProgress(int32_t scanned) {
  int column = 0;
  int row = 0;
  Console::GetCursor(column, row);
  Console::Write(IntToStr(scanned) + " message(s) scanned");
  Console::SetCursor(column, row);
}

// The last eight characters of the MSGID line of the open message (or of
// its last line when it has none).
std::string MsgIdCheckValue(MessageBase& base) {
  std::string line;
  base.GetKludge(KludgeMsgIdScan, line, MaxStringLength);
  return LastChars(line, MsgIdCheckLength);
}

// The first number to scan, and whether a last-read message was confirmed;
// `why` says how it was decided (for the log).
int32_t FirstNumber(MessageBase& base, bool& confirmed, int32_t& lastRead, std::string& why) {
  confirmed = false;
  lastRead = 0;
  if (!config.UseLastRead) {
    why = "USELASTREAD not set";
    return 1;
  }
  const int32_t last = base.GetLastRead(config.UserNumber);
  // A dry run stores nothing, not even this 0.
  if (last == 0 && !commandLine.dryRun) base.SetLastRead(config.UserNumber, 0);
  if (last == 0 || last == -1) {
    why = "no last-read message (pointer " + IntToStr(last) + ")";
    return 1;
  }
  base.SeekMsg(last);
  if (!base.OpenMsg()) {
    why = "last-read message " + IntToStr(last) + " cannot be read";
    return 1;
  }
  int32_t first = 1;
  const std::string have = MsgIdCheckValue(base);
  const std::string stored = ReadLastMsgId();
  if (have == stored) {
    confirmed = true;
    lastRead = last;
    base.SeekNext();
    first = base.SeekFound() ? last + 1 : last;
    why = "last-read message " + IntToStr(last) + " confirmed by its MSGID";
  } else {
    why = "last-read message " + IntToStr(last) + " has \"" + have + "\", the msgid file \"" + stored +
          "\": scanned again";
  }
  base.CloseMsg();
  return first;
}

// Opens the netmail area; a failure ends the run naming the area and why.
MessageBase* OpenNetmail(const std::string& areaId, const std::string& shown) {
  MessageBase* base = nullptr;
  ClearSystemError();
  if (!NewAreaObject(base, areaId)) FatalError("unable to open messagebase: " + shown + " (unknown format letter)");
  AreaKind kind;
  std::string path;
  ParseAreaId(areaId, kind, path);
  if (!base->OpenMsgBase(path)) {
    const std::string failure = AreaFailure(shown, base);
    DisposeArea(base);
    FatalError("unable to open messagebase: " + failure);
  }
  return base;
}

// For a dry run: what the destination is now, said after it. An area that
// does not open would be created by the real run; one whose identifier
// names no format would end it. Looked up once per destination, through the
// read-only files of the dry run.
std::string DryRunDestinationNote(const std::string& destinationId) {
  static std::map<std::string, std::string> notes;
  const auto known = notes.find(destinationId);
  if (known != notes.end()) return known->second;
  std::string note;
  MessageBase* dest = nullptr;
  if (!NewAreaObject(dest, destinationId)) {
    note = " (no area identifier: the run would end here)";
  } else {
    DisposeArea(dest);
    if (OpenArea(dest, destinationId)) {
      CloseArea(dest);
    } else {
      note = " (new area)";
    }
  }
  notes[destinationId] = note;
  return note;
}

MessageAction ActionOf(const Message& msg, bool inPlace) {
  if (!msg.matched) return MessageAction::Keep;
  if (msg.kill) return MessageAction::Kill;
  if (inPlace) return MessageAction::InPlace;
  return config.MoveOriginals ? MessageAction::Move : MessageAction::Copy;
}

}  // namespace

ScanResult ScanArea(const std::string& areaId, const std::string& shownId) {
  // Paths are looked up once for the area, not for every message.
  RefreshPathLookups();
  const std::string& shown = shownId.empty() ? areaId : shownId;
  MessageBase* base = OpenNetmail(areaId, shown);
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);

  ScanResult result;
  int32_t scanned = 0;
  // Nothing of an earlier area carries over: with no message kept the
  // last-read pointer becomes 0, with none scanned the check value is empty.
  int32_t lastKept = 0;
  std::string lastIdText;

  bool confirmed = false;
  int32_t lastRead = 0;
  std::string why;
  const int32_t first = FirstNumber(*base, confirmed, lastRead, why);

  // With gaps in the numbering (deleted messages keep their numbers) the
  // highest number may lie above the last message that exists: nothing
  // follows the last-read message when the search after it found none.
  const int32_t high = base->GetHighMsgNum();
  const bool nothingAfter = confirmed && first == lastRead;
  if (confirmed ? high <= lastRead || nothingAfter : high < 1) {
    ReportLog(LogDetail, shown + ": nothing to scan (" + why + ", highest message " + IntToStr(high) + ")");
    result.nothingToScan = true;
    CloseArea(base);
    Console::WriteLineEnd();
    return result;
  }

  ReportLog(LogDetail, shown + ": scanning from " + IntToStr(first) + " (" + why + ")");
  // A Squish base numbers its messages by position: after a deletion the
  // later ones move down by one. Messages are named by the number they had
  // when the scan began, as a dry run shows them.
  AreaKind kind;
  std::string path;
  ParseAreaId(areaId, kind, path);
  const bool positional = kind == AreaKind::Squish;
  // Deletions wait in the batch until their copies are on the disk; the
  // destinations stay open meanwhile.
  OpenDestinations destinations;
  DeletionBatch batch(*base, config.SyncWrites, lastKept, destinations);
  std::map<std::string, bool> sameAsArea;
  base->SeekMsg(first);
  while (base->SeekFound()) {
    // A stop asked for takes effect between messages.
    if (StopRequested()) {
      result.interrupted = true;
      break;
    }
    ClearSystemError();
    if (!base->OpenMsg()) {
      const std::string failure =
          shown + " (message " + IntToStr(base->GetMsgNum()) + ": " + FailureReason(base) + ")";
      batch.Flush();
      destinations.CloseAll();
      CloseArea(base);
      FatalError("unable to process messagebase: " + failure);
    }
    Message msg;
    msg.from = CutString(base->GetFrom(), NameLength);
    msg.to = CutString(base->GetTo(), NameLength);
    // The copy cuts the subject at its own field (a JAM subject naming
    // several attached files is longer than a *.MSG one).
    msg.subject = base->GetSubj();
    base->GetDest(msg.dest);
    base->GetOrig(msg.orig);
    ++scanned;

    TryRules(msg);

    // A message routed into the area being scanned is where it belongs: a
    // copy would be scanned again (without end in a base that appends) and
    // would change the files under the open area; it stays as it is.
    bool inPlace = false;
    if (msg.matched && !msg.kill) {
      // Asked once per destination of the area.
      auto known = sameAsArea.find(msg.destination);
      if (known == sameAsArea.end()) known = sameAsArea.emplace(msg.destination, SameArea(msg.destination, areaId)).first;
      inPlace = known->second;
    }
    MessageEvent event;
    event.area = shown;
    event.number = base->GetMsgNum() + (positional ? batch.DeletedSoFar() : 0);
    event.from = msg.from;
    event.to = msg.to;
    event.subject = msg.subject;
    event.action = ActionOf(msg, inPlace);
    event.ruleKind = msg.ruleKind;
    event.ruleLine = msg.ruleLine;
    if (event.action == MessageAction::Copy || event.action == MessageAction::Move ||
        event.action == MessageAction::InPlace) {
      event.destination = msg.destinationAsWritten;
    }

    bool stored = false;
    std::string copyFailure;
    const uint64_t step = NextStepNumber();
    if (msg.matched) {
      if (!msg.kill && !inPlace && !commandLine.dryRun) {
        stored = TransferMessage(*base, msg.destination, msg.destinationAsWritten, msg.from, msg.to, msg.subject,
                                 copyFailure);
      }
      ++result.moved;
    } else {
      lastKept = base->GetMsgNum();
    }
    if (config.UseLastRead) lastIdText = MsgIdCheckValue(*base);
    const int64_t textBytes = base->GetTextSize();
    base->CloseMsg();

    // A copy that was not stored keeps its original.
    const bool kill = msg.matched && (msg.kill || (config.MoveOriginals && stored));
    if (commandLine.dryRun && (event.action == MessageAction::Copy || event.action == MessageAction::Move)) {
      event.destination += DryRunDestinationNote(msg.destination);
    }
    // A deletion waits for its batch: the report says what is done with the
    // message, and a deletion that then fails is a failure of its own.
    if (!commandLine.dryRun) {
      switch (event.action) {
        case MessageAction::Keep: event.outcome = "kept"; break;
        case MessageAction::InPlace: event.outcome = "kept"; break;
        case MessageAction::Kill: event.outcome = "deleted"; break;
        case MessageAction::Copy: event.outcome = stored ? "stored" : "failed: " + copyFailure; break;
        case MessageAction::Move:
          event.outcome = stored ? "stored, original deleted" : "failed: " + copyFailure + ", original kept";
          break;
      }
    }
    ReportMessage(event);
    if (kill && !commandLine.dryRun) {
      const uint64_t naming = NextStepNumber() != step ? step : 0;
      const int32_t number = event.number;
      batch.Add(base->GetMsgNum(), stored, naming, textBytes, [number, shown, base](bool deleted) {
        if (!deleted) ReportFailure("Cannot delete message " + IntToStr(number) + ": " + AreaFailure(shown, base));
      });
    } else {
      batch.Keep(stored, textBytes);
    }

    ShowProgress(scanned);
    base->SeekNext();
  }

  batch.Flush();
  destinations.CloseAll();
  if ((config.UseLastRead || config.MoveOriginals) && !commandLine.dryRun) {
    WriteLastMsgId(LastChars(lastIdText, MsgIdCheckLength));
    base->SetLastRead(config.UserNumber, lastKept);
  }
  CloseArea(base);
  Console::WriteLineEnd();
  result.scanned = scanned;
  return result;
}
