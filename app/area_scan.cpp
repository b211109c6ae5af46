#include "app/area_scan.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "app/check_value.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/deletion_batch.h"
#include "app/open_destinations.h"
#include "app/leftover_copies.h"
#include "app/msgid_file.h"
#include "app/rule_action.h"
#include "app/rule_index.h"
#include "app/rule_match.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "app/shown_text.h"
#include "app/text_utils.h"
#include "app/rule_steps.h"
#include "app/tracker.h"
#include "app/transfer.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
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
  const Rule* rule = nullptr;  // the RULE line that matched, if one did
  const Rule* keptBy = nullptr;  // the KEEP line with steps that protects it
};

template <class Rule>
void Match(Message& msg, const Rule& rule, const char* kind) {
  msg.matched = true;
  msg.destination = rule.destination;
  msg.destinationAsWritten = rule.destinationAsWritten;
  msg.kill = UpperCase(rule.destination) == "KILL";
  msg.ruleKind = kind;
  msg.ruleLine = rule.line;
}

// The rule kinds in PRIORITY order (rule_index.h); RULE lines see the
// subject as the old rule kinds read it, its first 72 characters.
void TryRules(Message& msg, MessageBase& base, const RuleIndex& rules) {
  // One object for every message, so that its buffers keep their room.
  static RuleMessage facts;
  facts.Reset(msg.to, msg.from, CutString(msg.subject, FieldSubjectLength), msg.dest, msg.orig, &base);
  const RuleChoice choice = rules.Decide(facts);
  if (choice.nameRule != nullptr) {
    Match(msg, *choice.nameRule, choice.ruleKind);
  } else if (choice.addressRule != nullptr) {
    Match(msg, *choice.addressRule, choice.ruleKind);
  } else if (choice.rule != nullptr) {
    msg.ruleKind = choice.ruleKind;
    msg.ruleLine = choice.rule->line;
    if (choice.isProtected) {
      msg.isProtected = true;
      if (!choice.rule->steps.empty()) msg.keptBy = choice.rule;
    } else {
      msg.matched = true;
      msg.rule = choice.rule;
    }
  } else if (choice.isProtected) {
    msg.isProtected = true;
    msg.ruleKind = choice.ruleKind;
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

// The newest of the anchors (msgid_file.h) still in the area with its
// check value; `which` its place among them. The others, older, are those
// that the scan keeps as its anchors from here on when they are there too
// (`present`, newest first, the found one among them).
bool FindAnchor(MessageBase& base, const std::vector<ResumeAnchor>& anchors, Resume& resume, std::size_t& which,
                std::vector<std::pair<int32_t, ResumeAnchor>>& present) {
  bool found = false;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    base.SetMsgLoc(anchors[i].identity);
    const int32_t n = base.GetMsgNum();
    if (n < 1 || !base.MsgExists(n) || !base.OpenMsg()) continue;
    const bool same = MessageCheckValue(base) == anchors[i].check;
    base.CloseMsg();
    if (!same) continue;
    if (!found) {
      found = true;
      which = i;
      resume = Resume{n, anchors[i].check, false};
    }
    // Only those below the one found: the newer ones are gone or changed.
    if (n <= resume.number) present.emplace_back(n, anchors[i]);
  }
  return found;
}

// The first number to scan; `resume` is the confirmed last-read message,
// `present` the anchors found in the area (newest first, with their numbers).
// `why` says how it was decided (for the log).
int32_t FirstNumber(MessageBase& base, const std::string& areaId, bool& confirmed, Resume& resume,
                    std::vector<std::pair<int32_t, ResumeAnchor>>& present, std::string& why) {
  confirmed = false;
  resume = Resume();
  present.clear();
  if (!config.UseLastRead) {
    why = "USELASTREAD not set";
    return 1;
  }
  // 0 and -1 as the file holds them (a Squish UMSGID below every message
  // gives the number 0 but is a pointer all the same).
  const int32_t stored = base.GetStoredLastRead(config.UserNumber);
  // A dry run stores nothing, not even this 0.
  if (stored == 0 && !commandLine.dryRun) base.SetLastRead(config.UserNumber, 0);
  if (stored == 0 || stored == -1) {
    why = "no last-read message (pointer " + IntToStr(stored) + ")";
    return 1;
  }
  const int32_t last = base.GetLastRead(config.UserNumber);
  const ResumePoint kept = ReadResumePoint(areaId);
  if (!kept.found) {
    why = "last-read message " + IntToStr(last) + ", but no check value kept for the area: scanned again";
    return 1;
  }
  if (!kept.anchors.empty()) {
    // The newest anchor still there: a message that another program deleted
    // or moved since is no reason to scan the whole area again.
    std::size_t which = 0;
    if (FindAnchor(base, kept.anchors, resume, which, present)) {
      confirmed = true;
      why = which == 0 ? "last-read message " + IntToStr(resume.number) + " confirmed by its check value"
                       : "message " + IntToStr(resume.number) + ", the newest of the last run's " +
                             IntToStr(static_cast<int32_t>(kept.anchors.size())) +
                             " anchors still there, confirmed by its check value";
    } else {
      why = "none of the " + IntToStr(static_cast<int32_t>(kept.anchors.size())) +
            " messages the last run ended with is still there: scanned again";
    }
    return confirmed ? resume.number + (resume.number < INT32_MAX ? 1 : 0) : 1;
  }
  // The earlier forms name one message by its number. A pointer of 16 bits
  // (the *.MSG lastread file) holds only the low part of a larger number;
  // the msgid file has the whole of it. A Squish pointer that an earlier
  // version wrote is a position, as the msgid number is, where the pointer
  // is now read as a UMSGID: each reading is tried, and the check value
  // tells which one is the message.
  std::vector<int32_t> candidates;
  auto Candidate = [&candidates](int32_t n) {
    if (n > 0 && std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
  };
  Candidate(kept.number);
  Candidate(last);
  if (kept.legacy) Candidate(stored);
  if (candidates.empty()) {
    why = "last-read pointer " + IntToStr(stored) + " names no message: scanned again";
    return 1;
  }
  for (const int32_t number : candidates) {
    base.SeekMsg(number);
    if (base.SeekFound() && base.GetMsgNum() == number && base.OpenMsg()) {
      const std::string check = MessageCheckValue(base);
      if ((kept.legacy ? LegacyCheckValue(base) : check) == kept.check) {
        confirmed = true;
        resume = Resume{number, check, kept.legacy};
      }
      base.CloseMsg();
    }
    if (confirmed) break;
  }
  const int32_t number = candidates.front();
  if (confirmed) {
    why = "last-read message " + IntToStr(resume.number) + " confirmed by its check value";
  } else if (!kept.legacy && FindBelow(base, number, kept.check, resume)) {
    confirmed = true;
    why = "last-read message found as " + IntToStr(resume.number) + " below the pointer " + IntToStr(number);
  } else {
    why = "last-read message " + IntToStr(number) + " no longer has its check value: scanned again";
  }
  return confirmed ? resume.number + (resume.number < INT32_MAX ? 1 : 0) : 1;
}

// The last messages the scan finished that stay in the area, newest last,
// by the number the area gives each now (renumbered after every batch of
// deletions in a Squish base): where the next run resumes, kept as the
// anchors of the msgid file. It stops before the first message whose
// handling failed, so that the next run tries that one again.
class ResumeTrail {
 public:
  struct Entry {
    int64_t seq = 0;  // place in the scan (0: found by the resume)
    int32_t number = 0;
    ResumeAnchor anchor;  // identity 0: not yet taken
  };

  void Seed(const std::vector<std::pair<int32_t, ResumeAnchor>>& present) {
    // Oldest first here.
    for (auto it = present.rbegin(); it != present.rend(); ++it) Push(Entry{0, it->first, it->second});
  }
  void Finished(int64_t seq, int32_t number) {
    if (!stalled_) Push(Entry{seq, number, ResumeAnchor()});
  }
  // The message of place `seq` failed: the trail ends before it.
  void StallAt(int64_t seq) {
    stalled_ = true;
    while (!entries_.empty() && entries_.back().seq >= seq) entries_.pop_back();
  }
  bool Stalled() const { return stalled_; }
  void AfterKills(MessageBase& base, const std::vector<int32_t>& deleted) {
    if (deleted.empty()) return;
    for (Entry& e : entries_) e.number = base.NumberAfterKills(e.number, deleted);
  }
  int32_t Newest() const { return entries_.empty() ? 0 : entries_.back().number; }

  // The anchors, newest first, each message looked at once (identity and
  // check value); one that cannot be read any more is left out. The area's
  // position is as before.
  std::vector<ResumeAnchor> Anchors(MessageBase& base) {
    const int32_t current = base.current;
    std::vector<ResumeAnchor> anchors;
    for (auto it = entries_.rbegin(); it != entries_.rend();) {
      Entry& e = *it;
      if (e.anchor.identity == 0) {
        base.SeekMsg(e.number);
        if (base.SeekFound() && base.GetMsgNum() == e.number && base.OpenMsg()) {
          e.anchor.check = MessageCheckValue(base);
          e.anchor.identity = base.GetMsgLoc();
          base.CloseMsg();
        }
      }
      if (e.anchor.identity == 0) {
        it = decltype(it)(entries_.erase(std::next(it).base()));
        continue;
      }
      anchors.push_back(e.anchor);
      ++it;
    }
    base.current = current;
    return anchors;
  }

 private:
  void Push(const Entry& e) {
    entries_.push_back(e);
    if (entries_.size() > ResumeAnchorCount) entries_.pop_front();
  }
  std::deque<Entry> entries_;
  bool stalled_ = false;
};

// Opens the netmail area; a failure ends the run naming the area and why.
// An area that is there but cannot be read (a *.MSG directory that cannot
// be listed, a name that is no directory; a Squish or JAM base with a file
// missing or not opening) is a failure of this area only, left as it is:
// null, and the run goes on with the next one.
MessageBase* OpenNetmail(const std::string& areaId, const std::string& shown) {
  MessageBase* base = nullptr;
  ClearSystemError();
  if (!NewAreaObject(base, areaId)) FatalError("unable to open messagebase: " + shown + " (unknown format letter)");
  AreaKind kind;
  std::string path;
  ParseAreaId(areaId, kind, path);
  if (!base->OpenMsgBase(path)) {
    const std::string failure = AreaFailure(shown, base);
    const bool unreadable = base->status == FidoStatusCannotList || base->status == FidoStatusNotDirectory;
    DisposeArea(base);
    if (unreadable) {
      ReportFailure("Cannot read netmail area " + failure + ", nothing of it is scanned");
      return nullptr;
    }
    if (BaseFilesThere(kind, path)) {
      // A base whose files hold no message (what a crash while it was made
      // leaves) is made whole; one that holds messages is left as it is.
      if (NewAreaObject(base, areaId) && base->CreateMsgBase(path)) {
        ReportRepair(shown + ": made anew, its files held no message");
        return base;
      }
      DisposeArea(base);
      ReportFailure("unable to open messagebase: " + failure + ": left as it is");
      return nullptr;
    }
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
      // What the real run would meet making it.
      const std::string unmade = AreaCannotBeMade(destinationId);
      note = unmade.empty() ? " (new area)" : " (cannot be made: " + unmade + "; the copy would fail)";
    }
  }
  notes[destinationId] = note;
  return note;
}

// Every destination of a RULE line with its dry-run note.
std::string DryRunDestinationsText(const Rule& rule) {
  std::string text;
  for (std::size_t i = 0; i < rule.destinations.size(); ++i) {
    if (!text.empty()) text += ", ";
    text += rule.destinationsAsWritten[i] + DryRunDestinationNote(rule.destinations[i]);
  }
  return text;
}

MessageAction ActionOf(const Message& msg, bool inPlace) {
  if (!msg.matched) return MessageAction::Keep;
  if (msg.rule != nullptr) {
    if (msg.rule->action == RuleAction::Kill) return MessageAction::Kill;
    if (msg.rule->action == RuleAction::Route) return MessageAction::Route;
    return msg.rule->action == RuleAction::Move ? MessageAction::Move : MessageAction::Copy;
  }
  if (msg.kill) return MessageAction::Kill;
  if (inPlace) return MessageAction::InPlace;
  return config.MoveOriginals ? MessageAction::Move : MessageAction::Copy;
}

// A *.MSG copy that was written whole but could not be given its number
// (no number left, or the flush or the rename failed) is not there after
// all: its message stays where it is.
void ReportUnnamedCopy(int32_t shownNumber, const std::string& shown, bool moving) {
  ReportFailure("Cannot store message " + IntToStr(shownNumber) + " of " + shown +
                ": no number could be given to its copy" + (moving ? ", original kept" : ""));
}

}  // namespace

