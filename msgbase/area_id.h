// Area identifiers: the format letter and the path of a message area, and
// the making, opening, closing and disposing of its MessageBase object. The
// one place that knows the concrete message base kinds.
#pragma once

#include <string>

#include "msgbase/message_base.h"

enum class AreaKind { Jam, Fido, Squish, None };

// Kind and path of an identifier; the path is cut to `maxPath` characters.
// For an empty identifier the path is left unchanged; for None it is the
// whole identifier.
void ParseAreaId(const std::string& id, AreaKind& kind, std::string& path, std::size_t maxPath = 255);

// A new, closed object of the identifier's kind; false (and no object) for
// an empty identifier or an unknown format letter.
bool NewAreaObject(MessageBase*& base, const std::string& id);
// NewAreaObject and OpenMsgBase; on failure no object is left.
bool OpenArea(MessageBase*& base, const std::string& id);
// NewAreaObject, OpenMsgBase, else CreateMsgBase, else OpenMsgBase again
// (another program made it meanwhile). When all fail the
// unopened object stays in `base` for the caller to dispose of.
bool OpenOrCreateArea(MessageBase*& base, const std::string& id);
// True when both identifiers name one existing area: the same format and
// the same files (the *.MSG directory, the Squish data file, the JAM header
// file), however the paths are spelt.
bool SameArea(const std::string& a, const std::string& b);
// True when some message file of a Squish base (".SQD", ".SQI") or a JAM
// base (".JHR", ".JDX", ".JDT") at the path is there: the base exists, whole
// or not; false for the other kinds.
bool BaseFilesThere(AreaKind kind, const std::string& path);
// The directory the area's files or its *.MSG directory lie in, with its
// separator; empty for the current directory. OpenOrCreateArea makes it
// (MakeDirectories) when it is missing.
std::string AreaParentDirectory(AreaKind kind, const std::string& path);
// What creating the area of the identifier would meet, looked up without
// changing anything: empty when its directories are there or can be made;
// else the reason none can be made (a file in the way, a directory that
// takes no new entry).
std::string AreaCannotBeMade(const std::string& id);
// CloseMsgBase and DisposeArea; false when there is no object.
bool CloseArea(MessageBase*& base);
// Done on the object, variable cleared; false when there is no object.
bool DisposeArea(MessageBase*& base);
