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
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// A stop asked for from outside (an interrupt from the keyboard, a request to
// terminate: SIGINT and SIGTERM, or Ctrl-C and Ctrl-Break at a console) only
// sets a flag that the run looks at between messages, so that the message at
// hand is finished and the areas are closed as usual. A second request of
// the same kind ends the process at once. On POSIX a hang-up (SIGHUP) stops
// the run as well, and SIGPIPE is ignored: a closed output pipe shows as a
// failing console write (NoteOutputLost). Called first thing in main.
void InstallStopHandlers();
// True once a stop was asked for, or the console output was lost.
bool StopRequested();
// The exit code that tells which stop was asked for (129 for a hang-up, 130
// for an interrupt, 143 for a request to terminate, 101 when the console
// output was lost, the fault number of a failing console write); 0 while
// none was.
int StopExitCode();
// Called by the console when a write fails: asks for a stop with exit code
// 101 unless a signal asked for one first.
void NoteOutputLost();

// Registers the build's three factories. Called once, before the first
// message base is opened.
void InitPlatform();

// The build's own factories, for wrappers (fault injection in tests).
DataFile* PlatformNewDataFile(const std::string& name, int32_t mode);
DirSearch* PlatformNewDirSearch();

bool DirectoryExists(const std::string& path);
// True when both names lead to the same existing file or directory, however
// each is spelt (case, separators, drive prefix, "." components, links).
bool SameFile(const std::string& a, const std::string& b);
bool PathExists(const std::string& name);
// True when the path names a directory: an entry of exactly that name (on
// Linux in any case), not one whose name only begins with it. A trailing
// separator is allowed.
bool IsDirectory(const std::string& path);
// False when the name leads to something that is not a plain file of its
// own: a symbolic link (not followed: a message file that is a link to
// /etc/passwd is never read), a device, a pipe, a directory. True for a
// name that is not there (the open that follows says so).
bool IsPlainFileOrMissing(const std::string& name);
bool EraseFile(const std::string& name);
// True when EraseFile of the file would be allowed now (write access to its
// directory, no sticky bit against us, no read-only file on Windows);
// nothing is changed.
bool CanEraseFile(const std::string& name);
// True when the directory alone lets us erase any file in it now (write and
// search access, no sticky bit against us; never on Windows, where a file
// may be read-only): CanEraseFile of an existing file there is then true.
// False says nothing: ask CanEraseFile for each file.
bool EraseRightsOfDirectory(const std::string& dir);
// Gives the file `from` the name `to` in one step, replacing a file of that
// name: a reader sees the old file or the new one, never a part.
bool MoveFileOver(const std::string& from, const std::string& to);
// One level; the parent must exist. A trailing separator is dropped.
bool MakeDirectory(const std::string& path);
// The directory `path` with every one above it that is missing, each made
// by MakeDirectory from the top down (so each is named as MakeDirectory
// names it, and each entry made is noted for the flush in the directory
// above it). True when `path` is a directory at the end; what was made
// before a failure stays.
bool MakeDirectories(const std::string& path);
// Whether MakeDirectories(path) could make what is missing now, looked up
// without changing anything: the nearest existing directory above lets us
// make entries (MayMakeEntriesIn) and nothing that is not a directory stands
// in the way. `blocker` gets the program path that stops it (a file, or
// the directory that takes no new entry).
enum class DirectoriesLook { There, CanBeMade, CannotBeMade };
DirectoriesLook LookAtDirectories(const std::string& path, std::string& blocker);
// True when a new entry can be made in the existing directory `dir` now
// (POSIX: write and search access; Windows: the directory is there).
bool MayMakeEntriesIn(const std::string& dir);

// Group commit (the order of the steps: support/platform/commit_order.h):
// one flush round brings every file this process wrote, and every directory
// in which it made or removed an entry, since the last round to stable
// storage; false when the system reported a failure. A slot, so that tests
// can watch the rounds (tests/test_platform.h). Until a copy is flushed this
// way, its original must not be deleted.
using SyncFunction = bool (*)();
extern SyncFunction SyncWrittenFiles;
// Whether writes are noted for SyncWrittenFiles at all (off until a run
// turns it on); turning it off forgets what was noted (and runs the steps
// that wait).
void TrackWrittenFiles(bool on);
// A step that must wait until the data written so far is on stable storage
// (giving a flushed copy its name): the next SyncWrittenFiles runs it after
// its data flush, with true, and then flushes the directory entries it
// made; when the data flush failed it runs with false (and should undo its
// work). SyncWrittenFiles itself fails only when a flush failed; which
// steps failed tells StepFailed. With TrackWrittenFiles off a step runs at
// once, with true, and its result is returned.
bool AfterDataFlushed(std::function<bool(bool)> step);
// Steps are numbered from 1 in the order they are handed in: the number the
// next one gets.
uint64_t NextStepNumber();
// Whether the step of that number failed when the last SyncWrittenFiles ran it.
bool StepFailed(uint64_t number);

