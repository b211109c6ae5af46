#include "app/open_destinations.h"

#include "msgbase/area_id.h"
#include "support/platform/kept_lock.h"

#include <map>

namespace {
OpenDestinations* active = nullptr;

std::map<std::string, std::string>& GivenUpDestinations() {
  static std::map<std::string, std::string> given;
  return given;
}
}  // namespace

void OpenDestinations::GiveUp(const std::string& id, const std::string& reason) {
  GivenUpDestinations().emplace(id, reason);
}

std::string OpenDestinations::GivenUp(const std::string& id) {
  const auto& given = GivenUpDestinations();
  const auto found = given.find(id);
  if (found != given.end()) return found->second;
  // Another spelling of a base given up is the same base.
  for (const auto& [other, reason] : given) {
    if (SameArea(other, id)) return reason;
  }
  return {};
}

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
  // One copy follows another: the base lock is kept for a short run of them.
  base->keepLock = true;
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
  // A base that keeps its lock ends its run: it writes its header and lets
  // go, and what the commit flushes is in the files. No lock is kept across
  // a flush or the deletions. The bases stay open, so that the next batch
  // does not open and read every index again (a cost that grew with the
  // destination).
  LetGoKeptLocks();
}

void OpenDestinations::LetGoIfDue() { LetGoKeptLocksIfDue(); }
