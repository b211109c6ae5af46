/*
 * Keeps a text in a chain of heap blocks, mirrored by an array that can be searched by offset.
 * Reading and writing go piece by piece: LocateBlock turns the position into a block and the bytes
 * left in it, and remembers the block for the next access. Write and CopyFrom first let SetSize
 * extend the chain, so that the copying finds its room already there. Blocks change size only at
 * the end of the chain, which keeps the start offsets of the earlier ones valid. Exhausted memory
 * ends in RunError, not in an error result.
 */
#include "support/text_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "support/platform/run_error.h"

namespace {

// Gives the bytes of `block` the new size `newSize`: the old bytes up to the
// smaller of both sizes are kept, bytes gained are zero.
void ResizeBlock(TextBuffer::TextBlock& block, int32_t newSize) {
  if (newSize == block.size) return;
  if (newSize == 0) {
    std::free(block.data);
    block.data = nullptr;
    block.size = 0;
    return;
  }
  // An empty block has null data, which realloc treats as a fresh allocation. The block may move,
  // so pointers into its old bytes are dead afterwards.
  void* data = std::realloc(block.data, static_cast<std::size_t>(newSize));
  if (data == nullptr) RunError(RunErrorOutOfMemory);
  block.data = static_cast<uint8_t*>(data);
  if (newSize > block.size) std::memset(block.data + block.size, 0, static_cast<std::size_t>(newSize - block.size));
  block.size = newSize;
}

TextBuffer::TextBlock* NewBlock(int32_t size) {
  auto* block = new (std::nothrow) TextBuffer::TextBlock;
  if (block == nullptr) RunError(RunErrorOutOfMemory);
  ResizeBlock(*block, size);
  return block;
}

}  // namespace

TextBuffer::TextBuffer() { blocks_.push_back(NewBlock(0)); }

TextBuffer::~TextBuffer() {
  for (TextBlock* block : blocks_) {
    std::free(block->data);
    delete block;
  }
}

// The destructor is private, so the buffer must live on the heap and is given up through this
// call.
void TextBuffer::Done() { delete this; }

TextBuffer::TextBlock* TextBuffer::LocateBlock(int32_t position, int32_t& offset, int32_t& available) const {
  // Only the last block can be empty, so the byte at a position below the
  // size lies in exactly one block.
  if (position >= 0 && position < size_) {
    std::size_t at = hint_ < blocks_.size() ? hint_ : 0;
    TextBlock* block = blocks_[at];
    if (position < block->start || position >= block->start + block->size) {
      if (at + 1 < blocks_.size() && position >= blocks_[at + 1]->start &&
          position < blocks_[at + 1]->start + blocks_[at + 1]->size) {
        ++at;
      } else {
        // The search finds the first block that starts after the position; the one before it holds
        // the byte. With starts 0 and 150, position 120 finds index 1 and so yields block 0.
        auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                      [](int32_t p, const TextBlock* b) { return p < b->start; });
        at = static_cast<std::size_t>(after - blocks_.begin()) - 1;
        while (blocks_[at]->size == 0) ++at;
      }
      block = blocks_[at];
      hint_ = at;
    }
    offset = position - block->start;
    available = block->size - offset;
    return block;
  }
  offset = -1;
  available = -1;
  return nullptr;
}

const uint8_t* TextBuffer::Peek(int32_t position, int32_t& available) const {
  int32_t offset = 0;
  TextBlock* block = LocateBlock(position, offset, available);
  if (block == nullptr) {
    available = 0;
    return nullptr;
  }
  return block->data + offset;
}

void TextBuffer::Read(void* dest, uint16_t count) {
  auto* out = static_cast<uint8_t*>(dest);
  int32_t done = 0;
  while (done < count) {
    int32_t offset = 0;
    int32_t available = 0;
    TextBlock* block = LocateBlock(position_, offset, available);
    if (block == nullptr) break;
    const int32_t take = std::min<int32_t>(available, count - done);
    std::memcpy(out + done, block->data + offset, static_cast<std::size_t>(take));
    position_ += take;
    done += take;
  }
}

