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
