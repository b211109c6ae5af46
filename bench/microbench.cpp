// zorvel_microbench: the hot inner pieces of a run, one at a time (Google
// Benchmark): record reads of a DataFile, writes into a TextBuffer, the
// kludge rewrite, the line reader of the message text and a RULE pattern
// with many stars. Not a test; run
// build/zorvel_microbench by hand.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "support/name_pattern.h"
#include "support/platform/platform.h"

namespace {

// A temporary directory for the file benchmarks, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/zorvel-microbench-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~ScratchDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A message text like the generator's: kludge lines, then lines of about
// sixty characters, about `size` bytes in all.
std::string MessageText(std::size_t size) {
  std::string text = "\x01MSGID: 2:5020/999.1 1234abcd\r\x01INTL 2:5020/999 2:5001/77\r\x01" "FMPT 1\r\x01PID: bench\r";
  for (int line = 0; text.size() < size; ++line) {
    for (int word = 0; word < 10; ++word) text += std::string(1 + (line + word) % 9, static_cast<char>('a' + word)) + " ";
    text += "\r";
  }
  return text + "SEEN-BY: 5020/1 999\r\x01PATH: 5020/1\r";
}

void FillText(TextBuffer& buffer, const std::string& text) {
  buffer.Seek(0);
  buffer.Truncate();
  for (std::size_t done = 0; done < text.size();) {
    const auto piece = static_cast<uint16_t>(std::min<std::size_t>(text.size() - done, 8192));
    buffer.Write(text.data() + done, piece);
    done += piece;
  }
  buffer.Seek(0);
}

// 12-byte index records read one by one, sequentially and scattered.
void BM_DataFileRecordReads(benchmark::State& state) {
  InitPlatform();
  ScratchDir dir;
  const std::string name = dir.File("index.sqi");
  constexpr int32_t Records = 10000;
  {
    DataFilePtr file(NewDataFile(name, FileCreate));
    std::vector<uint8_t> all(Records * 12, 0x5A);
    for (std::size_t at = 0; at < all.size(); at += 0xFFF0) {
      file->Write(all.data() + at, static_cast<uint16_t>(std::min<std::size_t>(0xFFF0, all.size() - at)));
    }
  }
  DataFilePtr file(NewDataFile(name, FileReadOnly));
  const bool scattered = state.range(0) != 0;
  uint8_t record[12];
  int32_t k = 0;
  for (auto _ : state) {
    k = scattered ? (k * 7919 + 13) % Records : (k + 1) % Records;
    file->Seek(k * 12);
    file->Read(record, sizeof record);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataFileRecordReads)->Arg(0)->Arg(1);

// Moving an index of `range` records down by one record, as a deletion
// does, in the blocks the Squish base uses.
void BM_DataFileIndexShift(benchmark::State& state) {
  InitPlatform();
  ScratchDir dir;
  const std::string name = dir.File("shift.sqi");
  const auto records = static_cast<int32_t>(state.range(0));
  DataFilePtr file(NewDataFile(name, FileCreate));
  std::vector<uint8_t> block(0xFFFF / 12 * 12, 0x33);
  for (int32_t k = 0; k < records;) {
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(block.size() / 12), records - k);
    file->Write(block.data(), static_cast<uint16_t>(n * 12));
    k += n;
  }
  for (auto _ : state) {
    for (int32_t k = 1; k < records;) {
      const int32_t n = std::min<int32_t>(static_cast<int32_t>(block.size() / 12), records - k);
      file->Seek(k * 12);
      file->Read(block.data(), static_cast<uint16_t>(n * 12));
      file->Seek((k - 1) * 12);
      file->Write(block.data(), static_cast<uint16_t>(n * 12));
      k += n;
    }
    file->Flush();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(records) * 12);
}
BENCHMARK(BM_DataFileIndexShift)->Arg(1000)->Arg(10000)->Arg(50000);

// Lines of `range` bytes and their CR written one after the other, as the
// JAM base builds a text.
void BM_TextBufferWrites(benchmark::State& state) {
  InitPlatform();
  const std::string line(static_cast<std::size_t>(state.range(0)), 'x');
  const char cr = '\r';
  for (auto _ : state) {
    TextBufferPtr text(NewTextBuffer(TextSizeHint));
    for (int i = 0; i < 64; ++i) {
      text->Write(line.data(), static_cast<uint16_t>(line.size()));
      text->Write(&cr, 1);
    }
    benchmark::DoNotOptimize(text->GetSize());
  }
  state.SetBytesProcessed(state.iterations() * 64 * (state.range(0) + 1));
}
BENCHMARK(BM_TextBufferWrites)->Arg(60)->Arg(1000);

// A text read back byte range by byte range from the start, in pieces of
// `range` bytes (reads that cross many blocks).
void BM_TextBufferReads(benchmark::State& state) {
  InitPlatform();
  TextBufferPtr text(NewTextBuffer(TextSizeHint));
  const std::string line(59, 'y');
  for (int i = 0; i < 1000; ++i) {
    text->Write(line.data(), static_cast<uint16_t>(line.size()));
    text->Write("\r", 1);
  }
  std::vector<char> piece(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    text->Seek(0);
    while (text->GetPos() < text->GetSize()) text->Read(piece.data(), static_cast<uint16_t>(piece.size()));
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(state.iterations() * text->GetSize());
}
BENCHMARK(BM_TextBufferReads)->Arg(1024)->Arg(16384);

// A message base with a text but no files: enough for the shared text and
// kludge operations.
struct TextOnlyBase {
  SquishBase* base = new SquishBase();
  TextOnlyBase() {
    InitPlatform();
    base->text = NewTextBuffer(TextSizeHint);
    base->SetAreaFlag(AreaNetmail, true);
  }
  ~TextOnlyBase() { base->Done(); }
};

// SetKludge of an INTL line (replacing one) and DeleteKludge of a TOPT line
// (none there) on a text of `range` bytes.
void BM_KludgeRewrite(benchmark::State& state) {
  TextOnlyBase holder;
  const std::string text = MessageText(static_cast<std::size_t>(state.range(0)));
  FillText(*holder.base->text, text);
  for (auto _ : state) {
    holder.base->SetKludge(KludgeIntl, "\x01INTL 2:5020/999 2:5001/77");
    holder.base->DeleteKludge(KludgeTopt);
  }
  state.SetBytesProcessed(state.iterations() * 2 * holder.base->GetTextSize());
}
BENCHMARK(BM_KludgeRewrite)->Arg(1024)->Arg(4096)->Arg(65536);

// SetOrigDest on a text of `range` bytes: the address work of every copy.
void BM_SetOrigDest(benchmark::State& state) {
  TextOnlyBase holder;
  const std::string text = MessageText(static_cast<std::size_t>(state.range(0)));
  const FidoAddress orig{2, 5001, 77, 1};
  const FidoAddress dest{2, 5020, 999, 0};
  for (auto _ : state) {
    state.PauseTiming();
    FillText(*holder.base->text, text);
    state.ResumeTiming();
    holder.base->SetOrigDest(orig, dest);
  }
}
BENCHMARK(BM_SetOrigDest)->Arg(1024)->Arg(4096);

// Every line of a text of `range` bytes through GetStringZ.
void BM_GetStringZ(benchmark::State& state) {
  TextOnlyBase holder;
  FillText(*holder.base->text, MessageText(static_cast<std::size_t>(state.range(0))));
  std::vector<char> line(KludgeLineBufferSize);
  int64_t lines = 0;
  for (auto _ : state) {
    holder.base->SetTextPos(0);
    while (!holder.base->EndOfText()) {
      holder.base->GetStringZ(line.data(), KludgeLineBufferSize - 1);
      ++lines;
    }
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_GetStringZ)->Arg(1024)->Arg(4096)->Arg(65536);

// A RULE pattern with many stars against a text that nearly fits it: the
// time grows with the text, not with the number of ways to place the stars.
void BM_NamePatternStars(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'A');
  // 0: the last piece is anchored at the end and fails there at once;
  // 1: it may lie anywhere, so it is looked for through the whole text.
  const NamePattern pattern(state.range(1) == 0 ? "*A*A*A*A*B" : "*A*?A*A*A*B?*");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Fits(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NamePatternStars)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

// A piece holding "?": "A?" 2,000 times and a "B", inside stars, against a
// line of 1 MB of "A"s. It fits nowhere, and a piece tried at every place
// would compare 4,000 bytes at each of them.
void BM_NamePatternQuestionPiece(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'A');
  std::string p = "*";
  for (int i = 0; i < 2000; ++i) p += "A?";
  p += "B*";
  const NamePattern pattern(p);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Fits(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NamePatternQuestionPiece)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
