#include "app/msgid_file.h"

#include <cerrno>
#include <vector>

#include "app/config.h"
#include "app/run_report.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "support/numbers.h"
#include "support/platform/system_error.h"

namespace {

// In STATEDIR (config.h).
std::string MsgIdFileName() { return StatePath("msgid"); }
constexpr const char* Heading = "Zorvel resume state 1";
// The old form: one check value of at most this many bytes, no line end.
constexpr std::size_t LegacyFileSize = 8;

struct Line {
  std::string areaId;
  int32_t number = 0;
  std::string check;
  std::vector<ResumeAnchor> anchors;
};

constexpr std::size_t MaxAnchors = ResumeAnchorCount;

struct State {
  bool loaded = false;
  bool legacy = false;  // the file is of the old form and its value not yet taken
  std::string legacyValue;
  std::vector<Line> lines;
  bool reported = false;
};

State& Kept() {
  static State state;
  return state;
}

// The trouble with the file, once per run: what failed, and what follows
// from it (with MOVE YES nothing is copied twice, since copied messages are
// gone; with MOVE NO they are copied again).
void Report(bool reading, int error) {
  State& state = Kept();
  if (state.reported) return;
  state.reported = true;
  std::string line = std::string(reading ? "Unable to read" : "Unable to write") + " file with last msgid (" +
                     MsgIdFileName() + "), rc=" + ReturnCodeText(error) + ": " +
                     (reading ? "this run scans" : "the next run scans") + " every netmail area from its first message";
  if (!config.MoveOriginals) line += " and may copy messages again";
  // A failure of the run (exit code 1), on a line of its own and in the log.
  ReportFailure(line);
}

// A file that is there but is not of our forms (damaged, or a later
// version's): said once, a failure of the run; its areas are scanned from
// their start as without a file.
void ReportNotUnderstood(const std::string& what) {
  State& state = Kept();
  if (state.reported) return;
  state.reported = true;
  std::string line = std::string("The file with last msgid (") + MsgIdFileName() + ") is not understood (" + what +
                     "): this run scans every netmail area from its first message";
  if (!config.MoveOriginals) line += " and may copy messages again";
  ReportFailure(line);
}

// "<number> <check> <area>"; false for a line of another shape.
bool ParseLine(const std::string& text, Line& line) {
  const std::size_t first = text.find(' ');
  if (first == std::string::npos) return false;
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string::npos || second == first + 1 || second + 1 >= text.size()) return false;
  int64_t number = 0;
  if (!ParseNumber(text.substr(0, first), number) || number < 0 || number > INT32_MAX) return false;
  line.number = static_cast<int32_t>(number);
  line.check = text.substr(first + 1, second - first - 1);
  line.areaId = text.substr(second + 1);
  return true;
}

// "+ <identity>:<check>,... <area>": the anchors of an area; false for a
// line of another shape.
bool ParseAnchorLine(const std::string& text, std::string& areaId, std::vector<ResumeAnchor>& anchors) {
  if (text.size() < 2 || text[0] != '+' || text[1] != ' ') return false;
  const std::size_t end = text.find(' ', 2);
  if (end == std::string::npos || end == 2 || end + 1 >= text.size()) return false;
  areaId = text.substr(end + 1);
  anchors.clear();
  std::size_t at = 2;
  while (at < end) {
    std::size_t stop = text.find(',', at);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string item = text.substr(at, stop - at);
    const std::size_t colon = item.find(':');
    int64_t identity = 0;
    if (colon == std::string::npos || colon + 1 >= item.size() || !ParseNumber(item.substr(0, colon), identity) ||
        identity < 1 || identity > INT32_MAX)
      return false;
    if (anchors.size() < MaxAnchors) anchors.push_back(ResumeAnchor{static_cast<int32_t>(identity), item.substr(colon + 1)});
    at = stop + 1;
  }
  return !anchors.empty();
}

void Load() {
  State& state = Kept();
  if (state.loaded) return;
  state.loaded = true;
  std::string bytes;
  int error = 0;
  if (!ReadWholeFile(MsgIdFileName(), bytes, error)) {
    if (error != ENOENT) Report(true, error);
    return;
  }
  if (bytes.size() <= LegacyFileSize) {
    // The old form: the value is every byte that was written.
    state.legacy = true;
    state.legacyValue = bytes;
    return;
  }
  std::size_t at = 0;
  bool first = true;
  int lineNumber = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    ++lineNumber;
    if (first) {
      first = false;
      if (text != Heading) {
        // No file of ours: nothing in it counts.
        ReportNotUnderstood(text.rfind("Zorvel resume state ", 0) == 0 ? "a later form: \"" + CutString(text, 40) + "\""
                                                                        : "it does not start with \"" +
                                                                              std::string(Heading) + "\"");
        return;
      }
      continue;
    }
    std::string anchorArea;
    std::vector<ResumeAnchor> anchors;
    if (ParseAnchorLine(text, anchorArea, anchors)) {
      // Belongs to the area's line above it.
      for (Line& line : state.lines) {
        if (line.areaId == anchorArea) line.anchors = anchors;
      }
      continue;
    }
    Line line;
    if (ParseLine(text, line))
      state.lines.push_back(line);
    else if (!text.empty())
      ReportNotUnderstood("line " + std::to_string(lineNumber) + " is of no known shape");
  }
}

}  // namespace

ResumePoint ReadResumePoint(const std::string& areaId) {
  Load();
  State& state = Kept();
  ResumePoint point;
  for (const Line& line : state.lines) {
    if (line.areaId != areaId) continue;
    point.found = line.check != "-";
    point.number = line.number;
    point.check = line.check;
    if (point.found) point.anchors = line.anchors;
    return point;
  }
  if (state.legacy) {
    // The value of the old form belongs to the first area that asks.
    state.legacy = false;
    point.found = true;
    point.legacy = true;
    point.check = state.legacyValue;
  }
  return point;
}

void WriteResumePoint(const std::string& areaId, const ResumePoint& point) {
  Load();
  State& state = Kept();
  state.legacy = false;
  bool placed = false;
  for (Line& line : state.lines) {
    if (line.areaId != areaId) continue;
    line.number = point.number;
    line.check = point.check;
    line.anchors = point.anchors;
    placed = true;
  }
  if (!placed) state.lines.push_back(Line{areaId, point.number, point.check, point.anchors});

  std::string text = std::string(Heading) + "\n";
  for (const Line& line : state.lines) {
    // An area without a point keeps a line all the same; "-" stands for
    // no check value.
    text += IntToStr(line.number) + " " + (line.check.empty() ? std::string("-") : line.check) + " " + line.areaId +
            "\n";
    if (line.anchors.empty()) continue;
    text += "+ ";
    for (std::size_t i = 0; i < line.anchors.size() && i < MaxAnchors; ++i) {
      if (i != 0) text += ",";
      text += IntToStr(line.anchors[i].identity) + ":" + line.anchors[i].check;
    }
    text += " " + line.areaId + "\n";
  }
  int error = 0;
  if (!ReplaceWholeFile(MsgIdFileName(), text, config.SyncWrites, error)) Report(false, error);
}

void ForgetResumePoints() { Kept() = State(); }
