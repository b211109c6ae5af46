/*
 * Drives a message base through its interface and stops the process through FuzzCheck when a
 * result breaks a rule. WalkBase finds the messages and hands those that open to ReadWholeMessage,
 * while StoreMessage, KillMessage and SubjectOf each handle a single message. All work on the
 * base's one current message, so ReadWholeMessage needs it already open, and the others close what
 * they open before they return.
 */
#include "fuzz/base_walk.h"

#include "fuzz/fuzz_support.h"
#include "support/numbers.h"

void ReadWholeMessage(MessageBase& base) {
  FuzzCheck(base.GetFrom().size() <= MaxStringLength && base.GetTo().size() <= MaxStringLength &&
                base.GetSubj().size() <= MaxStringLength,
            "a header field beyond 255 characters");
  for (const MsgAttrKind& attr : MsgAttrTable) base.IsAttr(attr.generic);
  DateTimeRec dt;
  base.GetDate(dt);
  base.GetArrivedDate(dt);
  FidoAddress orig;
  FidoAddress dest;
  base.GetOrig(orig);
  base.GetDest(dest);
  base.GetOrigDest(orig, dest);
  std::string line;
  base.GetKludge(KludgeMsgIdScan, line, MaxStringLength);
  // The loop reads from the current text position, so it must start at 0 to cover every line.
  base.SetTextPos(0);
  while (!base.EndOfText()) base.GetString(line, MaxStringLength);
  FuzzCheck(base.GetTextPos() == base.GetTextSize(), "the line walk ended inside the text");
}

int32_t WalkBase(MessageBase& base) {
  int32_t opened = 0;
  const int32_t high = base.GetHighMsgNum();
  base.NumberOfMsgs();
  for (base.SeekMsg(1); base.SeekFound(); base.SeekNext()) {
    const int32_t number = base.GetMsgNum();
    FuzzCheck(number >= 1 && number <= high, "the walk left the message numbers");
    const int32_t token = base.GetMsgLoc();
    base.SetMsgLoc(token);
    // Seeking by number again lets SeekNext go on from this message, whatever SetMsgLoc left
    // current.
    base.SeekMsg(number);
    FuzzCheck(base.GetMsgNum() == number, "SeekMsg did not come back");
    if (base.OpenMsg()) {
      ++opened;
      ReadWholeMessage(base);
      base.CloseMsg();
    }
  }
  int32_t steps = 0;
  // Counts at most four messages: with 10 as the highest and no gaps, these are 10, 9, 8 and 7.
  for (base.SeekMsg(high); base.SeekFound() && steps < 4; base.SeekPrior()) ++steps;
  return opened;
}

bool StoreMessage(MessageBase& base, const std::string& subject) {
  if (!base.CreateMsg()) return false;
  const FidoAddress orig{2, 5020, 1, 7};
  const FidoAddress dest{2, 5020, 999, 0};
  base.SetOrigDest(orig, dest);
  base.SetFrom("Fuzz Sender");
  base.SetTo("Sysop");
  base.SetSubj(subject);
  DateTimeRec date;
  GetCurrentDateTime(date);
  base.SetDate(date);
  base.SetArrivedDate(date);
  base.SetAttr(MsgAttrPrivate, true);
  base.SetAttr(MsgAttrLocal, true);
  base.SetTextPos(base.GetTextSize());
  base.PutString("Hello Sysop,");
  base.PutString("");
  base.PutString("a message stored by the fuzz target.");
  base.PutString("--- zorvel");
  const bool stored = base.WriteMsg();
  base.CloseMsg();
  // A failed write must not leave the message begun by CreateMsg behind.
  if (!stored) base.KillMsg();
  return stored;
}

bool KillMessage(MessageBase& base, int32_t number) {
  base.SeekMsg(number);
  // Comparing the number keeps a seek that lands on another message from deleting that one.
  if (!base.SeekFound() || base.GetMsgNum() != number || !base.OpenMsg()) return false;
  base.CloseMsg();
  return base.KillMsg();
}

bool SubjectOf(MessageBase& base, int32_t number, std::string& subject) {
  base.SeekMsg(number);
  // On failure the caller's subject stays unchanged.
  if (!base.SeekFound() || base.GetMsgNum() != number || !base.OpenMsg()) return false;
  subject = base.GetSubj();
  base.CloseMsg();
  return true;
}
