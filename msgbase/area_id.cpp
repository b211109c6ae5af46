#include "msgbase/area_id.h"

#include "msgbase/fido/fido_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/squish/squish_base.h"
#include "support/platform/platform.h"

// An empty id sets only kind and leaves path untouched. An unknown letter keeps the whole id as
// path: "xmail" gives None and "xmail", but "mail" gives Fido and "ail".
void ParseAreaId(const std::string& id, AreaKind& kind, std::string& path, std::size_t maxPath) {
  if (id.empty()) {
    kind = AreaKind::None;
    return;
  }
  switch (id[0]) {
    case 'F': case 'f': case 'M': case 'm': case '*':
      kind = AreaKind::Fido;
      break;
    case 'J': case 'j':
      kind = AreaKind::Jam;
      break;
    case 'S': case 's':
      kind = AreaKind::Squish;
      break;
    default:
      kind = AreaKind::None;
      break;
  }
  path = kind == AreaKind::None ? id : id.substr(1);
  if (path.size() > maxPath) path.resize(maxPath);
}

bool NewAreaObject(MessageBase*& base, const std::string& id) {
  base = nullptr;
  if (id.empty()) return false;
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  switch (kind) {
    case AreaKind::Fido: base = new FidoMsgBase(); return true;
    case AreaKind::Squish: base = new SquishBase(); return true;
    case AreaKind::Jam: base = new JamBase(); return true;
    case AreaKind::None: break;
  }
  return false;
}

namespace {
std::string PathOf(const std::string& id) {
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  return path;
}
}  // namespace

bool OpenArea(MessageBase*& base, const std::string& id) {
  if (!NewAreaObject(base, id)) return false;
  if (base->OpenMsgBase(PathOf(id))) return true;
  DisposeArea(base);
  return false;
}

std::string AreaParentDirectory(AreaKind kind, const std::string& path) {
  std::string name = path;
  // A *.MSG area is the directory itself: its parent is the one above.
  if (kind == AreaKind::Fido)
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) return "";
  return name.substr(0, slash + 1);
}

std::string AreaCannotBeMade(const std::string& id) {
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  if (kind == AreaKind::None || path.empty()) return "";
  // A *.MSG directory is made as its parents are.
  const std::string dirs = kind == AreaKind::Fido ? path : AreaParentDirectory(kind, path);
  if (dirs.empty()) return "";
  std::string blocker;
  switch (LookAtDirectories(dirs, blocker)) {
    case DirectoriesLook::There:
    case DirectoriesLook::CanBeMade: return "";
    case DirectoriesLook::CannotBeMade: break;
  }
  // Named as it is on the disk (it is there).
  const std::string shown = HostPath(blocker);
  return IsDirectory(blocker) ? "no entry can be made in " + shown : shown + " is not a directory";
}

bool OpenOrCreateArea(MessageBase*& base, const std::string& id) {
  if (!NewAreaObject(base, id)) return false;
  const std::string path = PathOf(id);
  if (base->OpenMsgBase(path)) return true;
  // A new area is made with the directories it lies in; where they cannot
  // be made, the create below fails with the system's reason.
  AreaKind kind;
  std::string unused;
  ParseAreaId(id, kind, unused);
  const std::string parent = AreaParentDirectory(kind, path);
  if (!parent.empty() && !IsDirectory(parent)) MakeDirectories(parent);
  if (base->CreateMsgBase(path)) return true;
  // Another program may have made the area between the two: it is opened
  // as that program made it.
  const int32_t createStatus = base->status;
  if (base->OpenMsgBase(path)) return true;
  base->status = createStatus;
  return false;
}

namespace {
// The file that stands for the whole area; empty for an unknown format.
std::string AreaFile(const std::string& id) {
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  switch (kind) {
    // The added backslash lets an area written with and without it compare as the same directory.
    case AreaKind::Fido: return path.empty() || path.back() != '\\' ? path + '\\' : path;
    case AreaKind::Squish: return SquishBasePath(path) + "SQD";
    case AreaKind::Jam: return JamBasePath(path) + JamHeaderExt;
    case AreaKind::None: break;
  }
  return "";
}
}  // namespace

bool SameArea(const std::string& a, const std::string& b) {
  AreaKind kindA;
  AreaKind kindB;
  std::string path;
  ParseAreaId(a, kindA, path);
  ParseAreaId(b, kindB, path);
  if (a.empty() || b.empty() || kindA == AreaKind::None || kindA != kindB) return false;
  return SameFile(AreaFile(a), AreaFile(b));
}

bool BaseFilesThere(AreaKind kind, const std::string& path) {
  if (kind == AreaKind::Squish) {
    const std::string base = SquishBasePath(path);
    return PathExists(base + "SQD") || PathExists(base + "SQI");
  }
  if (kind == AreaKind::Jam) {
    const std::string base = JamBasePath(path);
    return PathExists(base + JamHeaderExt) || PathExists(base + JamIndexExt) || PathExists(base + JamTextExt);
  }
  return false;
}

bool CloseArea(MessageBase*& base) {
  if (base == nullptr) return false;
  base->CloseMsgBase();
  return DisposeArea(base);
}

bool DisposeArea(MessageBase*& base) {
  if (base == nullptr) return false;
  base->Done();
  base = nullptr;
  return true;
}
