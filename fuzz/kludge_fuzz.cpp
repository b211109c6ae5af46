// The kludge parsers and the kludge rewrite on a message base that holds
// nothing but a text buffer. The input is packed (fuzz_support.h) as three
// files: a kludge name, a kludge line and the message text. Option bits:
//   0x01 the area is a netmail area      0x02 SetOrig asks for a new serial
//   0x0C the line length limit of the line walk (255, 10, 1 or 0)
// The text is walked line by line, every kludge of the program and the
// input's name is looked up, the addresses are read, the input's line is set
// and deleted, and the addresses are written back, which must read back as
// written (in texts without a line that begins with a lone LF).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "msgbase/message_base.h"
#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

class BareBase final : public MessageBase {
 public:
  explicit BareBase(const std::vector<uint8_t>& content) {
    text = NewTextBuffer(TextSizeHint);
    for (std::size_t done = 0; done < content.size();) {
      const auto piece = static_cast<uint16_t>(std::min<std::size_t>(content.size() - done, 0xFFFF));
      text->Write(content.data() + done, piece);
      done += piece;
    }
    text->Seek(0);
  }
  void Done() override {
    if (text != nullptr) text->Done();
    delete this;
  }
  bool OpenMsgBase(const std::string&) override { return true; }
  bool CreateMsgBase(const std::string&) override { return true; }
  void CloseMsgBase() override {}
  bool MsgExists(int32_t n) override { return n == 1; }
  int32_t GetMsgNum() override { return current; }
  int32_t GetMsgLoc() override { return current; }
  void SetMsgLoc(int32_t token) override { current = token; }
  bool OpenMsg() override { return true; }
  bool CloseMsg() override { return true; }
  int32_t GetHighMsgNum() override { return 1; }
  int32_t NumberOfMsgs() override { return 1; }
  std::string GetFrom() override { return {}; }
  std::string GetTo() override { return {}; }
  std::string GetSubj() override { return {}; }
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubj(const std::string&) override {}
  bool IsAttr(int32_t) override { return false; }
  void SetAttr(int32_t, bool) override {}
  void GetDate(DateTimeRec&) override {}
  void GetArrivedDate(DateTimeRec&) override {}
  void SetDate(const DateTimeRec&) override {}
  void SetArrivedDate(const DateTimeRec&) override {}
  bool WriteMsg() override { return true; }
  bool CreateMsg() override { return true; }
  bool KillMsg() override { return true; }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}

 private:
  ~BareBase() override = default;
};

bool Same(const FidoAddress& a, const FidoAddress& b) { return CompareAddress(a, b) == 0; }

// A name or line as the *Z operations see it: up to the first NUL.
std::string ZText(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.end());
  return s.substr(0, s.find('\0'));
}

// True when a line begins with a lone LF (at the start of the text, after
// a NUL or after CR LF). The rewrite ends every line with one CR, which
// joins such an LF to the line end before it: the line loses its LF and
// may become a kludge line only then. Texts with such lines are read and
// rewritten, but the properties below hold only for the others.
bool HasLfLedLine(const std::vector<uint8_t>& text) {
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lineStart && text[i] == '\n') return true;
    lineStart = text[i] == '\r' || text[i] == 0;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return false;
}

void WalkLines(BareBase& base, uint16_t max) {
  std::string line;
  base.SetTextPos(0);
  int32_t last = -1;
  while (!base.EndOfText()) {
    base.GetString(line, max);
    FuzzCheck(line.size() <= max, "a line beyond the maximum");
    FuzzCheck(base.GetTextPos() > last, "the line walk does not move on");
    last = base.GetTextPos();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InstallMemoryFiles();
  const PackedInput input = UnpackInput(data, size, 3);
  const std::string name = ZText(input.files[0]);
  const std::string line = ZText(input.files[1]);
  const bool netmail = (input.options & 0x01) != 0;
  const bool newSerial = (input.options & 0x02) != 0;
  static constexpr uint16_t Limits[] = {MaxStringLength, 10, 1, 0};

  BareBase* base = new BareBase(input.files[2]);
  base->SetAreaFlag(AreaNetmail, netmail);
  WalkLines(*base, Limits[(input.options >> 2) & 3]);

  std::string found;
  for (const char* kludge : {KludgeMsgId, KludgeMsgIdScan, KludgeIntl, KludgeFmpt, KludgeTopt}) {
    base->GetKludge(kludge, found, MaxStringLength);
    FuzzCheck(found.size() <= MaxStringLength, "a kludge beyond 255 characters");
  }
  base->GetKludge(name, found, static_cast<uint16_t>(input.options));

  FidoAddress orig;
  FidoAddress dest;
  FidoAddress bothOrig;
  FidoAddress bothDest;
  base->GetOrig(orig);
  base->GetDest(dest);
  base->GetOrigDest(bothOrig, bothDest);
  FuzzCheck(Same(orig, bothOrig) && Same(dest, bothDest), "GetOrigDest differs from GetOrig and GetDest");

  // A plain name (no line end in it, shorter than what GetKludge compares):
  // after SetKludge every line with the name is the input's line, after
  // DeleteKludge there is none.
  const bool lfLed = HasLfLedLine(input.files[2]) || (!line.empty() && line[0] == '\n');
  const bool plain = !lfLed && name.size() < MaxStringLength && name.find('\r') == std::string::npos;
  const bool plainLine = line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                         line.find('\r') == std::string::npos && line.size() < KludgeLineBufferSize - 1;
  base->SetKludge(name, line);
  if (plain && plainLine) {
    FuzzCheck(base->GetKludge(name, found, MaxStringLength) && found == line.substr(0, MaxStringLength),
              "SetKludge: the line is not found");
  }
  base->DeleteKludge(name);
  if (plain) FuzzCheck(!base->GetKludge(name, found, MaxStringLength), "DeleteKludge left a line");
  WalkLines(*base, MaxStringLength);

  // The addresses written into a netmail text read back as written.
  base->SetOrig(orig, newSerial);
  base->SetDest(dest);
  base->SetOrigDest(orig, dest);
  if (netmail && !lfLed) {
    FidoAddress backOrig;
    FidoAddress backDest;
    base->GetOrig(backOrig);
    base->GetDest(backDest);
    FuzzCheck(Same(backOrig, orig) && Same(backDest, dest), "addresses do not read back");
  }
  base->Done();
  return 0;
}
