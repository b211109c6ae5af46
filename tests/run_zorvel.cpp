#include "tests/run_zorvel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string BannerText = "Zorvel v.1.05, netmail sorter for FidoNet nodes and points\n\n";

namespace {

// The two ends of the program's output: what the test reads and what the
// program writes to. False when they cannot be made.
bool OutputChannel(bool terminal, int& readEnd, int& writeEnd) {
  if (!terminal) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
  }
  readEnd = posix_openpt(O_RDWR | O_NOCTTY);
  if (readEnd < 0) return false;
  const char* name = nullptr;
  if (grantpt(readEnd) != 0 || unlockpt(readEnd) != 0 || (name = ptsname(readEnd)) == nullptr ||
      (writeEnd = open(name, O_RDWR | O_NOCTTY)) < 0) {
    close(readEnd);
    return false;
  }
  return true;
}

}  // namespace

RunResult RunZorvel(const std::string& workDir, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int readEnd = -1;
  int writeEnd = -1;
  if (!OutputChannel(options.terminal, readEnd, writeEnd)) {
    result.output = "(no output channel)";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(writeEnd, 1);
    dup2(writeEnd, 2);
    close(readEnd);
    close(writeEnd);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    if (options.beforeExec) options.beforeExec();
    std::vector<char*> argv;
    std::string program = ZORVEL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(writeEnd);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A pseudo-terminal reports the end of the program's side as an error.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (options.onOutput) options.onOutput(pid, result.output);
  }
  close(readEnd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
