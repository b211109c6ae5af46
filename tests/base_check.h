// A look at the stored structure of a Squish or JAM base straight from its
// files, for whole-run tests that must show that a run left every base
// sound (not only readable through our own code).
#pragma once

#include <string>

// `format` is the area's format letter, `path` the host path of the base
// without extension (files in lower case, as the program makes them).
// Empty when the base is sound, else what is wrong; "" for a *.MSG area and
// for a base that does not exist.
// With `leaks`, what a crash between the writes of one change may leave is
// accepted: unused space and out-of-step chains in Squish (see
// CheckSquishFiles), a JAM ActiveMsgs behind the index.
std::string CheckStoredBase(char format, const std::string& path, bool leaks = false);
