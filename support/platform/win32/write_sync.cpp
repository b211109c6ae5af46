// Group commit on Win32: every file written since the last call is flushed
// with FlushFileBuffers. NTFS keeps its directory entries in its own log, so
// directories need no flush of their own.

#include "support/platform/win32/write_sync.h"

#include <unordered_set>

#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

std::unordered_set<std::string>& Written() {
  static std::unordered_set<std::string> written;
  return written;
}

bool SyncWin32() {
  bool ok = true;
  for (const std::string& name : Written()) {
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;  // gone since: nothing to keep
    if (!FlushFileBuffers(handle)) ok = false;
    CloseHandle(handle);
  }
  Written().clear();
  RunWaitingSteps(ok);
  EndSyncGeneration();
  return ok;
}

}  // namespace

void NoteFileWritten(const std::string& name) {
  if (SyncEnabled()) Written().insert(name);
}

SyncFunction SyncWrittenFiles = SyncWin32;

void ForgetNotedWrites() { Written().clear(); }
