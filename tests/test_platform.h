// Fault injection for tests: a DataFile wrapper installed over NewDataFile
// that lets writes through until a byte budget is spent, as a disk that
// fills up. The budget counts the bytes written through every file made
// since InstallFaultyFiles. The write that crosses it writes only the bytes
// up to the limit and latches StreamWriteError; when persistent, every later
// write of any file fails the same way (each file latches on its first failing
// write), otherwise later writes succeed again.
#pragma once

#include <cstdint>

// Call after InitPlatform; wraps whatever NewDataFile holds at that moment.
void InstallFaultyFiles(int64_t failAfterBytes, bool persistent = true);
// Restores the factory that InstallFaultyFiles found.
void RemoveFaultyFiles();
// Bytes that reached the wrapped files since InstallFaultyFiles.
int64_t FaultyBytesWritten();
