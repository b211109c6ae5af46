/*
 * Checks the content, the position and the exact block sizes of TextBuffer. The fixture tests
 * follow worked cases, writing a known pattern and reading it back into a prefilled destination,
 * so that bytes the buffer did not deliver can be told apart. The last test sends random
 * operations to a buffer and to BufferModel, a plain list of sizes beside a string, and compares
 * the two after every step.
 */
#include "support/text_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

using Sizes = std::vector<int32_t>;

// Multiples of 7 alone would repeat every 256 bytes. The i / 251 term shifts the sequence, so
// bytes 8192 apart differ by 32 or 33 and a piece taken from the wrong full block shows up.
Bytes Pattern(std::size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

class TextBufferTest : public ::testing::Test {
 protected:
  // Starts each test with a fresh buffer; the pointer is a DonePtr because the destructor of
  // TextBuffer is private.
  TextBufferPtr text{new TextBuffer()};

  // The count is cut to 16 bits, so a pattern must stay below 65536 bytes.
  void WriteAt(int32_t position, const Bytes& bytes) {
    text->Seek(position);
    text->Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
  }
  Bytes ReadAt(int32_t position, std::size_t count) {
    // The filler 0xEE marks the bytes that Read leaves alone.
    Bytes out(count, 0xEE);
    text->Seek(position);
    text->Read(out.data(), static_cast<uint16_t>(count));
    return out;
  }
};

TEST_F(TextBufferTest, NewBufferIsEmptyAndReadLeavesDestination) {
  EXPECT_EQ(text->GetSize(), 0);
  EXPECT_EQ(text->GetPos(), 0);
  EXPECT_EQ(text->BlockSizes(), Sizes{0});
  EXPECT_EQ(ReadAt(0, 10), Bytes(10, 0xEE));
  EXPECT_EQ(text->GetPos(), 0);
}

TEST_F(TextBufferTest, WorkedExampleBlockSequence) {
  WriteAt(0, Pattern(100, 1));
  EXPECT_EQ(text->BlockSizes(), Sizes{100});
  EXPECT_EQ(text->GetSize(), 100);

  // The last block (100) is smaller than the step (150): enlarged to 150,
  // then the remaining 100 bytes come as a new block.
  WriteAt(100, Pattern(150, 2));
  EXPECT_EQ(text->BlockSizes(), (Sizes{150, 100}));
  EXPECT_EQ(text->GetSize(), 250);
  Bytes expected = Pattern(100, 1);
  Bytes second = Pattern(150, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAt(0, 250), expected);

  // The excess of 130 is more than the last block's 100, so that block is freed; the remaining 30
  // are cut from the first, 150 to 120.
  text->Seek(120);
  text->Truncate();
  EXPECT_EQ(text->BlockSizes(), Sizes{120});
  EXPECT_EQ(text->GetSize(), 120);
  expected.resize(120);
  Bytes kept = ReadAt(0, 130);
  EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 120), expected);
  EXPECT_EQ(Bytes(kept.begin() + 120, kept.end()), Bytes(10, 0xEE));

  // The first block is never freed, so emptying the buffer leaves one block of size 0.
  text->Seek(0);
  text->Truncate();
  EXPECT_EQ(text->BlockSizes(), Sizes{0});
  EXPECT_EQ(text->GetSize(), 0);

  // One Write of 20000 bytes: enlarge the empty block to the step of 8192,
  // then append 8192 and 3616.
  const Bytes big = Pattern(20000, 3);
  WriteAt(0, big);
  EXPECT_EQ(text->BlockSizes(), (Sizes{8192, 8192, 3616}));
  EXPECT_EQ(text->GetSize(), 20000);
  EXPECT_EQ(ReadAt(0, 20000), big);
}

TEST_F(TextBufferTest, ShrinkToBlockEdgeLeavesEmptyLastBlockThatGrowsAgain) {
  WriteAt(0, Pattern(100, 1));
  WriteAt(100, Pattern(150, 2));  // 150, 100
  // The excess of 100 equals the last block's size, so the block is cut to nothing but stays in
  // the chain.
  text->Seek(150);
  text->Truncate();
  EXPECT_EQ(text->BlockSizes(), (Sizes{150, 0}));
  // The empty block is smaller than the step of 30, so it is enlarged in place and no third block
  // appears.
  WriteAt(150, Pattern(30, 4));
  EXPECT_EQ(text->BlockSizes(), (Sizes{150, 30}));
  EXPECT_EQ(text->GetSize(), 180);
  EXPECT_EQ(ReadAt(150, 30), Pattern(30, 4));
}

