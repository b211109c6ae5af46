#include "app/transfer.h"

#include <typeinfo>

#include "app/leftover_copies.h"
#include "app/open_destinations.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

#include <set>

namespace {
// After a wait for the lock that ran out: the rest of the run does not wait
// for that base again.
void GiveUpIfLocked(const MessageBase& dest, const std::string& id, const std::string& failure) {
  if (dest.conflict == ConflictLocked) OpenDestinations::GiveUp(id, failure);
}

std::string LockedTail(const MessageBase& dest) {
  return dest.conflict == ConflictLocked ? ": its messages stay in the netmail area for the rest of the run" : "";
}
}  // namespace

bool TransferMessage(MessageBase& source, const std::string& destinationId, const std::string& shownId,
                     const std::string& fromName, const std::string& toName, const std::string& subject,
                     std::string& failure) {
  const std::string& shown = shownId.empty() ? destinationId : shownId;
  // A destination whose lock stayed taken for a whole wait is not waited
  // for again in this run: said once, when it happened.
  const std::string givenUp = OpenDestinations::GivenUp(destinationId);
  if (!givenUp.empty()) {
    failure = givenUp;
    return false;
  }
  // Within a scan the destination stays open from one copy to the next.
  OpenDestinations* kept = OpenDestinations::Active();
  MessageBase* dest = nullptr;
  ClearSystemError();
  const bool opened = kept != nullptr ? kept->Get(destinationId, dest) : OpenOrCreateArea(dest, destinationId);
  if (!opened) {
    const std::string why = dest == nullptr ? (destinationId.empty() ? shown + "(empty destination)"
                                                                     : shown + " (unknown format letter)")
                                            : AreaFailure(shown, dest);
    AreaKind kind = AreaKind::None;
    std::string path;
    ParseAreaId(destinationId, kind, path);
    const bool wasThere = kind == AreaKind::Fido ? IsDirectory(path) : BaseFilesThere(kind, path);
    const bool known = dest != nullptr;
    DisposeArea(dest);
    // No area identifier, or a *.MSG directory that is there and does not
    // open: the run ends.
    if (!known || (kind == AreaKind::Fido && wasThere)) FatalError("unable to open messagebase: " + why);
    if (!wasThere) {
      // An area that cannot be made (a file in its path, no right to make
      // an entry, a full disk) fails this copy as a full disk does: the
      // original stays, the other destinations and messages go on.
      failure = "cannot create the destination (" + why + ")";
      ReportFailure("Cannot create message: " + why);
      return false;
    }
    // A Squish or JAM base that is there but does not open (a file
    // missing, damage beyond a safe repair) is left as it is, and so are
    // the messages routed to it; said once for the run.
    static std::set<std::string> reported;
    failure = "cannot open the destination (" + why + ")";
    if (reported.insert(destinationId).second)
      ReportFailure("unable to open messagebase: " + why + ": left as it is, its messages stay where they are");
    else
      ReportFailure("Cannot store message: " + shown + " does not open, the message stays where it is");
    return false;
  }
  ReportRepairs(shown, *dest);

  dest->SetAreaFlag(AreaEchomail | AreaLocal, false);
  dest->SetAreaFlag(AreaNetmail, true);

  bool stored = false;
  ClearSystemError();
  dest->conflict = ConflictNone;
  // A *.MSG copy's temporary name tells a later run what it is a copy of.
  if (dynamic_cast<FidoMsgBase*>(dest) != nullptr) dest->copyOf = CopyTag(source);
  const bool created = dest->CreateMsg();
  dest->copyOf.clear();
  if (!created) {
    failure = "cannot create message (" + FailureReason(dest) + ")";
    ReportFailure("Cannot create message: " + AreaFailure(shown, dest) + LockedTail(*dest));
    GiveUpIfLocked(*dest, destinationId, failure);
  } else {
    FidoAddress orig;
    FidoAddress destAddr;
    source.GetOrigDest(orig, destAddr);
    // Netmail within one zone often has no INTL line: its destination is in
    // the zone of its origin, as tossers take it.
    if (destAddr.zone == 0 && (destAddr.net != 0 || destAddr.node != 0)) destAddr.zone = orig.zone;
    dest->SetOrigDest(orig, destAddr);

    dest->SetFrom(fromName);
    dest->SetTo(toName);
    dest->SetSubj(subject);

    DateTimeRec date;
    source.GetDate(date);
    dest->SetDate(date);
    source.GetArrivedDate(date);  // the *.MSG format leaves the written date
    dest->SetArrivedDate(date);

    // Every attribute the destination can store (MsgAttrTable); Scanned
    // stays behind.
    for (const MsgAttrKind& attr : MsgAttrTable) {
      if (attr.copied) dest->SetAttr(attr.generic, source.IsAttr(attr.generic));
    }
    dest->CopyFormatFields(source);

    // The text arrives byte for byte; the kludge lines that SetOrigDest put
    // into the new text are overwritten and cut away.
    TextBuffer* from = source.GetTextBuffer();
    TextBuffer* to = dest->GetTextBuffer();
    from->Seek(0);
    to->Seek(0);
    to->CopyFrom(*from, from->GetSize());
    to->Truncate();
    to->Flush();
    // Zones and points that only the source's header held (between two
    // *.MSG areas the text, which holds them all, stays byte for byte).
    if (typeid(source) != typeid(*dest)) dest->AddAddressKludges(orig, destAddr);

    ClearSystemError();
    stored = dest->WriteMsg();
    if (!stored) {
      failure = "cannot write message (" + FailureReason(dest) + ")";
      // Kept from happening by another program: the line says so plainly.
      ReportFailure((dest->conflict != ConflictNone ? "Cannot write message into " : "Cannot write message. Wadda fuck?!: ") +
                    AreaFailure(shown, dest) + LockedTail(*dest));
      GiveUpIfLocked(*dest, destinationId, failure);
    }
    dest->CloseMsg();
    // A copy that was not stored whole must not stay behind half-written;
    // the original is kept in the netmail area.
    if (!stored) dest->KillMsg();
  }
  if (kept == nullptr) CloseArea(dest);
  return stored;
}
