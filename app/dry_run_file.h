// The files of a dry run: every DataFile is opened read-only on disk, and
// whatever a message base writes (a header written back at close, a
// last-read file made for a base that has none) goes into memory only and
// is seen there by later opens of the same name, so
// that the bases behave as in a real run while no byte, size or time stamp
// of any file changes.
#pragma once

// Replaces the NewDataFile factory; called after InitPlatform.
void InstallDryRunFiles();
