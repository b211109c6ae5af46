// The one io_uring of the process (Linux, liburing at build time): set up at
// its first use, with a small table of its own file slots; nullptr when the
// build has no liburing or the kernel refuses a ring (too old, or io_uring
// turned off for us), and then for the rest of the run. A child made by
// fork gets a ring of its own at its first use.
#pragma once

#ifdef ZORVEL_HAVE_LIBURING

#include <liburing.h>
#include <sys/stat.h>

#include <mutex>

#include "support/byte_stream.h"

// Entries of the ring and slots of its file table.
constexpr unsigned SharedRingEntries = 256;
constexpr unsigned SharedRingFileSlots = 32;

io_uring* SharedRing();
// Held by whoever queues requests on the ring and reaps them.
std::mutex& SharedRingLock();

// The stamp of what a status request returned (as StampOfStat).
FileStamp StampOfStatx(const struct statx& st);

// Submits what is queued and waits for `count` completions; each one's
// result goes to results[user_data] (user data below `count`).
void SubmitAndReap(io_uring* ring, unsigned count, int* results);

#endif
