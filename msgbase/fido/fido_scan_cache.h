// What the directory scan of a *.MSG area found, kept for the rest of the
// run so that an area opened again and again (a destination is opened for
// every message copied into it) is not read anew each time.
//
// The rule that keeps it safe against other programs: a kept scan is used
// only while the directory's stamp (entry, size, modification time to the
// nanosecond) is the one taken just before the scan read it; any change by
// anyone else makes the next opening read the directory again. Our own
// creates and deletes of message files update a kept scan in place, with no
// status call of the directory each time; after one of them a listing reads
// the directory again, while the giving of numbers checks the stamp once per
// group commit and then goes on from the kept highest number. A change that
// another program makes meanwhile (or within the same tick of the file
// system's clock) may go unseen there: FidoMsgBase therefore gives every new
// message file its number exclusively and, when the number turns out taken,
// reads the directory afresh and takes the next free number, so that no file
// of another program is ever opened, emptied or replaced because of a kept
// scan.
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

// The kept scan of the directory (program path, as the area names it) for
// listing the area: only while `stamp` is the one it was read with and none
// of our own changes has been noted since without a stamp.
const FidoScan* FindKeptScan(const std::string& dirPath, const FileStamp& stamp);
// The kept scan for giving a new number, with no status call: when one of
// the same `batch` (a count that stays the same while one group commit
// names its copies; 0 for none) was checked against the directory's stamp
// already. Else nullptr, and the caller takes the stamp for
// CheckNamingScan.
FidoScan* FindBatchNamingScan(const std::string& dirPath, unsigned long long batch);
// The kept scan for giving a new number when `stamp` is the one it was kept
// with or only our own changes were noted since its stamp (the numbers then
// hold everything we made and erased; a number that another program took
// meanwhile shows as a taken name when it is given, which reads the
// directory again). It is trusted without a stamp for the rest of `batch`,
// and no longer used for a listing. Else it is dropped: nullptr.
FidoScan* CheckNamingScan(const std::string& dirPath, const FileStamp& stamp, unsigned long long batch);
// Whether a scan of the directory is kept (whatever its stamp).
bool HasKeptScan(const std::string& dirPath);
// Forgets the kept scan of the directory.
void ForgetKeptScan(const std::string& dirPath);
// Keeps a scan read from the directory; `stamp` was taken before the read.
// `batch` as for CheckNamingScan (0: none).
void KeepScan(const std::string& dirPath, const FileStamp& stamp, const FidoScan& scan,
              unsigned long long batch = 0);
// Our own change of message file `number`: created or erased. The kept
// numbers follow it when it is plain (a new number, or the one file of a
// number); otherwise the scan is dropped. No stamp is taken for it.
void NoteMsgCreated(const std::string& dirPath, int32_t number);
void NoteMsgErased(const std::string& dirPath, int32_t number);
// Our own change of an entry that is no message (a temporary file made or
// removed): the numbers stay.
void NoteOtherEntryChanged(const std::string& dirPath);
// Forgets every kept scan (tests).
void ForgetKeptScans();
