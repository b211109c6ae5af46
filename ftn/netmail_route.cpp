/*
 * Turns stored netmail messages into packed ones and appends them to outbound packets, one packet
 * for each link and flavour. PacketMessageFrom takes a message out of its base, and
 * OutboundWriter::Write packs it and appends it while the link's busy flag is held. At most one
 * packet, with its flag, stays open between calls, in `held_`; a change of link or flavour, a
 * failed append, `kept_` or the destructor ends that through LetGo.
 */
#include "ftn/netmail_route.h"

#include "msgbase/fido/msg_format.h"
#include "support/platform/system_error.h"
#include "support/text_buffer.h"

namespace {

// Sixteen bits for each part, zone highest: 2:5020/999.1 gives 0x0002139C03E70001. The inner casts
// keep a part from spilling into its neighbours. The point counts, so a point and its node are
// different links.
uint64_t LinkKey(const FidoAddress& a) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(a.zone)) << 48) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.net)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.node)) << 16) | static_cast<uint16_t>(a.point);
}

// The attributes that travel in a packet; one missing here is dropped without notice.
constexpr int32_t AttributeBits[] = {
    MsgAttrPrivate,    MsgAttrCrash,      MsgAttrReceived,          MsgAttrSent,
    MsgAttrFileAttached, MsgAttrInTransit, MsgAttrOrphan,           MsgAttrKillSent,
    MsgAttrLocal,      MsgAttrHold,       MsgAttrFileRequest,       MsgAttrReturnReceiptRequest,
    MsgAttrIsReturnReceipt, MsgAttrAuditRequest, MsgAttrFileUpdateRequest,
};

// Call it right after the failed step, before anything else can change the system error. Callers
// clear the error beforehand, so a code of 0 means the system gave no reason and the brackets are
// left out.
std::string Reason(const char* what, const std::string& name) {
  const int code = LastSystemError();
  return std::string(what) + " " + name + (code == 0 ? std::string() : " (" + SystemErrorText(code) + ")");
}

}  // namespace

void PacketMessageFrom(MessageBase& base, PacketMessage& message) {
  base.GetOrigDest(message.orig, message.dest);
  message.from = base.GetFrom();
  message.to = base.GetTo();
  message.subject = base.GetSubj();
  DateTimeRec written;
  base.GetDate(written);
  message.dateText = FormatStoredDateText(written);
  message.attribute = 0;
  for (int32_t bit : AttributeBits)
    if (base.IsAttr(bit)) message.attribute = static_cast<uint16_t>(message.attribute | MsgAttributeBit(bit));
  // Cleared before the early returns, so a `message` used again cannot keep the text of the one
  // before.
  message.text.clear();
  TextBuffer* text = base.GetTextBuffer();
  if (text == nullptr) return;
  const int32_t size = text->GetSize();
  if (size <= 0) return;
  message.text.resize(static_cast<std::size_t>(size));
  text->Seek(0);
  int32_t done = 0;
  while (done < size) {
    // Read takes a 16-bit count, so a text of 70,000 bytes goes in pieces of 32,768, 32,768 and
    // 4,464.
    const uint16_t piece = static_cast<uint16_t>(size - done > 32768 ? 32768 : size - done);
    text->Read(message.text.data() + done, piece);
    done += piece;
  }
  text->Seek(0);
}

OutboundWriter::OutboundWriter(const std::string& root, int32_t mainZone, const FidoAddress& ours,
                               const std::string& program)
    : kept_([this] { LetGo(); }), outbound_(root, mainZone), ours_(ours), program_(program) {}

OutboundWriter::~OutboundWriter() { LetGo(); }

void OutboundWriter::SetPassword(const FidoAddress& link, const std::string& password) {
  // Looked up only when a packet is opened: a password set while the link's packet is held waits
  // for the next opening.
  passwords_[LinkKey(link)] = password.substr(0, PacketPasswordSize);
}

bool OutboundWriter::LetGo() {
  if (!held_) return true;
  // Emptying `held_` first makes a nested LetGo return at once instead of closing the packet
  // twice.
  std::unique_ptr<Held> held = std::move(held_);
  kept_.Ended();
  ClearSystemError();
  const bool ok = held->packet.Close();
  if (!ok) failure_ = Reason("cannot write the packet", held->packetName);
  // The flag goes last, so no program that respects it meets a packet still being closed.
  held->busy.Release();
  return ok;
}

RouteResult OutboundWriter::Write(const PacketMessage& message, const FidoAddress& link, Flavour flavour,
                                  const DateTimeRec& utc, int32_t waitMs, std::string& packetName,
                                  std::string& failure) {
  packetName = outbound_.PacketName(link, flavour);
  packed_.clear();
  PackMessage(message, ViaLine(ours_, utc, program_), packed_);
  // Another flavour for the same link means another packet, so that too gives up the held one and
  // its flag.
  if (held_ && (held_->link != LinkKey(link) || held_->flavour != flavour)) LetGo();
  if (held_) {
    kept_.Resume();
  } else {
    ClearSystemError();
    if (!outbound_.MakeDirectories(link)) {
      failure = Reason("cannot make the outbound directory", outbound_.Directory(link));
      return RouteResult::Failed;
    }
    // Stays local until the packet is open: each failed return below destroys it and leaves
    // `held_` empty.
    auto held = std::make_unique<Held>();
    held->link = LinkKey(link);
    held->flavour = flavour;
    held->packetName = packetName;
    const std::string busyName = outbound_.BusyName(link);
    switch (held->busy.Take(busyName, waitMs)) {
      case BusyResult::Taken: break;
      case BusyResult::Busy:
        failure = "busy flag " + busyName + " held by another program";
        return RouteResult::Busy;
      case BusyResult::Failed:
        failure = Reason("cannot make the busy flag", busyName);
        return RouteResult::Failed;
    }
    // Made once for each opening; messages appended later to the held packet come under the time
    // of the first.
    PacketHeader header;
    header.orig = ours_;
    header.dest = link;
    header.year = utc.year;
    header.month = utc.month;
    header.day = utc.day;
    header.hour = utc.hour;
    header.minute = utc.minute;
    header.second = utc.second;
    const auto password = passwords_.find(LinkKey(link));
    if (password != passwords_.end()) header.password = password->second;
    ClearSystemError();
    if (!held->packet.Open(packetName, header)) {
      failure = held->packet.status == PacketStatusDamaged ? "the packet " + packetName + " is damaged (left as it is)"
                                                           : Reason("cannot open the packet", packetName);
      held->packet.Close();
      return RouteResult::Failed;  // the flag goes with `held`
    }
    held_ = std::move(held);
    kept_.Started();
  }
  ClearSystemError();
  if (!held_->packet.Append(packed_)) {
    failure = Reason("cannot write the packet", packetName);
    // The reason is taken before this call, since LetGo clears the system error. The next Write
    // then opens the packet afresh.
    LetGo();
    return RouteResult::Failed;
  }
  // Append has handed the message to the system: letting go only closes.
  if (!kept_.Keep()) LetGo();
  return RouteResult::Written;
}
