// Reading and writing the small text files of the application (the
// configuration and the msgid file). A line ends at CR, CR LF or LF; a
// Ctrl-Z byte ends the file. A failing read, write or close ends the process
// with the fatal run-time report (faults 100 and 101).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class TextFileReader {
 public:
  ~TextFileReader();
  // False when the file cannot be opened for reading (a directory cannot);
  // `error` then holds the system's error code.
  bool Open(const std::string& name);
  // The next line without its line end, only its first `maxLength`
  // characters kept (255 unless asked otherwise); false at the end of the
  // file.
  bool ReadLine(std::string& line, std::size_t maxLength = MaxLineLength);
  static constexpr std::size_t MaxLineLength = 255;
  void Close();
  int error = 0;

 private:
  int Next();
  std::FILE* file_ = nullptr;
  bool ended_ = false;
};

// Creates (or empties) the file and writes the text without a line end.
// False when it cannot be created (`error` holds the system's code).
bool WriteTextFile(const std::string& name, const std::string& text, int& error);

// The whole file as it was written, every byte. False when it cannot be
// read; `error` holds the system's code (ENOENT for a missing file).
bool ReadWholeFile(const std::string& name, std::string& bytes, int& error);

// Replaces the file by one holding exactly `text`, written under a new name
// first and then put in place in one step, so that a failure (no room, no
// write access) leaves the old file as it was. False on a failure, with the
// system's code in `error`; nothing ends the process. With `sync` the new
// file's bytes are on stable storage before it takes the name, so that a
// crash or power cut leaves the old file or the new one, whole.
bool ReplaceWholeFile(const std::string& name, const std::string& text, bool sync, int& error);
