// Windows refuses to delete a read-only file, whatever its directory
// allows: every file is asked on its own.

#include "support/platform/platform.h"

bool EraseRightsOfDirectory(const std::string&) { return false; }

// The directory's attributes do not keep a new entry out; its access list
// is left to the create.
bool MayMakeEntriesIn(const std::string& dir) { return IsDirectory(dir); }
