// The command line: `zorvel [OPTIONS] CONFIG`. Options come before the
// configuration file name; "--" ends them.
#pragma once

#include <string>

struct CommandLine {
  std::string program;  // as invoked, for the usage line
  std::string configName;  // empty: none given
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool verbose = false;
  bool check = false;
  bool quiet = false;  // -q: nothing on standard output
  std::string error;  // an option we do not know, or a second file name
};

// The options of this run (read by the scan and the report).
extern CommandLine commandLine;

CommandLine ParseCommandLine(int argc, char** argv);

// "Usage: NAME [OPTIONS] configname" with the name the program shows (on
// Linux the name it was invoked by, on Windows ZORVEL.EXE).
std::string UsageLine(const std::string& program);
// The usage line and one line per option, each without its line end.
const char* const* OptionHelpLines();
