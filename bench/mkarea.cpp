// zorvel-mkarea FORMAT PATH N SEED: writes N realistic netmail messages into
// a new area through the project's own message base code. FORMAT is an area
// format letter (F, S or J); PATH the area path. Bodies are 1-4 KiB, every
// message has MSGID and INTL kludges, points give FMPT/TOPT, some messages
// carry SEEN-BY and PATH lines. To-names come from a fixed list of eight, so
// a configuration with those eight TO rules matches every message and one
// without them matches none.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "msgbase/area_id.h"
#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

const char* const ToNames[] = {"Sysop", "Robot", "Areafix", "Ivan Petrov",
                               "Anna Smirnova", "Boris", "Greta", "Point One"};

std::string Serial(std::mt19937& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string s(8, '0');
  for (char& c : s) c = hex[rng() % 16];
  return s;
}

void WriteAll(TextBuffer& text, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    const auto piece = static_cast<uint16_t>(std::min<std::size_t>(s.size() - done, 8192));
    text.Write(s.data() + done, piece);
    done += piece;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zorvel-mkarea FORMAT PATH N SEED\n");
    return 2;
  }
  InstallFaultHandlers();
  InitPlatform();
  const std::string id = std::string(argv[1]) + argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));

  MessageBase* base = nullptr;
  if (!OpenOrCreateArea(base, id)) {
    std::fprintf(stderr, "cannot create %s\n", id.c_str());
    return 1;
  }
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);

  for (long i = 0; i < count; ++i) {
    FidoAddress orig{2, static_cast<uint16_t>(5000 + rng() % 100), static_cast<uint16_t>(1 + rng() % 500),
                     static_cast<uint16_t>(rng() % 4 == 0 ? 1 + rng() % 20 : 0)};
    FidoAddress dest{2, 5020, 999, static_cast<uint16_t>(rng() % 10 == 0 ? 1 : 0)};
    const std::string to = ToNames[rng() % 8];

    std::string text = "\x01MSGID: " + FormatAddress(orig) + " " + Serial(rng) + "\r";
    text += "\x01INTL " + FormatAddress3D(dest) + " " + FormatAddress3D(orig) + "\r";
    if (orig.point != 0) text += "\x01" "FMPT " + IntToStr(orig.point) + "\r";
    if (dest.point != 0) text += "\x01TOPT " + IntToStr(dest.point) + "\r";
    text += "\x01PID: zorvel-mkarea\r";
    const std::size_t bodySize = 1024 + rng() % 3073;
    text += "Hello " + to + ",\r\r";
    while (text.size() < bodySize) {
      std::string line;
      const std::size_t words = 5 + rng() % 10;
      for (std::size_t w = 0; w < words; ++w) line += std::string(1 + rng() % 9, static_cast<char>('a' + rng() % 26)) + " ";
      text += line + "\r";
    }
    text += "--- zorvel-mkarea\r";
    if (rng() % 3 == 0) text += "SEEN-BY: 5020/1 999\r\x01PATH: 5020/1\r";

    if (!base->CreateMsg()) {
      std::fprintf(stderr, "cannot create message %ld\n", i + 1);
      return 1;
    }
    base->SetFrom("Sender " + IntToStr(static_cast<int32_t>(rng() % 1000)));
    base->SetTo(to);
    base->SetSubj("Message " + IntToStr(static_cast<int32_t>(i + 1)));
    DateTimeRec date;
    date.year = 2026;
    date.month = static_cast<uint16_t>(1 + rng() % 12);
    date.day = static_cast<uint16_t>(1 + rng() % 28);
    date.hour = static_cast<uint16_t>(rng() % 24);
    date.minute = static_cast<uint16_t>(rng() % 60);
    date.second = static_cast<uint16_t>(rng() % 60);
    base->SetDate(date);
    base->SetArrivedDate(date);
    base->SetAttr(MsgAttrPrivate, true);
    base->SetAttr(MsgAttrLocal, rng() % 2 == 0);
    TextBuffer* buffer = base->GetTextBuffer();
    buffer->Seek(0);
    WriteAll(*buffer, text);
    buffer->Truncate();
    base->SetOrigDest(orig, dest);
    if (!base->WriteMsg()) {
      std::fprintf(stderr, "cannot write message %ld\n", i + 1);
      return 1;
    }
    base->CloseMsg();
  }
  CloseArea(base);
  return 0;
}
