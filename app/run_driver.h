// The run driver: banner, colour, configuration, platform start, the area
// loop with its console transcript, and the exit codes.
#pragma once

#include <string>

// Writes the text and a line end, then ends the process with exit code 255.
[[noreturn]] void FatalError(const std::string& message);

// Work that must be finished before a fatal end (the deletions collected so
// far); nullptr for none. Runs once.
void SetBeforeFatal(void (*work)());

// Flushes the console and ends the process with the code.
[[noreturn]] void ExitProgram(int code);

// The whole run; returns the exit code of a normal end: 0 when everything
// asked for was done, 1 when a message could not be stored, created or
// deleted, 2 for a command line with an unknown option.
int RunDriver(int argc, char** argv);
