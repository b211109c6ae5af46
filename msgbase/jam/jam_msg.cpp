// Reading and writing one JAM message: OpenMsg turns the subfields of a
// header into header fields and kludge lines around the stored text;
// WriteMsg turns them back and stores text, header and index record.

#include <algorithm>
#include <climits>
#include <cstring>

#include "msgbase/jam/jam_base.h"
#include "support/date_time.h"
#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Lf = 0x0A;

// The next line of `t` from its position, whole whatever its length, without
// its line end (CR, CR LF or NUL); false at the end of the text. The position
// moves past the line end.
bool ReadWholeLine(TextBuffer& t, std::string& line) {
  const int32_t size = t.GetSize();
  int32_t pos = t.GetPos();
  if (pos >= size) return false;
  line.clear();
  while (pos < size) {
    int32_t available = 0;
    const uint8_t* piece = t.Peek(pos, available);
    if (piece == nullptr) break;
    const uint8_t* end = piece + available;
    // The first CR or NUL, each looked for with memchr.
    const auto* cr = static_cast<const uint8_t*>(std::memchr(piece, Cr, static_cast<std::size_t>(available)));
    const uint8_t* limit = cr != nullptr ? cr : end;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(piece, 0, static_cast<std::size_t>(limit - piece)));
    const uint8_t* found = nul != nullptr ? nul : limit;
    line.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(found - piece));
    if (found == end) {
      pos += available;
      continue;
    }
    pos += static_cast<int32_t>(found - piece) + 1;
    if (*found == Cr && pos < size) {
      int32_t more = 0;
      const uint8_t* next = found + 1 < end ? found + 1 : t.Peek(pos, more);
      if (next != nullptr && *next == Lf) ++pos;
    }
    break;
  }
  t.Seek(pos);
  return true;
}

// One subfield per blank-separated word of `names`.
void AddFileSubfields(std::vector<uint8_t>& area, uint16_t loId, std::string_view names) {
  std::size_t at = 0;
  while (at < names.size()) {
    const std::size_t start = names.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(names.find(' ', start), names.size());
    AddSubfield(area, loId, names.substr(start, end - start));
    at = end;
  }
}

// Whether `word` is one of the blank-separated words of `text`.
bool NamesWord(std::string_view text, std::string_view word) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (text.substr(start, end - start) == word) return true;
    at = end;
  }
  return false;
}

// SEEN-BY lines are subfields only where the format puts them: in the lines
// that close the text (SEEN-BY, and kludge lines such as PATH and Via). The
// offset at which that closing run starts; a SEEN-BY line before it is text.
int32_t ClosingLinesStart(TextBuffer& t) {
  int32_t start = 0;
  std::string line;
  t.Seek(0);
  while (ReadWholeLine(t, line)) {
    const bool closing = !line.empty() && (line.front() == '\x01' || line.starts_with("SEEN-BY: "));
    if (!closing) start = t.GetPos();
  }
  t.Seek(0);
  return start;
}

}  // namespace

// The size of a file as far as a read needs it: what the file object knows,
// asked of the system again only when that falls short.
static int32_t SizeFor(DataFile& file, int64_t needed) {
  const int32_t seen = file.GetSizeSeen();
  return seen >= 0 && seen >= needed ? seen : file.GetSize();
}

