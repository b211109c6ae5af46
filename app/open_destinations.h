// The destination areas of one netmail area's scan, each opened (or
// created) at its first copy and kept open for the next ones, so that a
// base is not looked up, opened and read again for every message. What stays
// open is the files of the bases; a Squish or JAM base keeps its base lock
// after a store only for a short run of the next ones (at most
// KeptLockMaxChanges stores, KeptLockMaxMs long, support/platform/
// kept_lock.h), and lets go before a group commit, before any wait for a
// lock, and when it is closed. A group commit flushes the files with the
// bases still open. They are closed at the end of the area and before a
// fatal end.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"

class OpenDestinations {
 public:
  OpenDestinations();
  ~OpenDestinations();
  OpenDestinations(const OpenDestinations&) = delete;
  OpenDestinations& operator=(const OpenDestinations&) = delete;

  // The open area of the identifier (or of another identifier that names the
  // same files) in `base`. False when it can be neither opened nor created:
  // `base` then holds the unopened object (or none), for the caller to
  // report on and dispose of.
  bool Get(const std::string& id, MessageBase*& base);
  void CloseAll();
  // Before a group commit: every kept lock goes, with what its run left to
  // write; the bases stay open.
  void CloseForCommit();
  // Between messages: a kept lock whose run is over its time goes.
  static void LetGoIfDue();

  // The set of the scan under way; nullptr outside a scan.
  static OpenDestinations* Active();

  // A destination whose base lock stayed taken for a whole LOCKWAIT: the
  // rest of the run does not wait for it again (its messages stay where
  // they are). Kept for the run, by identifier, with the reason as it was
  // reported.
  static void GiveUp(const std::string& id, const std::string& reason);
  // The reason, when the destination was given up; empty when it was not.
  static std::string GivenUp(const std::string& id);

 private:
  std::vector<std::pair<std::string, MessageBase*>> open_;
};
