// What the fuzz targets share: message-base files kept in memory, installed
// over the NewDataFile and NewDirSearch factory slots, so that a base made of
// fuzz input is opened by the real format code without touching the disk;
// the layout that packs several files into one fuzz input; and a fixed
// clock, so that an input always takes the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files are named by program paths ("\" or "/" between components) and are
// found whatever the case of the name, as the POSIX layer finds them. A
// directory exists while a file lies below it. Writes that would make a file
// larger than MemoryFileLimit fail as on a full disk.
constexpr int32_t MemoryFileLimit = 4 << 20;

// The directory that holds the files of every target: a name that exists on
// no disk, so that an EraseFile that reaches the real file system finds
// nothing to remove.
inline const std::string FuzzDir = "\\ZORVEL-FUZZ-MEMORY\\";

// Registers the platform, then the memory factories over it, and the fixed
// clock. Idempotent; every target calls it first.
void InstallMemoryFiles();
// Removes every memory file.
void ClearMemoryFiles();
void PutMemoryFile(const std::string& name, const std::vector<uint8_t>& bytes);
// False when there is no such file.
bool GetMemoryFile(const std::string& name, std::vector<uint8_t>& bytes);

// A fuzz input that stands for several files:
//   byte 0                    option bits of the target
//   bytes 1 .. 2*(n-1)        u16 lengths (little-endian) of files 0 .. n-2
//   then the files' bytes     in order; the last file takes the rest
// A length beyond the bytes left is cut to them; missing bytes read as 0.
struct PackedInput {
  uint8_t options = 0;
  std::vector<std::vector<uint8_t>> files;
};
PackedInput UnpackInput(const uint8_t* data, std::size_t size, std::size_t fileCount);
std::vector<uint8_t> PackInput(uint8_t options, const std::vector<std::vector<uint8_t>>& files);

// Stops the process with a message on stderr: a property every input must
// keep did not hold (libFuzzer reports it as a crash).
[[noreturn]] void FuzzFailure(const char* what);
inline void FuzzCheck(bool condition, const char* what) {
  if (!condition) FuzzFailure(what);
}