bool JamBase::OpenMsg() {
  if (text != nullptr) CloseMsg();
  readNumber = 0;
  if (indexFile == nullptr) return false;
  FlushAll();

  int64_t k = static_cast<int64_t>(current) - baseHeader.baseMsgNum;
  int32_t indexSize = SizeFor(*indexFile, (k + 1) * JamIndexRecordSize);
  if (indexSize < 0 || k < 0 || (k + 1) * JamIndexRecordSize > indexSize) {
    status = JamStatusBadIndexRead;
    return false;
  }
  indexOffset = static_cast<int32_t>(k * JamIndexRecordSize);
  uint8_t raw[JamMsgHeaderSize];
  indexFile->Seek(indexOffset);
  indexFile->Read(raw, JamIndexRecordSize);
  if (indexFile->Status != StreamOk) {
    status = JamStatusBadIndexRead;
    return false;
  }
  indexRecord.DecodeFrom(raw);

  int32_t hdrOffset = static_cast<int32_t>(indexRecord.hdrOffset);
  int32_t headerSize = SizeFor(*headerFile, static_cast<int64_t>(hdrOffset) + JamMsgHeaderSize);
  if (hdrOffset < 0 || hdrOffset > headerSize) {
    status = JamStatusBadHeaderOffset;
    return false;
  }
  // The fixed part must exist whole; the subfields are read as far as the
  // file holds them, so their length never exceeds what is there.
  if (headerSize - hdrOffset < JamMsgHeaderSize) {
    status = JamStatusBadIndexRead;
    return false;
  }
  headerFile->Seek(hdrOffset);
  headerFile->Read(raw, JamMsgHeaderSize);
  if (headerFile->Status != StreamOk) {
    status = JamStatusBadIndexRead;
    return false;
  }
  header.DecodeFrom(raw);
  std::copy(raw, raw + JamMsgHeaderSize, readHeader.begin());
  // A deleted header means a deleted message, whatever the index says.
  if ((header.attribute & JamAttrDeleted) != 0) {
    status = JamStatusBadHeaderOffset;
    return false;
  }
  headerSize = SizeFor(*headerFile, static_cast<int64_t>(hdrOffset) + JamMsgHeaderSize + header.subfieldLen);
  uint32_t present = static_cast<uint32_t>(headerSize - hdrOffset - JamMsgHeaderSize);
  subfields.assign(std::min({header.subfieldLen, present, JamMaxSubfieldArea}), 0);
  ReadBlock(*headerFile, subfields.data(), subfields.size());
  if (headerFile->Status != StreamOk) {
    status = JamStatusBadIndexRead;
    return false;
  }

  int32_t textSize = SizeFor(*textFile, static_cast<int64_t>(header.txtOffset) + header.txtLen);
  if (header.txtOffset < 0 || header.txtOffset > textSize) {
    status = JamStatusBadTextOffset;
    return false;
  }

  ClearAddress(origAddr);
  ClearAddress(destAddr);
  fromName.clear();
  toName.clear();
  subject.clear();
  keptSubfields.clear();
  lineForms.clear();
  fileSubfields.clear();
  fileSubject.clear();
  keepFileSubfields = false;
  keepAttributes = false;
  const auto keep = [this](std::vector<uint8_t>& to, const JamSubfield& field) {
    if (field.size == 0) return;  // cut short by the end of the file
    to.insert(to.end(), subfields.begin() + static_cast<std::ptrdiff_t>(field.offset),
              subfields.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size));
  };
  // Every file of an attach or a request names the subject, in stored
  // order; a file subfield without its attribute bit names nothing.
  bool files = false;
  const auto addFile = [&](const JamSubfield& field, bool counts) {
    if (!counts) {
      keep(keptSubfields, field);
      return;
    }
    const std::string name = field.text.substr(0, field.text.find('\0'));
    // A name the subject already has (an attach and a request of one file,
    // a tosser that stores a file twice) is named once.
    if (!files) {
      fileSubject = name;
    } else if (!NamesWord(fileSubject, name)) {
      fileSubject += " " + name;
    }
    files = true;
    keep(fileSubfields, field);
  };
  std::vector<JamSubfield> fields = ParseSubfields(subfields.data(), subfields.size());
  for (const JamSubfield& field : fields) {
    const JamSubfieldKind* kind = FindJamSubfield(field.loId);
    if (kind == nullptr) {
      keep(keptSubfields, field);
      continue;
    }
    switch (kind->role) {
      case JamSubfieldRole::OrigAddress:
        ParseAddress(field.text, origAddr);
        break;
      case JamSubfieldRole::DestAddress:
        ParseAddress(field.text, destAddr);
        break;
      case JamSubfieldRole::FromName:
        fromName = field.text;
        break;
      case JamSubfieldRole::ToName:
        toName = field.text;
        break;
      case JamSubfieldRole::Subject:
        subject = field.text;
        break;
      case JamSubfieldRole::FileSubject:
      case JamSubfieldRole::AliasSubject:
        addFile(field, IsAttr(MsgAttrFileAttached));
        break;
      case JamSubfieldRole::FreqSubject:
        addFile(field, IsAttr(MsgAttrFileRequest));
        break;
      default:
        break;
    }
  }
  if (files) subject = CutString(fileSubject);
  // The subject that the file subfields as read go with (none at all for a
  // message that has none), for a copy or a rewrite that keeps it.
  fileSubject = subject;
  keepFileSubfields = true;

  // The text: the address kludges that OADDRESS and DADDRESS stand for in a
  // netmail area, the kludge lines of the subfields, the stored text byte
  // for byte, then the Via, SEEN-BY and PATH lines. Nothing of the stored
  // text is re-lined or cut, and no line is made up that the message does
  // not carry (a message without MSGID gets none).
  const bool netmail = IsAreaFlag(AreaNetmail);
  const bool origKnown = netmail && origAddr.zone != 0;
  const bool destKnown = netmail && destAddr.zone != 0;
  const bool makeIntl = origKnown && destKnown;
  // A kludge line carries its subfield's data whole, whatever its length.
  const auto lineOf = [this](std::string_view prefix, const JamSubfield& field) {
    std::string line(prefix);
    if (field.size == 0) return line + field.text;  // as far as the file holds it
    const auto data = subfields.begin() + static_cast<std::ptrdiff_t>(field.offset + JamSubfieldPrefixSize);
    return line.append(data, subfields.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size));
  };
  text = NewTextBuffer(TextSizeHint);
  textFile->Seek(header.txtOffset);
  text->Seek(0);
  if (makeIntl) PutString(IntlLine(destAddr, origAddr));
  if (origKnown && origAddr.point != 0) PutString(FmptLine(origAddr.point));
  if (destKnown && destAddr.point != 0) PutString(ToptLine(destAddr.point));
  for (const JamSubfield& field : fields) {
    const JamSubfieldKind* kind = FindJamSubfield(field.loId);
    if (kind == nullptr || kind->role != JamSubfieldRole::KludgeAhead) continue;
    std::string line = lineOf(kind->prefix, field);
    // A stored INTL, FMPT or TOPT line gives way to the one made above.
    const JamSubfieldKind* made = MatchJamKludge(line);
    if (made != nullptr && made->role == JamSubfieldRole::Dropped) {
      const std::string_view name = made->prefix;
      if ((name == KludgeIntl && makeIntl) || (name == KludgeFmpt && origKnown) || (name == KludgeTopt && destKnown)) continue;
    }
    if (made == nullptr || made->loId != kind->loId || made->role == JamSubfieldRole::Dropped) {
      lineForms.emplace_back(line.substr(0, MaxStringLength), kind->loId);
    }
    PutString(line);
  }
  // A text that runs past the end of the file is taken as far as it exists.
  int32_t length = std::clamp(header.txtLen, 0, textSize - header.txtOffset);
  text->CopyFrom(*textFile, length);
  if (textFile->Status != StreamOk) {
    status = JamStatusBadTextOffset;
    CloseMsg();
    return false;
  }
  for (const JamSubfieldKind& kind : JamSubfieldTable) {
    if (kind.role != JamSubfieldRole::KludgeAfter) continue;
    for (const JamSubfield& field : fields) {
      if (field.loId == kind.loId) PutString(lineOf(kind.prefix, field));
    }
  }
  SetTextPos(0);
  readNumber = current;
  return true;
}

