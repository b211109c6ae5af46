// The system's reason for the last file operation that failed, kept beside
// the stream and base status codes (which say what failed, not why), so
// that the application can name it in its messages. The platform layers
// note every error of an open, read, write, truncate, delete or directory
// creation here; nothing is noted for a name that simply does not exist
// when the layer was only asked whether it does.
#pragma once

#include <string>

// Called by the platform layers with the system's code (errno on POSIX,
// GetLastError on Windows); 0 is ignored.
void NoteSystemError(int code);
// The code noted last since ClearSystemError, 0 when none.
int LastSystemError();
void ClearSystemError();

// The system's own text for a code ("No such file or directory").
std::string SystemErrorText(int code);
// What follows "rc=" in a fatal message: on Linux the code and the system's
// text, on Windows the code as eight lower-case hexadecimal digits.
std::string ReturnCodeText(int code);
// The same for a file that the existence test did not find: on Windows the
// existence test sets no error code, so the text stays eight zeros there.
std::string MissingFileReturnCode(int code);

// The id of this process, for the lines of the log file.
long ProcessId();
// Whether a process of that id runs now (one we may not signal counts).
bool ProcessAlive(long pid);
