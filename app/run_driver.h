// The run driver: banner, colour, configuration, platform start, the area
// loop with its console transcript, and the exit codes.
#pragma once

#include <string>

// Writes the text and a line end, then ends the process with exit code 255.
[[noreturn]] void FatalError(const std::string& message);

// Flushes the console and ends the process with the code.
[[noreturn]] void ExitProgram(int code);

// Notes a change that another program kept from happening (a base lock
// that stayed held, a message changed under us): the run goes on and ends
// with exit code 1.
void CountSharingFailure();

// The whole run; returns the exit code of a normal end (0, or 1 after a
// sharing failure).
int RunDriver(int argc, char** argv);