void JamBase::CopyFormatFields(MessageBase& source) {
  auto* jam = dynamic_cast<JamBase*>(&source);
  if (jam == nullptr || jam == this) return;
  // The message-type bits follow this area's flags when it is written.
  header.attribute = jam->header.attribute & ~JamAttrDeleted;
  header.attribute2 = jam->header.attribute2;
  keepAttributes = true;
  keptSubfields = jam->keptSubfields;
  lineForms = jam->lineForms;
  fileSubfields = jam->fileSubfields;
  fileSubject = jam->fileSubject;
  keepFileSubfields = jam->keepFileSubfields;
}

bool JamBase::CloseMsg() {
  if (text == nullptr) return false;
  text->Done();
  text = nullptr;
  return true;
}

bool JamBase::CreateMsg() {
  if (indexFile == nullptr) return false;
  FlushAll();
  readNumber = 0;
  baseHeader.activeMsgs += 1;
  // The new message takes the number after the last index record, deleted
  // or not: numbers are never given twice. `current` is one above it, as
  // the records were counted under the last lock; WriteMsg counts them
  // again under its own, where the number is given for good.
  int64_t number = IndexRecords() + baseHeader.baseMsgNum + 1;
  current = static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));

  header = JamMsgHeader{};
  subfields.clear();
  keptSubfields.clear();
  lineForms.clear();
  fileSubfields.clear();
  fileSubject.clear();
  keepFileSubfields = false;
  keepAttributes = false;
  ClearAddress(origAddr);
  ClearAddress(destAddr);
  fromName.clear();
  toName.clear();
  subject.clear();
  indexRecord = {0xFFFFFFFF, 0};

  header.signature = {'J', 'A', 'M', 0};
  header.revision = 1;
  header.msgIdCrc = 0xFFFFFFFF;
  header.replyCrc = 0xFFFFFFFF;
  header.passwordCrc = 0xFFFFFFFF;
  header.messageNumber = static_cast<int32_t>(std::clamp<int64_t>(number - 1, INT32_MIN, INT32_MAX));

  // Appended after the last whole record (a torn tail is overwritten).
  indexOffset = static_cast<int32_t>(IndexRecords() * JamIndexRecordSize);

  DateTimeRec now;
  GetCurrentDateTime(now);
  SetDate(now);

  if (text != nullptr) CloseMsg();
  text = NewTextBuffer(TextSizeHint);
  newMsgPending = true;
  return true;
}

