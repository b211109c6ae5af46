/*
 * Builds the bytes of one *.MSG file by appending its fields in stored order, so a helper that
 * wrote a wrong width would shift every later offset.
 */
#include "tests/msg_fixture.h"

namespace {
// Pads with zeros and cuts long text so that the last byte stays NUL: a 36-byte field holds at
// most 35 characters.
void PutField(Bytes& out, const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(i < s.size() && i + 1 < width ? static_cast<uint8_t>(s[i]) : 0);
}
// Low byte first whatever the host's order: 5020 (0x139C) becomes 9C 13.
void PutWord(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

Bytes MakeMsgFile(const MsgFixture& m) {
  Bytes out;
  PutField(out, m.from, 36);      // 0 fromUserName
  PutField(out, m.to, 36);        // 36 toUserName
  PutField(out, m.subject, 72);   // 72 subject
  PutField(out, m.date, 20);      // 144 dateTime
  PutWord(out, 0);                // 164 timesRead
  PutWord(out, m.destNode);       // 166
  PutWord(out, m.origNode);       // 168
  PutWord(out, 0);                // 170 cost
  PutWord(out, m.origNet);        // 172
  PutWord(out, m.destNet);        // 174
  out.insert(out.end(), 8, 0);    // 176 fill
  PutWord(out, 0);                // 184 replyTo
  PutWord(out, m.attribute);      // 186
  PutWord(out, 0);                // 188 nextReply
  out.insert(out.end(), m.text.begin(), m.text.end());
  out.push_back(0);
  return out;
}
