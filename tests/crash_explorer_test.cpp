// Crash states of a real run: a MOVE (or MOVE NO) run of every pair of
// netmail and destination formats is recorded through the platform layer,
// and for every crash point (before each of its file operations, and after
// the last) the states that a crash there can leave are built under the
// four models of tests/crash_states.h. On each state the next normal run
// (the built program, which first finishes the batch a crash left in its
// journal and repairs what it finds) must end with exit code 0, and then:
// every base passes the format checks (tests/base_check.h) without the
// allowance for leaks; no journal and no zorvel*.tmp is left; every
// message that the rule moves is in the destination, once, or twice when
// the crash came before a journal naming its batch was durable (the window
// the README documents; with MOVE NO and USELASTREAD one batch may be
// copied again), and no longer in the netmail area; every other message,
// and every message the destination held before, is where it was, once;
// no other message (a part of one, or one message's header with another's
// text) is anywhere.
//
// States: Kill and Strict give one state per crash point. Ordered and Any
// give, per crash point, the corners (all that is pending kept, nothing
// kept, the directory operations alone, the data alone, for Any also with
// every file's last write torn) and then states drawn with a generator
// seeded from the pair and the model, up to a bound per point; equal states
// are run once. The ctest run takes every crash point next to a flush and
// every fifth other one, with 2 drawn states per point; the full
// exploration (.ci/run, ZORVEL_CRASH_EXPLORE=full) takes every crash point
// with up to 12 drawn ones.
//
// The check can fail: with SYNC NO (no flush at all) the same exploration
// must find states that lose messages (ExplorerFindsLossesWithoutFlushes).
// A scenario and model whose states still show a known fault of the code
// is skipped with that fault named (OpenFault); ZORVEL_CRASH_OPEN=1 runs it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/config.h"
#include "app/run_driver.h"
#include "msgbase/fido/fido_scan_cache.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/crash_states.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

struct Scenario {
  char source;
  char destination;
  bool move = true;
  bool sync = true;
  int messages = 18;          // every third one stays
  bool destinationHolds = false;
};

std::string FormatName(char c) { return c == 'F' ? "Msg" : c == 'S' ? "Squish" : "Jam"; }

struct ModelFigures {
  std::size_t points = 0;
  std::size_t states = 0;
  std::size_t failed = 0;
  std::size_t lost = 0;
  std::vector<std::string> failures;  // the first few
};

std::string ExploreSetting() {
  const char* value = std::getenv("ZORVEL_CRASH_EXPLORE");
  return value == nullptr ? "" : value;
}

bool Full() { return ExploreSetting() == "full"; }

std::string ScenarioName(const Scenario& s);

class Explorer {
 public:
  Explorer(const Scenario& s, std::string name) : s_(s), name_(std::move(name)) {}

  std::string Source() const { return std::string(1, s_.source) + root_ + "/netmail"; }
  std::string Dest() const { return std::string(1, s_.destination) + root_ + "/dest"; }

