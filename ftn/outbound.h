// A BinkleyTerm-style outbound (FTS-5005), as binkd and the tossers keep
// it: the root directory for our main zone, `root.zzz` (three hex digits)
// for another zone, `nnnnffff.pnt` below it for the points of a node; file
// names in lower-case hex. Netmail waits for its link in a packet named for
// the link with the extension of its flavour; a program working on a
// link's files first makes the link's busy flag `.bsy` (exclusively) and
// removes it afterwards. Nothing here writes to the console.
#pragma once

#include <cstdint>
#include <string>

#include "support/fido_address.h"

enum class Flavour : uint8_t { Normal, Crash, Hold, Direct, Immediate };

// "out", "cut", "hut", "dut", "iut": the netmail packet of the flavour.
const char* PacketExtension(Flavour flavour);
// NORMAL, CRASH, HOLD, DIRECT, IMMEDIATE in any case.
bool ParseFlavour(const std::string& word, Flavour& flavour);
const char* FlavourName(Flavour flavour);

class Outbound {
 public:
  // `root` as the configuration gives it; `mainZone` the zone of our main
  // address, whose links live in the root itself.
  Outbound(const std::string& root, int32_t mainZone);

  // Where the files of `link` lie (no separator at the end).
  std::string Directory(const FidoAddress& link) const;
  // The flavour's packet and the busy flag of `link`.
  std::string PacketName(const FidoAddress& link, Flavour flavour) const;
  std::string BusyName(const FidoAddress& link) const;
  // Makes the directories of `link` that are missing (the root too, when
  // its parent exists). False when one could not be made.
  bool MakeDirectories(const FidoAddress& link) const;

 private:
  std::string NodeStem(const FidoAddress& link) const;  // "nnnnffff"
  std::string root_;
  char separator_;
  int32_t mainZone_;
};

enum class BusyResult : uint8_t { Taken, Busy, Failed };

// The busy flag of one link, held from Take to Release (or the end of the
// object). A flag that another program made (binkd while it is in a
// session with the link, a tosser packing for it) is never removed here.
class BusyFlag {
 public:
  BusyFlag() = default;
  ~BusyFlag() { Release(); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // One try: Busy when the flag exists, Failed when it cannot be made.
  BusyResult TryTake(const std::string& name);
  // Tries again every `pollMs` milliseconds for up to `waitMs`.
  BusyResult Take(const std::string& name, int32_t waitMs, int32_t pollMs = 100);
  // Removes the flag when it is ours; false when that failed.
  bool Release();
  bool Held() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};
