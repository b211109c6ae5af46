/*
 * Parses the program's arguments into a CommandLine and supplies the texts of the usage help.
 * Parsing neither prints nor exits: what is wrong goes into the error field, and the caller
 * decides what to do with it. ParseCommandLine returns its result and does not set the global
 * commandLine itself.
 */
#include "app/command_line.h"

#include <string_view>

#include "support/platform/platform.h"

CommandLine commandLine;

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  // argc may be 0 or argv[0] null, and a std::string must not be made from a null pointer.
  line.program = argc > 0 && argv[0] != nullptr ? argv[0] : "zorvel";
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is too short for an option and counts as a file name, as does anything after
    // "--", even with a leading dash.
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-h" || arg == "--help") {
        line.help = true;
      } else if (arg == "-V" || arg == "--version") {
        line.version = true;
      } else if (arg == "-n" || arg == "--dry-run") {
        line.dryRun = true;
      } else if (arg == "-v" || arg == "--verbose") {
        line.verbose = true;
      } else if (arg == "-q" || arg == "--quiet") {
        line.quiet = true;
      } else if (arg == "--check") {
        line.check = true;
      } else if (arg.size() > 2 && arg[1] != '-' && arg.find_first_not_of("nvq", 1) == std::string_view::npos) {
        // Short options together: -nv, -qv.
        for (char c : arg.substr(1)) (c == 'n' ? line.dryRun : c == 'v' ? line.verbose : line.quiet) = true;
      } else if (line.error.empty()) {
        // The first error is kept and the loop goes on, so a later --help is still seen. Letters
        // other than n, v and q cannot be joined: "-nh" ends here.
        line.error = "unknown option " + std::string(arg);
      }
    } else if (line.configName.empty()) {
      line.configName = arg;
    } else if (line.error.empty()) {
      line.error = "more than one configuration file: " + std::string(arg);
    }
  }
  return line;
}

std::string UsageLine(const std::string& program) {
  return "Usage: " + ProgramDisplayName(program) + " [OPTIONS] configname";
}

// The array is static, so the pointer outlives the call; a reader stops at the closing nullptr.
const char* const* OptionHelpLines() {
  static const char* const lines[] = {
      "Sorts the netmail of the areas named in the configuration file.",
      "",
      "  -n, --dry-run   show what each message would get, change nothing",
      "  -v, --verbose   show each matched message and what became of it",
      "  -q, --quiet     nothing on standard output; failures and warnings",
      "                  still go to standard error",
      "      --check     check the configuration file only (exit 1 on findings)",
      "  -h, --help      show this help",
      "  -V, --version   show the version",
      "",
      "Exit codes: 0 all done; 1 a message or an area could not be stored,",
      "created, read or deleted, or the log could not be written (--check:",
      "findings); 2 bad command line; 75 another run or the",
      "tosser held its lock for the whole LOCKWAIT; 101 output lost;",
      "129/130/143 stopped by a signal; 253 the configuration cannot be read;",
      "255 fatal (the last line on standard error says why).",
      nullptr,
  };
  return lines;
}
