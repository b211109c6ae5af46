#include "app/transfer.h"

#include "app/open_destinations.h"
#include "app/run_driver.h"
#include "msgbase/area_id.h"
#include "support/numbers.h"
#include "support/platform/console.h"

namespace {
// MsgAttrPrivate .. MsgAttrFileUpdateRequest; MsgAttrScanned is not copied.
constexpr int32_t CopiedAttributes[] = {
    MsgAttrPrivate,      MsgAttrCrash,      MsgAttrReceived,   MsgAttrSent,
    MsgAttrFileAttached, MsgAttrInTransit,  MsgAttrOrphan,     MsgAttrKillSent,
    MsgAttrLocal,        MsgAttrHold,       MsgAttrFileRequest, MsgAttrReturnReceiptRequest,
    MsgAttrIsReturnReceipt, MsgAttrAuditRequest, MsgAttrFileUpdateRequest,
};
}  // namespace

bool TransferMessage(MessageBase& source, const std::string& destinationId, const std::string& fromName,
                     const std::string& toName, const std::string& subject) {
  // Within a scan the destination stays open from one copy to the next.
  OpenDestinations* kept = OpenDestinations::Active();
  MessageBase* dest = nullptr;
  if (kept != nullptr) {
    dest = kept->Get(destinationId);
    if (dest == nullptr) FatalError("unable to open messagebase");
  } else if (!OpenOrCreateArea(dest, destinationId)) {
    FatalError("unable to open messagebase");
  }

  dest->SetAreaFlag(AreaEchomail | AreaLocal, false);
  dest->SetAreaFlag(AreaNetmail, true);

  bool stored = false;
  if (!dest->CreateMsg()) {
    Console::Write("\rCannot create message: " + IntToStr(dest->status));
    Console::ClearToEol();
    Console::WriteLineEnd();
  } else {
    FidoAddress orig;
    FidoAddress destAddr;
    source.GetOrigDest(orig, destAddr);
    dest->SetOrigDest(orig, destAddr);

    dest->SetFrom(fromName);
    dest->SetTo(toName);
    dest->SetSubj(subject);

    DateTimeRec date;
    source.GetDate(date);
    dest->SetDate(date);
    source.GetArrivedDate(date);  // the *.MSG format leaves the written date
    dest->SetArrivedDate(date);

    for (const int32_t attr : CopiedAttributes) dest->SetAttr(attr, source.IsAttr(attr));

    // The text arrives byte for byte; the kludge lines that SetOrigDest put
    // into the new text are overwritten and cut away.
    TextBuffer* from = source.GetTextBuffer();
    TextBuffer* to = dest->GetTextBuffer();
    from->Seek(0);
    to->Seek(0);
    to->CopyFrom(*from, from->GetSize());
    to->Truncate();
    to->Flush();

    stored = dest->WriteMsg();
    if (!stored) {
      Console::Write("Cannot write message. Wadda fuck?!");
      Console::WriteLineEnd();
    }
    dest->CloseMsg();
    // A copy that was not stored whole must not stay behind half-written;
    // the original is kept in the netmail area.
    if (!stored) dest->KillMsg();
  }
  if (kept == nullptr) CloseArea(dest);
  return stored;
}
