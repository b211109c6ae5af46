#include "app/area_scan.h"

#include <map>

#include "app/config.h"
#include "app/deletion_batch.h"
#include "app/open_destinations.h"
#include "app/msgid_file.h"
#include "app/run_driver.h"
#include "app/text_utils.h"
#include "app/transfer.h"
#include "msgbase/area_id.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"

namespace {

constexpr std::size_t NameLength = 36;
constexpr std::size_t SubjectLength = 72;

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
};

std::string LastChars(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

bool SameAddress(const FidoAddress& a, const FidoAddress& b) { return CompareAddress(a, b) == 0; }

void Match(Message& msg, const std::string& destination) {
  msg.matched = true;
  msg.destination = destination;
  msg.kill = UpperCase(destination) == "KILL";
}

void TryNameRules(Message& msg, const std::vector<NameRule>& rules, const std::string& name) {
  const std::string upper = UpperCase(name);
  for (const NameRule& rule : rules) {
    if (rule.name == upper) {
      Match(msg, rule.destination);
      return;
    }
  }
}

// A rule with zone 0 ends its list: the rules after it are never tried.
void TryAddressRules(Message& msg, const std::vector<AddressRule>& rules, const FidoAddress& address) {
  for (const AddressRule& rule : rules) {
    if (rule.address.zone == 0) return;
    if (SameAddress(rule.address, address)) {
      Match(msg, rule.destination);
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
          break;
        }
      }
    } else if (slot == "TO") {
      TryNameRules(msg, config.ToRules, msg.to);
    } else if (slot == "FROM") {
      TryNameRules(msg, config.FromRules, msg.from);
    } else if (slot == "TOADDR") {
      TryAddressRules(msg, config.ToAddrRules, msg.dest);
    } else if (slot == "FROMADDR") {
      TryAddressRules(msg, config.FromAddrRules, msg.orig);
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

// The first number to scan, and whether a last-read message was confirmed.
int32_t FirstNumber(MessageBase& base, bool& confirmed, int32_t& lastRead) {
  confirmed = false;
  lastRead = 0;
  if (!config.UseLastRead) return 1;
  const int32_t last = base.GetLastRead(config.UserNumber);
  if (last == 0) base.SetLastRead(config.UserNumber, 0);
  if (last == 0 || last == -1) return 1;
  base.SeekMsg(last);
  if (!base.OpenMsg()) return 1;
  int32_t first = 1;
  if (MsgIdCheckValue(base) == ReadLastMsgId()) {
    confirmed = true;
    lastRead = last;
    base.SeekNext();
    first = base.SeekFound() ? last + 1 : last;
  }
  base.CloseMsg();
  return first;
}

}  // namespace

ScanResult ScanArea(const std::string& areaId) {
  // Paths are looked up once for the area, not for every message.
  RefreshPathLookups();
  MessageBase* base = nullptr;
  if (!OpenArea(base, areaId)) FatalError("unable to open messagebase");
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
  const int32_t first = FirstNumber(*base, confirmed, lastRead);

  const int32_t high = base->GetHighMsgNum();
  if (confirmed ? high <= lastRead : high < 1) {
    result.nothingToScan = true;
    CloseArea(base);
    Console::WriteLineEnd();
    return result;
  }

  // Deletions wait in the batch until their copies are on the disk.
  OpenDestinations destinations;
  std::map<std::string, bool> sameAsArea;
  DeletionBatch batch(*base, config.SyncWrites, lastKept, destinations);
  base->SeekMsg(first);
  while (base->SeekFound()) {
    // A stop asked for takes effect between messages.
    if (StopRequested()) {
      result.interrupted = true;
      break;
    }
    if (!base->OpenMsg()) {
      batch.Flush();
      destinations.CloseAll();
      CloseArea(base);
      FatalError("unable to process messagebase");
    }
    Message msg;
    msg.from = CutString(base->GetFrom(), NameLength);
    msg.to = CutString(base->GetTo(), NameLength);
    msg.subject = CutString(base->GetSubj(), SubjectLength);
    base->GetDest(msg.dest);
    base->GetOrig(msg.orig);
    ++scanned;

    TryRules(msg);

    bool stored = false;
    const uint64_t step = NextStepNumber();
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
    if (msg.matched) {
      if (!msg.kill && !inPlace) stored = TransferMessage(*base, msg.destination, msg.from, msg.to, msg.subject);
      ++result.moved;
    } else {
      lastKept = base->GetMsgNum();
    }
    if (config.UseLastRead) lastIdText = MsgIdCheckValue(*base);
    const int64_t textBytes = base->GetTextSize();
    base->CloseMsg();

    // A copy that was not stored keeps its original.
    const uint64_t naming = NextStepNumber() != step ? step : 0;
    if (msg.matched && (msg.kill || (config.MoveOriginals && stored)))
      batch.Add(base->GetMsgNum(), stored, naming, textBytes);
    else if (stored)
      batch.NoteCopy(textBytes);

    ShowProgress(scanned);
    base->SeekNext();
  }

  batch.Flush();
  destinations.CloseAll();
  if (config.UseLastRead || config.MoveOriginals) {
    WriteLastMsgId(LastChars(lastIdText, MsgIdCheckLength));
    base->SetLastRead(config.UserNumber, lastKept);
  }
  CloseArea(base);
  Console::WriteLineEnd();
  result.scanned = scanned;
  return result;
}
