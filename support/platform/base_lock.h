// Waiting for the lock on a file's first byte, the one lock that FidoNet
// programs sharing a message base honour (DataFile::TryLockFirstByte): the
// lock is tried again every LockRetryMinMs to LockRetryMaxMs until it is had
// or LockWaitSeconds have passed. The run sets LockWaitSeconds from its
// configuration; every wait of the process uses it. Before a wait, every
// lock this process keeps across stores goes (kept_lock.h).
#pragma once

#include <cstdint>
#include <functional>

#include "support/byte_stream.h"

constexpr int32_t DefaultLockWaitSeconds = 60;
constexpr int32_t LockRetryMinMs = 50;
constexpr int32_t LockRetryMaxMs = 100;

extern int32_t LockWaitSeconds;

// True once the lock is held. False when another program kept it for the
// whole wait, when the system cannot lock the file, or when a stop was
// asked for (StopRequested) while waiting.
bool WaitForLock(DataFile& file);

// Waits, as WaitForLock does, while `busy` returns true; false when it still
// did at the end of the wait (or a stop was asked for).
bool WaitWhile(const std::function<bool()>& busy);