ScanResult ScanArea(const std::string& areaId, const std::string& shownId) {
  // Paths are looked up once for the area, not for every message.
  RefreshPathLookups();
  const std::string& shown = shownId.empty() ? areaId : shownId;
  ScanResult result;
  MessageBase* base = OpenNetmail(areaId, shown);
  if (base == nullptr) {
    result.unreadable = true;
    return result;
  }
  ReportRepairs(shown, *base);
  // Another program is storing a message into the area right now: it is
  // left for the next run, and so is every message that would be deleted,
  // so that the numbering does not move under the writer.
  const bool keepAll = base->beingWritten || !base->damage.empty();
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);

  int32_t scanned = 0;
  bool confirmed = false;
  // Nothing of an earlier area carries over.
  Resume resume;
  std::vector<std::pair<int32_t, ResumeAnchor>> present;
  std::string why;
  const int32_t first = FirstNumber(*base, areaId, confirmed, resume, present, why);

  // With gaps in the numbering (deleted messages keep their numbers) the
  // highest number may lie above the last message that exists: nothing
  // follows the last-read message when no message is found after it.
  const int32_t high = base->GetHighMsgNum();
  bool nothing = confirmed ? high <= resume.number : high < 1;
  if (!nothing && confirmed) {
    base->SeekMsg(first);
    nothing = !base->SeekFound();
  }
  if (nothing) {
    ReportLog(LogDetail, shown + ": nothing to scan (" + why + ", highest message " + IntToStr(high) + ")");
    result.nothingToScan = true;
    // A point confirmed by the old one-value form is kept in the new form.
    if (resume.legacy && !commandLine.dryRun)
      WriteResumePoint(areaId, ResumePoint{true, false, resume.number, resume.check, {}});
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
  // destinations stay open meanwhile. The resume point follows the
  // renumbering of every batch deleted.
  OpenDestinations destinations;
  DeletionBatch batch(*base, areaId, config.SyncWrites, resume.number, destinations);
  // The resume point moves with every message the scan finishes that stays
  // in the area (kept, protected, or copied without MOVE); it stops before
  // the first message whose handling failed, so that the next run tries that
  // one again. It starts at the anchors the resume found.
  ResumeTrail trail;
  trail.Seed(present);
  if (present.empty() && resume.number != 0) trail.Finished(0, resume.number);
  // Stored with every group commit, once its copies are on the disk, so that
  // a run cut short copies again at most what it wrote since the last one.
  bool midScan = true;
  auto StoreResume = [&](bool pointerToo) {
    const std::vector<ResumeAnchor> anchors = trail.Anchors(*base);
    const int32_t newest = trail.Newest();
    if (pointerToo) {
      base->conflict = ConflictNone;
      ClearSystemError();
      base->SetLastRead(config.UserNumber, newest);
      if (base->conflict != ConflictNone)
        ReportFailure("Cannot store the last-read pointer: " + AreaFailure(shown, base));
    }
    ResumePoint point;
    point.found = !anchors.empty();
    point.number = anchors.empty() ? 0 : newest;
    point.check = anchors.empty() ? std::string() : anchors.front().check;
    point.anchors = anchors;
    return point;
  };
  batch.SetAfterCommit([&](const std::vector<int32_t>& deleted) {
    trail.AfterKills(*base, deleted);
    if (midScan && config.UseLastRead && !commandLine.dryRun) WriteResumePoint(areaId, StoreResume(true));
  });
  bool reportedUndeletable = false;
  // Whether a destination names this area looks at the disk: asked once
  // per destination of the scan (the area exists throughout, and a
  // destination made later is still another area).
  std::map<std::string, bool> thisArea;
  auto IsThisArea = [&thisArea, &areaId](const std::string& destination) {
    const auto known = thisArea.find(destination);
    if (known != thisArea.end()) return known->second;
    const bool same = SameArea(destination, areaId);
    thisArea.emplace(destination, same);
    return same;
  };
  // Built once for the area: rules of literal names and addresses are looked up.
  const RuleIndex rules(config);
  base->SeekMsg(first);
  while (base->SeekFound()) {
    // A destination's lock kept past its time goes, also while no message
    // is stored into it.
    OpenDestinations::LetGoIfDue();
    // A stop asked for takes effect between messages.
    if (StopRequested()) {
      result.interrupted = true;
      break;
    }
    ClearSystemError();
    if (!base->OpenMsg()) {
      // Damaged input never becomes a message and never stops the scan: it
      // stays as it is, and the next run tries it again (the resume point
      // stops before it). A *.MSG file that another program took since the
      // listing is simply gone.
      const int32_t shownNumber = base->GetMsgNum() + (positional ? batch.DeletedSoFar() : 0);
      if (base->MsgBeingWritten()) {
        // Not damage: the next run reads it whole.
        ReportNote("Message " + IntToStr(shownNumber) + " of " + shown +
                    " is still being written by another program: left for the next run");
        trail.StallAt(scanned + 1);
      } else if (!base->MsgGone()) {
        ReportFailure("Cannot read message " + IntToStr(shownNumber) + " of " + AreaFailure(shown, base) +
                      ": left as it is");
        trail.StallAt(scanned + 1);
      }
      base->SeekNext();
      continue;
    }
    SetCopyOriginal(areaId, base->GetMsgNum());
    Message msg;
    msg.from = CutString(base->GetFrom(), NameLength);
    msg.to = CutString(base->GetTo(), NameLength);
    // The copy cuts the subject at its own field (a JAM subject naming
    // several attached files is longer than a *.MSG one).
    msg.subject = base->GetSubj();
    base->GetDest(msg.dest);
    base->GetOrig(msg.orig);
    ++scanned;

    TryRules(msg, *base, rules);

    // A message routed into the area being scanned is where it belongs: a
    // copy would be scanned again (without end in a base that appends) and
    // would change the files under the open area; it stays as it is.
    const bool inPlace = msg.matched && msg.rule == nullptr && !msg.kill && IsThisArea(msg.destination);
    MessageEvent event;
    event.area = shown;
    event.number = base->GetMsgNum() + (positional ? batch.DeletedSoFar() : 0);
    event.from = msg.from;
    event.to = msg.to;
    event.subject = msg.subject;
    event.action = ActionOf(msg, inPlace);
    event.ruleKind = msg.ruleKind;
    event.ruleLine = msg.ruleLine;
    // What the fields are shown in, looked up only for an event shown.
    if (MessageEventShown(event.action)) event.charset = MessageCharset(*base);
    if (event.action == MessageAction::Copy || event.action == MessageAction::Move ||
        event.action == MessageAction::InPlace) {
      event.destination = msg.rule != nullptr ? RuleDestinationsText(*msg.rule) : msg.destinationAsWritten;
    }
    if (event.action == MessageAction::Route) event.destination = RouteDescription(*msg.rule, msg.dest);
    // The steps of the RULE line (EXEC) come before its action.
    const Rule* stepRule = msg.rule != nullptr ? msg.rule : msg.keptBy;
    if (stepRule != nullptr) event.steps = RuleStepsText(*stepRule);
    bool stepsFailed = false;
    std::string stepsFailure;
    auto RunSteps = [&]() {
      if (stepRule == nullptr || stepRule->steps.empty() || commandLine.dryRun) return true;
      stepsFailed = !RunRuleSteps(*stepRule, *base, shown, event.number, stepsFailure);
      if (stepsFailed)
        ReportFailure("Cannot handle message " + IntToStr(event.number) + " of " + shown + ": " + stepsFailure +
                      ", left as it is");
      return !stepsFailed;
    };

    // A RULE line does exactly what it says; MOVE YES is not looked at.
    const bool toDelete = msg.rule != nullptr ? RuleMayDeleteOriginal(*msg.rule, areaId)
                                              : msg.matched && (msg.kill || (config.MoveOriginals && !inPlace));
    const bool killing = msg.kill || (msg.rule != nullptr && msg.rule->action == RuleAction::Kill);
    bool failed = false;
    bool stored = false;
    // *.MSG copies get their numbers only after the next flush, each as a
    // step of its own: the original goes only when those steps worked.
    const uint64_t stepBefore = NextStepNumber();
    bool undeletable = false;
    RuleCopies copies;
    std::string copyFailure;
    if (msg.matched) {
      if (toDelete && keepAll) {
        // Left for the next run, which finds the area without its writer.
        undeletable = true;
        trail.StallAt(scanned);
      } else if (toDelete && !commandLine.dryRun && !base->CanKillMsg()) {
        // Copied and not deleted, it would be copied again by every run.
        undeletable = true;
        failed = true;
        if (!reportedUndeletable) {
          reportedUndeletable = true;
          ReportFailure("Cannot delete messages in " + shown +
                        ": the messages it should lose are left there, not copied");
        }
      } else if (msg.rule != nullptr && !RunSteps()) {
        failed = true;
        copyFailure = stepsFailure;
      } else if (msg.rule != nullptr) {
        if (!killing && !commandLine.dryRun) {
          copies = StoreRuleCopies(*base, *msg.rule, areaId, msg.from, msg.to, msg.subject);
          stored = copies.allStored;
          copyFailure = copies.failure;
          failed = !stored;
        }
      } else if (!msg.kill && !inPlace && !commandLine.dryRun) {
        stored = TransferMessage(*base, msg.destination, msg.destinationAsWritten, msg.from, msg.to, msg.subject,
                                 copyFailure);
        failed = !stored;
      }
      ++result.moved;
    } else if (msg.keptBy != nullptr && !RunSteps()) {
      failed = true;  // kept, and tried again by the next run
    }
    const int32_t number = base->GetMsgNum();
    const int64_t textBytes = base->GetTextSize();
    // Names the original in the journal of its batch.
    const std::string check = stored && toDelete ? BatchCheckValue(*base) : std::string();
    base->CloseMsg();

    // A copy that was not stored keeps its original.
    const bool kill = msg.matched && !undeletable && !stepsFailed &&
                      (msg.rule != nullptr ? RuleDeletesOriginal(*msg.rule, copies)
                                           : msg.kill || (config.MoveOriginals && stored));
    // The deletion waits for its batch; what is reported and where the
    // next run resumes take it as done, and a deletion that then fails is a
    // failure of its own (the next run finds the message again).
    bool deleted = false;
    // Before the batch below can commit: the trail holds this message first.
    const int64_t seq = scanned;
    if (failed)
      trail.StallAt(seq);
    else if (!kill || commandLine.dryRun)
      trail.Finished(seq, number);
    if (kill && !commandLine.dryRun) {
      deleted = true;
      const int32_t shownNumber = event.number;
      const uint64_t steps = NextStepNumber() - stepBefore;
      batch.Add(number, stored, stepBefore, steps, textBytes, check,
                [shownNumber, shown, base, seq, &trail](bool named, bool done) {
                  if (!named) {
                    // Its copy is not there after all: the next run tries it again.
                    ReportUnnamedCopy(shownNumber, shown, true);
                    trail.StallAt(seq);
                  } else if (!done) {
                    ReportFailure("Cannot delete message " + IntToStr(shownNumber) + ": " + AreaFailure(shown, base));
                  }
                });
    } else {
      const int32_t shownNumber = event.number;
      batch.Keep(stored, textBytes, stepBefore, NextStepNumber() - stepBefore,
                 [shownNumber, shown, seq, &trail](bool named, bool) {
                   if (named) return;
                   ReportUnnamedCopy(shownNumber, shown, false);
                   trail.StallAt(seq);
                 });
    }
    if (commandLine.dryRun && (event.action == MessageAction::Copy || event.action == MessageAction::Move)) {
      if (msg.rule != nullptr) {
        event.destination = DryRunDestinationsText(*msg.rule);
      } else {
        event.destination += DryRunDestinationNote(msg.destination);
      }
    }
    if (!commandLine.dryRun) {
      switch (event.action) {
        case MessageAction::Keep: event.outcome = "kept"; break;
        case MessageAction::InPlace: event.outcome = "kept"; break;
        case MessageAction::Kill: event.outcome = deleted ? "deleted" : "not deleted"; break;
        case MessageAction::Copy: event.outcome = stored ? "stored" : "failed: " + copyFailure; break;
        case MessageAction::Route:
          if (undeletable) {
            event.outcome = "not packed, original cannot be deleted";
          } else if (!stored) {
            event.outcome = "failed: " + copyFailure + ", original kept";
          } else {
            event.outcome = deleted ? "packed, original deleted" : "packed, original not deleted";
          }
          break;
        case MessageAction::Move:
          if (undeletable && keepAll) {
            event.outcome = base->beingWritten ? "left for the next run (another program is writing the area)"
                                               : "left where it is (the area is damaged)";
          } else if (undeletable) {
            event.outcome = "not copied, original cannot be deleted";
          } else if (!stored) {
            event.outcome = "failed: " + copyFailure + ", original kept";
          } else if (copies.inPlace) {
            event.outcome = "stored, original kept (a destination is this area)";
          } else {
            event.outcome = deleted ? "stored, original deleted" : "stored, original not deleted";
          }
          break;
      }
    }
    if (stepsFailed) event.outcome = "failed: " + stepsFailure + ", left as it is";
    ReportMessage(event);

    ShowProgress(scanned);
    base->SeekNext();
  }

  SetCopyOriginal(std::string(), 0);
  midScan = false;
  batch.Flush();
  destinations.CloseAll();
  // The outbound's busy flags go with the area.
  EndTrackerArea();
  ResumePoint point;
  if (!commandLine.dryRun) {
    if (config.UseLastRead || config.MoveOriginals) {
      if (config.UseLastRead) {
        point = StoreResume(true);
      } else {
        // Only the pointer: the message the scan ended with.
        base->conflict = ConflictNone;
        ClearSystemError();
        base->SetLastRead(config.UserNumber, trail.Newest());
        if (base->conflict != ConflictNone)
          ReportFailure("Cannot store the last-read pointer: " + AreaFailure(shown, base));
      }
    }
  }
  CloseArea(base);
  // How often the area's last failure came again, above its count.
  if (ReportRepeatedFailures()) ShowProgress(scanned);
  Console::WriteLineEnd();
  // After the progress line, which a report of the msgid file must not cut.
  if (config.UseLastRead && !commandLine.dryRun) WriteResumePoint(areaId, point);
  result.scanned = scanned;
  return result;
}
