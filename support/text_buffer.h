// TextBuffer: the text of one message in memory, a chain of blocks of at
// most MaxBlockSize bytes. The block rules are fixed: growth enlarges a last
// block smaller than the step to the step, or appends a block of the step;
// shrinking frees or cuts blocks from the end; the first block is never freed.
// Invariant: size == sum of block sizes.
//
// Every change of the chain happens at its end, so beside the chain the
// buffer keeps an array of its blocks with the offset where each begins: the
// block that holds a position is found at once (the block of the previous
// access or the one after it) or by a binary search, never by a walk from
// the first block. The blocks themselves are exactly those of the rules.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_stream.h"

constexpr int32_t MaxBlockSize = 8192;

class TextBuffer : public ByteStream {
 public:
  struct TextBlock {
    uint8_t* data = nullptr;
    int32_t size = 0;
    TextBlock* next = nullptr;
    int32_t start = 0;  // offset of data[0] in the buffer
  };

  TextBuffer();

  void Done() override;
  // Grows the buffer once to position + count when that exceeds the size,
  // then copies.
  void CopyFrom(ByteStream& source, int32_t count) override;
  void Read(void* dest, uint16_t count) override;
  void Write(const void* source, uint16_t count) override;
  void Seek(int32_t position) override { position_ = position; }
  int32_t GetPos() override { return position_; }
  int32_t GetSize() override { return size_; }
  void Flush() override {}
  void Truncate() override { SetSize(position_); }
  void SetSize(int32_t newSize);

  // The bytes stored from `position` to the end of the block that holds it,
  // for reading in place: nullptr (available 0) at or past the size. Valid
  // until the next change of the size.
  const uint8_t* Peek(int32_t position, int32_t& available) const;

  // The block sizes in chain order (for tests of the block rules).
  std::vector<int32_t> BlockSizes() const;

 private:
  ~TextBuffer() override;
  // The block holding byte `position`, its offset and the bytes from there
  // to the block's end; nullptr (offset and available -1) past the chain.
  TextBlock* LocateBlock(int32_t position, int32_t& offset, int32_t& available) const;
  void AppendBlock(int32_t size);

  std::vector<TextBlock*> blocks_;  // the chain in order; blocks_[0] is the first block
  mutable std::size_t hint_ = 0;    // the block of the last access
  int32_t position_ = 0;
  int32_t size_ = 0;
};

using TextBufferPtr = DonePtr<TextBuffer>;
