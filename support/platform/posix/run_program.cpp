// RunProgram on POSIX: fork and execvp, no shell; the child gets its own
// process group, so that a program over its time limit is ended with
// whatever it started.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/platform/platform.h"

extern char** environ;

namespace {

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment, const std::string& input,
                      int32_t limitMs) {
  ProgramRun run;
  if (argv.empty()) return run;
  // Everything the child needs is made before fork.
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : environment) replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  int started[2];  // closed on exec; a byte on it says that exec failed
  if (pipe2(started, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(started[0]);
    close(started[1]);
    return run;
  }
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeFds[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    // PATH as the program's environment would have it.
    environ = envp.data();
    execvp(argp[0], argp.data());
    const char failed = 1;
    (void)!write(started[1], &failed, 1);
    _exit(127);
  }
  setpgid(pid, pid);
  close(pipeFds[0]);
  close(started[1]);
  char failed = 0;
  ssize_t got;
  do {
    got = read(started[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  close(started[0]);
  run.started = got == 0;
  // The text, while the program reads it and within the limit.
  const int64_t deadline = NowMs() + limitMs;
  fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  std::size_t done = 0;
  while (run.started && done < input.size() && NowMs() < deadline) {
    const ssize_t n = write(pipeFds[1], input.data() + done, input.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{pipeFds[1], POLLOUT, 0};
      poll(&p, 1, 20);
    } else if (n < 0 && errno != EINTR) {
      break;  // the program closed its input: what it read is what it wanted
    }
  }
  close(pipeFds[1]);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return run;
    if (NowMs() >= deadline) {
      run.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return run;
    }
    PauseMilliseconds(10);
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}
