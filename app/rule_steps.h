// The steps of a RULE line before its action: EXEC runs a program with the
// message's text on its standard input and its fields in environment
// variables, never through a shell, within EXECLIMIT seconds.
#pragma once

#include <cstdint>
#include <string>

#include "app/rule_parse.h"
#include "msgbase/message_base.h"

// Carries out the steps on the open message of `base`; false (with the
// reason) at the first one that fails: a program that cannot be started,
// ends with another exit code than 0, or runs over its time limit. The
// action of the line is then not taken.
bool RunRuleSteps(const Rule& rule, MessageBase& base, const std::string& areaShown, int32_t number,
                  std::string& failure);

// "exec PROGRAM ARGS; " for each step, for what the run reports.
std::string RuleStepsText(const Rule& rule);
