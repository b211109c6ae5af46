#include "tests/run_zorvel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "tests/test_util.h"

const std::string BannerText = "Zorvel v.1.05, netmail sorter for FidoNet nodes and points\n\n";
const std::string NoTerminalOutput = "(no pseudo-terminal)";

namespace {

std::string ProgramUnderTest() {
  const char* named = std::getenv("ZORVEL_UNDER_TEST");
  return named != nullptr && *named != '\0' ? named : ZORVEL_BINARY;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsWindowsProgram(const std::string& program) {
  return program.size() > 4 && Lower(program.substr(program.size() - 4)) == ".exe";
}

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

RunResult Run(const std::string& program, const std::string& workDir, const std::vector<std::string>& args,
              const RunOptions& options = {}) {
  RunResult result;
  const bool wine = IsWindowsProgram(program);
  int fds[2];
  if (!OutputChannel(options.terminal, fds[0], fds[1])) {
    if (options.terminal) result.output = NoTerminalOutput;
    return result;
  }
  int errFds[2] = {-1, -1};
  if (options.separateErrors && pipe(errFds) != 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(options.separateErrors ? errFds[1] : fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (options.separateErrors) {
      close(errFds[0]);
      close(errFds[1]);
    }
    if (chdir(workDir.c_str()) != 0) _exit(127);
    if (options.beforeExec) options.beforeExec();
    std::vector<std::string> words;
    if (wine) {
      words.push_back("wine");
      // Wine's own messages would end up in the transcript.
      setenv("WINEDEBUG", "-all", 0);
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (wine)
      execvp(argv[0], argv.data());
    else
      execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (options.separateErrors) close(errFds[1]);
  // The end of the program, not of the pipe, ends the run: the first Wine
  // program of a session starts Wine's own background processes, which
  // inherit the pipe and keep it open for a while after the program ended.
  int status = 0;
  bool ended = false;
  char buffer[4096];
  for (;;) {
    // Standard error, when apart, is read whenever it has something.
    if (errFds[0] >= 0) {
      pollfd errReadable{errFds[0], POLLIN, 0};
      if (poll(&errReadable, 1, 0) > 0) {
        const ssize_t n = read(errFds[0], buffer, sizeof buffer);
        if (n > 0) {
          result.errors.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0 || errno != EINTR) {
          close(errFds[0]);
          errFds[0] = -1;
        }
      }
    }
    pollfd readable{fds[0], POLLIN, 0};
    if (poll(&readable, 1, ended ? 0 : 20) > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        // Once the program has been waited for, its id may belong to another.
        if (options.onOutput && !ended) options.onOutput(pid, result.output);
        continue;
      }
      // A pseudo-terminal reports the end of the program's side as an error.
      if (n == 0 || errno != EINTR) break;
    } else if (ended) {
      break;  // the program has ended and everything it wrote is read
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  close(fds[0]);
  if (!ended) waitpid(pid, &status, 0);
  // What standard error still holds (Wine's helpers may keep it open: only
  // what is there now is read).
  while (errFds[0] >= 0) {
    pollfd errReadable{errFds[0], POLLIN, 0};
    if (poll(&errReadable, 1, 0) <= 0) break;
    const ssize_t n = read(errFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.errors.append(buffer, static_cast<std::size_t>(n));
  }
  if (errFds[0] >= 0) close(errFds[0]);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The entry of `dir` whose name is `name` without regard to ASCII case; the
// name itself when there is none.
std::string FoundName(const std::filesystem::path& dir, const std::string& name) {
  if (std::filesystem::exists(dir / name)) return name;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string real = entry.path().filename().string();
    if (Lower(real) == Lower(name)) return real;
  }
  return name;
}

}  // namespace

RunResult RunZorvel(const std::string& workDir, const std::vector<std::string>& args, const RunOptions& options) {
  return Run(ProgramUnderTest(), workDir, args, options);
}

RunResult RunLinuxZorvel(const std::string& workDir, const std::vector<std::string>& args,
                         const RunOptions& options) {
  return Run(ZORVEL_BINARY, workDir, args, options);
}

std::string LinuxZorvelBinary() { return ZORVEL_BINARY; }

bool UnderWine() { return IsWindowsProgram(ProgramUnderTest()); }

std::string WithoutWarnings(const std::string& transcript) {
  std::string out;
  std::size_t at = 0;
  while (at < transcript.size()) {
    std::size_t end = transcript.find('\n', at);
    end = end == std::string::npos ? transcript.size() : end + 1;
    if (transcript.compare(at, 9, "Warning: ") != 0) out.append(transcript, at, end - at);
    at = end;
  }
  return out;
}

std::string Transcript(const std::string& text) {
  if (!UnderWine()) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string& Sep() {
  static const std::string slash = "/";
  static const std::string backslash = "\\";
  return UnderWine() ? backslash : slash;
}

std::string ProgramPath(const std::string& hostPath) { return UnderWine() ? DosPath(hostPath) : hostPath; }

std::string DosPath(const std::string& hostPath) {
  std::string path = (UnderWine() ? "Z:" : "C:") + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string CreatedPath(const std::string& hostPath) {
  if (!UnderWine()) return hostPath;
  std::filesystem::path found = "/";
  for (const auto& part : std::filesystem::path(hostPath).relative_path()) found /= FoundName(found, part.string());
  return found.string();
}

std::vector<std::string> CreatedNames(const std::string& hostDir) {
  if (!UnderWine()) return ListDir(hostDir);
  std::vector<std::string> names = ListDir(CreatedPath(hostDir));
  for (std::string& name : names) name = Lower(name);
  std::sort(names.begin(), names.end());
  return names;
}