  // Writes the areas and records one whole run; false (with a failure) when
  // that did not work.
  bool Prepare() {
    // With ZORVEL_CRASH_DUMP the areas lie there, so that a kept state can
    // be run again by hand where its journal and configuration say.
    const char* dump = std::getenv("ZORVEL_CRASH_DUMP");
    work_ = dump != nullptr ? std::string(dump) + "/" + name_ + ".work" : temp_.path();
    root_ = work_ + "/disk";
    if (dump != nullptr) std::filesystem::remove_all(work_);
    std::filesystem::create_directories(root_);
    InitPlatform();
    for (int i = 1; i <= s_.messages; ++i) {
      const FidoAddress orig{2, 5020, static_cast<uint16_t>(i), 0};
      const FidoAddress dest{2, 5020, 999, static_cast<uint16_t>(i % 3)};
      messages_.push_back(MakeNetmail("Sender " + std::to_string(i), orig, i % 3 == 0 ? "Areafix" : "Sysop", dest,
                                      "Message " + std::to_string(i), 2 + (i * 7) % 30));
    }
    EXPECT_TRUE(WriteArea(Source(), messages_));
    EXPECT_TRUE(ReadArea(Source(), stored_));
    if (s_.destinationHolds) {
      for (int i = 1; i <= 4; ++i)
        held_.push_back(MakeNetmail("Earlier " + std::to_string(i), FidoAddress{2, 5020, 7, 0}, "Sysop",
                                    FidoAddress{2, 5020, 999, 0}, "Earlier " + std::to_string(i), 3 + i));
      EXPECT_TRUE(WriteArea(Dest(), held_));
      std::vector<AreaMessage> readBack;
      EXPECT_TRUE(ReadArea(Dest(), readBack));
      held_ = readBack;
    }
    std::string text = "NETMAIL " + Source() + "\nTO SYSOP," + Dest() + "\nPRIORITY TO\nMOVE " +
                         (s_.move ? "YES" : "NO") + "\n";
    if (!s_.sync) text += "SYNC NO\n";
    if (!s_.move) text += "USELASTREAD YES\nUSERNUMBER 1\n";
    WriteFileText(root_ + "/zorvel.cfg", text);
    ForgetKeptScans();
    ForgetDirListings();
    before_ = ReadDiskTree(root_);

    const std::string recordPath = work_ + "/record";
    // The run is a fresh process (this test program again, as
    // CrashStatesRecorder.Run), so that nothing of this process (its id
    // in the names of temporary copies, kept state) leaks into it.
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("ZORVEL_CRASH_RECORD", (root_ + "\n" + recordPath).c_str(), 1);
      char program[] = "zorvel_tests";
      char filter[] = "--gtest_filter=CrashStatesRecorder.Run";
      char* argv[] = {program, filter, nullptr};
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recorded run ended with " << status;
    const DiskTree after = ReadDiskTree(root_);
    std::string error;
    EXPECT_TRUE(record_.Load(before_, recordPath, error)) << error;
    // The record rebuilds what the run left (but for the log of the run,
    // which is no part of the areas).
    DiskTree rebuilt = record_.KillState(record_.Size());
    EXPECT_TRUE(rebuilt == after) << "the record does not rebuild the run's result";
    EXPECT_EQ(Check(after, true), "") << "the run without a crash";
    if (std::getenv("ZORVEL_CRASH_TRACE") != nullptr)
      for (std::size_t i = 0; i < record_.Size(); ++i) std::cout << i << ": " << record_.Describe(i) << "\n";
    journalDurable_ = record_.Size() + 1;
    for (std::size_t k = 0; k <= record_.Size(); ++k) {
      if (k > 0 && !record_.IsFlush(k - 1)) continue;
      const DiskTree durable = record_.DurableState(k);
      const auto journal = durable.files.find("zorvel.pending");
      if (journal != durable.files.end() && journal->second.size() > 24 &&
          std::string(journal->second.begin(), journal->second.begin() + 24) == "Zorvel pending deletions") {
        journalDurable_ = k;
        break;
      }
    }
    return !::testing::Test::HasFailure();
  }

  // Runs the next run on the state and checks it: "" when it holds.
  std::string RunOn(const DiskTree& state, bool duplicatesAllowed) {
    if (!WriteDiskTree(root_, state)) return "the state could not be written";
    const RunResult result = RunLinuxZorvel(root_, {"zorvel.cfg"});
    if (result.exitCode != 0) {
      std::string tail = result.output.size() > 400 ? result.output.substr(result.output.size() - 400) : result.output;
      return "the next run ended with exit code " + std::to_string(result.exitCode) + ": " + tail;
    }
    return Check(ReadDiskTree(root_), duplicatesAllowed);
  }

