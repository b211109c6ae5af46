// The system's error texts on POSIX.

#include <unistd.h>

#include <cstring>

#include "support/platform/system_error.h"

std::string SystemErrorText(int code) { return std::strerror(code); }

// Zero stays a bare "0"; other codes get their text, so ENOENT gives "2 (No such file or
// directory)" on Linux.
std::string ReturnCodeText(int code) {
  if (code == 0) return "0";
  return std::to_string(code) + " (" + SystemErrorText(code) + ")";
}

long ProcessId() { return static_cast<long>(getpid()); }

std::string MissingFileReturnCode(int code) { return ReturnCodeText(code); }
