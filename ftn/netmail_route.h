// Netmail into the outbound: a message of a message base packed for a
// link, appended to the link's packet of the flavour asked for, under the
// link's busy flag. Nothing here writes to the console; a failure comes
// back as a result and a text naming the file and the reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ftn/outbound.h"
#include "ftn/packet.h"
#include "msgbase/message_base.h"
#include "support/platform/kept_lock.h"

// The open message of `base` as it goes into a packet: its addresses
// (INTL, FMPT and TOPT applied), names, subject, date, attributes and
// whole text.
void PacketMessageFrom(MessageBase& base, PacketMessage& message);

enum class RouteResult : uint8_t {
  Written,  // in the packet; on stable storage after the next group commit
  Busy,     // the link's busy flag stayed for the whole wait: nothing written
  Failed,   // a directory, the flag or the packet could not be made or written
};

// A link that receives one message after another keeps its busy flag and
// its open packet for a short run of them (support/platform/kept_lock.h:
// at most 64 messages or 50 ms), and lets go before any wait for a lock, a
// flush (the group commit) and the deletions, as a kept base lock does.
class OutboundWriter {
 public:
  // `ours`: the address packets are from (our main address); `program`:
  // name and version for the Via line.
  OutboundWriter(const std::string& root, int32_t mainZone, const FidoAddress& ours, const std::string& program);
  ~OutboundWriter();
  OutboundWriter(const OutboundWriter&) = delete;
  OutboundWriter& operator=(const OutboundWriter&) = delete;

  // The packet password of a link (at most 8 bytes are used). Never shown.
  void SetPassword(const FidoAddress& link, const std::string& password);

  // Appends `message` with our Via line (stamped `utc`) to the packet of
  // `link`, creating it when missing; waits up to `waitMs` for a busy flag
  // of another program. `packetName` is the packet's file, `failure` why
  // it was not written.
  RouteResult Write(const PacketMessage& message, const FidoAddress& link, Flavour flavour, const DateTimeRec& utc,
                    int32_t waitMs, std::string& packetName, std::string& failure);

  const Outbound& Files() const { return outbound_; }
  // Closes the packet held and removes its busy flag; false when the packet
  // could not be written out whole (`failure` then says why).
  bool LetGo();
  bool Holding() const { return held_ != nullptr; }

 private:
  struct Held {
    uint64_t link = 0;
    Flavour flavour = Flavour::Normal;
    std::string packetName;
    BusyFlag busy;
    PacketFile packet;
  };
  std::unique_ptr<Held> held_;
  KeptLock kept_;
  std::string failure_;
  Outbound outbound_;
  FidoAddress ours_;
  std::string program_;
  std::map<uint64_t, std::string> passwords_;
  std::string packed_;
};