TEST_F(TextBufferTest, ReadAcrossBlockBoundaryAndPastEnd) {
  const Bytes big = Pattern(9000, 5);
  WriteAt(0, big);
  ASSERT_EQ(text->BlockSizes(), (Sizes{8192, 808}));
  // The range takes the last 92 bytes of the first block and the first 108 of the second.
  EXPECT_EQ(ReadAt(8100, 200), Bytes(big.begin() + 8100, big.begin() + 8300));
  EXPECT_EQ(text->GetPos(), 8300);

  // Past the end: only the bytes that exist arrive, the rest is untouched.
  Bytes tail = ReadAt(8990, 20);
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 10), Bytes(big.begin() + 8990, big.end()));
  EXPECT_EQ(Bytes(tail.begin() + 10, tail.end()), Bytes(10, 0xEE));
  EXPECT_EQ(text->GetPos(), 9000);
  EXPECT_EQ(ReadAt(9500, 4), Bytes(4, 0xEE));
}

TEST_F(TextBufferTest, SeekBeyondSizeThenWriteZeroFillsTheGap) {
  WriteAt(0, Pattern(10, 6));
  // The write ends at 55, so the first step is 45: the block of 10 becomes 45, and a block of 10
  // follows. The zeroed gap from 10 to 49 thus runs across a block edge.
  WriteAt(50, ToBytes("HELLO"));
  EXPECT_EQ(text->GetSize(), 55);
  EXPECT_EQ(text->GetPos(), 55);
  Bytes all = ReadAt(0, 55);
  EXPECT_EQ(Bytes(all.begin() + 10, all.begin() + 50), Bytes(40, 0));
  EXPECT_EQ(Bytes(all.begin() + 50, all.end()), ToBytes("HELLO"));
}

TEST_F(TextBufferTest, OverwriteInsideKeepsSize) {
  WriteAt(0, Pattern(300, 7));
  WriteAt(100, ToBytes("XYZ"));
  EXPECT_EQ(text->GetSize(), 300);
  EXPECT_EQ(ReadAt(99, 5), (Bytes{Pattern(300, 7)[99], 'X', 'Y', 'Z', Pattern(300, 7)[103]}));
}

TEST_F(TextBufferTest, SetSizeOfManyBlocksKeepsInvariant) {
  // Twelve full blocks make 98304 bytes, and a last one of 1696 completes the 100000.
  text->SetSize(100000);
  Sizes sizes = text->BlockSizes();
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), 100000);
  for (int32_t s : sizes) EXPECT_LE(s, MaxBlockSize);
  EXPECT_EQ(ReadAt(99990, 10), Bytes(10, 0));
  // Whole blocks are freed until 16384 bytes are left; the excess of 8191 is then less than a
  // block, so the second is cut to 1 byte.
  text->SetSize(8193);
  EXPECT_EQ(text->BlockSizes(), (Sizes{8192, 1}));
}

TEST_F(TextBufferTest, CopyFromTextBufferGrowsOnceAndCopies) {
  TextBufferPtr source(new TextBuffer());
  const Bytes data = Pattern(5000, 8);
  source->Write(data.data(), static_cast<uint16_t>(data.size()));
  source->Seek(1000);
  text->CopyFrom(*source, 3000);
  // Grown once to 3000: one block of 3000, not one per piece.
  EXPECT_EQ(text->BlockSizes(), Sizes{3000});
  EXPECT_EQ(text->GetPos(), 3000);
  EXPECT_EQ(source->GetPos(), 4000);
  EXPECT_EQ(ReadAt(0, 3000), Bytes(data.begin() + 1000, data.begin() + 4000));

  // Counts of zero or less return before anything is grown or copied.
  text->CopyFrom(*source, 0);
  text->CopyFrom(*source, -5);
  EXPECT_EQ(text->GetSize(), 3000);
}

TEST_F(TextBufferTest, CopyFromShortDataFileDeliversZeroPieces) {
  TempDir dir;
  const Bytes data = Pattern(100, 9);
  WriteFileBytes(dir.File("short.bin"), data);
  // NewDataFile is set by InitPlatform, so this call must come before the file is opened.
  InitPlatform();
  DataFilePtr file(NewDataFile(dir.File("short.bin"), FileReadOnly));
  ASSERT_EQ(file->Status, StreamOk);

  text->CopyFrom(*file, 3000);
  // The buffer was grown before the copying began, so the short source does not reduce its size.
  EXPECT_EQ(text->GetSize(), 3000);
  // The first 1024-byte read hit the end of the file: the whole piece, the
  // 100 bytes that exist included, arrives as zeros, and so do the rest.
  EXPECT_EQ(ReadAt(0, 3000), Bytes(3000, 0));
  EXPECT_EQ(file->Status, StreamReadError);
}

}  // namespace

namespace {

// The block rules written out on a list of sizes, beside the content.
struct BufferModel {
  // Like the buffer, the model starts with one empty block. The sum of the sizes must stay equal
  // to the length of bytes.
  std::vector<int32_t> blocks{0};
  std::string bytes;

