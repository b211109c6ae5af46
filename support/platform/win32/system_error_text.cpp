// The system's error texts on Windows.

#include <cstdio>

#include "support/platform/system_error.h"
#include "support/platform/win32/win32_api.h"

std::string SystemErrorText(int code) {
  char text[256] = {};
  // Inserts such as %1 stay as they are, since no arguments are passed. On failure the length is
  // 0, which leads to the numeric text below.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string result(text, length);
  // The system's text ends with a full stop and CR LF.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (result.empty()) result = "system error " + std::to_string(code);
  return result;
}

std::string ReturnCodeText(int code) {
  // Eight hex digits and the terminator: 5 gives "00000005", -1 gives "ffffffff".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(code));
  return digits;
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being denied access still proves that the process exists.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process that has ended can still be opened while others hold handles to it, so the exit code
  // decides.
  const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

std::string MissingFileReturnCode(int) { return ReturnCodeText(0); }