bool JamBase::WriteMsg() {
  if (text == nullptr || indexFile == nullptr || indexOffset < 0) return false;
  if (!LockBase()) {
    if (newMsgPending) baseHeader.activeMsgs -= 1;
    newMsgPending = false;
    indexOffset = -1;  // nothing stored: nothing to delete either
    return false;
  }
  bool found = true;
  // Nothing was written since the lock: its stamp of the index holds.
  // Within a kept run the count is the one our last store left.
  int32_t live = resumed_ ? liveCount : LiveRecords(&lockIndexStamp_);
  if (newMsgPending) {
    // The number after the last index record as the index shows it under
    // the lock (deleted or not: numbers are never given twice; a torn tail
    // is overwritten); `current` is one above it, as CreateMsg has it.
    const int64_t number = IndexRecords() + baseHeader.baseMsgNum + 1;
    current = static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
    header.messageNumber = static_cast<int32_t>(std::clamp<int64_t>(number - 1, INT32_MIN, INT32_MAX));
    indexOffset = static_cast<int32_t>(IndexRecords() * JamIndexRecordSize);
    baseHeader.activeMsgs = live + 1;
    live += 1;
  } else {
    found = FindCurrentAgain(false);
  }
  const bool stored = found && StoreMsg();
  if (stored) NoteLiveChange(live);
  UnlockBase(stored, stored);
  return stored;
}

