// The text operations against a model of their algorithms written out plainly
// on strings: lines read from 1024-byte pieces, a kludge rewrite line by
// line. Random texts with every kind of line end, NUL bytes, kludge lines and
// lines longer than a piece or than the rewrite keeps must give the same
// lines, positions, texts and addresses.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;

std::string ModelLine(const std::string& text, int32_t& pos, int32_t max) {
  std::string dest;
  const auto size = static_cast<int32_t>(text.size());
  for (;;) {
    int32_t n = size - pos;
    if (n <= 0) return dest;
    if (n > 1024) n = 1024;
    const std::string piece = text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
    int32_t end = 0;
    while (end < n && piece[end] != CR && piece[end] != '\0') ++end;
    const int32_t room = max - static_cast<int32_t>(dest.size());
    dest += piece.substr(0, static_cast<std::size_t>(std::max(0, std::min(end, room))));
    if (end == n) {
      pos += n;
      continue;
    }
    int32_t next = pos + end + 1;
    if (piece[end] == CR) {
      if (end + 1 < n) {
        if (piece[end + 1] == LF) ++next;
      } else if (next < size && text[next] == LF) {
        ++next;
      }
    }
    pos = next;
    return dest;
  }
}

std::string ModelRewrite(const std::string& text, const std::string& name, const std::string* line) {
  std::string out;
  bool replaced = false;
  int32_t pos = 0;
  while (pos < static_cast<int32_t>(text.size())) {
    const std::string got = ModelLine(text, pos, INT32_MAX);
    if (got.compare(0, name.size(), name) == 0 && got.size() >= name.size()) {
      replaced = true;
      if (line == nullptr) continue;
      out += *line;
    } else {
      out += got;
    }
    out += CR;
  }
  if (!replaced && line != nullptr) out = *line + CR + text;
  return out;
}

std::vector<std::string> ModelKludges(const std::string& text) {
  std::vector<std::string> lines;
  int32_t pos = 0;
  while (pos < static_cast<int32_t>(text.size())) {
    const std::string got = ModelLine(text, pos, MaxStringLength);
    if (!got.empty() && got[0] == '\x01') lines.push_back(got);
  }
  return lines;
}

std::string RandomText(std::mt19937& rng) {
  static const std::string pieces[] = {
      "\x01MSGID: 2:5001/7.3 abcd1234", "\x01INTL 2:5020/999 2:5001/7", "\x01" "FMPT 3", "\x01TOPT 5",
      "\x01INTLX 1:1/1 1:2/2", "\x01INTL", "\x01PID: x", "SEEN-BY: 5020/1", "Hello world", " ", "\x01",
      // Its origin address straddles the 255 characters that a kludge line keeps.
      std::string("\x01INTL 1:1/1") + std::string(234, ' ') + "2:5020/999",
  };
  std::string text;
  // Half of the texts have every line end at a CR, as texts that the bases
  // build do; the others have every kind of line end.
  const bool plain = rng() % 2 == 0;
  const int parts = static_cast<int>(rng() % 40);
  for (int i = 0; i < parts; ++i) {
    switch (plain ? 4 + rng() % 5 : rng() % 9) {
      case 0: text += CR; break;
      case 1: text += "\r\n"; break;
      case 2: text += LF; break;
      case 3: text += '\0'; break;
      case 4: text += std::string(rng() % 4 == 0 ? 1500 + rng() % 1000 : 1 + rng() % 80, static_cast<char>('a' + rng() % 26)); break;
      default: text += pieces[rng() % (sizeof pieces / sizeof pieces[0])]; text += CR; break;
    }
  }
  if (rng() % 25 == 0) text += std::string(17000, 'z');  // longer than a line buffer
  if (plain && rng() % 4 != 0) text += CR;
  return text;
}

class MsgTextModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    base->text = NewTextBuffer(TextSizeHint);
    base->SetAreaFlag(AreaNetmail, true);
  }
  void TearDown() override { base->Done(); }

  void Load(const std::string& text) {
    TextBuffer* t = base->GetTextBuffer();
    t->Seek(0);
    t->Truncate();
    for (std::size_t done = 0; done < text.size();) {
      // Pieces of odd sizes, so that blocks end anywhere.
      const auto piece = static_cast<uint16_t>(std::min<std::size_t>(text.size() - done, 1 + (done * 7 + 13) % 700));
      t->Write(text.data() + done, piece);
      done += piece;
    }
  }
  std::string Text() {
    TextBuffer* t = base->GetTextBuffer();
    std::string all(static_cast<std::size_t>(t->GetSize()), '\0');
    const int32_t keep = t->GetPos();
    t->Seek(0);
    for (std::size_t done = 0; done < all.size();) {
      const auto piece = static_cast<uint16_t>(std::min<std::size_t>(all.size() - done, 60000));
      t->Read(&all[done], piece);
      done += piece;
    }
    t->Seek(keep);
    return all;
  }

  SquishBase* base = new SquishBase();
};

TEST_F(MsgTextModelTest, LinesPositionsRewritesAndAddressesAgreeWithTheModel) {
  std::mt19937 rng(20261223);
  const std::string names[] = {"\x01INTL", "\x01MSGID:", "\x01" "FMPT", "\x01TOPT", "\x01", "SEEN-BY"};
  for (int round = 0; round < 600; ++round) {
    const std::string text = RandomText(rng);
    SCOPED_TRACE("round " + std::to_string(round));

    // Lines with every kind of maximum.
    Load(text);
    base->SetTextPos(0);
    int32_t pos = 0;
    std::vector<char> line(KludgeLineBufferSize + 1);
    while (!base->EndOfText()) {
      const auto max = static_cast<uint16_t>(rng() % 3 == 0 ? KludgeLineBufferSize - 1 : 1 + rng() % 300);
      base->GetStringZ(line.data(), max);
      ASSERT_EQ(std::string(line.data()), ModelLine(text, pos, max));
      ASSERT_EQ(base->GetTextPos(), pos);
    }

    // The addresses that the kludge lines give.
    FidoAddress orig;
    FidoAddress dest;
    FidoAddress modelOrig;
    FidoAddress modelDest;
    base->GetOrigDest(orig, dest);
    for (const std::string& kludge : ModelKludges(text)) {
      base->ParseOrigKludge(kludge, modelOrig);
      base->ParseDestKludge(kludge, modelDest);
    }
    EXPECT_EQ(CompareAddress(orig, modelOrig), 0);
    EXPECT_EQ(CompareAddress(dest, modelDest), 0);
    EXPECT_EQ(base->GetTextPos(), base->GetTextSize());
    FidoAddress single;
    base->GetOrig(single);
    EXPECT_EQ(CompareAddress(single, modelOrig), 0);
    base->GetDest(single);
    EXPECT_EQ(CompareAddress(single, modelDest), 0);

    // A chain of rewrites, each against the model of the text before it.
    std::string expected = text;
    for (int step = 0; step < 3; ++step) {
      const std::string& name = names[rng() % (sizeof names / sizeof names[0])];
      if (rng() % 2 == 0) {
        const std::string replacement = name + " 2:" + std::to_string(rng() % 9999) + "/1";
        base->SetKludge(name, replacement);
        expected = ModelRewrite(expected, name, &replacement);
      } else {
        base->DeleteKludge(name);
        expected = ModelRewrite(expected, name, nullptr);
      }
      ASSERT_EQ(Text(), expected) << "step " << step;
      EXPECT_EQ(base->GetTextPos(), base->GetTextSize());
      // The text comes out grown once from empty, as a copy from a scratch
      // text buffer makes it.
      TextBufferPtr fresh(NewTextBuffer(TextSizeHint));
      fresh->SetSize(static_cast<int32_t>(expected.size()));
      EXPECT_EQ(base->GetTextBuffer()->BlockSizes(), fresh->BlockSizes());
    }
  }
}

}  // namespace
