// Navigation over message numbers and the area flags, shared by every format.

#include "msgbase/message_base.h"

#include <cstdint>
#include <limits>

// Walks message numbers with the MsgExists and GetHighMsgNum of each format and keeps the position
// in `current`, where 0 means nothing was found. A seek to a number stops just before it and lets
// SeekNext search, so it lands on that message or the next existing one. Batch deletion moves the
// same `current` through OpenMsg, CloseMsg and KillMsg, then corrects it for renumbering. The
// attribute table and the deletion test belong to the whole process, not to one open base.
void MessageBase::SeekMsg(int32_t number) {
  // No format has numbers below 1: any such start is the same as 1, and the
  // walk never steps through the negative numbers one at a time (a stored
  // last-read pointer of -2,000,000,000 would take seconds).
  current = number > 1 ? number - 1 : 0;
  SeekNext();
}

void MessageBase::SeekNext() {
  for (;;) {
    // Incrementing the largest int32_t would overflow, so the walk ends here as not found.
    if (current == std::numeric_limits<int32_t>::max()) {
      current = 0;
      return;
    }
    ++current;
    if (GetHighMsgNum() < current) {
      current = 0;
      return;
    }
    if (MsgExists(current)) return;
  }
}

void MessageBase::SeekPrior() {
  for (;;) {
    // From 0 this gives -1, which the test below turns back into 0: a step back from "not found"
    // stays there.
    --current;
    if (current < 1) {
      current = 0;
      return;
    }
    if (MsgExists(current)) return;
  }
}

bool MessageBase::SeekFound() { return current != 0; }

void MessageBase::CopyFormatFields(MessageBase&) {}

void MessageBase::SetAreaFlag(uint32_t mask, bool on) {
  if (on) {
    areaFlags |= mask;
  } else {
    areaFlags &= ~mask;
  }
}

// Every bit of the mask must be set; a mask of 0 is always true.
bool MessageBase::IsAreaFlag(uint32_t mask) { return (areaFlags & mask) == mask; }

int32_t MessageBase::NumberAfterKills(int32_t number, const std::vector<int32_t>& deleted) {
  if (!RenumbersOnKill() || number < 1) return number;
  int32_t below = 0;
  for (const int32_t n : deleted) {
    // Relies on ascending order. With 2, 5 and 7 deleted, number 5 becomes 3; the old 6 is now 4,
    // where SeekNext lands.
    if (n > number) break;
    ++below;
  }
  return number - below;
}

void MessageBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  const int32_t was = current;
  const bool renumbers = RenumbersOnKill();
  for (const int32_t n : numbers) {
    // Only successful deletions shift the rest: after 2 is gone, the old 5 is found at 4, but
    // after a failed one it is still at 5.
    current = renumbers ? n - static_cast<int32_t>(deleted.size()) : n;
    // KillMsg deletes the message read last.
    if (!OpenMsg()) continue;
    CloseMsg();
    if (KillMsg()) deleted.push_back(n);
  }
  current = NumberAfterKills(was, deleted);
}

// Generic values are not stored bits: a file request is 0x0400 generically but 0x0800 in *.MSG,
// where 0x0400 means Direct.
const MsgAttrKind MsgAttrTable[19] = {
    // generic                    RULE ATTR   copied  *.MSG   Squish      JAM
    {MsgAttrPrivate, "PVT", true, 0x0001, 0x00000001, 0x00000004},
    {MsgAttrCrash, "CRASH", true, 0x0002, 0x00000002, 0x00000100},
    {MsgAttrReceived, "RCVD", true, 0x0004, 0x00000004, 0x00000008},
    {MsgAttrSent, "SENT", true, 0x0008, 0x00000008, 0x00000010},
    {MsgAttrFileAttached, "FILE", true, 0x0010, 0x00000010, 0x00002000},
    {MsgAttrInTransit, "TRANSIT", true, 0x0020, 0x00000020, 0x00000002},
    {MsgAttrOrphan, "ORPHAN", true, 0x0040, 0x00000040, 0x00040000},
    {MsgAttrKillSent, "KILLSENT", true, 0x0080, 0x00000080, 0x00000020},
    {MsgAttrLocal, "LOCAL", true, 0x0100, 0x00000100, 0x00000001},
    {MsgAttrHold, "HOLD", true, 0x0200, 0x00000200, 0x00000080},
    {MsgAttrDirect, "DIR", true, 0x0400, 0x00000400, 0x00000400},
    {MsgAttrFileRequest, "FREQ", true, 0x0800, 0x00000800, 0x00001000},
    {MsgAttrReturnReceiptRequest, "RRQ", true, 0x1000, 0x00001000, 0x00010000},
    {MsgAttrIsReturnReceipt, "RECEIPT", true, 0x2000, 0x00002000, 0x00020000},
    {MsgAttrAuditRequest, "ARQ", true, 0x4000, 0x00004000, 0},
    {MsgAttrFileUpdateRequest, "URQ", true, 0x8000, 0x00008000, 0},
    {MsgAttrScanned, nullptr, false, 0, 0x00010000, 0},
    {MsgAttrImmediate, "IMM", true, 0, 0x00040000, 0x00000200},
    {MsgAttrLocked, "LOCKED", true, 0, 0x40000000, 0x40000000},
};

const MsgAttrKind* FindMsgAttr(int32_t generic) {
  for (const MsgAttrKind& kind : MsgAttrTable) {
    if (kind.generic == generic) return &kind;
  }
  return nullptr;
}

namespace {
DeletedOriginalTest& DeletedOriginalTestSlot() {
  // Constructed empty on the first call, so it is ready even for callers that run during static
  // initialization.
  static DeletedOriginalTest test;
  return test;
}
}  // namespace

void SetDeletedOriginalTest(DeletedOriginalTest test) { DeletedOriginalTestSlot() = std::move(test); }
const DeletedOriginalTest& GetDeletedOriginalTest() { return DeletedOriginalTestSlot(); }
