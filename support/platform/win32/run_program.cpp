// RunProgram on Windows: CreateProcess with a command line quoted so that
// the program's C runtime gives it back the very arguments (no shell), the
// environment block extended, the text through a pipe.

#include <string>
#include <vector>

#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds
// blanks, tabs or quotes (or is empty), backslashes doubled before a quote.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
      continue;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, '\\');
  out += '"';
  return out;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment, const std::string& input,
                      int32_t limitMs) {
  ProgramRun run;
  if (argv.empty()) return run;
  std::string command;
  for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + Quote(arg);
  // The environment block: ours without the names we set, then those.
  std::string block;
  if (char* env = GetEnvironmentStringsA()) {
    for (const char* e = env; *e != '\0'; e += std::string(e).size() + 1) {
      const std::string entry(e);
      bool replaced = false;
      for (const auto& [name, value] : environment)
        replaced = replaced || _strnicmp(entry.c_str(), (name + "=").c_str(), name.size() + 1) == 0;
      if (!replaced) block += entry + '\0';
    }
    FreeEnvironmentStringsA(env);
  }
  for (const auto& [name, value] : environment) block += name + "=" + value + '\0';
  block += '\0';
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // A pipe that holds the whole text, so that writing it never waits for a
  // program that does not read (the time limit must hold).
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, static_cast<DWORD>(input.size() + 4096))) return run;
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = null;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  run.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &si, &pi) != 0;
  CloseHandle(readEnd);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!run.started) {
    CloseHandle(writeEnd);
    return run;
  }
  const DWORD start = GetTickCount();
  std::size_t done = 0;
  while (done < input.size()) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(input.size() - done > 65536 ? 65536 : input.size() - done);
    if (!WriteFile(writeEnd, input.data() + done, piece, &wrote, nullptr)) break;
    done += wrote;
    if (GetTickCount() - start >= static_cast<DWORD>(limitMs)) break;
  }
  CloseHandle(writeEnd);
  const DWORD spent = GetTickCount() - start;
  const DWORD left = spent >= static_cast<DWORD>(limitMs) ? 0 : static_cast<DWORD>(limitMs) - spent;
  if (WaitForSingleObject(pi.hProcess, left) == WAIT_TIMEOUT) {
    run.timedOut = true;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.exitCode = static_cast<int>(code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}