bool JamBase::StoreMsg() {
  FlushAll();
  subfields.clear();

  GetOrigDest(origAddr, destAddr);
  const bool files = keepFileSubfields && subject == fileSubject;
  for (const JamSubfieldKind& kind : JamSubfieldTable) {
    switch (kind.role) {
      case JamSubfieldRole::FromName:
        AddSubfield(subfields, kind.loId, fromName);
        break;
      case JamSubfieldRole::OrigAddress:
        AddSubfield(subfields, kind.loId, FormatAddress4D(origAddr));
        break;
      case JamSubfieldRole::ToName:
        AddSubfield(subfields, kind.loId, toName);
        break;
      case JamSubfieldRole::DestAddress:
        AddSubfield(subfields, kind.loId,
                    FormatAddress4D(CompareAddress(destAddr, NullAddress) == 0 ? origAddr : destAddr));
        break;
      case JamSubfieldRole::Subject:
        if (!subject.empty()) AddSubfield(subfields, kind.loId, subject);
        break;
      case JamSubfieldRole::FileSubject:
        // The files as read while the subject still names just them; else
        // one subfield per blank-separated file name, as tossers write them.
        if (files) {
          subfields.insert(subfields.end(), fileSubfields.begin(), fileSubfields.end());
        } else if (IsAttr(MsgAttrFileAttached)) {
          AddFileSubfields(subfields, kind.loId, subject);
        }
        break;
      case JamSubfieldRole::FreqSubject:
        if (!files && IsAttr(MsgAttrFileRequest)) AddFileSubfields(subfields, kind.loId, subject);
        break;
      default:
        break;
    }
  }

  // Kludge lines become subfields (matched on their first 255 characters,
  // stored whole); every other line goes whole into the stored text, ending
  // in one CR.
  std::vector<uint8_t> stored;
  stored.reserve(static_cast<std::size_t>(std::max<int32_t>(text->GetSize(), 0)));
  std::string line;
  const int32_t closing = ClosingLinesStart(*text);
  SetTextPos(0);
  for (int32_t at = 0; ReadWholeLine(*text, line); at = text->GetPos()) {
    std::string_view s = std::string_view(line).substr(0, MaxStringLength);
    const JamSubfieldKind* kind = MatchJamKludge(s);
    if (kind != nullptr && kind->loId == JamSubSeenBy2D && at < closing) kind = nullptr;
    // A line of a JAM copy goes back into the subfield it came from.
    uint16_t loId = kind != nullptr ? kind->loId : 0;
    std::size_t prefixSize = kind != nullptr ? kind->prefix.size() : 0;
    if (kind != nullptr && line.front() == '\x01') {
      for (auto form = lineForms.begin(); form != lineForms.end(); ++form) {
        if (form->first != s) continue;
        const JamSubfieldKind* as = FindJamSubfield(form->second);
        if (as == nullptr || !line.starts_with(as->prefix)) break;
        loId = form->second;
        prefixSize = as->prefix.size();
        kind = as;
        lineForms.erase(form);
        break;
      }
    }
    if (kind == nullptr) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
      stored.insert(stored.end(), bytes, bytes + line.size());
      stored.push_back(Cr);
      continue;
    }
    if (kind->role == JamSubfieldRole::Dropped) continue;
    std::string_view rest = std::string_view(line).substr(prefixSize);
    AddSubfieldData(subfields, loId, rest);
    if (loId == JamSubMsgId) header.msgIdCrc = NameCrc(rest);
    if (loId == JamSubReplyId) header.replyCrc = NameCrc(rest);
  }
  // What nothing here interprets goes back as it was read, after ours.
  subfields.insert(subfields.end(), keptSubfields.begin(), keptSubfields.end());

  // The message-type bits follow the area's flags; a copy of a JAM message
  // keeps those it has, and gains the area's.
  auto typeBit = [this](uint32_t bit, bool on) {
    if (on) {
      header.attribute |= bit;
    } else if (!keepAttributes) {
      header.attribute &= ~bit;
    }
  };
  typeBit(JamAttrTypeEcho, IsAreaFlag(AreaEchomail));
  typeBit(JamAttrTypeNet, IsAreaFlag(AreaNetmail));
  typeBit(JamAttrTypeLocal, IsAreaFlag(AreaLocal));

  // Within a kept run the files end where our last store left them.
  int32_t headerEnd = resumed_ ? headerFile->GetSizeSeen() : headerFile->GetSize();
  int32_t textEnd = resumed_ ? textFile->GetSizeSeen() : textFile->GetSize();
  const int64_t storedSize = static_cast<int64_t>(stored.size());
  // Nothing is written for a header beyond what a reader takes in, or for
  // files that would outgrow their 32-bit offsets.
  if (headerEnd < 0 || textEnd < 0 || subfields.size() > JamMaxSubfieldArea ||
      static_cast<int64_t>(headerEnd) + JamMsgHeaderSize + static_cast<int64_t>(subfields.size()) > INT32_MAX ||
      static_cast<int64_t>(textEnd) + storedSize > INT32_MAX) {
    if (newMsgPending) {
      baseHeader.activeMsgs -= 1;
      indexOffset = -1;  // nothing stored: nothing to delete either
    }
    newMsgPending = false;
    return false;
  }
  newHeaderOffset = headerEnd;
  newTextOffset = textEnd;
  newTextLength = static_cast<int32_t>(storedSize);
  header.txtOffset = newTextOffset;
  header.txtLen = newTextLength;
  header.subfieldLen = static_cast<uint32_t>(subfields.size());

  // Text, then header, then the index record that makes them reachable: a
  // failure on the way leaves only unreferenced bytes at the ends of the
  // files, which are cut off again where possible.
  uint8_t raw[JamMsgHeaderSize];
  JamIndexRecord oldRecord = indexRecord;
  auto store = [&]() -> bool {
    textFile->Seek(newTextOffset);
    // The text in one write as far as the stream's counts reach.
    for (std::size_t at = 0; at < stored.size();) {
      const std::size_t piece = std::min<std::size_t>(stored.size() - at, UINT16_MAX);
      textFile->Write(stored.data() + at, static_cast<uint16_t>(piece));
      at += piece;
    }
    textFile->Flush();
    if (textFile->Status != StreamOk) return false;

    header.EncodeTo(raw);
    headerFile->Seek(newHeaderOffset);
    headerFile->Write(raw, JamMsgHeaderSize);
    WriteBlock(*headerFile, subfields.data(), subfields.size());
    headerFile->Flush();
    if (headerFile->Status != StreamOk) return false;

    indexRecord = {NameCrc(toName), static_cast<uint32_t>(newHeaderOffset)};
    indexRecord.EncodeTo(raw);
    indexFile->Seek(indexOffset);
    indexFile->Write(raw, JamIndexRecordSize);
    indexFile->Flush();
    if (indexFile->Status != StreamOk) return false;

    lastReadFile->Flush();
    return lastReadFile->Status == StreamOk;
  };
  bool good = store();

  if (good) {
    indexCount = std::max<int64_t>(indexCount, indexOffset / JamIndexRecordSize + 1);
    // A counter of changes: it wraps around.
    baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + 1u);
    newMsgPending = false;
    return true;
  }

  // Undo what can be undone; the result stays false whatever happens here.
  indexRecord = oldRecord;
  FlushAll();
  // A file whose buffered bytes cannot be written holds them, and fails
  // every call, until it is closed; the cuts below would never reach the
  // disk, and the next message would be appended after the torn one. The
  // bytes it holds belong to this store alone: it is opened afresh.
  ReopenIfFailed(textFile, JamTextExt);
  ReopenIfFailed(headerFile, JamHeaderExt);
  ReopenIfFailed(indexFile, JamIndexExt);
  if (newMsgPending) {
    indexFile->Seek(indexOffset);
    indexFile->Truncate();
    baseHeader.activeMsgs -= 1;
    newMsgPending = false;
    indexOffset = -1;
  } else {
    oldRecord.EncodeTo(raw);
    indexFile->Seek(indexOffset);
    indexFile->Write(raw, JamIndexRecordSize);
  }
  headerFile->Seek(newHeaderOffset);
  headerFile->Truncate();
  textFile->Seek(newTextOffset);
  textFile->Truncate();
  FlushAll();
  CountIndexRecords();
  return false;
}
