/*
 * Translates the records of a Squish base between stored bytes and structs, and kludge lines
 * between message text and a control block. Each DecodeFrom has an EncodeTo that mirrors it; both
 * work on a buffer the caller supplies and touch no file, so an offset changed in one must change
 * in the other. TextToControl splits the leading kludge lines from the body, and ControlToText
 * turns such a block back into lines. Nothing here keeps state between calls.
 */
#include "msgbase/squish/squish_format.h"

#include <algorithm>
#include <cstring>

#include "msgbase/message_base.h"
#include "support/coding.h"
#include "support/numbers.h"
#include "support/text_z.h"

namespace {

// The width comes from the array's type, so resizing a field in the struct also changes how many
// bytes are copied here and shifts nothing else.
template <std::size_t N>
void GetBytes(const uint8_t* p, std::array<uint8_t, N>& field) {
  std::memcpy(field.data(), p, N);
}
template <std::size_t N>
void PutBytes(uint8_t* p, const std::array<uint8_t, N>& field) {
  std::memcpy(p, field.data(), N);
}

void GetAddress(const uint8_t* p, FidoAddress& a) {
  a.zone = GetU16(p);
  a.net = GetU16(p + 2);
  a.node = GetU16(p + 4);
  a.point = GetU16(p + 6);
}
void PutAddress(uint8_t* p, const FidoAddress& a) {
  PutU16(p, a.zone);
  PutU16(p + 2, a.net);
  PutU16(p + 4, a.node);
  PutU16(p + 6, a.point);
}

// Its own inverse, so the same call serves storing and reading: 0x12345678 becomes 0x56781234 and
// back.
uint32_t SwapWords(uint32_t v) { return (v >> 16) | (v << 16); }

}  // namespace

// Checks nothing and needs 256 readable bytes at p.
void SquishBaseHeader::DecodeFrom(const uint8_t* p) {
  headerLength = GetU16(p + 0);
  word2 = GetU16(p + 2);
  msgCount = GetI32(p + 4);
  highMsg = GetI32(p + 8);
  long12 = GetI32(p + 12);
  long16 = GetI32(p + 16);
  nextMsgId = GetU32(p + 20);
  GetBytes(p + 24, baseTag);
  firstFrame = GetI32(p + 104);
  lastFrame = GetI32(p + 108);
  firstFree = GetI32(p + 112);
  lastFree = GetI32(p + 116);
  endOffset = GetI32(p + 120);
  long124 = GetI32(p + 124);
  word128 = GetU16(p + 128);
  frameHeaderLength = GetU16(p + 130);
  GetBytes(p + 132, tail132);
}

// The fields cover all 256 bytes without a gap (24 + 80 = 104, 132 + 124 = 256), so the buffer
// need not be cleared first.
void SquishBaseHeader::EncodeTo(uint8_t* p) const {
  PutU16(p + 0, headerLength);
  PutU16(p + 2, word2);
  PutI32(p + 4, msgCount);
  PutI32(p + 8, highMsg);
  PutI32(p + 12, long12);
  PutI32(p + 16, long16);
  PutU32(p + 20, nextMsgId);
  PutBytes(p + 24, baseTag);
  PutI32(p + 104, firstFrame);
  PutI32(p + 108, lastFrame);
  PutI32(p + 112, firstFree);
  PutI32(p + 116, lastFree);
  PutI32(p + 120, endOffset);
  PutI32(p + 124, long124);
  PutU16(p + 128, word128);
  PutU16(p + 130, frameHeaderLength);
  PutBytes(p + 132, tail132);
}

SquishBaseHeader SquishBaseHeader::NewBase() {
  SquishBaseHeader h;
  h.headerLength = SquishBaseHeaderSize;
  h.nextMsgId = 1;
  static constexpr char kTag[] = "$QATPX$";
  // Copies the tag without its zero; the array starts zero-filled, which terminates it.
  std::memcpy(h.baseTag.data(), kTag, sizeof kTag - 1);
  // With no frames yet, the end of the data is the end of the header, and the chain offsets stay
  // 0.
  h.endOffset = SquishBaseHeaderSize;
  h.long124 = 65535;
  h.word128 = 32767;
  // Readers of the base take this word as the length of every frame header.
  h.frameHeaderLength = SquishFrameHeaderSize;
  return h;
}

// Accepts any bytes; callers such as KillMsgs compare the signature and frame type themselves.
void SquishFrameHeader::DecodeFrom(const uint8_t* p) {
  signature = GetU32(p + 0);
  nextFrame = GetI32(p + 4);
  prevFrame = GetI32(p + 8);
  frameLength = GetI32(p + 12);
  msgLength = GetI32(p + 16);
  controlLength = GetI32(p + 20);
  frameType = GetU16(p + 24);
  word26 = GetU16(p + 26);
}

void SquishFrameHeader::EncodeTo(uint8_t* p) const {
  PutU32(p + 0, signature);
  PutI32(p + 4, nextFrame);
  PutI32(p + 8, prevFrame);
  PutI32(p + 12, frameLength);
  PutI32(p + 16, msgLength);
  PutI32(p + 20, controlLength);
  PutU16(p + 24, frameType);
  PutU16(p + 26, word26);
}

