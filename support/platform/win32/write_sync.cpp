// The flushes of a group commit on Win32 (support/platform/commit_order.h):
// FlushFileBuffers of each file. NTFS keeps its directory entries in its own
// log, so directories need no flush of their own (the file layer notes none).

#include "support/platform/commit_order.h"
#include "support/platform/win32/win32_api.h"

bool PlatformFlushNames(const std::vector<std::string>& hosts, bool directories) {
  if (directories) return true;
  bool ok = true;
  for (const std::string& name : hosts) {
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;  // gone since: nothing to keep
    if (!FlushFileBuffers(handle)) ok = false;
    CloseHandle(handle);
  }
  return ok;
}

std::string HostDirectoryOf(const std::string& name) {
  const std::size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}
