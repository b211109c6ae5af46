// zorvel-ftn-route AREA OUTBOUND OURS LINK|DIRECT FLAVOUR [PASSWORD] [--move] [--wait MS]:
// packs every message of the netmail area AREA (an area identifier) into
// the outbound OUTBOUND (our main zone is that of OURS) for LINK, or for
// each message's own destination with DIRECT, through the FidoNet pieces
// of ftn/; flushes the packets (the group commit) and, with --move, then
// deletes the originals. Exit code 0 when all went, 3 when only busy flags
// kept messages back, 1 otherwise. For the benchmark and the interop suite.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftn/netmail_route.h"
#include "msgbase/area_id.h"
#include "support/platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool move = false;
  int32_t waitMs = 10000;
  for (;;) {
    if (!args.empty() && args.back() == "--move") {
      move = true;
      args.pop_back();
    } else if (args.size() >= 2 && args[args.size() - 2] == "--wait") {
      waitMs = static_cast<int32_t>(std::strtol(args.back().c_str(), nullptr, 10));
      args.resize(args.size() - 2);
    } else {
      break;
    }
  }
  if (args.size() != 5 && args.size() != 6) {
    std::fprintf(stderr, "usage: zorvel-ftn-route AREA OUTBOUND OURS LINK|DIRECT FLAVOUR [PASSWORD] [--move] [--wait MS]\n");
    return 2;
  }
  InstallFaultHandlers();
  InitPlatform();
  TrackWrittenFiles(true);
  FidoAddress ours;
  FidoAddress link;
  Flavour flavour;
  const bool direct = args[3] == "DIRECT";
  if (!ParseAddress(args[2], ours) || (!direct && !ParseAddress(args[3], link)) || !ParseFlavour(args[4], flavour)) {
    std::fprintf(stderr, "bad address or flavour\n");
    return 2;
  }
  OutboundWriter writer(args[1], ours.zone, ours, "Zorvel 1.05");
  if (args.size() == 6 && !direct) writer.SetPassword(link, args[5]);
  MessageBase* base = nullptr;
  if (!OpenArea(base, args[0])) {
    std::fprintf(stderr, "cannot open %s\n", args[0].c_str());
    return 1;
  }
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);
  std::vector<int32_t> written;
  PacketMessage message;
  DateTimeRec utc;
  PlatformUniversalTime(utc);
  int failures = 0;
  bool busyOnly = true;  // exit code 3: every failure was a busy flag
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
    if (!base->OpenMsg()) {
      busyOnly = false;
      ++failures;
      continue;
    }
    PacketMessageFrom(*base, message);
    FidoAddress to = link;
    if (direct) {
      to = message.dest;
      to.point = 0;
    }
    std::string packet;
    std::string failure;
    const RouteResult result = writer.Write(message, to, flavour, utc, waitMs, packet, failure);
    if (result == RouteResult::Written) {
      written.push_back(base->GetMsgNum());
    } else {
      if (result != RouteResult::Busy) busyOnly = false;
      std::fprintf(stderr, "message %d: %s\n", static_cast<int>(base->GetMsgNum()), failure.c_str());
      ++failures;
    }
    base->CloseMsg();
  }
  if (!SyncWrittenFiles()) {
    std::fprintf(stderr, "flush failed\n");
    return 1;
  }
  if (move) {
    std::vector<int32_t> deleted;
    base->KillMsgs(written, deleted);
    if (deleted.size() != written.size()) {
      busyOnly = false;
      ++failures;
    }
  }
  CloseArea(base);
  std::printf("%zu routed, %d failed\n", written.size(), failures);
  return failures == 0 ? 0 : busyOnly ? 3 : 1;
}
