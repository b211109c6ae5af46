#include "tests/base_check.h"

#include "msgbase/squish/squish_test_support.h"
#include "tests/test_util.h"

namespace {

using squish_test::Get32;

// Base header: activeMsgs at 12. Index record: hdrOffset at 4. Message
// header: subfieldLen at 8, attribute at 52, txtOffset at 60, txtLen at 64,
// 76 bytes. A message is deleted when its record holds 0xFFFFFFFF or its
// header the attribute 0x80000000; activeMsgs counts the others.
// With `leaks`, a kill or crash between a store and the close of the base
// may leave ActiveMsgs behind the index (it reaches the file at close only).
std::string CheckJamFiles(const Bytes& jhr, const Bytes& jdx, const Bytes& jdt, bool leaks) {
  if (jhr.size() < 1024 || jhr[0] != 'J' || jhr[1] != 'A' || jhr[2] != 'M' || jhr[3] != 0) return "no base header";
  if (jdx.size() % 8 != 0) return "torn index record";
  std::size_t live = 0;
  for (std::size_t at = 0; at < jdx.size(); at += 8) {
    const uint64_t h = Get32(jdx, at + 4);
    if (h == 0xFFFFFFFF) {
      if (Get32(jdx, at) != 0xFFFFFFFF) return "index record " + std::to_string(at / 8) + " half deleted";
      continue;
    }
    if (h < 1024 || h + 76 > jhr.size()) return "index record " + std::to_string(at / 8) + " points past the headers";
    if (jhr[h] != 'J' || jhr[h + 1] != 'A' || jhr[h + 2] != 'M' || jhr[h + 3] != 0) return "header without signature";
    if (h + 76 + Get32(jhr, h + 8) > jhr.size()) return "subfields past the end of the header file";
    if (static_cast<uint64_t>(Get32(jhr, h + 60)) + Get32(jhr, h + 64) > jdt.size()) return "text past the end";
    if ((Get32(jhr, h + 52) & 0x80000000u) == 0) ++live;
  }
  if (!leaks && Get32(jhr, 12) != live) return "activeMsgs does not match the live index records";
  return "";
}

}  // namespace

std::string CheckStoredBase(char format, const std::string& path, bool leaks) {
  if (format == 'S' && FileExistsOnDisk(path + ".sqd"))
    return squish_test::CheckSquishFiles(ReadFileBytes(path + ".sqd"), ReadFileBytes(path + ".sqi"), leaks);
  if (format == 'J' && FileExistsOnDisk(path + ".jhr"))
    return CheckJamFiles(ReadFileBytes(path + ".jhr"), ReadFileBytes(path + ".jdx"), ReadFileBytes(path + ".jdt"),
                         leaks);
  return "";
}