// Gives the complete file `temp` the name `name` in the same directory,
// never over an existing entry of that name (the name is then taken).
enum class PublishResult { Done, NameTaken, Failed };
PublishResult PublishFile(const std::string& temp, const std::string& name);

// The stamp (support/byte_stream.h) of a file or directory by its name.
FileStamp GetFileStamp(const std::string& name);
// The time now, in the seconds of FileStamp::seconds: how long ago a file
// was last written is the difference.
int64_t FileClockSeconds();

// Erases a batch of files, each only while its name still leads to the file
// of its stamp (GetFileStamp; an invalid stamp: whatever file the name has
// now). `results` gets what became of each, in the order given; the system's
// code of each failure is noted (NoteSystemError) in that order. Removing a
// file whose blocks are on the disk waits for the device (the blocks are
// freed, and discarded where the file system is mounted so): the POSIX layer
// erases a large batch from a few threads at once, so that those waits
// overlap.
struct EraseRequest {
  std::string name;
  FileStamp expected;
};
enum class EraseResult : uint8_t { Erased, Changed, Failed };
void EraseFilesAsSeen(const std::vector<EraseRequest>& files, std::vector<EraseResult>& results);

// Reads whole files at once where the system can batch the work (on Linux
// with io_uring: one submission for the status, open, read, close and
// status again of every file). A file comes back `read` only when it is a
// plain file of at most `maxSize` bytes that was the same file (entry, size,
// modification time) before its open and after its read; `data` then holds
// all of it and `stamp` that status. Everything else, and every file where
// the system cannot batch, comes back not read: the caller opens it itself.
// Nothing is noted as a system error.
struct WholeFileRead {
  std::string name;
  bool read = false;
  std::vector<uint8_t> data;
  FileStamp stamp;
};
void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t maxSize);
// Whether ReadWholeFiles can read any file here (false without io_uring).
bool CanReadWholeFiles();

// True when an entry of that name exists where a create of the name would
// make its file (one status call; no directory is read for it).
bool NameTaken(const std::string& name);

// From here on every lookup of a program path is checked once and then
// taken as it was found, until the next call: a run calls it for every area,
// so that a path is looked up once per area, not for every message. Without
// a call every lookup is checked each time. (Windows: nothing to do.)
void RefreshPathLookups();
// The configuration upper-cases every line; this keeps the spelling a line
// had for one path component (`upper` as the configuration made it,
// `original` as the file wrote it, the same length), so that a component
// the program creates is made from the bytes the sysop wrote. Linux only;
// Windows creates names as given.
void KeepConfiguredSpelling(const std::string& upper, const std::string& original);

// The name on this system for a program path. Linux: existing components
// are found whatever their case, missing ones are given in lower case.
// Windows: the name as given.
std::string HostPath(const std::string& name);

// Sleeps for about that many milliseconds.
void PauseMilliseconds(int32_t ms);

// True when another program holds a lock on byte 0 of the existing file
// `name` (an fcntl record lock; on Windows, LockFileEx); false when it holds
// none or the file does not open. Takes no lock.
bool FirstByteLockedByOther(const std::string& name);

// The program's name for its usage line: on Linux the name it was invoked
// by (without its directory), on Windows ZORVEL.EXE.
std::string ProgramDisplayName(const std::string& invokedAs);

// Local date and time with hundredths of a second.
struct DateTimeRec;
void PlatformLocalTime(DateTimeRec& dt);
// The same in UTC (the time stamps of Via lines).
void PlatformUniversalTime(DateTimeRec& dt);

// Runs a program without a shell: `argv[0]` is looked up as the system
// does (PATH on POSIX), the arguments are handed over one by one as they
// are, `environment` is added to the program's own environment, `input`
// is its standard input, and its standard output is thrown away (standard
// error stays ours). A program still running after `limitMs` is ended (with
// what it started, on POSIX its process group).
struct ProgramRun {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // of a program that ended by itself
};
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment, const std::string& input,
                      int32_t limitMs);
