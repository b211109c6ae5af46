#include "ftn/packet.h"

#include <cstring>
#include <string_view>

#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

std::string Two(int32_t v) { return (v < 10 ? "0" : "") + IntToStr(v); }

std::string Field(const FidoAddress& a, int which) {
  const int32_t values[4] = {a.zone, a.net, a.node, a.point};
  return IntToStr(values[which]);
}

std::string Address3D(const FidoAddress& a) { return Field(a, 0) + ":" + Field(a, 1) + "/" + Field(a, 2); }

std::string AddressText(const FidoAddress& a) { return Address3D(a) + (a.point != 0 ? "." + Field(a, 3) : ""); }

// A NUL-ended field of at most `size` bytes, the NUL included.
void PutZ(std::string& out, const std::string& value, int size) {
  const std::size_t end = value.find('\0');
  std::string cut = value.substr(0, end);
  if (cut.size() > static_cast<std::size_t>(size - 1)) cut.resize(size - 1);
  out += cut;
  out += '\0';
}

// Whether some line of the text starts with the kludge `name` (0x01 included).
bool HasKludge(const std::string& text, const char* name) {
  const std::size_t length = std::strlen(name);
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.compare(start, length, name) == 0) return true;
    const std::size_t end = text.find('\r', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool WriteAll(DataFile& file, const char* data, std::size_t size) {
  while (size > 0) {
    const uint16_t piece = static_cast<uint16_t>(size > 32768 ? 32768 : size);
    file.Write(data, piece);
    if (file.Status != StreamOk) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

}  // namespace

std::string ViaLine(const FidoAddress& ours, const DateTimeRec& utc, const std::string& program) {
  std::string stamp = IntToStr(utc.year);
  while (stamp.size() < 4) stamp = "0" + stamp;
  stamp += Two(utc.month) + Two(utc.day) + "." + Two(utc.hour) + Two(utc.minute) + Two(utc.second);
  return "\x01Via " + AddressText(ours) + " @" + stamp + ".UTC " + program;
}

void PackMessage(const PacketMessage& message, const std::string& viaLine, std::string& out) {
  uint8_t header[PackedMessageHeaderSize];
  PackedMessageHeader h;
  h.origNode = static_cast<uint16_t>(message.orig.node);
  h.origNet = static_cast<uint16_t>(message.orig.net);
  h.destNode = static_cast<uint16_t>(message.dest.node);
  h.destNet = static_cast<uint16_t>(message.dest.net);
  h.attribute = static_cast<uint16_t>(message.attribute & ~FtsLocalStateBits);
  h.EncodeTo(header);
  out.append(reinterpret_cast<const char*>(header), PackedMessageHeaderSize);
  std::string date = message.dateText.substr(0, PackedDateSize - 1);
  date.resize(PackedDateSize, '\0');
  out += date;
  PutZ(out, message.to, PackedNameSize);
  PutZ(out, message.from, PackedNameSize);
  PutZ(out, message.subject, PackedSubjectSize);

  // Line ends as CR alone: CR LF and a lone LF become CR, and so does a NUL
  // inside the text; the NUL bytes that end a stored text are dropped.
  std::string_view source = message.text;
  while (!source.empty() && source.back() == '\0') source.remove_suffix(1);
  std::string text;
  if (std::memchr(source.data(), '\n', source.size()) == nullptr &&
      std::memchr(source.data(), '\0', source.size()) == nullptr) {
    text.assign(source);  // the usual text: lines end with CR alone
  } else {
    text.reserve(source.size() + 128);
    for (std::size_t i = 0; i < source.size(); ++i) {
      const char c = source[i];
      if (c == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
      text += c == '\n' || c == '\0' ? '\r' : c;
    }
  }
  std::string head;
  if (!HasKludge(text, "\x01INTL")) head += "\x01INTL " + Address3D(message.dest) + " " + Address3D(message.orig) + "\r";
  if (message.orig.point != 0 && !HasKludge(text, "\x01" "FMPT")) head += "\x01" "FMPT " + Field(message.orig, 3) + "\r";
  if (message.dest.point != 0 && !HasKludge(text, "\x01TOPT")) head += "\x01TOPT " + Field(message.dest, 3) + "\r";
  out += head;
  out += text;
  if (!viaLine.empty()) {
    if (!text.empty() && text.back() != '\r') out += '\r';
    out += viaLine;
    out += '\r';
  }
  out += '\0';
}

PacketFile::~PacketFile() { Close(); }

bool PacketFile::Fail(int32_t code) {
  status = code;
  return false;
}

bool PacketFile::Open(const std::string& name, const PacketHeader& header) {
  Close();
  status = PacketStatusOk;
  created_ = false;
  DataFile* file = nullptr;
  if (PathExists(name)) {
    file = NewDataFile(name, FileReadWrite);
  } else {
    file = NewDataFile(name, FileCreateNew);
    created_ = true;
  }
  if (file->Status != StreamOk) {
    file->Done();
    created_ = false;
    return Fail(PacketStatusOpen);
  }
  file_ = file;
  if (created_) {
    uint8_t bytes[PacketHeaderSize + PacketEndSize] = {};
    header.EncodeTo(bytes);
    if (!WriteAll(*file_, reinterpret_cast<const char*>(bytes), sizeof bytes)) return Fail(PacketStatusIo);
    end_ = PacketHeaderSize;
    return true;
  }
  // An existing packet: its header must be one, and it must end with the
  // two NUL bytes of a packet's end.
  const int32_t size = file_->GetSize();
  if (size < 0) return Fail(PacketStatusIo);
  if (size < PacketHeaderSize + PacketEndSize) return Fail(PacketStatusDamaged);
  uint8_t head[PacketHeaderSize];
  file_->Seek(0);
  file_->Read(head, PacketHeaderSize);
  uint8_t tail[PacketEndSize];
  file_->Seek(size - PacketEndSize);
  file_->Read(tail, PacketEndSize);
  if (file_->Status != StreamOk) return Fail(PacketStatusIo);
  PacketHeader existing;
  if (!existing.DecodeFrom(head) || tail[0] != 0 || tail[1] != 0) return Fail(PacketStatusDamaged);
  end_ = size - PacketEndSize;
  return true;
}

bool PacketFile::Append(const std::string& packed) {
  if (file_ == nullptr) return Fail(PacketStatusOpen);
  if (status != PacketStatusOk) return false;
  file_->Seek(end_);
  static const char end[PacketEndSize] = {0, 0};
  // Handed to the system at once, so that a failure (a full disk) shows
  // here, for this message, and never after it was counted as written.
  bool ok;
  if (packed.size() <= 65536) {
    // The message and the packet's new end in one write.
    std::string& bytes = scratch_;
    bytes.assign(packed);
    bytes.append(end, PacketEndSize);
    ok = WriteAll(*file_, bytes.data(), bytes.size());
  } else {
    ok = WriteAll(*file_, packed.data(), packed.size()) && WriteAll(*file_, end, PacketEndSize);
  }
  if (ok) {
    file_->Flush();
    ok = file_->Status == StreamOk;
  }
  if (!ok) {
    // Cut back to the end it had, so that the packet stays whole.
    file_->ResetStatus();
    file_->Seek(end_);
    WriteAll(*file_, end, PacketEndSize);
    file_->Truncate();
    return Fail(PacketStatusIo);
  }
  end_ += static_cast<int32_t>(packed.size());
  return true;
}

bool PacketFile::Close() {
  if (file_ == nullptr) return status == PacketStatusOk;
  file_->Flush();
  const bool ok = file_->Status == StreamOk;
  file_->Done();
  file_ = nullptr;
  if (!ok && status == PacketStatusOk) status = PacketStatusIo;
  return status == PacketStatusOk;
}
