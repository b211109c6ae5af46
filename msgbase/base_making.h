// Making a new Squish or JAM base while another program may make the same
// one. The maker creates the file that carries the base lock exclusively and
// then locks it; in the moment between the two another program can find the
// file empty and unlocked, just as a crash in the middle of an earlier
// create leaves it. Such leftovers are removed only under their lock (so
// never while a maker holds it), and a maker goes on only when, once it has
// the lock, its file still has the name (so that it never writes a base into
// a file that was removed as a leftover).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/byte_stream.h"

// True when the name still leads to the file that `file` has open.
bool StillNamed(DataFile& file, const std::string& name);

// Removes `files` (the locked one last) when, under the lock on
// `lockedFile`, that file is still the one locked and `nothingStored` holds;
// false when anything was left in place (a maker finished meanwhile, the
// lock stayed taken, a removal failed).
bool EraseUnmadeBase(const std::string& lockedFile, const std::vector<std::string>& files,
                     const std::function<bool()>& nothingStored);
