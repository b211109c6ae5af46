#include "ftn/netmail_route.h"

#include "msgbase/fido/msg_format.h"
#include "support/platform/system_error.h"
#include "support/text_buffer.h"

namespace {

uint64_t LinkKey(const FidoAddress& a) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(a.zone)) << 48) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.net)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.node)) << 16) | static_cast<uint16_t>(a.point);
}

constexpr int32_t AttributeBits[] = {
    MsgAttrPrivate,    MsgAttrCrash,      MsgAttrReceived,          MsgAttrSent,
    MsgAttrFileAttached, MsgAttrInTransit, MsgAttrOrphan,           MsgAttrKillSent,
    MsgAttrLocal,      MsgAttrHold,       MsgAttrFileRequest,       MsgAttrReturnReceiptRequest,
    MsgAttrIsReturnReceipt, MsgAttrAuditRequest, MsgAttrFileUpdateRequest,
};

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
  message.text.clear();
  TextBuffer* text = base.GetTextBuffer();
  if (text == nullptr) return;
  const int32_t size = text->GetSize();
  if (size <= 0) return;
  message.text.resize(static_cast<std::size_t>(size));
  text->Seek(0);
  int32_t done = 0;
  while (done < size) {
    const uint16_t piece = static_cast<uint16_t>(size - done > 32768 ? 32768 : size - done);
    text->Read(message.text.data() + done, piece);
    done += piece;
  }
  text->Seek(0);
}

OutboundWriter::OutboundWriter(const std::string& root, int32_t mainZone, const FidoAddress& ours,
                               const std::string& program)
    : outbound_(root, mainZone), ours_(ours), program_(program) {}

void OutboundWriter::SetPassword(const FidoAddress& link, const std::string& password) {
  passwords_[LinkKey(link)] = password.substr(0, PacketPasswordSize);
}

RouteResult OutboundWriter::Write(const PacketMessage& message, const FidoAddress& link, Flavour flavour,
                                  const DateTimeRec& utc, int32_t waitMs, std::string& packetName,
                                  std::string& failure) {
  packetName = outbound_.PacketName(link, flavour);
  ClearSystemError();
  if (!outbound_.MakeDirectories(link)) {
    failure = Reason("cannot make the outbound directory", outbound_.Directory(link));
    return RouteResult::Failed;
  }
  BusyFlag busy;
  const std::string busyName = outbound_.BusyName(link);
  switch (busy.Take(busyName, waitMs)) {
    case BusyResult::Taken: break;
    case BusyResult::Busy:
      failure = "busy flag " + busyName + " held by another program";
      return RouteResult::Busy;
    case BusyResult::Failed:
      failure = Reason("cannot make the busy flag", busyName);
      return RouteResult::Failed;
  }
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
  packed_.clear();
  PackMessage(message, ViaLine(ours_, utc, program_), packed_);
  PacketFile packet;
  ClearSystemError();
  bool ok = packet.Open(packetName, header) && packet.Append(packed_);
  ok = packet.Close() && ok;
  if (!ok) {
    failure = packet.status == PacketStatusDamaged ? "the packet " + packetName + " is damaged (left as it is)"
              : packet.status == PacketStatusOpen   ? Reason("cannot open the packet", packetName)
                                                    : Reason("cannot write the packet", packetName);
    busy.Release();
    return RouteResult::Failed;
  }
  if (!busy.Release()) {
    failure = Reason("cannot remove the busy flag", busyName);
    // The packet is whole; the flag left behind only delays the mailer.
    return RouteResult::Written;
  }
  return RouteResult::Written;
}
