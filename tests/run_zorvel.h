// Runs the built program as a sysop would: in a working directory, with
// arguments, its output captured through a pipe (not a terminal).
#pragma once

#include <string>
#include <vector>

struct RunResult {
  std::string output;  // everything written to standard output and error
  int exitCode = -1;
};

RunResult RunZorvel(const std::string& workDir, const std::vector<std::string>& args);

// The banner and the empty line that start every transcript.
extern const std::string BannerText;
