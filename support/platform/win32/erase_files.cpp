// EraseFilesAsSeen on Windows: one file after the other, each looked at
// (GetFileStamp) and erased (EraseFile) as a single erase would be.

#include "support/platform/platform.h"

void EraseFilesAsSeen(const std::vector<EraseRequest>& files, std::vector<EraseResult>& results) {
  results.clear();
  results.reserve(files.size());
  for (const EraseRequest& file : files) {
    if (file.expected.valid && GetFileStamp(file.name) != file.expected) {
      results.push_back(EraseResult::Changed);
      continue;
    }
    results.push_back(EraseFile(file.name) ? EraseResult::Erased : EraseResult::Failed);
  }
}
