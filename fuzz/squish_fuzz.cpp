// A Squish base made of the input, packed (fuzz_support.h) as the index
// file, the last-read file and the data file. Option bits:
//   0x01 after the walk, store a copy, delete message 1, set the last-read
//        pointer, close, open again and walk again
//   0x02 there is no last-read file
// The base is opened, its last-read pointers read, and every message read
// through every getter. In a base without visible damage (every message
// opens, no two frames overlap, every frame lies in the file) a copy that
// WriteMsg reported as stored must be the last message when the base is
// opened again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/base_walk.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/squish/squish_base.h"

namespace {

const std::string BasePath = FuzzDir + "NETMAIL";

SquishBase* Open() {
  SquishBase* base = new SquishBase();
  if (!base->OpenMsgBase(BasePath)) {
    base->Done();
    return nullptr;
  }
  base->SetAreaFlag(AreaNetmail, true);
  return base;
}

// The byte ranges of the frames of the messages and of the free chain;
// false when a message does not open, a free frame is not sound, the free
// chain loops or two frames overlap: damage a store cannot see, in which
// it may lose what it stored.
bool FramesSound(SquishBase& base, const std::vector<uint8_t>& sqd) {
  std::vector<std::pair<int64_t, int64_t>> frames;
  for (int32_t n = 1; n <= base.NumberOfMsgs(); ++n) {
    base.SeekMsg(n);
    if (base.GetMsgNum() != n || !base.OpenMsg()) return false;
    frames.emplace_back(base.curFrameOffset, base.curFrameOffset + SquishFrameHeaderSize + base.frameHeader.frameLength);
    base.CloseMsg();
  }
  const int64_t size = static_cast<int64_t>(sqd.size());
  int64_t steps = size / SquishFrameHeaderSize + 1;
  for (int64_t o = base.baseHeader.firstFree; o != 0; --steps) {
    if (steps == 0 || o < SquishBaseHeaderSize || o + SquishFrameHeaderSize > size) return false;
    SquishFrameHeader h;
    h.DecodeFrom(sqd.data() + o);
    if (h.signature != SquishFrameSignature || h.frameType != SquishFrameFree || h.frameLength < 0 ||
        o + SquishFrameHeaderSize + h.frameLength > size)
      return false;
    frames.emplace_back(o, o + SquishFrameHeaderSize + h.frameLength);
    o = h.nextFrame;
  }
  std::sort(frames.begin(), frames.end());
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].first < frames[i - 1].second) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const PackedInput input = UnpackInput(data, size, 3);
  PutMemoryFile(BasePath + ".SQI", input.files[0]);
  if ((input.options & 0x02) == 0) PutMemoryFile(BasePath + ".SQL", input.files[1]);
  PutMemoryFile(BasePath + ".SQD", input.files[2]);

  SquishBase* base = Open();
  if (base == nullptr) return 0;
  base->GetLastRead(0);
  base->GetLastRead(1);
  WalkBase(*base);

  if ((input.options & 0x01) != 0) {
    const bool sound = FramesSound(*base, input.files[2]);
    const bool stored = StoreMessage(*base, "fuzz copy");
    // Message 1 goes, unless it is the copy.
    if (!stored || base->GetHighMsgNum() != 1) KillMessage(*base, 1);
    base->SetLastRead(1, base->GetHighMsgNum());
    base->CloseMsgBase();
    base->Done();

    base = Open();
    FuzzCheck(base != nullptr, "the base does not open after a store");
    WalkBase(*base);
    std::string subject;
    if (stored && sound) {
      FuzzCheck(SubjectOf(*base, base->GetHighMsgNum(), subject) && subject == "fuzz copy",
                "a stored copy is not there");
    }
  }
  base->Done();
  return 0;
}
