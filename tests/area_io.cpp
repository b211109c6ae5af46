/*
 * Stores a list of messages in an area and reads an area back into plain structs, both through the
 * MessageBase interface. Each direction opens the area from its id, marks it as netmail, handles
 * one message at a time up to its CloseMsg, and closes the area at the end. Message text passes
 * through the open message's TextBuffer in pieces. The comparisons need no area: they work on the
 * structs alone.
 */
#include "tests/area_io.h"

#include <algorithm>
#include <utility>

#include <cstdio>

#include "msgbase/area_id.h"
#include "msgbase/fido/fido_scan_cache.h"
#include "support/platform/platform.h"

namespace {

// Splits at carriage returns into body lines, kept in order, and lines that start with \x01,
// sorted so that their order does not count. A final return opens no extra line: "A\r" and "A"
// compare equal, while "A\r\rB" has an empty body line in the middle.
std::pair<std::vector<std::string>, std::vector<std::string>> Lines(const std::string& text) {
  std::vector<std::string> body;
  std::vector<std::string> kludges;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    (line.rfind('\x01', 0) == 0 ? kludges : body).push_back(line);
    start = end + 1;
  }
  std::sort(kludges.begin(), kludges.end());
  return {body, kludges};
}

void AsNetmail(MessageBase& base) {
  base.SetAreaFlag(AreaEchomail | AreaLocal, false);
  base.SetAreaFlag(AreaNetmail, true);
}

}  // namespace

bool SameText(const std::string& a, const std::string& b) { return Lines(a) == Lines(b); }

bool SameMessage(const AreaMessage& a, const AreaMessage& b) {
  return a.from == b.from && a.to == b.to && a.subject == b.subject && CompareAddress(a.orig, b.orig) == 0 &&
         CompareAddress(a.dest, b.dest) == 0 && SameText(a.text, b.text);
}

namespace {

// Needs a message already opened in the base, and leaves closing it to the caller.
AreaMessage ReadOpenMessage(MessageBase& base) {
  AreaMessage m;
  m.from = base.GetFrom();
  m.to = base.GetTo();
  m.subject = base.GetSubj();
  base.GetOrigDest(m.orig, m.dest);
  TextBuffer* text = base.GetTextBuffer();
  m.text.resize(static_cast<std::size_t>(text->GetSize()));
  text->Seek(0);
  for (std::size_t done = 0; done < m.text.size();) {
    // The count is passed as 16 bits, so a long text goes in pieces: 10000 bytes take 4096, 4096
    // and 1808. Casting the whole remainder would lose the high bits above 65535.
    const auto piece = static_cast<uint16_t>(std::min<std::size_t>(m.text.size() - done, 4096));
    text->Read(m.text.data() + done, piece);
    done += piece;
  }
  return m;
}

// Every message from number 1 on; with `skip` a message that does not open
// is passed over, else it ends the walk with false.
bool Walk(const std::string& id, std::vector<AreaMessage>& out, bool skip) {
  InitPlatform();
  MessageBase* base = nullptr;
  if (!OpenArea(base, id)) return false;
  AsNetmail(*base);
  bool ok = true;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
    if (!base->OpenMsg()) {
      // Nothing was opened, so CloseMsg is passed over too; the loop still moves on with SeekNext.
      if (skip) continue;
      ok = false;
      break;
    }
    out.push_back(ReadOpenMessage(*base));
    base->CloseMsg();
  }
  // Also reached when a message did not open; those read before it stay in the output.
  CloseArea(base);
  return ok;
}

}  // namespace

bool ReadArea(const std::string& id, std::vector<AreaMessage>& out) { return Walk(id, out, false); }

bool ReadReadable(const std::string& id, std::vector<AreaMessage>& out) { return Walk(id, out, true); }

bool WriteArea(const std::string& id, const std::vector<AreaMessage>& messages) {
  InitPlatform();
  MessageBase* base = nullptr;
  if (!OpenOrCreateArea(base, id)) {
    DisposeArea(base);
    return false;
  }
  AsNetmail(*base);
  // Into an empty *.MSG directory a tosser writes from 1.msg on (Zorvel
  // never makes a 1.msg: its first is 2.msg); the messages are moved down
  // by one at the end.
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  // Must be asked before the first CreateMsg, while the highest number still tells whether the
  // area was empty.
  const bool fromOne = kind == AreaKind::Fido && base->GetHighMsgNum() == 0;
  std::vector<int32_t> written;
  bool ok = true;
  for (const AreaMessage& m : messages) {
    if (!base->CreateMsg()) {
      ok = false;
      // Leaves only the loop: the messages already written are still closed with the area and
      // renumbered.
      break;
    }
    base->SetFrom(m.from);
    base->SetTo(m.to);
    base->SetSubj(m.subject);
    DateTimeRec date;
    date.year = 2026;
    date.month = 12;
    date.day = 23;
    date.hour = 10;
    base->SetDate(date);
    base->SetArrivedDate(date);
    base->SetAttr(MsgAttrPrivate, true);
    base->SetAttr(MsgAttrLocal, true);
    TextBuffer* text = base->GetTextBuffer();
    text->Seek(0);
    for (std::size_t done = 0; done < m.text.size();) {
      const auto piece = static_cast<uint16_t>(std::min<std::size_t>(m.text.size() - done, 4096));
      text->Write(m.text.data() + done, piece);
      done += piece;
    }
    text->Truncate();
    // The *.MSG header takes net and node from here; the other formats take
    // the addresses from the kludges of the text.
    FidoAddress orig = m.orig;
    FidoAddress dest = m.dest;
    base->SetOrigDest(orig, dest);
    // The call stands first so that an earlier failure does not keep this message from being
    // written.
    ok = base->WriteMsg() && ok;
    written.push_back(base->GetMsgNum());
    base->CloseMsg();
  }
  CloseArea(base);
  if (fromOne) {
    const std::string dir = HostPath(path);
    // Upward order matters: with numbers 2, 3, 4, renaming 2 to 1 frees the name 2 for message 3,
    // and so on. Starting from the top would rename onto a file still in use.
    for (std::size_t i = 0; i < written.size(); ++i) {
      const std::string from = dir + "/" + std::to_string(written[i]) + ".msg";
      const std::string to = dir + "/" + std::to_string(i + 1) + ".msg";
      ok = std::rename(from.c_str(), to.c_str()) == 0 && ok;
    }
    // The renames went past the message base, so a scan kept from before could still hold the old
    // numbers.
    ForgetKeptScans();
  }
  return ok;
}

AreaMessage MakeNetmail(const std::string& from, const FidoAddress& orig, const std::string& to,
                        const FidoAddress& dest, const std::string& subject, int bodyLines) {
  AreaMessage m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.orig = orig;
  m.dest = dest;
  m.text = "\x01MSGID: " + FormatAddress(orig) + " 1234abcd\r";
  m.text += "\x01PID: test 1\r";
  for (int i = 0; i < bodyLines; ++i) m.text += "Line " + std::to_string(i) + " of the message to " + to + "\r";
  m.text += "--- \r";
  return m;
}