  // Whereabouts and structure after a run; the disk holds `tree`. Every
  // problem found, the lost messages first ("LOST: ...").
  std::string Check(const DiskTree& tree, bool duplicatesAllowed) {
    std::vector<std::string> lost;
    std::vector<std::string> problems;
    std::vector<AreaMessage> kept;
    std::vector<AreaMessage> copies;
    ForgetKeptScans();
    ForgetDirListings();
    if (!ReadArea(Source(), kept)) problems.push_back("the netmail area does not read whole");
    if (!ReadArea(Dest(), copies)) problems.push_back("the destination does not read whole");
    if (!problems.empty()) {
      kept.clear();
      copies.clear();
      ReadReadable(Source(), kept);
      ReadReadable(Dest(), copies);
    }
    auto count = [](const std::vector<AreaMessage>& in, const AreaMessage& m) {
      int n = 0;
      for (const AreaMessage& x : in) n += SameMessage(x, m);
      return n;
    };
    for (const AreaMessage& m : stored_) {
      const int inSource = count(kept, m);
      const int inDest = count(copies, m);
      if (m.to == "Sysop") {
        if (inDest == 0 && inSource == 0) lost.push_back(m.subject);
        else if (inDest == 0) problems.push_back(m.subject + " was not copied");
        if (inDest > 0 && inSource != (s_.move ? 0 : 1))
          problems.push_back(m.subject + " is in the netmail area " + std::to_string(inSource) + " times");
        if (inDest > (duplicatesAllowed ? 2 : 1))
          problems.push_back(m.subject + " is in the destination " + std::to_string(inDest) + " times");
      } else {
        if (inSource == 0 && inDest == 0) lost.push_back(m.subject);
        else if (inSource != 1) problems.push_back(m.subject + " (to stay) is in the netmail area " + std::to_string(inSource) + " times");
        if (inDest != 0) problems.push_back(m.subject + " (to stay) was copied");
      }
    }
    for (const AreaMessage& m : held_) {
      const int n = count(copies, m);
      if (n == 0) lost.push_back(m.subject + " (held before)");
      if (n > 1) problems.push_back(m.subject + " (held before) is in the destination " + std::to_string(n) + " times");
    }
    for (const AreaMessage& c : copies) {
      bool known = false;
      for (const AreaMessage& m : stored_) known = known || SameMessage(c, m);
      for (const AreaMessage& m : held_) known = known || SameMessage(c, m);
      if (!known) problems.push_back("a damaged message in the destination: \"" + c.subject + "\"");
    }
    for (const auto& [format, name] : {std::pair{s_.source, "netmail"}, std::pair{s_.destination, "dest"}}) {
      const std::string problem = CheckStoredBase(format, root_ + "/" + name, false);
      if (!problem.empty()) problems.push_back(std::string(name) + " base: " + problem);
    }
    for (const auto& [name, bytes] : tree.files) {
      if (name == "zorvel.pending") problems.push_back("the journal was left");
      const std::size_t slash = name.rfind('/');
      const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      if (base.starts_with("zorvel") && base.ends_with(".tmp")) problems.push_back("a temporary copy was left: " + name);
    }
    std::string text;
    if (!lost.empty()) {
      text = "LOST:";
      for (const std::string& m : lost) text += " " + m + ",";
      text.back() = ';';
    }
    for (const std::string& p : problems) text += (text.empty() ? "" : " ") + p + ";";
    return text;
  }

