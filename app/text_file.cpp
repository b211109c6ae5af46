/*
 * Reads line-based text files through stdio and writes, loads or replaces whole files. In
 * TextFileReader, Next is the one source of bytes for ReadLine, and ended_ keeps the end of the
 * text final once it is reached. Errors take two ways: a file that cannot be opened gives false
 * and an error code, while later failures in the reader and in WriteTextFile go to RunError.
 * ReadWholeFile and ReplaceWholeFile report every failure they detect through their result.
 */
#include "app/text_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/platform/run_error.h"
#include "support/platform/system_error.h"

namespace {
constexpr int CtrlZ = 0x1A;
}

TextFileReader::~TextFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextFileReader::Open(const std::string& name) {
  errno = 0;
  file_ = std::fopen(HostPath(name).c_str(), "rb");
  if (file_ == nullptr) {
    error = errno;
    return false;
  }
  // On POSIX systems fopen can open a directory for reading and only the reads fail, so
  // directories are turned away here.
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = EISDIR;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  ended_ = false;
  return true;
}

// Once ended_ is set no more bytes are read, so what follows a Ctrl-Z stays unseen: "ab", Ctrl-Z,
// "cd" gives the line "ab" and then the end.
int TextFileReader::Next() {
  if (ended_) return EOF;
  const int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) RunError(RunErrorTextRead);
    ended_ = true;
  } else if (c == CtrlZ) {
    ended_ = true;
    return EOF;
  }
  return c;
}

bool TextFileReader::ReadLine(std::string& line, std::size_t maxLength) {
  line.clear();
  if (file_ == nullptr) return false;
  int c = Next();
  // Only an end before the first byte means no line. A last line without a line end is still
  // returned, and "a\n" gives one line, not two.
  if (c == EOF) return false;
  while (c != EOF && c != '\r' && c != '\n') {
    // Excess characters are read and dropped, so the next call starts at the next line and not
    // inside this one.
    if (line.size() < maxLength) line.push_back(static_cast<char>(c));
    c = Next();
  }
  if (c == '\r') {
    const int after = Next();
    // A byte other than LF belongs to the next line and is put back; for CR CR that makes the
    // second CR an empty line of its own.
    if (after != '\n' && after != EOF) std::ungetc(after, file_);
  }
  return true;
}

void TextFileReader::Close() {
  if (file_ == nullptr) return;
  const int rc = std::fclose(file_);
  // Cleared before the result is looked at, so the destructor cannot close the same stream again.
  file_ = nullptr;
  if (rc != 0) RunError(RunErrorTextRead);
}

bool WriteTextFile(const std::string& name, const std::string& text, int& error) {
  errno = 0;
  std::FILE* file = std::fopen(HostPath(name).c_str(), "wb");
  if (file == nullptr) {
    error = errno;
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes may reach the file only at fclose, so its result counts as part of the write.
  // It stands first in the condition so that the file is closed after a short write too.
  if (std::fclose(file) != 0 || !written) RunError(RunErrorTextWrite);
  return true;
}

bool ReadWholeFile(const std::string& name, std::string& bytes, int& error) {
  bytes.clear();
  errno = 0;
  std::FILE* file = std::fopen(HostPath(name).c_str(), "rb");
  if (file == nullptr) {
    error = errno;
    return false;
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = EISDIR;
    std::fclose(file);
    return false;
  }
  char piece[4096];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes.append(piece, got);
  // Asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  error = failed ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  return !failed;
}

bool ReplaceWholeFile(const std::string& name, const std::string& text, bool sync, int& error) {
  const std::string fresh = name + ".new";
  ClearSystemError();
  DataFile* file = NewDataFile(fresh, FileCreate);
  if (file->Status != StreamOk) {
    error = LastSystemError() != 0 ? LastSystemError() : EIO;
    file->Done();
    return false;
  }
  for (std::size_t at = 0; at < text.size() && file->Status == StreamOk;) {
    // Write takes a 16-bit count, so 100000 bytes go out as 65535 and then 34465.
    const std::size_t piece = std::min<std::size_t>(text.size() - at, UINT16_MAX);
    file->Write(text.data() + at, static_cast<uint16_t>(piece));
    at += piece;
  }
  file->Flush();
  bool good = file->Status == StreamOk && (!sync || file->Sync());
  // The code is fetched before Done, whose own system calls could replace it.
  if (!good) error = LastSystemError() != 0 ? LastSystemError() : EIO;
  file->Done();
  errno = 0;
  if (good && !MoveFileOver(fresh, name)) {
    error = errno != 0 ? errno : EIO;
    good = false;
  }
  // On failure the partly written or unmoved new file is removed; name itself is touched only by
  // the move.
  if (!good) EraseFile(fresh);
  return good;
}
