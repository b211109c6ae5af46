// The nodelist (FTS-5000): which nodes are listed, with what status, and
// under which hub and host; read from the nodelist text and kept between
// runs in a compiled index that is made again when a nodelist changes (its
// name, size or time). Points are not in a nodelist: a point is listed when
// its boss is. Nothing here writes to the console; failures are a false
// result and a `status`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fido_address.h"

// The keyword of a nodelist line; stored in the index.
enum NodeStatus : uint8_t {
  NodeNormal = 0,
  NodeZone = 1,
  NodeRegion = 2,
  NodeHost = 3,
  NodeHub = 4,
  NodePvt = 5,
  NodeHold = 6,
  NodeDown = 7,
};

// What the nodelist says of one address.
struct NodeInfo {
  NodeStatus status = NodeNormal;
  FidoAddress node;  // the listed node (for a point: its boss)
  FidoAddress hub;   // the hub of its segment; zero when it has none
  FidoAddress host;  // zone:net/0 of its net (or region, or zone)
  // Zone, region and net coordinators.
  bool IsHost() const { return status == NodeZone || status == NodeRegion || status == NodeHost; }
};

// A file a nodelist was read from, as it was when it was read.
struct NodelistSource {
  std::string name;
  int64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const NodelistSource&) const = default;
};

enum NodelistStatus : int32_t {
  NodelistStatusOk = 0,
  NodelistStatusMissing = 1,  // no file of that name or pattern
  NodelistStatusIo = 2,       // a file could not be read or written
  NodelistStatusStale = 3,    // the index is missing, damaged or of other nodelists
};

// The nodelist file a NODELIST line names: the file itself when it exists;
// else the newest of the files its last component matches as a pattern
// (`NODELIST.*`), or, without wildcards, of `name.nnn` with three digits.
bool FindNodelistFile(const std::string& path, std::string& file);

class Nodelist {
 public:
  // Adds the entries of one nodelist text; `defaultZone` is the zone of the
  // lines before its first Zone line (a segment of one net).
  void AddText(std::string_view text, int32_t defaultZone);
  // Reads a nodelist file whole and adds it; its stamp goes into `source`.
  bool AddFile(const std::string& name, int32_t defaultZone, NodelistSource& source);
  // Sorts what was added; the first line of an address wins.
  void Finish();

  // Looks the address up (a point as its boss). False when it is not listed.
  bool Find(const FidoAddress& address, NodeInfo& info) const;
  bool Listed(const FidoAddress& address) const;
  std::size_t Size() const { return keys_.size(); }

  // The compiled index: the entries and the sources they were read from.
  bool SaveIndex(const std::string& name, const std::vector<NodelistSource>& sources, int32_t defaultZone);
  // False (status NodelistStatusStale) when the index is missing or damaged
  // or was made from other sources or another default zone.
  bool LoadIndex(const std::string& name, const std::vector<NodelistSource>& sources, int32_t defaultZone);

  int32_t status = NodelistStatusOk;

 private:
  struct Entry {
    uint16_t hubNode;  // 0: none
    uint8_t status;
  };
  static uint64_t Key(uint32_t zone, uint32_t net, uint32_t node) {
    return (static_cast<uint64_t>(zone) << 32) | (net << 16) | node;
  }
  std::vector<uint64_t> keys_;
  std::vector<Entry> entries_;
};

// The whole road of a run: every NODELIST path found, the index at
// `indexName` loaded when it was made from these very files, else the
// nodelists read and the index written anew (`compiled` then true; an index
// that cannot be written costs only the next run's time, status stays Ok).
// Without `writeIndex` (a run that writes nothing) no index is written.
bool OpenNodelists(const std::vector<std::string>& paths, const std::string& indexName, int32_t defaultZone,
                   Nodelist& nodelist, bool& compiled, std::string& failedPath, bool writeIndex = true);
