// A stop asked for by SIGINT or SIGTERM: the handler only notes the signal;
// the run asks StopRequested between messages.

#include <signal.h>

#include "support/platform/platform.h"

namespace {

volatile sig_atomic_t stopSignal = 0;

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
  Catch(SIGINT);
  Catch(SIGTERM);
}

bool StopRequested() { return stopSignal != 0; }

int StopExitCode() {
  if (stopSignal == 0) return 0;
  return stopSignal == SIGINT ? 130 : 143;
}
