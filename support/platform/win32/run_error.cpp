// The fatal run-time report of the Win32 build, for faults of the program
// (RunError) and for exceptions of the system that nothing handles:
//
//   Please report this fault to the Zorvel team at 2:5020/1999.
//   Found bug number 216 at 00401A2C (Exception C0000005) TID=1234.
//
// The address is the caller of RunError, or where the exception struck. No
// source position is known at run time, so the report never carries one.
// The report is put together without the heap or the C library, since it
// may be written when memory is exhausted or the stack has overflowed.

#include "support/platform/run_error.h"

#include <cstdint>
#include <new>

#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

constexpr const char* ReportRequest = "Please report this fault to the Zorvel team at 2:5020/1999.\r\n";

// Fault numbers of the system's exceptions.
enum ExceptionFault : int {
  FaultDivisionByZero = 200,
  FaultStackOverflow = 202,
  FaultFloatOverflow = 205,
  FaultFloatUnderflow = 206,
  FaultFloatInvalid = 207,
  FaultArithmeticOverflow = 215,
  FaultGeneralProtection = 216,
  FaultPrivilegedInstruction = 218,
};

int FaultOfException(DWORD code) {
  switch (code) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return FaultDivisionByZero;
    case EXCEPTION_STACK_OVERFLOW: return FaultStackOverflow;
    case EXCEPTION_FLT_OVERFLOW: return FaultFloatOverflow;
    case EXCEPTION_FLT_UNDERFLOW: return FaultFloatUnderflow;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_STACK_CHECK: return FaultFloatInvalid;
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return FaultArithmeticOverflow;
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION: return FaultGeneralProtection;
    case EXCEPTION_PRIV_INSTRUCTION: return FaultPrivilegedInstruction;
    default: return RunErrorAbstract;
  }
}

// A fixed buffer that text is appended to; what does not fit is dropped.
struct ReportText {
  char data[160];
  DWORD size = 0;

  void Add(const char* text) {
    while (*text != '\0' && size < sizeof data) data[size++] = *text++;
  }
  void AddDecimal(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && size < sizeof data) data[size++] = digits[--count];
  }
  void AddHex(uint32_t value) {
    static const char Digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0 && size < sizeof data; shift -= 4) data[size++] = Digits[(value >> shift) & 0xF];
  }
};

[[noreturn]] void Report(int code, uint32_t address, const DWORD* exception) {
  // A failing console write ends up here too: flush it only once.
  static bool reporting = false;
  bool lineStart = true;
  if (!reporting) {
    reporting = true;
    Console::Flush();
    lineStart = Console::AtLineStart();
  }
  ReportText text;
  // The report starts on a line of its own, also after a progress line.
  if (!lineStart) text.Add("\r\n");
  text.Add(ReportRequest);
  text.Add("Found bug number ");
  text.AddDecimal(static_cast<uint32_t>(code));
  text.Add(" at ");
  text.AddHex(address);
  if (exception != nullptr) {
    text.Add(" (Exception ");
    text.AddHex(*exception);
    text.Add(")");
  }
  text.Add(" TID=");
  text.AddDecimal(GetCurrentThreadId());
  text.Add(".\r\n");
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* data = text.data;
  DWORD left = text.size;
  while (left > 0) {
    DWORD put = 0;
    if (!WriteFile(out, data, left, &put, nullptr) || put == 0) break;
    data += put;
    left -= put;
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

LONG WINAPI UnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  Report(FaultOfException(code), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)),
         &code);
}

void OutOfMemory() { RunError(RunErrorOutOfMemory); }

}  // namespace

[[noreturn]] void RunError(int code) {
  Report(code, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))), nullptr);
}

void InstallFaultHandlers() {
  std::set_new_handler(OutOfMemory);
  SetUnhandledExceptionFilter(UnhandledException);
  // An unattended run must never stop at a dialog box of the system: a
  // missing drive or an exception is reported on the console instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}
