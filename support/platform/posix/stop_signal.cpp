// A stop asked for by SIGHUP, SIGINT or SIGTERM, or by a lost console
// output: the handler only notes the signal; the run asks StopRequested
// between messages.

#include <signal.h>

#include "support/platform/platform.h"
#include "support/platform/run_error.h"

namespace {

volatile sig_atomic_t stopSignal = 0;
// Not a signal's number: the console output was lost.
constexpr sig_atomic_t OutputLost = -1;

void NoteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

void Catch(int signal) {
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on; after the first signal of a kind
  // its default action is back, so that a second one ends the process.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopHandlers() {
  Catch(SIGHUP);
  Catch(SIGINT);
  Catch(SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  // A file that grows past the limit of the process (ulimit -f) fails its
  // write with EFBIG, reported like a full disk, instead of ending the run.
  signal(SIGXFSZ, SIG_IGN);
}

void NoteOutputLost() {
  if (stopSignal == 0) stopSignal = OutputLost;
}

bool StopRequested() { return stopSignal != 0; }

int StopExitCode() {
  switch (stopSignal) {
    case 0: return 0;
    case OutputLost: return RunErrorTextWrite;
    case SIGHUP: return 129;
    case SIGINT: return 130;
    default: return 143;
  }
}
