// The destination areas of one netmail area's scan, each opened (or
// created) at its first copy and kept open for the next ones, so that a
// base is not looked up, opened and read again for every message. What stays
// open is the files of the bases, nothing else. They are closed before every
// group commit (their headers then reach the files that the commit flushes;
// a *.MSG directory has nothing to write and stays open), at the end of the
// area and before a fatal end.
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
  // Before a group commit: closes the bases whose headers reach their files
  // at close (Squish, JAM); a *.MSG directory has nothing to write and stays
  // open, so that it is not read again for the next batch.
  void CloseForCommit();

  // The set of the scan under way; nullptr outside a scan.
  static OpenDestinations* Active();

 private:
  std::vector<std::pair<std::string, MessageBase*>> open_;
};
