// Helpers shared by the tests: a temporary directory removed at the end of
// the test, whole-file reads and writes, and addresses from plain numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fido_address.h"

using Bytes = std::vector<uint8_t>;

// zone:net/node.point from numbers of any integer type.
inline FidoAddress Addr(int zone, int net, int node, int point = 0) {
  return FidoAddress{static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
                     static_cast<uint16_t>(point)};
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path without a trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool FileExistsOnDisk(const std::string& path);
Bytes ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
void MakeDirOnDisk(const std::string& path);
// Sorted names of the entries of a directory, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
Bytes ToBytes(const std::string& s);
