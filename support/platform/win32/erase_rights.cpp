// Windows refuses to delete a read-only file, whatever its directory
// allows: every file is asked on its own.

#include "support/platform/platform.h"

bool EraseRightsOfDirectory(const std::string&) { return false; }
