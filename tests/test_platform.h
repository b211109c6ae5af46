// Fault injection for tests: a DataFile wrapper installed over NewDataFile
// that lets writes through until a byte budget is spent, as a disk that
// fills up. The budget counts the bytes written through every file made
// since InstallFaultyFiles. The write that crosses it writes only the bytes
// up to the limit and latches StreamWriteError; when persistent, every later
// write of any file fails the same way (each file latches on its first failing
// write), otherwise later writes succeed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Call after InitPlatform; wraps whatever NewDataFile holds at that moment.
void InstallFaultyFiles(int64_t failAfterBytes, bool persistent = true);
// Restores the factory that InstallFaultyFiles found.
void RemoveFaultyFiles();
// Bytes that reached the wrapped files since InstallFaultyFiles.
int64_t FaultyBytesWritten();

// Crash simulation: a DataFile wrapper over NewDataFile (and a wrapper of
// SyncWrittenFiles) that records, per file, every write and truncate and
// every flush (DataFile::Sync of that file, SyncWrittenFiles of all). When
// the operation after the first `crashAfter` ones is about to run, the
// process crashes: every file that exists then is put back to what it held
// at its last flush, plus none, all or the first half of the operations
// after it (Keep), and the process ends with CrashExitCode at once.
// Directory changes (creating, renaming, deleting files) count as durable
// in the order they were made: a file created since its last flush and
// kept with none of its writes is empty. Meant for a forked child.
enum class CrashKeep { None, All, Half };
constexpr int CrashExitCode = 77;
void InstallCrashingFiles(int64_t crashAfter, CrashKeep keep);
// Operations recorded so far (to learn how many a whole run makes).
int64_t CrashOperations();
// For each SyncWrittenFiles that worked so far, the operations recorded
// before it: a crash after operation k, k at least such a count, comes
// after that flush.
std::vector<int64_t> CrashFlushPoints();

// Order recording: a DataFile wrapper over NewDataFile, and wrappers of
// SyncWrittenFiles and FlushNames, that note in one list, in the order they
// happen, every write and truncate of a file ("write NAME", "truncate
// NAME"), every flush of one file ("sync NAME", DataFile::Sync), every round
// ("round") and every name a round or a commit of new files flushes ("flush
// NAME", "dir NAME"). NAME is the last component of the file's host name.
void InstallOrderRecorder();
void RemoveOrderRecorder();
std::vector<std::string> RecordedOrder();
void ClearRecordedOrder();