void TextBuffer::Write(const void* source, uint16_t count) {
  const int64_t end = static_cast<int64_t>(position_) + count;
  // A text of 2 GiB is beyond what the buffer can count: treat it as
  // exhausted memory rather than let the size wrap.
  if (end > std::numeric_limits<int32_t>::max()) RunError(RunErrorOutOfMemory);
  // When the position lies past the old size, this growth also fills the gap between them with
  // zeros.
  if (end > size_) SetSize(static_cast<int32_t>(end));
  const auto* in = static_cast<const uint8_t*>(source);
  int32_t done = 0;
  while (done < count) {
    int32_t offset = 0;
    int32_t available = 0;
    TextBlock* block = LocateBlock(position_, offset, available);
    if (block == nullptr) break;
    const int32_t take = std::min<int32_t>(available, count - done);
    std::memcpy(block->data + offset, in + done, static_cast<std::size_t>(take));
    position_ += take;
    done += take;
  }
}

void TextBuffer::CopyFrom(ByteStream& source, int32_t count) {
  if (count <= 0) return;
  const int64_t end = static_cast<int64_t>(position_) + count;
  if (end > std::numeric_limits<int32_t>::max()) RunError(RunErrorOutOfMemory);
  // Growing to the full size first makes the block sizes depend on the whole count, not on the
  // pieces in which the base class copies.
  if (end > size_) SetSize(static_cast<int32_t>(end));
  ByteStream::CopyFrom(source, count);
}

// The new block starts at the present size, so the caller must add the step to size_ only after
// this call.
void TextBuffer::AppendBlock(int32_t size) {
  TextBlock* block = NewBlock(size);
  block->start = size_;
  blocks_.back()->next = block;
  blocks_.push_back(block);
}

void TextBuffer::SetSize(int32_t newSize) {
  newSize = std::max(newSize, 0);
  if (newSize > size_) {
    for (;;) {
      int32_t step = newSize - size_;
      if (step == 0) break;
      step = std::min(step, MaxBlockSize);
      TextBlock* last = blocks_.back();
      // A last block smaller than the step is enlarged to the step, not by it.
      if (last->size < step) {
        // Growing from one block of 100 to 250 gives a step of 150: the block becomes 150 and so
        // does the size. The next round has a step of 100, which is appended.
        size_ = size_ - last->size + step;
        ResizeBlock(*last, step);
      } else {
        AppendBlock(step);
        size_ += step;
      }
    }
  } else {
    for (;;) {
      const int32_t excess = size_ - newSize;
      if (excess == 0) break;
      TextBlock* last = blocks_.back();
      // An excess equal to the last block's size does not free it: 150 and 100 cut to 150 leave
      // 150 and 0.
      if (excess > last->size && blocks_.size() > 1) {
        blocks_.pop_back();
        blocks_.back()->next = nullptr;
        size_ -= last->size;
        std::free(last->data);
        delete last;
      } else {
        ResizeBlock(*last, last->size - excess);
        size_ -= excess;
      }
    }
    // Freed blocks may include the remembered one, so the index is pulled back into the array.
    if (hint_ >= blocks_.size()) hint_ = blocks_.size() - 1;
  }
#ifndef NDEBUG
  int64_t sum = 0;
  for (const TextBlock* block = blocks_.front(); block != nullptr; block = block->next) {
    assert(block->size >= 0 && block->size <= MaxBlockSize);
    assert(block->start == sum);
    sum += block->size;
  }
  assert(sum == size_);
#endif
}

std::vector<int32_t> TextBuffer::BlockSizes() const {
  std::vector<int32_t> sizes;
  for (const TextBlock* block = blocks_.front(); block != nullptr; block = block->next) sizes.push_back(block->size);
  return sizes;
}
