// The platform layer: the factories through which every file, text buffer and
// directory search is made, the file utilities, and the start-up that
// registers the build's implementations. One folder per target system
// (posix/, win32/), chosen by the build, implements InitPlatform and the
// functions below; what they share lies beside this header.
//
// Program paths use "\" or "/" between components and may start with a drive
// prefix; each layer maps them onto its system (the Windows layer passes them
// on as given).
#pragma once

#include <cstdint>
#include <string>

#include "support/byte_stream.h"
#include "support/dir_search.h"
#include "support/text_buffer.h"

using DataFileFactory = DataFile* (*)(const std::string& name, int32_t mode);
using TextBufferFactory = TextBuffer* (*)(int32_t sizeHint);
using DirSearchFactory = DirSearch* (*)();

// Until InitPlatform runs, each slot ends the program with fault 217. The
// caller owns what a factory returns and ends it with Done.
extern DataFileFactory NewDataFile;
extern TextBufferFactory NewTextBuffer;
extern DirSearchFactory NewDirSearch;

// Makes exhausted memory end the process with the fatal run-time report
// (fault 203); on Windows also an exception of the system that nothing
// handles (an access violation is fault 216). Called first thing in main.
void InstallFaultHandlers();

// Registers the build's three factories. Called once, before the first
// message base is opened.
void InitPlatform();

// The build's own factories, for wrappers (fault injection in tests).
DataFile* PlatformNewDataFile(const std::string& name, int32_t mode);
DirSearch* PlatformNewDirSearch();

bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& name);
bool EraseFile(const std::string& name);
// One level; the parent must exist. A trailing separator is dropped.
bool MakeDirectory(const std::string& path);

// The name on this system for a program path. Linux: existing components
// are found whatever their case, missing ones are given in lower case.
// Windows: the name as given.
std::string HostPath(const std::string& name);

// Local date and time with hundredths of a second.
struct DateTimeRec;
void PlatformLocalTime(DateTimeRec& dt);
