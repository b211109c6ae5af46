#include "msgbase/base_making.h"

#include "support/platform/base_lock.h"
#include "support/platform/platform.h"

bool StillNamed(DataFile& file, const std::string& name) {
  const FileStamp held = file.GetStamp();
  DataFilePtr again(NewDataFile(name, FileReadOnly));
  if (!held.valid || again->Status != StreamOk) return false;
  const FileStamp named = again->GetStamp();
  return named.valid && named.device == held.device && named.entry == held.entry;
}

bool EraseUnmadeBase(const std::string& lockedFile, const std::vector<std::string>& files,
                     const std::function<bool()>& nothingStored) {
  DataFilePtr locked(NewDataFile(lockedFile, FileReadWrite));
  if (locked->Status != StreamOk) return !PathExists(lockedFile) && nothingStored();
  if (!WaitForLock(*locked)) return false;
  bool erased = StillNamed(*locked, lockedFile) && nothingStored();
  if (!erased) {
    locked->UnlockFirstByte();
    return false;
  }
  for (const std::string& name : files)
    if (name != lockedFile && PathExists(name)) erased = EraseFile(name) && erased;
  // Removed while locked, so that no maker can take it up in between.
  bool gone = erased && EraseFile(lockedFile);
  locked->UnlockFirstByte();
  locked.reset();
  // Where an open file cannot be removed (Windows), it goes once closed:
  // a maker that has it open keeps it there.
  if (erased && !gone) gone = EraseFile(lockedFile);
  return gone;
}