  int32_t Size() const { return static_cast<int32_t>(bytes.size()); }
  void SetSize(int32_t newSize) {
    while (Size() < newSize) {
      const int32_t step = std::min(newSize - Size(), MaxBlockSize);
      if (blocks.back() < step) {
        // Only the difference is added: a last block of 100 enlarged to a step of 150 lengthens
        // the content by 50.
        bytes.resize(bytes.size() + static_cast<std::size_t>(step - blocks.back()), '\0');
        blocks.back() = step;
      } else {
        blocks.push_back(step);
        bytes.resize(bytes.size() + static_cast<std::size_t>(step), '\0');
      }
    }
    while (Size() > newSize) {
      const int32_t excess = Size() - newSize;
      // The comparison is strict, as in the buffer, so that a cut at a block edge leaves an empty
      // last block here too.
      if (excess > blocks.back() && blocks.size() > 1) {
        bytes.resize(bytes.size() - static_cast<std::size_t>(blocks.back()));
        blocks.pop_back();
      } else {
        blocks.back() -= excess;
        bytes.resize(static_cast<std::size_t>(newSize));
      }
    }
  }
};

TEST(TextBufferModelTest, RandomOperationsAgreeWithTheBlockRules) {
  // The fixed seed repeats the same operations in each run, so the round and step printed on a
  // failure can be found again.
  std::mt19937 rng(8192);
  for (int round = 0; round < 60; ++round) {
    TextBufferPtr text(new TextBuffer());
    BufferModel model;
    int32_t pos = 0;
    for (int step = 0; step < 200; ++step) {
      const int32_t size = model.Size();
      switch (rng() % 6) {
        case 0:
        case 1: {  // write, sometimes beyond the end
          // The added 50 keeps the divisor above zero for an empty buffer and lets the write start
          // up to 49 bytes past the end.
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 50));
          // About a third of the writes may reach 19999 bytes and span several blocks; the others
          // stay below 90.
          const auto count = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 20000 : rng() % 90);
          std::string data(count, '\0');
          for (char& c : data) c = static_cast<char>('A' + rng() % 26);
          text->Seek(pos);
          text->Write(data.data(), count);
          // The model must grow first, since replace throws when the position is past the end. A
          // write of no bytes beyond the end grows both sides as well.
          if (pos + count > size) model.SetSize(pos + count);
          model.bytes.replace(static_cast<std::size_t>(pos), count, data);
          pos += count;
          break;
        }
        case 2: {  // read, sometimes past the end
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 10));
          const auto count = static_cast<uint16_t>(rng() % 12000);
          std::string got(count, '#');
          text->Seek(pos);
          text->Read(got.data(), count);
          // The bytes that exist from the position on, at most the count asked for: 0 when the
          // read starts at or past the end.
          const std::size_t have = pos < size ? std::min<std::size_t>(count, static_cast<std::size_t>(size - pos)) : 0;
          ASSERT_EQ(got.substr(0, have), model.bytes.substr(static_cast<std::size_t>(std::min(pos, size)), have));
          ASSERT_EQ(got.substr(have), std::string(count - have, '#'));
          pos += static_cast<int32_t>(have);
          break;
        }
        case 3:  // truncate
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
          text->Seek(pos);
          text->Truncate();
          model.SetSize(pos);
          break;
        case 4: {  // copy in from another buffer
          TextBufferPtr source(new TextBuffer());
          const std::string data(rng() % 9000, static_cast<char>('a' + rng() % 26));
          // Pieces of 100 build a source chain of 100-byte blocks, the last perhaps shorter, so
          // the copy has many block edges to cross.
          for (std::size_t done = 0; done < data.size(); done += 100)
            source->Write(data.data() + done, static_cast<uint16_t>(std::min<std::size_t>(100, data.size() - done)));
          source->Seek(0);
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
          text->Seek(pos);
          text->CopyFrom(*source, static_cast<int32_t>(data.size()));
          if (pos + static_cast<int32_t>(data.size()) > size) model.SetSize(pos + static_cast<int32_t>(data.size()));
          model.bytes.replace(static_cast<std::size_t>(pos), data.size(), data);
          pos += static_cast<int32_t>(data.size());
          break;
        }
        default: {  // bytes in place at a random position
          // Size and size + 1 can also be drawn, the positions where Peek must return null.
          const int32_t at = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 2));
          int32_t available = 0;
          const uint8_t* bytes = text->Peek(at, available);
          if (at >= size) {
            ASSERT_EQ(bytes, nullptr);
          } else {
            ASSERT_NE(bytes, nullptr);
            ASSERT_GT(available, 0);
            // The whole run up to the end of the block is compared, not just its first byte.
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(available)),
                      model.bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(available)));
          }
          break;
        }
      }
      ASSERT_EQ(text->GetSize(), model.Size());
      // Peek must not move the position, so pos stays unchanged in that case.
      ASSERT_EQ(text->GetPos(), pos);
      ASSERT_EQ(text->BlockSizes(), model.blocks) << "round " << round << " step " << step;
    }
    Bytes all(static_cast<std::size_t>(model.Size()));
    text->Seek(0);
    // Read takes a 16-bit count, so the whole text is fetched in pieces of at most 60000 bytes.
    for (std::size_t done = 0; done < all.size(); done += 60000)
      text->Read(all.data() + done, static_cast<uint16_t>(std::min<std::size_t>(60000, all.size() - done)));
    ASSERT_EQ(std::string(all.begin(), all.end()), model.bytes);
  }
}

}  // namespace
