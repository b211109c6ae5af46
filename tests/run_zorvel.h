// Runs the built program as a sysop would: in a working directory, with
// arguments, its output captured through a pipe (not a terminal).
//
// The program under test is the Linux build, or the one named by the
// environment variable ZORVEL_UNDER_TEST; a name ending in ".exe" is the
// Windows console build and runs under Wine, which shows the Linux file
// system as drive Z:. The helpers below give what differs between the two
// builds as the build table allows: the form of a path, the line end, and the
// case of the names the program creates. Everything else a test checks is
// the same for both.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  // Everything written to standard output and error as one transcript; with
  // RunOptions::separateErrors only what went to standard output.
  std::string output;
  std::string errors;  // with RunOptions::separateErrors: standard error
  int exitCode = -1;   // 128 + the signal's number when a signal ended it
};

// What a test may change about a run.
struct RunOptions {
  // In the child just before the program starts: resource limits, signal
  // dispositions. Only what survives exec has an effect.
  std::function<void()> beforeExec;
  // The output goes to a pseudo-terminal (the progress line is written as
  // it changes) instead of a pipe. Linux build only.
  bool terminal = false;
  // In the test after every piece of output: the program's process id and
  // all output so far.
  std::function<void(pid_t, const std::string&)> onOutput;
  // Standard error goes to a pipe of its own (RunResult::errors) instead of
  // into the transcript.
  bool separateErrors = false;
};

// The program under test.
RunResult RunZorvel(const std::string& workDir, const std::vector<std::string>& args,
                    const RunOptions& options = {});
// The Linux build, whatever is under test.
RunResult RunLinuxZorvel(const std::string& workDir, const std::vector<std::string>& args,
                         const RunOptions& options = {});
// The path of the Linux build, for tests that start it themselves.
std::string LinuxZorvelBinary();
// The output text of a run whose pseudo-terminal could not be made.
extern const std::string NoTerminalOutput;

// True when the program under test is the Windows build.
bool UnderWine();

// The banner and the empty line that start every transcript, with LF line
// ends (see Transcript).
extern const std::string BannerText;

// The transcript without the lines of the configuration's warnings
// ("Warning: ..."), for tests of something else whose configurations the
// real run warns about (the warnings have tests of their own).
std::string WithoutWarnings(const std::string& transcript);

// A transcript written with LF line ends as the program under test writes
// it: unchanged for the Linux build, CR LF for the Windows build.
std::string Transcript(const std::string& text);

// The path separator of the program under test: "/" or "\".
const std::string& Sep();

// The name the program under test knows a host path by: the path itself, or
// "Z:" and the path with backslashes.
std::string ProgramPath(const std::string& hostPath);

// A host path in DOS form, drive and backslashes: "C:\tmp\x" for the Linux
// build (which drops the drive), "Z:\tmp\x" for the Windows build.
std::string DosPath(const std::string& hostPath);

// Where the program put a name that it created from an upper-cased
// configuration path: the Linux build creates missing names in lower case,
// so the path is taken as given; the Windows build creates them as written,
// so the existing name is found without regard to case.
std::string CreatedPath(const std::string& hostPath);

// Sorted entry names of a directory, in lower case for the Windows build.
std::vector<std::string> CreatedNames(const std::string& hostDir);
