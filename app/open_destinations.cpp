#include "app/open_destinations.h"

#include "msgbase/area_id.h"

namespace {
OpenDestinations* active = nullptr;
}  // namespace

OpenDestinations::OpenDestinations() { active = this; }

OpenDestinations::~OpenDestinations() {
  CloseAll();
  if (active == this) active = nullptr;
}

OpenDestinations* OpenDestinations::Active() { return active; }

bool OpenDestinations::Get(const std::string& id, MessageBase*& base) {
  for (const auto& [openId, area] : open_) {
    if (openId == id) {
      base = area;
      return true;
    }
  }
  // Two spellings of one base must share one object: each keeps the base
  // header in memory.
  for (const auto& [openId, area] : open_) {
    if (SameArea(openId, id)) {
      open_.emplace_back(id, area);
      base = area;
      return true;
    }
  }
  base = nullptr;
  if (!OpenOrCreateArea(base, id)) return false;
  open_.emplace_back(id, base);
  return true;
}

void OpenDestinations::CloseAll() {
  std::vector<MessageBase*> closed;
  for (auto& [id, base] : open_) {
    bool shared = false;
    for (MessageBase* c : closed) shared = shared || c == base;
    if (shared) continue;
    closed.push_back(base);
    MessageBase* doomed = base;
    CloseArea(doomed);
  }
  open_.clear();
}

void OpenDestinations::CloseForCommit() {
  std::vector<std::pair<std::string, MessageBase*>> stay;
  std::vector<std::pair<std::string, MessageBase*>> go;
  for (auto& entry : open_) {
    AreaKind kind;
    std::string path;
    ParseAreaId(entry.first, kind, path);
    (kind == AreaKind::Fido ? stay : go).push_back(entry);
  }
  // Spellings that share an object share its fate: an object stays when any
  // of its spellings is a *.MSG one (all of them are then).
  open_ = std::move(go);
  CloseAll();
  open_ = std::move(stay);
}
