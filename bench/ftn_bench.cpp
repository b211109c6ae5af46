// zorvel-ftn-bench [LINES] [DIR]: the nodelist figures. Writes a nodelist
// of LINES lines (default 100,000: 20 zones, nets of 40 nodes, a hub for
// every ten, some Pvt, Hold and Down) into DIR (default the current
// directory), then times the first open (read and compile, index written),
// the second (the index only), and lookups of listed and unlisted
// addresses through the compiled nodelist.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ftn/nodelist.h"
#include "support/platform/platform.h"

namespace {

// Takes a steady clock reading, so a change of the system time during a run cannot bend a figure.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const std::string dir = argc > 2 ? std::string(argv[2]) + "/" : std::string();
  InstallFaultHandlers();
  InitPlatform();
  const std::string name = dir + "NODELIST.004";
  const std::string index = dir + "zorvel-bench.nlx";
  std::vector<FidoAddress> listed;
  {
    // Binary mode keeps each CR LF as written on every platform.
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fprintf(f, ";A Generated nodelist for the benchmark\r\n");
    long written = 0;
    // Zone, Host and node lines all count towards `lines`, and every loop checks the count, so the
    // list may end in the middle of a net. The leading ";A" line is not counted.
    for (int zone = 1; written < lines; ++zone) {
      std::fprintf(f, "Zone,%d,Zone_%d,Somewhere,Coordinator,-Unpublished-,300,CM,IBN\r\n", zone, zone);
      ++written;
      for (int net = 100; net < 30000 && written < lines; ++net) {
        std::fprintf(f, "Host,%d,Net_%d,Town,Net_Coordinator,7-095-000-0000,9600,CM,IBN\r\n", net, net);
        ++written;
        for (int node = 1; node <= 40 && written < lines; ++node, ++written) {
          // The first test that fits wins: nodes 1, 11, 21 and 31 are hubs, 17 and 34 Pvt, 23
          // Down, and the others have an empty keyword.
          const char* keyword = node % 10 == 1 ? "Hub" : node % 17 == 0 ? "Pvt" : node % 23 == 0 ? "Down" : "";
          std::fprintf(f, "%s,%d,Node_%d_%d,Town,Sysop_Name,7-095-%03d-%04d,33600,CM,XA,IBN:node%d.example\r\n",
                       keyword, node, net, node, net % 1000, node, node);
          FidoAddress a;
          a.zone = static_cast<decltype(a.zone)>(zone);
          a.net = static_cast<decltype(a.net)>(net);
          a.node = static_cast<decltype(a.node)>(node);
          // Just the node lines are remembered, so zone and host entries are not probed below.
          listed.push_back(a);
        }
      }
    }
    std::fputc(0x1A, f);
    std::fclose(f);
  }
  // An index left by an earlier run would spare the first open its compile, and the check on
  // `compiled` would then end the benchmark.
  std::remove(index.c_str());
  Nodelist first;
  bool compiled = false;
  std::string failed;
  auto start = std::chrono::steady_clock::now();
  if (!OpenNodelists({dir + "NODELIST"}, index, 2, first, compiled, failed) || !compiled) return 1;
  const double compile = Seconds(start);
  Nodelist second;
  start = std::chrono::steady_clock::now();
  // Here `compiled` must come back false: a second compile would make the load figure meaningless.
  if (!OpenNodelists({dir + "NODELIST"}, index, 2, second, compiled, failed) || compiled) return 1;
  const double load = Seconds(start);

  // The fixed seed gives the same probes in every run over the same list, so figures can be
  // compared.
  std::mt19937 rng(1);
  std::vector<FidoAddress> probes(1 << 16);
  for (FidoAddress& a : probes) {
    a = listed[rng() % listed.size()];
    // Nodes run from 1 to 40 in each net, so adding 100 gives 101 to 140, which no line holds.
    if (rng() % 2 == 0) a.node = static_cast<decltype(a.node)>(a.node + 100);  // not listed
    if (rng() % 8 == 0) a.point = 1;
  }
  const long rounds = 10000000;
  long found = 0;
  NodeInfo info;
  start = std::chrono::steady_clock::now();
  // The mask wraps the index at 65,536, the size of `probes`; change the two together. Summing the
  // hits, printed below, keeps the lookups from being optimized away.
  for (long i = 0; i < rounds; ++i) found += second.Find(probes[static_cast<std::size_t>(i) & 0xFFFF], info) ? 1 : 0;
  const double lookup = Seconds(start);
  std::printf("nodelist: %ld lines, %zu entries\n", lines, second.Size());
  std::printf("first run (read, compile, write the index): %.3f s\n", compile);
  std::printf("later run (the index only): %.4f s\n", load);
  std::printf("lookups: %.1f million per second (%ld of %ld listed)\n", rounds / lookup / 1e6, found, rounds);
  return 0;
}
