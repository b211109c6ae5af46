// Helpers of the Squish tests: little-endian pokes for hand-written golden
// bytes, a fixture with a fresh base in a temporary directory, and a checker
// of the stored structure (chains linked both ways, index and message chain
// holding the same frames, counts in step) that reads the files directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "msgbase/squish/squish_base.h"
#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace squish_test {

inline void Put16(Bytes& b, std::size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutText(Bytes& b, std::size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}
inline uint32_t Get32(const Bytes& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Get16(const Bytes& b, std::size_t at) {
  if (b.size() < at + 2) return 0;
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Base header offsets used by the tests.
enum : std::size_t {
  HdrMsgCount = 4,
  HdrHighMsg = 8,
  HdrNextMsgId = 20,
  HdrFirstFrame = 104,
  HdrLastFrame = 108,
  HdrFirstFree = 112,
  HdrLastFree = 116,
  HdrEndOffset = 120,
};
// Frame header offsets, relative to the frame.
enum : std::size_t {
  FrNext = 4,
  FrPrev = 8,
  FrFrameLength = 12,
  FrMsgLength = 16,
  FrControlLength = 20,
  FrType = 24,
};

// The data file of a base just created, from the header layout.
inline Bytes NewBaseGolden() {
  Bytes b(256, 0);
  Put16(b, 0, 256);           // headerLength
  Put32(b, 20, 1);            // nextMsgId
  PutText(b, 24, "$QATPX$");  // baseTag
  Put32(b, 120, 256);         // endOffset
  Put32(b, 124, 65535);
  Put16(b, 128, 32767);
  Put16(b, 130, 28);          // length of a frame header
  return b;
}

class SquishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    path = dir.File("base");
    base = new SquishBase();
    ASSERT_TRUE(base->CreateMsgBase(path));
  }
  void TearDown() override {
    if (base != nullptr) base->Done();
  }
  std::string Sqd() const { return path + ".sqd"; }
  std::string Sqi() const { return path + ".sqi"; }
  std::string Sql() const { return path + ".sql"; }

  // Stores a new message and returns WriteMsg's result.
  bool AddMessage(const std::string& to, const std::string& body, const std::string& from = "Tester") {
    base->CreateMsg();
    base->SetFrom(from);
    base->SetTo(to);
    base->SetSubj("Test");
    base->GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
    bool ok = base->WriteMsg();
    base->CloseMsg();
    return ok;
  }
  std::string ReadText() {
    TextBuffer* t = base->GetTextBuffer();
    std::string out(static_cast<std::size_t>(t->GetSize()), '\0');
    t->Seek(0);
    for (std::size_t done = 0; done < out.size();) {
      const auto piece = static_cast<uint16_t>(std::min<std::size_t>(out.size() - done, 60000));
      t->Read(out.data() + done, piece);
      done += piece;
    }
    return out;
  }
  void Reopen() {
    base->CloseMsgBase();
    ASSERT_TRUE(base->OpenMsgBase(path));
  }
  // Closes the base so that the files on disk are complete.
  void CloseBase() { base->CloseMsgBase(); }
  void FlipDataByte(std::size_t at) {
    Bytes d = ReadFileBytes(Sqd());
    d[at] ^= 0xFF;
    WriteFileBytes(Sqd(), d);
  }
  void PokeData32(std::size_t at, uint32_t v) {
    Bytes d = ReadFileBytes(Sqd());
    Put32(d, at, v);
    WriteFileBytes(Sqd(), d);
  }

  TempDir dir;
  std::string path;
  SquishBase* base = nullptr;
};

// Walks both chains of the files and compares them with the index and the
// base header. Empty when the structure is sound, else what is wrong.
// With `leaks`, what a crash between the writes of a deletion may leave is
// accepted: a msgCount above the index records and frame chains that are
// out of step (leaked space); what is checked then is that the base opens
// and reads: every index record names a whole message frame.
inline std::string CheckSquishFiles(const Bytes& sqd, const Bytes& sqi, bool leaks = false) {
  if (sqd.size() < 256) return "data file shorter than its header";
  if (sqi.size() % 12 != 0) return "torn index record";
  const uint32_t count = leaks ? static_cast<uint32_t>(sqi.size() / 12) : Get32(sqd, HdrMsgCount);
  if (leaks && Get32(sqd, HdrMsgCount) < count) return "msgCount below the index records";
  if (sqi.size() != count * 12u) return "index size does not match msgCount";
  std::set<uint32_t> indexed;
  for (uint32_t k = 0; k < count; ++k) indexed.insert(Get32(sqi, k * 12));
  if (leaks) {
    for (uint32_t o : indexed) {
      if (o < 256 || o + 28 > sqd.size()) return "an index record points outside the file";
      if (Get32(sqd, o) != SquishFrameSignature) return "an index record names no frame";
      if (Get16(sqd, o + FrType) != SquishFrameMsg) return "an index record names a free frame";
      if (o + 28 + Get32(sqd, o + FrFrameLength) > sqd.size()) return "a message frame past the end";
    }
    return "";
  }
  auto walk = [&](std::size_t firstAt, std::size_t lastAt, uint16_t type, std::set<uint32_t>& seen) -> std::string {
    uint32_t prev = 0;
    uint32_t o = Get32(sqd, firstAt);
    while (o != 0) {
      if (o < 256 || o + 28 > sqd.size()) return "link outside the file";
      if (!seen.insert(o).second) return "chain loops";
      if (Get32(sqd, o) != SquishFrameSignature) return "frame without signature";
      if (Get16(sqd, o + FrType) != type) return "frame of the wrong type in a chain";
      if (Get32(sqd, o + FrPrev) != prev) return "prevFrame does not match";
      if (o + 28 + Get32(sqd, o + FrFrameLength) > sqd.size()) return "frame past the end";
      prev = o;
      o = Get32(sqd, o + FrNext);
    }
    if (Get32(sqd, lastAt) != prev) return "last offset does not match the chain";
    return "";
  };
  std::set<uint32_t> messages, free;
  std::string e = walk(HdrFirstFrame, HdrLastFrame, SquishFrameMsg, messages);
  if (!e.empty()) return "message chain: " + e;
  e = walk(HdrFirstFree, HdrLastFree, SquishFrameFree, free);
  if (!e.empty()) return "free chain: " + e;
  if (messages != indexed) return "index and message chain hold different frames";
  for (uint32_t o : messages)
    if (free.count(o) != 0) return "frame in both chains";
  return "";
}

}  // namespace squish_test
