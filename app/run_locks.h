// The locks of a whole run: the lock file that keeps a second Zorvel out
// for the whole run, and the tosser's lock files, waited for before the run
// and before each area. Both kinds end the run, when their wait runs out,
// with one line and BusyExitCode.
#pragma once

#include <string>

// Exit code of a run that another program kept from starting or from going
// on (sysexits' EX_TEMPFAIL: try again later); used for nothing else.
constexpr int BusyExitCode = 75;

// Takes the write lock on byte 0 of the configured lock file (made when
// missing, never removed) and holds it until the process ends. A file that
// cannot be made or locked ends the run with a fatal message.
void TakeRunLock();

// Waits while any configured tosser lock is in place. `where` ends the
// line written when the wait runs out ("" before the run).
void WaitForTosser(const std::string& where);
