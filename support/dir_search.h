// DirSearch: a directory search with a wildcard pattern ("*", "?", DOS rules)
// and an attribute mask. An entry matches the mask when each of its hidden,
// system and directory bits that is set is also set in the mask; read-only
// and archive never exclude. So 0x21 yields plain files, 0x3F everything.
#pragma once

#include <cstdint>
#include <string>

enum FileAttr : int32_t {
  AttrReadOnly = 0x01,
  AttrHidden = 0x02,
  AttrSystem = 0x04,
  AttrVolume = 0x08,
  AttrDirectory = 0x10,
  AttrArchive = 0x20,
  AttrAny = 0x3F,
};

class DirSearch {
 public:
  std::string Name;  // entry name without its directory
  int32_t Attr = 0;
  int32_t Time = 0;  // DOS stamp, local time
  int32_t Size = 0;
  // Callers that need only Name (and the attribute bits that the mask tests)
  // clear this before FindFirst; the layer may then leave Time and Size 0
  // and spare itself a status call per entry.
  bool wantTimeAndSize = true;
  // The system's code when the directory could not be read to its end (it
  // cannot be listed, an I/O error); 0 when the search simply found no more
  // names. Set by FindFirst and FindNext, noted as a system error too.
  int error = 0;

  virtual bool FindFirst(const std::string& pattern, int32_t mask) = 0;
  virtual bool FindNext() = 0;
  virtual void FindClose() = 0;
  virtual void Done() { delete this; }

 protected:
  virtual ~DirSearch() = default;
};
