// What the run did, reported in one place: the failures that make the exit
// code 1, the per-message lines of a dry run (-n) and of a verbose run (-v),
// and the lines of the log file (LOGFILE, LOGLEVEL). Every part of app/
// that stores, creates or deletes something and fails calls ReportFailure;
// every message the scan decides on goes through ReportMessage.
#pragma once

#include <cstdint>
#include <string>

class MessageBase;

// The log levels of LOGLEVEL.
enum LogLevel : int {
  LogRun = 1,      // start, end, failures
  LogMatched = 2,  // each matched message
  LogDetail = 3,   // every message scanned, the resume decision of an area
};

enum class MessageAction {
  Keep,     // no rule matched (or NOT_TOUCH)
  Copy,     // copied, original stays
  Move,     // copied, original deleted once the copy is stored
  Kill,     // deleted
  InPlace,  // routed into the area being scanned: left where it is
  Route,    // packed into the outbound for a link, original deleted once the packet is on disk
};

struct MessageEvent {
  std::string area;  // the netmail area's identifier as written
  int32_t number = 0;
  std::string from;
  std::string to;
  std::string subject;
  MessageAction action = MessageAction::Keep;
  std::string ruleKind;  // "TO", "FROM", "TOADDR", "FROMADDR", "NOT_TOUCH", "RULE"; empty when none
  int ruleLine = 0;      // line of the rule in the configuration file
  std::string destination;  // as written (a RULE line's joined by ", "); empty for Keep and Kill
  std::string steps;        // the steps before the action ("exec robot; "), empty for none
  // What became of it in a real run: "stored", "stored, original deleted",
  // "deleted", "kept", "failed: ..."; empty in a dry run.
  std::string outcome;
  // The charset of from, to and subject (shown_text.h); empty: as CHARSET.
  std::string charset;
};

// A failure to store, create or delete: written on a line of its own to
// standard error (the progress line goes on below it), logged at level 1
// and counted for the exit code.
// The same failure again (the same text but for its numbers: the next
// message meets the full disk too) is counted, not said again, until
// another failure comes or ReportRepeatedFailures says how often it came.
void ReportFailure(const std::string& text);
// "(the same failure N more time(s))" when a failure came again since it
// was said; called at the end of each area and of the run.
// True when it said so (the progress line then needs writing again).
bool ReportRepeatedFailures();
// Something the run goes on with as before but that is most likely a
// mistake (a configuration line that does nothing): "Warning: " and the
// text on standard error and in the log; the exit code stays.
void ReportWarning(const std::string& text);
// A failure said elsewhere (the log's own), counted for the exit code.
void CountFailure();
// A line of the log at the level (start, end, resume decisions); the
// console is not touched.
void ReportLog(int level, const std::string& text);
// Whether ReportMessage would show an event of the action anywhere (the
// console, the log at its level).
bool MessageEventShown(MessageAction action);
// One message the scan decided on: a console line in a dry or verbose run
// (matched messages only), a log line at level 2 (matched) or 3 (kept).
void ReportMessage(const MessageEvent& event);
// The console and log text of an event ("#5 from ... : TO line 3: move to X").
std::string MessageEventText(const MessageEvent& event, bool withArea);

// What the opening of a base repaired (MessageBase::TakeRepairs), one line
// each on the console and in the log, naming the area; not failures. A base
// left as it is for damage (MessageBase::damage) is a failure.
void ReportRepairs(const std::string& shownId, MessageBase& base);
// One such line (the area named in `text`).
void ReportRepair(const std::string& text);
// A line of its own on the console and in the log (level 1) that is no
// failure: something left for the next run, say.
void ReportNote(const std::string& text);

// Failures reported so far.
int FailureCount();

// "ID (reason)": the area identifier and why the last operation on it
// failed, from the system's error noted since the operation began
// (ClearSystemError) and the base's status. `base` may be null.
std::string AreaFailure(const std::string& areaId, const MessageBase* base);
// Just the reason, "" when neither the system nor the base gave one.
std::string FailureReason(const MessageBase* base);
