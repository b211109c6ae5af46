// Program paths on a POSIX file system. The program names files the DOS way
// ("C:\FIDO\NETMAIL\12.MSG", upper case from the configuration); here both
// "\" and "/" separate components, a drive prefix is dropped, relative paths
// start at the working directory, and every component is matched first as
// given, then without regard to ASCII case, and is given in lower case when
// it exists in neither form.
//
// The case-insensitive step reads a directory once and keeps its listing,
// checked against the directory's modification time on every use; our own
// create, unlink and mkdir update a kept listing in place. A listing read
// right after the directory's last change (50 ms, or 2 s where the times have
// whole seconds only) is read again when it misses a name, since a coarse
// file-system clock may not show a change made that soon.
#pragma once

#include <cstdint>
#include <string>

// Separators and drive prefix only: "C:\FIDO\X" gives "/FIDO/X"; repeated
// separators become one.
std::string ToHostSeparators(const std::string& name);

// The host name of a program path (see above). A trailing separator is kept.
// With forCreate the last component is about to be created, and a listing
// read soon after a change is not read again for it.
std::string ResolveHostPath(const std::string& name, bool forCreate = false);

// A name against a DOS wildcard pattern ("*", "?"), without regard to ASCII
// case; "*.*" finds every name, and "NAME.*" also a NAME without extension.
bool DosWildcardMatch(const std::string& pattern, const std::string& name);

// The key by which names match without regard to case: ASCII letters in
// lower case, and the code page 866 Cyrillic lower-case letters (the bytes
// 0xA0-0xAF, 0xE0-0xEF, 0xF1) turned the way the configuration upper-cases
// them. A name in the directory and the upper-cased configuration spelling
// of it (in code page 866, UTF-8 or anything else) give the same key.
std::string FoldCase(const std::string& name);

// The name under which a missing component is created: the spelling the
// configuration file had for it (KeepConfiguredSpelling), or else the
// component itself, with ASCII letters in lower case either way. A component
// that is a configured name followed by an extension (".SQD") takes the
// configured spelling for that part.
std::string NewComponentName(const std::string& component);

// The directory part of a host path ("." for a bare name) and its last
// component.
void SplitHostPath(const std::string& hostPath, std::string& dir, std::string& base);

// Our own change of a directory: call DirChangeBefore on the directory,
// make the change, then DirChangeAfter with the name added or removed. A kept
// listing that was current before the change stays current; one that was not
// is dropped.
struct DirStamp {
  bool valid = false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  long long sec = 0;
  long long nsec = 0;
  bool operator==(const DirStamp&) const = default;
};
DirStamp DirChangeBefore(const std::string& dir);
void DirChangeAfter(const std::string& dir, const DirStamp& before, const std::string& name, bool added);
// The same for an entry renamed within `dir`.
void DirRenamed(const std::string& dir, const DirStamp& before, const std::string& from, const std::string& to);

// Tests: forgets every kept listing (and the configured spellings); counts
// the directory reads so far.
void ForgetDirListings();
int32_t DirListingReads();