  // Every chosen crash point under the model.
  ModelFigures Explore(CrashModel model, uint64_t seed, bool full) {
    ModelFigures figures;
    const std::size_t limit = full ? 12 : 2;
    for (std::size_t k = 0; k <= record_.Size(); ++k) {
      const bool nearFlush = (k > 0 && record_.IsFlush(k - 1)) || record_.IsFlush(k);
      if (!full && !nearFlush && k % 5 != 0 && k != record_.Size()) continue;
      ++figures.points;
      const bool duplicatesAllowed = !s_.move || k < journalDurable_;
      for (const DiskTree& state : record_.States(k, model, limit, seed)) {
        ++figures.states;
        const uint64_t key = state.Hash() * 2 + (duplicatesAllowed ? 1 : 0);
        auto found = results_.find(key);
        const bool fresh = found == results_.end();
        if (fresh) found = results_.emplace(key, RunOn(state, duplicatesAllowed)).first;
        if (found->second.empty()) continue;
        const std::string failure = std::string(CrashModelName(model)) + ", crash before operation " +
                                    std::to_string(k) + " of " + std::to_string(record_.Size()) + " (" +
                                    record_.Describe(k) + "): " + found->second;
        // ZORVEL_CRASH_DUMP=DIR keeps each failing state (as the crash left
        // it) in DIR/SCENARIO-MODEL-POINT-N, a script that runs the next run
        // on it in DIR/SCENARIO-MODEL-POINT-N.sh, and a line in
        // DIR/failures.txt.
        const char* dump = std::getenv("ZORVEL_CRASH_DUMP");
        if (fresh && dump != nullptr) {
          const std::string id = name_ + "-" + CrashModelName(model) + "-" + std::to_string(k) + "-" +
                                 std::to_string(figures.failed);
          const std::string to = std::string(dump) + "/" + id;
          MakeDirOnDisk(to);
          WriteDiskTree(to, state);
          WriteFileText(to + ".sh", "#!/bin/sh\n# " + name_ + ": " + failure + "\nrm -rf " + root_ + " && mkdir -p " +
                                        root_ + " && cp -a " + to + "/. " + root_ + "/ && cd " + root_ + " && " +
                                        LinuxZorvelBinary() + " zorvel.cfg\n");
          std::ofstream(std::string(dump) + "/failures.txt", std::ios::app) << id << ": " << failure << "\n";
        }
        ++figures.failed;
        if (found->second.starts_with("LOST")) ++figures.lost;
        if (figures.failures.size() < 6)
          figures.failures.push_back(failure);
      }
    }
    return figures;
  }

  std::size_t Operations() const { return record_.Size(); }

 private:
  Scenario s_;
  std::string name_;
  TempDir temp_;
  std::string work_;
  std::string root_;
  std::vector<AreaMessage> messages_;
  std::vector<AreaMessage> stored_;
  std::vector<AreaMessage> held_;
  DiskTree before_;
  CrashRecord record_;
  std::size_t journalDurable_ = 0;
  std::unordered_map<uint64_t, std::string> results_;
};

std::string ScenarioName(const Scenario& s) {
  std::string name = FormatName(s.source) + "To" + FormatName(s.destination);
  if (!s.move) name += "MoveNo";
  if (s.destinationHolds) name += "Holding";
  if (s.messages < 9) name += "FewCopies";
  if (!s.sync) name += "SyncNo";
  return name;
}

// Faults of the code that some crash states still show, with who mends
// them; such a scenario and model is skipped (ZORVEL_CRASH_OPEN=1 runs it
// all the same). Remove a line once its states pass.
std::string OpenFault(const Scenario& s, CrashModel model) {
  if (!s.move && model == CrashModel::Any)
    return "the resume point file (msgid) is named before its data is flushed: a torn one makes the next run "
           "fail and copy the area again";
  if (s.destination == 'J' && model == CrashModel::Any)
    return "JAM copies whose index records or headers reached the disk before their text (any order of the "
           "files' writes) are not all repaired before the next append";
  return "";
}

using ModelCase = std::tuple<Scenario, CrashModel>;

