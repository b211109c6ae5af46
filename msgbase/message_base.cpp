// Navigation over message numbers and the area flags, shared by every format.

#include "msgbase/message_base.h"

#include <cstdint>
#include <limits>

void MessageBase::SeekMsg(int32_t number) {
  // No format has numbers below 1: any such start is the same as 1, and the
  // walk never steps through the negative numbers one at a time (a stored
  // last-read pointer of -2,000,000,000 would take seconds).
  current = number > 1 ? number - 1 : 0;
  SeekNext();
}

void MessageBase::SeekNext() {
  for (;;) {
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

bool MessageBase::IsAreaFlag(uint32_t mask) { return (areaFlags & mask) == mask; }

int32_t MessageBase::NumberAfterKills(int32_t number, const std::vector<int32_t>& deleted) {
  if (!RenumbersOnKill() || number < 1) return number;
  int32_t below = 0;
  for (const int32_t n : deleted) {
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
    current = renumbers ? n - static_cast<int32_t>(deleted.size()) : n;
    // KillMsg deletes the message read last.
    if (!OpenMsg()) continue;
    CloseMsg();
    if (KillMsg()) deleted.push_back(n);
  }
  current = NumberAfterKills(was, deleted);
}

namespace {
DeletedOriginalTest& DeletedOriginalTestSlot() {
  static DeletedOriginalTest test;
  return test;
}
}  // namespace

void SetDeletedOriginalTest(DeletedOriginalTest test) { DeletedOriginalTestSlot() = std::move(test); }
const DeletedOriginalTest& GetDeletedOriginalTest() { return DeletedOriginalTestSlot(); }
