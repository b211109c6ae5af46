// What the directory scan of a *.MSG area found, kept for the rest of the
// run so that an area opened again and again (a destination is opened for
// every message copied into it) is not read anew each time.
//
// The rule that keeps it safe against other programs: a kept scan is used
// only while the directory's stamp (entry, size, modification time to the
// nanosecond) is the one taken just before the scan read it; any change by
// anyone else makes the next opening read the directory again. Our own
// creates and deletes of message files update a kept scan in place, but
// only when the stamp right before our change was still the kept one and
// the change is plain (a new number, or the one file of a number); otherwise the scan is dropped and read again. A change that
// another program makes within the same tick of the file system's clock as
// one of ours may leave the stamp unchanged: FidoMsgBase therefore gives
// every new message file its number exclusively and, when the number turns out taken, reads
// the directory afresh and takes the next free number, so that no file of
// another program is ever opened or emptied because of a kept scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/platform/platform.h"

// The message numbers of a *.MSG directory, in ascending order, each once.
// Memory grows with the number of messages, not with their numbers.
struct FidoScan {
  std::vector<int32_t> present;  // a message file of that number exists
  std::vector<int32_t> shared;   // numbers that more than one file gives (case variants)
  int32_t count = 0;             // message files found
  int32_t high = 0;              // highest number found
};

// The kept scan of the directory (program path, as the area names it) when
// `stamp` is still the one it was kept with.
const FidoScan* FindKeptScan(const std::string& dirPath, const FileStamp& stamp);
// Whether a scan of the directory is kept (whatever its stamp).
bool HasKeptScan(const std::string& dirPath);
// Forgets the kept scan of the directory.
void ForgetKeptScan(const std::string& dirPath);
// Keeps a scan read from the directory; `stamp` was taken before the read.
void KeepScan(const std::string& dirPath, const FileStamp& stamp, const FidoScan& scan);
// Our own change of message file `number`: created (or emptied) or erased,
// with the directory's stamps before and after it.
void NoteMsgCreated(const std::string& dirPath, int32_t number, const FileStamp& before, const FileStamp& after);
void NoteMsgErased(const std::string& dirPath, int32_t number, const FileStamp& before, const FileStamp& after);
// Our own change of an entry that is no message (a temporary file made or
// removed): the numbers stay, the stamp follows when nobody else changed
// the directory before it.
void NoteOtherEntryChanged(const std::string& dirPath, const FileStamp& before, const FileStamp& after);
// Forgets every kept scan (tests).
void ForgetKeptScans();