// The texts are copied at full width, including whatever follows their terminating zero.
void SquishMsgHeader::DecodeFrom(const uint8_t* p) {
  attributes = GetU32(p + 0);
  GetBytes(p + 4, fromName);
  GetBytes(p + 40, toName);
  GetBytes(p + 76, subject);
  GetAddress(p + 148, origAddress);
  GetAddress(p + 156, destAddress);
  dateWritten = GetU32(p + 164);
  dateArrived = GetU32(p + 168);
  word172 = GetU16(p + 172);
  GetBytes(p + 174, reserved174);
  msgId = GetU32(p + 214);
  GetBytes(p + 218, dateText);
}

void SquishMsgHeader::EncodeTo(uint8_t* p) const {
  PutU32(p + 0, attributes);
  PutBytes(p + 4, fromName);
  PutBytes(p + 40, toName);
  PutBytes(p + 76, subject);
  PutAddress(p + 148, origAddress);
  PutAddress(p + 156, destAddress);
  PutU32(p + 164, dateWritten);
  PutU32(p + 168, dateArrived);
  PutU16(p + 172, word172);
  PutBytes(p + 174, reserved174);
  PutU32(p + 214, msgId);
  PutBytes(p + 218, dateText);
}

void SquishIndexRecord::DecodeFrom(const uint8_t* p) {
  frameOffset = GetI32(p + 0);
  msgId = GetU32(p + 4);
  toHash = GetU32(p + 8);
}

void SquishIndexRecord::EncodeTo(uint8_t* p) const {
  PutI32(p + 0, frameOffset);
  PutU32(p + 4, msgId);
  PutU32(p + 8, toHash);
}

std::string SquishBasePath(const std::string& path) {
  std::string base = CutString(path);
  // The empty test must come first, since back() needs a character. "area" becomes "area.",
  // "area." stays, and an empty path gives ".".
  if (base.empty() || base.back() != '.') base += '.';
  return base;
}

uint32_t SquishHash(const std::string& name) {
  uint32_t h = 0;
  for (char ch : name) {
    // The cast keeps characters above 0x7F from being added as negative numbers. For "One" the
    // steps are 0x6F, 0x75E, 0x7645.
    h = h * 16 + static_cast<uint8_t>(LowerChar(ch));
    uint32_t g = h & 0xF0000000u;
    // The top four bits are or-ed into bits 4 to 7 and stay set until the next multiplication
    // shifts them out. The values are stored in index files, so this arithmetic must not change.
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

uint32_t SquishDateFromDateTime(const DateTimeRec& dt) { return SwapWords(DateTimeToDos(dt)); }

void SquishDateToDateTime(uint32_t stored, DateTimeRec& dt) { DosToDateTime(SwapWords(stored), dt); }

std::string SquishDateText(const DateTimeRec& dt) { return FormatStoredDateText(dt); }

void ControlToText(const uint8_t* control, int32_t length, ByteStream& text) {
  if (length <= 0) return;
  std::vector<uint8_t> line;
  auto flush = [&] {
    line.push_back('\r');
    for (std::size_t done = 0; done < line.size();) {
      // Write takes a 16-bit count, so a longer line goes out in several pieces.
      uint16_t piece = static_cast<uint16_t>(std::min<std::size_t>(line.size() - done, 0xFFFF));
      text.Write(line.data() + done, piece);
      done += piece;
    }
    line.clear();
  };
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = control[i];
    // A 0x01 in the first byte opens the first line; flushing there would put an empty line before
    // it.
    if (c == 0x01 && i != 0) flush();
    if (c != 0) line.push_back(c);
  }
  // The 0x01 that closes the block ends the last piece.
  flush();
}

void TextToControl(MessageBase& msg, std::vector<uint8_t>& control, int32_t& bodyStart) {
  control.clear();
  std::vector<char> line(SquishLineMax + 1);
  msg.SetTextPos(0);
  bool bodyFound = false;
  bodyStart = 0;
  while (!msg.EndOfText()) {
    // Noted before the line is read, so that leaving the loop makes the rejected line the start of
    // the body.
    bodyStart = msg.GetTextPos();
    msg.GetStringZ(line.data(), static_cast<uint16_t>(SquishLineMax));
    if (static_cast<uint8_t>(line[0]) != 0x01) {
      bodyFound = true;
      break;
    }
    // The line may be longer than ZLen counts.
    const auto length = static_cast<int32_t>(std::find(line.begin(), line.end(), '\0') - line.begin());
    bool whole = true;
    if (length >= SquishLineMax) {
      // A line of exactly the maximum is whole only when a line end or the
      // end of the text follows it.
      int32_t after = bodyStart + length;
      if (after < msg.GetTextSize()) {
        // Looking at the next byte moves the text position, which must return to where GetStringZ
        // left it.
        int32_t resume = msg.GetTextPos();
        uint8_t next = 0;
        msg.SetTextPos(after);
        msg.ReadText(&next, 1);
        msg.SetTextPos(resume);
        whole = next == '\r' || next == 0;
      }
    }
    // controlLength (kludge bytes and the zero) + 1 must stay within the
    // limit that OpenMsg reads.
    if (!whole || static_cast<int64_t>(control.size()) + length + 2 > SquishControlReadLimit) {
      bodyFound = true;
      break;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    // No separator is needed, because each line begins with the 0x01 at which ControlToText
    // splits.
    control.insert(control.end(), bytes, bytes + length);
  }
  // Otherwise bodyStart would still point at the last kludge line, which is already in the control
  // block.
  if (!bodyFound) bodyStart = msg.GetTextSize();
  // Added even without kludge lines, so the block is never empty; ControlToText turns a lone zero
  // into a single CR.
  control.push_back(0);
}
