#include "app/area_scan.h"

#include <algorithm>

#include "app/check_value.h"
#include "app/config.h"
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

// Where the scan resumes: the last message it finished with that is still in
// the area, by number and check value (0 and empty: none).
struct Resume {
  int32_t number = 0;
  std::string check;
  bool legacy = false;  // confirmed by a value of the old msgid form
};

// The message of the check value below the number the pointer gives: a base
// that renumbers when a message is deleted (Squish) moves it down when
// another program deleted an earlier one. The value names one message, so
// the walk down stops at it; without it the area is scanned from its start.
bool FindBelow(MessageBase& base, int32_t number, const std::string& check, Resume& resume) {
  if (number <= 1) return false;
  const int32_t start = std::min(number - 1, base.GetHighMsgNum());
  if (start < 1) return false;
  // The highest message at or below `start`.
  base.current = start + 1;
  base.SeekPrior();
  for (; base.SeekFound(); base.SeekPrior()) {
    if (!base.OpenMsg()) continue;  // a message that cannot be read is not it
    const bool same = MessageCheckValue(base) == check;
    const int32_t found = base.GetMsgNum();
    base.CloseMsg();
    if (same) {
      resume = Resume{found, check, false};
      return true;
    }
  }
  return false;
}

// The first number to scan; `resume` is the confirmed last-read message.
int32_t FirstNumber(MessageBase& base, const std::string& areaId, bool& confirmed, Resume& resume) {
  confirmed = false;
  resume = Resume();
  if (!config.UseLastRead) return 1;
  const int32_t last = base.GetLastRead(config.UserNumber);
  if (last == 0) base.SetLastRead(config.UserNumber, 0);
  if (last == 0 || last == -1) return 1;
  const ResumePoint kept = ReadResumePoint(areaId);
  if (!kept.found) return 1;
  // A pointer of 16 bits (the *.MSG lastread file) holds only the low part
  // of a larger number; the msgid file has the whole of it.
  const int32_t number =
      kept.number > 0 && kept.number != last && static_cast<uint16_t>(kept.number) == last ? kept.number : last;
  base.SeekMsg(number);
  if (base.SeekFound() && base.GetMsgNum() == number && base.OpenMsg()) {
    const std::string check = MessageCheckValue(base);
    if ((kept.legacy ? LegacyCheckValue(base) : check) == kept.check) {
      confirmed = true;
      resume = Resume{number, check, kept.legacy};
    }
    base.CloseMsg();
  }
  if (!confirmed && !kept.legacy) confirmed = FindBelow(base, number, kept.check, resume);
  return confirmed ? resume.number + (resume.number < INT32_MAX ? 1 : 0) : 1;
}

// Once per area: matched messages that are to be deleted stay, uncopied,
// when the area does not let us delete them.
void ReportUndeletable(const std::string& areaId, bool& reported) {
  if (reported) return;
  reported = true;
  Console::Write("\rCannot delete messages in " + areaId.substr(1) +
                 ": the messages it should lose are left there, not copied");
  Console::ClearToEol();
  Console::WriteLineEnd();
}

}  // namespace

ScanResult ScanArea(const std::string& areaId) {
  MessageBase* base = nullptr;
  if (!OpenArea(base, areaId)) FatalError("unable to open messagebase");
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);

  ScanResult result;
  int32_t scanned = 0;
  bool confirmed = false;
  // Nothing of an earlier area carries over.
  Resume resume;
  const int32_t first = FirstNumber(*base, areaId, confirmed, resume);

  const int32_t high = base->GetHighMsgNum();
  if (confirmed ? high <= resume.number : high < 1) {
    result.nothingToScan = true;
    // A point confirmed by the old one-value form is kept in the new form.
    if (resume.legacy) WriteResumePoint(areaId, ResumePoint{true, false, resume.number, resume.check});
    CloseArea(base);
    Console::WriteLineEnd();
    return result;
  }

  // The resume point moves with every message the scan finishes that stays
  // in the area (kept, protected, or copied without MOVE); it stops before
  // the first message whose handling failed, so that the next run tries that
  // one again.
  bool stalled = false;
  bool reportedUndeletable = false;
  base->SeekMsg(first);
  while (base->SeekFound()) {
    // A stop asked for takes effect between messages.
    if (StopRequested()) {
      result.interrupted = true;
      break;
    }
    if (!base->OpenMsg()) {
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

    // A message routed into the area being scanned is where it belongs: a
    // copy would be scanned again (without end in a base that appends) and
    // would change the files under the open area; it stays as it is.
    const bool inPlace = msg.matched && !msg.kill && SameArea(msg.destination, areaId);
    const bool toDelete = msg.matched && (msg.kill || (config.MoveOriginals && !inPlace));
    bool failed = false;
    bool stored = false;
    if (msg.matched) {
      ++result.moved;
      if (toDelete && !base->CanKillMsg()) {
        // Copied and not deleted, it would be copied again by every run.
        ReportUndeletable(areaId, reportedUndeletable);
        ++result.undeletable;
        failed = true;
      } else if (!msg.kill && !inPlace) {
        stored = TransferMessage(*base, msg.destination, msg.from, msg.to, msg.subject);
        failed = !stored;
      }
    }
    const int32_t number = base->GetMsgNum();
    std::string check;
    if (config.UseLastRead) check = MessageCheckValue(*base);
    base->CloseMsg();

    // A copy that was not stored keeps its original.
    bool gone = false;
    if (toDelete && !failed) {
      gone = base->KillMsg();
      // A KILL that did not happen is tried again by the next run; a moved
      // message whose copy is stored stays finished either way.
      if (!gone && msg.kill) failed = true;
    }
    if (!stalled) {
      if (failed)
        stalled = true;
      else if (!gone)
        resume = Resume{number, check, false};
    }

    ShowProgress(scanned);
    base->SeekNext();
  }

  if (config.UseLastRead || config.MoveOriginals) base->SetLastRead(config.UserNumber, resume.number);
  CloseArea(base);
  Console::WriteLineEnd();
  // After the progress line, which a report of the msgid file must not cut.
  if (config.UseLastRead) WriteResumePoint(areaId, ResumePoint{resume.number != 0, false, resume.number, resume.check});
  result.scanned = scanned;
  return result;
}
