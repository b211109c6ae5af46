#include "app/rule_steps.h"

#include <utility>
#include <vector>

#include "app/config.h"
#include "support/platform/platform.h"

namespace {

std::string WholeText(MessageBase& base) {
  std::string text;
  TextBuffer* buffer = base.GetTextBuffer();
  if (buffer == nullptr) return text;
  const int32_t size = buffer->GetSize();
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  buffer->Seek(0);
  for (int32_t done = 0; done < size;) {
    const uint16_t piece = static_cast<uint16_t>(size - done > 32768 ? 32768 : size - done);
    buffer->Read(text.data() + done, piece);
    done += piece;
  }
  buffer->Seek(0);
  return text;
}

}  // namespace

bool RunRuleSteps(const Rule& rule, MessageBase& base, const std::string& areaShown, int32_t number,
                  std::string& failure) {
  if (rule.steps.empty()) return true;
  FidoAddress orig;
  FidoAddress dest;
  base.GetOrigDest(orig, dest);
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"ZORVEL_FROM", base.GetFrom()},
      {"ZORVEL_TO", base.GetTo()},
      {"ZORVEL_SUBJECT", base.GetSubj()},
      {"ZORVEL_FROMADDR", FormatAddress(orig)},
      {"ZORVEL_TOADDR", FormatAddress(dest)},
      {"ZORVEL_AREA", areaShown},
      {"ZORVEL_NUMBER", std::to_string(number)},
  };
  const std::string text = WholeText(base);
  for (const RuleStep& step : rule.steps) {
    const ProgramRun run = RunProgram(step.argv, environment, text, config.Tracker.ExecLimit * 1000);
    if (!run.started) {
      failure = "exec " + step.argv[0] + ": cannot be started";
      return false;
    }
    if (run.timedOut) {
      failure = "exec " + step.argv[0] + ": still running after " + std::to_string(config.Tracker.ExecLimit) +
                " s, ended";
      return false;
    }
    if (run.exitCode != 0) {
      failure = "exec " + step.argv[0] + ": exit code " + std::to_string(run.exitCode);
      return false;
    }
  }
  return true;
}

std::string RuleStepsText(const Rule& rule) {
  std::string text;
  for (const RuleStep& step : rule.steps) {
    text += "exec";
    for (const std::string& arg : step.argv) {
      const bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
      text += " " + (quote ? "\"" + arg + "\"" : arg);
    }
    text += "; ";
  }
  return text;
}
