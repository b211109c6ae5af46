// What both platforms' group commit (write_sync.cpp) shares: whether the run
// flushes at all, the count of flushes, and the steps that wait for the next
// flush (AfterDataFlushed in platform.h) with their numbers and which of
// them failed. Each platform keeps the set of files it noted itself.
#pragma once

// Whether the run flushes at all (TrackWrittenFiles).
bool SyncEnabled();
// Counts the SyncWrittenFiles calls: a file noted in the current count needs
// no second note until the next one.
unsigned long long SyncGeneration();

// Called by the platform's SyncWrittenFiles once the data is flushed (or the
// flush failed: `flushed` false): runs every step that waits, in the order
// they were handed in, and keeps which of them failed.
void RunWaitingSteps(bool flushed);
// Called at the end of the platform's SyncWrittenFiles.
void EndSyncGeneration();

// The platform's own part of TrackWrittenFiles: forgets the files and
// directories noted since the last flush.
void ForgetNotedWrites();
