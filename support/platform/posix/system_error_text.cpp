// The system's error texts on POSIX.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include "support/platform/system_error.h"

std::string SystemErrorText(int code) { return std::strerror(code); }

std::string ReturnCodeText(int code) {
  if (code == 0) return "0";
  // For example, ENOENT gives "2 (No such file or directory)".
  return std::to_string(code) + " (" + SystemErrorText(code) + ")";
}

long ProcessId() { return static_cast<long>(getpid()); }

bool ProcessAlive(long pid) {
  // To kill, 0 and negative ids mean groups of processes; an id too wide for pid_t could name
  // another process.
  if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid) return false;
  // Signal 0 delivers nothing, only checks; EPERM still proves the process exists.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string MissingFileReturnCode(int code) { return ReturnCodeText(code); }
