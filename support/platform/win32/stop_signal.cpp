// A stop asked for at the console (Ctrl-C, Ctrl-Break): the handler, which
// the system runs on a thread of its own, only notes the event; the run asks
// StopRequested between messages.

#include "support/platform/platform.h"
#include "support/platform/run_error.h"
#include "support/platform/win32/win32_api.h"

namespace {

constexpr LONG NoStop = -1;
// Not a console event: the console output was lost.
constexpr LONG OutputLost = -2;
volatile LONG stopEvent = NoStop;

BOOL WINAPI NoteStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const LONG first = InterlockedCompareExchange(&stopEvent, static_cast<LONG>(event), NoStop);
  // A second request of the same kind goes to the default handling, which
  // ends the process at once.
  return first == static_cast<LONG>(event) ? FALSE : TRUE;
}

LONG StopEvent() { return InterlockedCompareExchange(&stopEvent, NoStop, NoStop); }

}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(NoteStop, TRUE); }

void NoteOutputLost() { InterlockedCompareExchange(&stopEvent, OutputLost, NoStop); }

bool StopRequested() { return StopEvent() != NoStop; }

int StopExitCode() {
  const LONG event = StopEvent();
  if (event == NoStop) return 0;
  if (event == OutputLost) return RunErrorTextWrite;
  return event == CTRL_C_EVENT ? 130 : 143;
}
