#include "support/platform/run_error.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "support/platform/console.h"

[[noreturn]] void RunError(int code) {
  // A failing console write ends up here too: flush it only once.
  static bool reporting = false;
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  bool lineStart = true;
  if (!reporting) {
    reporting = true;
    Console::Flush();
    lineStart = Console::AtLineStart();
  }
  std::fflush(stdout);
  char report[64];
  // The report starts on a line of its own, also after a progress line.
  const int length = std::snprintf(report, sizeof report, "%sRuntime error %d at %08X.\n", lineStart ? "" : "\n", code,
                                   static_cast<unsigned>(address));
  const char* data = report;
  std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  _exit(code);
}
