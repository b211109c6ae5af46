// Test side of the JAM base: bases assembled byte by byte from the layout of
// the four files (independent of jam_format.cpp), and a fixture with a
// temporary directory and an open JamBase.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace jamtest {

inline void Le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t At32(const Bytes& b, std::size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
inline void Put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes Sub(uint16_t loId, const std::string& data, uint16_t hiId = 0) {
  Bytes b;
  Le16(b, loId);
  Le16(b, hiId);
  Le32(b, static_cast<uint32_t>(data.size()));
  Append(b, data);
  return b;
}

struct RawMsg {
  std::vector<Bytes> subfields;  // each made with Sub
  std::string text;
  uint32_t attribute = 0;
  int32_t dateWritten = 0;
  int32_t dateProcessed = 0;
};

// A base as it lies on disk. Message headers follow the 1024-byte base
// header; texts are appended to the text file.
struct RawBase {
  Bytes jhr, jdx, jdt, jlr;
  int32_t activeMsgs = 0;
  int32_t baseMsgNum = 1;

  // Appends header, text and index record; returns the header offset.
  uint32_t Add(const RawMsg& m) {
    if (jhr.empty()) jhr.resize(1024);
    uint32_t at = static_cast<uint32_t>(jhr.size());
    Bytes subs;
    for (const Bytes& s : m.subfields) subs.insert(subs.end(), s.begin(), s.end());
    Append(jhr, std::string("JAM\0", 4));
    Le16(jhr, 1);                                   // 4 Revision
    Le16(jhr, 0);                                   // 6 ReservedWord
    Le32(jhr, static_cast<uint32_t>(subs.size()));  // 8 SubfieldLen
    Le32(jhr, 0);                                   // 12 TimesRead
    Le32(jhr, 0xFFFFFFFF);                          // 16 MSGIDcrc
    Le32(jhr, 0xFFFFFFFF);                          // 20 REPLYcrc
    Le32(jhr, 0);                                   // 24 ReplyTo
    Le32(jhr, 0);                                   // 28 Reply1st
    Le32(jhr, 0);                                   // 32 ReplyNext
    Le32(jhr, static_cast<uint32_t>(m.dateWritten));    // 36
    Le32(jhr, 0);                                        // 40 DateReceived
    Le32(jhr, static_cast<uint32_t>(m.dateProcessed));  // 44
    Le32(jhr, static_cast<uint32_t>(jdx.size() / 8 + baseMsgNum));  // 48 MessageNumber
    Le32(jhr, m.attribute);                              // 52
    Le32(jhr, 0);                                        // 56 Attribute2
    Le32(jhr, static_cast<uint32_t>(jdt.size()));        // 60 TxtOffset
    Le32(jhr, static_cast<uint32_t>(m.text.size()));     // 64 TxtLen
    Le32(jhr, 0xFFFFFFFF);                               // 68 PasswordCRC
    Le32(jhr, 0);                                        // 72 Cost
    jhr.insert(jhr.end(), subs.begin(), subs.end());
    Append(jdt, m.text);
    Le32(jdx, 0);  // UserCRC: not read
    Le32(jdx, at);
    ++activeMsgs;
    return at;
  }
  void AddDeleted() {
    if (jhr.empty()) jhr.resize(1024);
    Le32(jdx, 0xFFFFFFFF);
    Le32(jdx, 0xFFFFFFFF);
  }
  // The base header over the first 1024 bytes of the header file.
  void WriteTo(const std::string& base, bool withLastRead = true) {
    if (jhr.empty()) jhr.resize(1024);
    Bytes head;
    Append(head, std::string("JAM\0", 4));
    Le32(head, 946684800);   // 4 DateCreated
    Le32(head, 0);           // 8 ModCounter
    Le32(head, static_cast<uint32_t>(activeMsgs));  // 12
    Le32(head, 0xFFFFFFFF);  // 16 PasswordCRC
    Le32(head, static_cast<uint32_t>(baseMsgNum));  // 20
    std::copy(head.begin(), head.end(), jhr.begin());
    WriteFileBytes(base + ".jhr", jhr);
    WriteFileBytes(base + ".jdx", jdx);
    WriteFileBytes(base + ".jdt", jdt);
    if (withLastRead) WriteFileBytes(base + ".jlr", jlr);
  }
};

// A message as we write them, but without addresses (zone 0), so that
// OpenMsg hands out the stored text unchanged.
inline RawMsg SimpleMsg(const std::string& to, const std::string& body) {
  RawMsg m;
  m.subfields = {Sub(2, "Ann"), Sub(0, "0:0/0.0"), Sub(3, to), Sub(1, "0:0/0.0")};
  m.text = body;
  return m;
}

class JamFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  void TearDown() override { Close(); }

  std::string BasePath() const { return dir.File("base"); }
  std::string FilePath(const char* ext) const { return dir.File(std::string("base.") + ext); }
  Bytes FileBytes(const char* ext) const { return ReadFileBytes(FilePath(ext)); }

  // Opens the base at BasePath(); the result of OpenMsgBase.
  bool Open() {
    Close();
    base = new JamBase();
    return base->OpenMsgBase(BasePath());
  }
  bool Create() {
    Close();
    base = new JamBase();
    return base->CreateMsgBase(BasePath());
  }
  void Close() {
    if (base != nullptr) base->Done();
    base = nullptr;
  }
  // Closes and deletes the files of the base, for a loop that makes a new
  // one in each pass (CreateMsgBase never makes one over existing files).
  void RemoveBase() {
    Close();
    for (const char* ext : {"jhr", "jdx", "jdt", "jlr"}) std::remove(FilePath(ext).c_str());
  }

  // The open message's whole text.
  std::string Text() {
    TextBuffer* t = base->GetTextBuffer();
    std::string out(static_cast<std::size_t>(t->GetSize()), '\0');
    int32_t pos = t->GetPos();
    t->Seek(0);
    for (std::size_t at = 0; at < out.size(); at += 32768) {
      t->Read(out.data() + at, static_cast<uint16_t>(std::min<std::size_t>(32768, out.size() - at)));
    }
    t->Seek(pos);
    return out;
  }
  void SetText(const std::string& s) {
    TextBuffer* t = base->GetTextBuffer();
    t->Seek(0);
    t->Truncate();
    for (std::size_t at = 0; at < s.size(); at += 32768) {
      t->Write(s.data() + at, static_cast<uint16_t>(std::min<std::size_t>(32768, s.size() - at)));
    }
    t->Seek(0);
  }
  // A new message in the open base; the result of WriteMsg.
  bool Store(const std::string& to, const std::string& body, const std::string& subj = "Hi") {
    EXPECT_TRUE(base->CreateMsg());
    base->SetFrom("Ann");
    base->SetTo(to);
    base->SetSubj(subj);
    SetText(body);
    bool stored = base->WriteMsg();
    base->CloseMsg();
    return stored;
  }
  // Opens message n; its text, or "<status N>" when OpenMsg failed.
  std::string Read(int32_t n) {
    base->SeekMsg(n);
    if (base->GetMsgNum() != n) return "<none>";
    if (!base->OpenMsg()) return "<status " + std::to_string(base->status) + ">";
    std::string t = Text();
    base->CloseMsg();
    return t;
  }

  TempDir dir;
  JamBase* base = nullptr;
};

}  // namespace jamtest
