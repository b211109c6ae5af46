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

MessageBase* OpenDestinations::Get(const std::string& id) {
  for (const auto& [openId, base] : open_)
    if (openId == id) return base;
  // Two spellings of one base must share one object: each keeps the base
  // header in memory.
  for (const auto& [openId, base] : open_) {
    if (SameArea(openId, id)) {
      open_.emplace_back(id, base);
      return base;
    }
  }
  MessageBase* base = nullptr;
  if (!OpenOrCreateArea(base, id)) {
    DisposeArea(base);
    return nullptr;
  }
  open_.emplace_back(id, base);
  return base;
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
