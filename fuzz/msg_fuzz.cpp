// The *.MSG format: the input is one message file. Its first 190 bytes are
// decoded as a MsgHeader and encoded again, its date field and the whole
// input are read as date texts, and a FidoMsgBase opened on a directory that
// holds the input as 1.MSG reads the message through every getter and
// writes it back, which must give the file as it was (with a NUL after the
// text: the last byte when it was one, appended when it was not); a file
// shorter than the header does not open and is left as it is.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/base_walk.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido/fido_base.h"
#include "support/numbers.h"
#include "support/text_z.h"

namespace {

const std::string AreaDir = FuzzDir + "MSG\\";

void CheckDate(const std::string& text) {
  DateTimeRec dt;
  ParseMsgDate(text, dt);
  FuzzCheck(dt.hundredths == 0, "ParseMsgDate sets hundredths");
  FuzzCheck(FormatMsgDate(dt).size() == 19, "FormatMsgDate is not 19 characters");
}

void ReadEverything(FidoMsgBase& base) {
  for (const std::string& field : {base.GetFrom(), base.GetTo()}) FuzzCheck(field.size() <= 36, "name beyond its field");
  FuzzCheck(base.GetSubj().size() <= 72, "subject beyond its field");
  ReadWholeMessage(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const std::vector<uint8_t> input(data, data + size);

  if (size >= MsgHeaderSize) {
    MsgHeader header;
    header.DecodeFrom(data);
    uint8_t again[MsgHeaderSize];
    header.EncodeTo(again);
    FuzzCheck(std::memcmp(again, data, MsgHeaderSize) == 0, "MsgHeader does not encode to its bytes");
    CheckDate(ZFieldToStr(header.dateTime, MsgDateFieldSize));
  }
  CheckDate(std::string(input.begin(), input.end()));

  PutMemoryFile(AreaDir + "1.MSG", input);
  FidoMsgBase* base = new FidoMsgBase();
  FuzzCheck(base->OpenMsgBase(AreaDir), "the area does not open");
  base->SetAreaFlag(AreaNetmail, true);
  base->GetLastRead(0);
  const bool whole = size >= MsgHeaderSize;
  bool rewritten = false;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
    FuzzCheck(base->GetMsgNum() == 1, "a message that is not there");
    // A file shorter than its header is damaged input: it never opens as a
    // message, and it is left exactly as it is.
    const bool opened = base->OpenMsg();
    FuzzCheck(opened == whole, whole ? "the message does not open" : "a file shorter than its header opens");
    if (!opened) {
      FuzzCheck(base->status == FidoStatusTooShort, "a short file fails with another status");
      continue;
    }
    ReadEverything(*base);
    rewritten = base->WriteMsg();
    base->CloseMsg();
  }
  base->Done();

  std::vector<uint8_t> stored;
  if (!whole) {
    FuzzCheck(GetMemoryFile(AreaDir + "1.MSG", stored) && stored == input, "a short file was changed");
    return 0;
  }
  FuzzCheck(rewritten, "the message was not written back");
  // The text is everything after the header but a final NUL.
  const std::size_t kept = size > MsgHeaderSize && input.back() == 0 ? size - 1 : size;
  std::vector<uint8_t> expected(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kept));
  expected.push_back(0);
  FuzzCheck(GetMemoryFile(AreaDir + "1.MSG", stored) && stored == expected, "the message did not keep its bytes");
  return 0;
}
