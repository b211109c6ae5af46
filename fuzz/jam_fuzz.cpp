// A JAM base made of the input, packed (fuzz_support.h) as the index file,
// the last-read file, the text file and the header file. Option bits:
//   0x01 after the walk, store a copy, delete message 1, set the last-read
//        pointer, close, open again and walk again
//   0x02 there is no last-read file (the base makes an empty one)
// The base is opened, its last-read pointers read, and every message read
// through every getter. A copy that WriteMsg reported as stored must be the
// last index record when the base is opened again, unless BaseMsgNum gives that
// a number no walk reaches (below 1 or beyond 2^31 - 1), or a damaged index
// record pointed at the end of the header file or beyond, where the copy's
// header went (deleting through that record deletes the copy as well).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/base_walk.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/jam/jam_base.h"

namespace {

const std::string BasePath = FuzzDir + "NETMAIL";

// Some index record points at or beyond the end of the header file.
bool PointsPastTheHeaders(const std::vector<uint8_t>& jdx, std::size_t headerSize) {
  for (std::size_t at = 0; at + JamIndexRecordSize <= jdx.size(); at += JamIndexRecordSize) {
    JamIndexRecord record;
    record.DecodeFrom(jdx.data() + at);
    if (record.hdrOffset != JamDeleted && record.hdrOffset >= headerSize) return true;
  }
  return false;
}

JamBase* Open() {
  JamBase* base = new JamBase();
  if (!base->OpenMsgBase(BasePath)) {
    base->Done();
    return nullptr;
  }
  base->SetAreaFlag(AreaNetmail, true);
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InstallMemoryFiles();
  ClearMemoryFiles();
  const PackedInput input = UnpackInput(data, size, 4);
  PutMemoryFile(BasePath + ".JDX", input.files[0]);
  if ((input.options & 0x02) == 0) PutMemoryFile(BasePath + ".JLR", input.files[1]);
  PutMemoryFile(BasePath + ".JDT", input.files[2]);
  PutMemoryFile(BasePath + ".JHR", input.files[3]);

  JamBase* base = Open();
  if (base == nullptr) return 0;
  base->GetLastRead(0);
  base->GetLastRead(1);
  WalkBase(*base);

  if ((input.options & 0x01) != 0) {
    const bool stored = StoreMessage(*base, "fuzz copy");
    // Message 1 goes, unless it is the copy.
    if (!stored || base->GetHighMsgNum() != 1) KillMessage(*base, 1);
    base->SetLastRead(1, base->GetHighMsgNum());
    base->CloseMsgBase();
    base->Done();

    base = Open();
    FuzzCheck(base != nullptr, "the base does not open after a store");
    WalkBase(*base);
    // The number of the last index record, unless BaseMsgNum puts it
    // outside 1 .. 2^31 - 1 (numbers are index positions, deleted records
    // included).
    const int64_t records = base->indexFile->GetSize() / JamIndexRecordSize;
    const int64_t last = static_cast<int64_t>(base->baseHeader.baseMsgNum) + records - 1;
    std::string subject;
    if (stored && last >= 1 && last <= INT32_MAX && !PointsPastTheHeaders(input.files[0], input.files[3].size())) {
      FuzzCheck(SubjectOf(*base, static_cast<int32_t>(last), subject) && subject == "fuzz copy",
                "a stored copy is not there");
    }
  }
  base->Done();
  return 0;
}
