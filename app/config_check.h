// --check: reads the configuration file only and reports, each with its line
// number, what would make it do something else than its author meant:
// keyword lines that the reader takes for comments, unknown keywords, rule
// kinds that are never tried, address rules that end their list, bad
// destinations, duplicate rules, tables over their capacity and NETMAIL
// areas that do not exist, RULE lines that do not parse and their patterns
// that can never fit. Opens no area for writing and changes no file.
#pragma once

#include <string>
#include <vector>

struct ConfigFinding {
  int line = 0;  // 0: the file as a whole
  std::string text;
};

// The findings for the lines of a configuration file (as read, before
// upper-casing). With `lookOnDisk` areas and the log's directory are looked
// up (through the read-only files of a dry run); without, only the lines
// count (what a real run warns about: it meets the disk itself).
std::vector<ConfigFinding> CheckConfigLines(const std::vector<std::string>& lines, bool lookOnDisk = true);

// Reads the file, writes one console line per finding ("NAME:LINE: text")
// and a last line with their number. True when there were none.
bool CheckConfig(const std::string& name);
