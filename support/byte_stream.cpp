#include "support/byte_stream.h"

#include <algorithm>
#include <cstring>

void ByteStream::CopyFrom(ByteStream& source, int32_t count) {
  uint8_t piece[CopyPieceSize];
  while (count > 0) {
    const int32_t take = std::min(count, CopyPieceSize);
    // A source that runs out leaves the rest of the piece as it stands; start
    // every piece from zeros so that those bytes are defined.
    std::memset(piece, 0, sizeof piece);
    source.Read(piece, static_cast<uint16_t>(take));
    Write(piece, static_cast<uint16_t>(take));
    count -= take;
  }
}
