// Runs the built program as a sysop would: in a working directory, with
// arguments, its output captured through a pipe (not a terminal) or, when
// asked, through a pseudo-terminal as on a screen.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  std::string output;  // everything written to standard output and error
  int exitCode = -1;   // 128 + the signal's number when a signal ended it
};

struct RunOptions {
  // In the child just before the program starts: resource limits, signal
  // dispositions. Only what survives exec has an effect.
  std::function<void()> beforeExec;
  // The output goes to a pseudo-terminal (the progress line is written as
  // it changes) instead of a pipe.
  bool terminal = false;
  // In the test after every piece of output: the program's process id and
  // all output so far.
  std::function<void(pid_t, const std::string&)> onOutput;
};

RunResult RunZorvel(const std::string& workDir, const std::vector<std::string>& args,
                    const RunOptions& options = {});

// The banner and the empty line that start every transcript.
extern const std::string BannerText;
