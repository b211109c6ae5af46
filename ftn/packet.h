// Netmail packed for another system: a message turned into the bytes of a
// packed message (FTS-0001) with our Via line (FTS-4009), and the packet
// file (FSC-0048 type 2+) that such messages are appended to. Nothing here
// writes to the console; failures are a false result and a `status`.
#pragma once

#include <cstdint>
#include <string>

#include "ftn/packet_format.h"
#include "support/byte_stream.h"
#include "support/date_time.h"
#include "support/fido_address.h"

// One netmail as it goes into a packet.
struct PacketMessage {
  FidoAddress orig;  // the message's own addresses (INTL, FMPT, TOPT applied)
  FidoAddress dest;
  std::string from, to, subject;  // cut to 35, 35 and 71 bytes when packed
  std::string dateText;           // "DD Mon YY  HH:MM:SS"
  uint16_t attribute = 0;         // FTS-0001 bits; the local-state bits are cleared
  std::string text;               // the whole text, kludge lines included
};

// "\x01Via 2:5020/999 @20270104.155000.UTC Zorvel 1.05" (no CR): the line a
// system adds to a netmail it sends on; `utc` is the time in UTC.
std::string ViaLine(const FidoAddress& ours, const DateTimeRec& utc, const std::string& program);

// Appends to `out` the bytes of `message` as a packed message: header, date,
// names, subject, then the text with every line end a CR, an INTL line put
// first when the text has none (and FMPT, TOPT for points), `viaLine` (when
// not empty) as its last line, and the NUL that ends it. A NUL inside the
// text would end it early and becomes a CR.
void PackMessage(const PacketMessage& message, const std::string& viaLine, std::string& out);

enum PacketStatus : int32_t {
  PacketStatusOk = 0,
  PacketStatusOpen = 1,     // the file could not be opened or created
  PacketStatusDamaged = 2,  // an existing file is no packet, or does not end as one
  PacketStatusIo = 3,       // a read or write failed (disk full, I/O error)
};

// A packet being written: created with its header when missing, or opened
// to append to the messages already in it (the two NUL bytes that end it
// are written over and written again after the new message). A packet is
// only written to by one program at a time: the caller holds the
// outbound's busy flag for its node. Its bytes reach stable storage with
// the run's next group commit (SyncWrittenFiles, platform.h).
class PacketFile {
 public:
  PacketFile() = default;
  ~PacketFile();
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  // `header` is what a new packet gets; an existing one keeps its own.
  bool Open(const std::string& name, const PacketHeader& header);
  // One packed message (PackMessage), handed to the system before it
  // returns true. On failure the packet keeps the end it had where the
  // system allows it (the file is cut back).
  bool Append(const std::string& packed);
  // False when what was written did not reach the file.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  // Whether Open made the file.
  bool Created() const { return created_; }

  int32_t status = PacketStatusOk;

 private:
  bool Fail(int32_t code);
  DataFile* file_ = nullptr;
  int32_t end_ = 0;  // where the two closing NUL bytes begin
  std::string scratch_;
  bool created_ = false;
};
