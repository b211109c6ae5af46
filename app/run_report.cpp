#include "app/run_report.h"

#include "app/command_line.h"
#include "app/config.h"
#include "app/shown_text.h"
#include "app/log_file.h"
#include "msgbase/message_base.h"
#include "msgbase/status_text.h"
#include "support/platform/console.h"
#include "support/platform/system_error.h"

namespace {

int failures = 0;

// A line of its own during the scan: the progress line, whose text starts
// at the cursor, is overwritten and written again on the next line.
void ConsoleLine(const std::string& text) {
  Console::Write("\r" + text);
  // Wipes what a longer progress line leaves behind: a text of 20 characters over one of 30 would
  // otherwise keep the last 10.
  Console::ClearToEol();
  Console::WriteLineEnd();
}

std::string ActionText(const MessageEvent& event) {
  switch (event.action) {
    case MessageAction::Keep: return "keep";  // in a real run the outcome says "kept"
    case MessageAction::Copy: return "copy to " + event.destination;
    case MessageAction::Move: return "move to " + event.destination;
    case MessageAction::Kill: return "kill";
    case MessageAction::InPlace: return "leave in place (routed to this area, " + event.destination + ")";
    case MessageAction::Route: return event.destination;
  }
  return {};
}

}  // namespace

std::string MessageEventText(const MessageEvent& event, bool withArea) {
  std::string text = withArea ? event.area + " " : std::string();
  const std::string& charset = event.charset.empty() ? config.Charset : event.charset;
  text += "#" + std::to_string(event.number) + " from \"" + ShownText(event.from, charset) + "\" to \"" +
          ShownText(event.to, charset) + "\" subj \"" + ShownText(event.subject, charset) + "\": ";
  if (!event.ruleKind.empty()) {
    text += event.ruleKind;
    if (event.ruleLine > 0) text += " line " + std::to_string(event.ruleLine);
    text += ": ";
  }
  if (commandLine.dryRun) {
    text += "would " + event.steps + ActionText(event);
  } else if (event.action == MessageAction::Keep) {
    text += event.steps + event.outcome;
  } else {
    text += event.steps + ActionText(event) + (event.outcome.empty() ? "" : ": " + event.outcome);
  }
  return text;
}

namespace {

// The failure said last, with its numbers left out, and how often the same
// failure came again since: a full disk fails every message the same way.
std::string lastFailureShape;
int repeatedFailures = 0;

std::string ShapeOf(const std::string& text) {
  std::string shape;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (shape.empty() || shape.back() != '#') shape += '#';
    } else {
      shape += text[i];
    }
  }
  return shape;
}

}  // namespace

bool ReportRepeatedFailures() {
  const bool said = repeatedFailures > 0;
  if (said) {
    const std::string line = "(the same failure " + std::to_string(repeatedFailures) + " more time(s))";
    Console::WriteErrorLine(line);
    LogLine(LogRun, '!', line);
  }
  repeatedFailures = 0;
  lastFailureShape.clear();
  return said;
}

void ReportFailure(const std::string& text) {
  ++failures;
  const std::string shape = ShapeOf(text);
  if (shape == lastFailureShape) {
    ++repeatedFailures;
    return;
  }
  ReportRepeatedFailures();
  lastFailureShape = shape;
  Console::WriteErrorLine(text);
  LogLine(LogRun, '!', text);
}

void ReportWarning(const std::string& text) {
  Console::WriteErrorLine("Warning: " + text, Console::Severity::Warning);
  LogLine(LogRun, '?', "warning: " + text);
}

void CountFailure() { ++failures; }

void ReportLog(int level, const std::string& text) { LogLine(level, level == LogRun ? '+' : ':', text); }

bool MessageEventShown(MessageAction action) {
  const bool matched = action != MessageAction::Keep;
  return (matched && (commandLine.dryRun || commandLine.verbose)) || LogWants(matched ? LogMatched : LogDetail);
}

void ReportMessage(const MessageEvent& event) {
  const bool matched = event.action != MessageAction::Keep;
  if (!MessageEventShown(event.action)) return;
  if (matched && (commandLine.dryRun || commandLine.verbose)) ConsoleLine(MessageEventText(event, false));
  LogLine(matched ? LogMatched : LogDetail, matched ? '-' : ':', MessageEventText(event, true));
}

void ReportRepair(const std::string& text) {
  ConsoleLine(text);
  LogLine(LogRun, '+', text);
}

void ReportRepairs(const std::string& shownId, MessageBase& base) {
  if (!base.damage.empty()) ReportFailure(shownId + ": " + base.damage);
  for (const std::string& repair : base.TakeRepairs()) ReportRepair(shownId + ": " + repair);
}

void ReportNote(const std::string& text) {
  ConsoleLine(text);
  LogLine(LogRun, '+', text);
}

int FailureCount() { return failures; }

std::string FailureReason(const MessageBase* base) {
  const int system = LastSystemError();
  const std::string systemText = system != 0 ? SystemErrorText(system) : std::string();
  if (base == nullptr || base->status == 0) return systemText;
  const std::string statusText = BaseStatusText(base->status);
  // With both reasons known, the base's status comes first and the system's text follows after a
  // colon.
  return systemText.empty() ? statusText : statusText + ": " + systemText;
}

std::string AreaFailure(const std::string& areaId, const MessageBase* base) {
  const std::string reason = FailureReason(base);
  return reason.empty() ? areaId : areaId + " (" + reason + ")";
}