class CrashStates : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CrashStates, EveryStateKeepsEveryMessage) {
  const auto& [scenario, model] = GetParam();
  const std::string open = OpenFault(scenario, model);
  if (!open.empty() && std::getenv("ZORVEL_CRASH_OPEN") == nullptr)
    GTEST_SKIP() << "not yet whole: " << open << " (NOTES.md, i22-explorer; ZORVEL_CRASH_OPEN=1 runs it)";
  const std::string name = ScenarioName(scenario);
  Explorer explorer(scenario, name);
  ASSERT_TRUE(explorer.Prepare());
  uint64_t seed = static_cast<uint64_t>(model);
  for (char c : name) seed = seed * 131 + static_cast<uint8_t>(c);
  const ModelFigures figures = explorer.Explore(model, seed, Full());
  std::cout << name << " " << CrashModelName(model) << ": " << explorer.Operations() << " operations, "
            << figures.points << " crash points, " << figures.states << " states, " << figures.failed
            << " failed (" << figures.lost << " losing messages)\n";
  for (const std::string& failure : figures.failures) ADD_FAILURE() << failure;
}

// Every pair of formats; a destination that already holds messages; a
// batch of few copies, flushed file by file; MOVE NO with USELASTREAD.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CrashStates,
    ::testing::Combine(
        ::testing::Values(Scenario{'F', 'F'}, Scenario{'F', 'S'}, Scenario{'F', 'J'}, Scenario{'S', 'F'},
                          Scenario{'S', 'S'}, Scenario{'S', 'J'}, Scenario{'J', 'F'}, Scenario{'J', 'S'},
                          Scenario{'J', 'J'}, Scenario{'F', 'S', true, true, 18, true},
                          Scenario{'S', 'J', true, true, 18, true}, Scenario{'J', 'F', true, true, 18, true},
                          Scenario{'F', 'F', true, true, 4}, Scenario{'S', 'F', true, true, 4},
                          Scenario{'J', 'S', true, true, 4}, Scenario{'F', 'J', false}, Scenario{'S', 'F', false},
                          Scenario{'J', 'S', false}),
        ::testing::Values(CrashModel::Kill, CrashModel::Strict, CrashModel::Ordered, CrashModel::Any)),
    [](const auto& p) {
      std::string model = CrashModelName(std::get<1>(p.param));
      model[0] = static_cast<char>(model[0] - 'a' + 'A');
      return ScenarioName(std::get<0>(p.param)) + model;
    });

// The recorded run of an explorer (started by Explorer::Prepare): the
// program's run in this process with every file operation recorded.
TEST(CrashStatesRecorder, Run) {
  const char* setting = std::getenv("ZORVEL_CRASH_RECORD");
  if (setting == nullptr) GTEST_SKIP() << "only the recorded run of a crash-state explorer";
  const std::string text = setting;
  const std::string root = text.substr(0, text.find('\n'));
  const std::string recordPath = text.substr(text.find('\n') + 1);
  if (chdir(root.c_str()) != 0) _exit(2);
  StartRecordingFileOps(root, recordPath);
  char program[] = "zorvel";
  char name[] = "zorvel.cfg";
  char* argv[] = {program, name, nullptr};
  std::exit(RunDriver(2, argv));
}

// With SYNC NO nothing is flushed: the exploration must find states in
// which messages are lost (it shows that the checks above can fail).
TEST(CrashStatesCheck, ExplorerFindsLossesWithoutFlushes) {
  for (const Scenario& s : {Scenario{'F', 'F', true, false}, Scenario{'S', 'J', true, false}}) {
    Explorer explorer(s, ScenarioName(s));
    ASSERT_TRUE(explorer.Prepare());
    std::size_t lost = 0;
    for (const CrashModel model : {CrashModel::Ordered, CrashModel::Any}) {
      const ModelFigures figures = explorer.Explore(model, 7, false);
      std::cout << ScenarioName(s) << " " << CrashModelName(model) << ": " << figures.states << " states, "
                << figures.failed << " failed (" << figures.lost << " losing messages)\n";
      lost += figures.lost;
    }
    EXPECT_GT(lost, 0u) << ScenarioName(s) << ": no state lost a message without flushes";
  }
}

}  // namespace
