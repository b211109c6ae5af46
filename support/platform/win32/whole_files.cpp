// ReadWholeFiles on Windows: nothing is batched; every file is opened by
// its reader.

#include "support/platform/platform.h"

void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t) {
  for (WholeFileRead& file : files) file.read = false;
}

bool CanReadWholeFiles() { return false; }
