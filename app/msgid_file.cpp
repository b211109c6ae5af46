#include "app/msgid_file.h"

#include "app/command_line.h"
#include "app/run_driver.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "support/platform/system_error.h"

namespace {
constexpr const char* MsgIdFileName = "msgid";
constexpr const char* InitialMsgId = "00000000";
}

std::string ReadLastMsgId() {
  int error = 0;
  const bool exists = FileExists(MsgIdFileName);
  // A dry run creates nothing: it reads the value the file would be made with.
  if (!exists && commandLine.dryRun) return InitialMsgId;
  // A failure here shows when the file is opened below.
  if (!exists) WriteTextFile(MsgIdFileName, InitialMsgId, error);

  TextFileReader file;
  if (!file.Open(MsgIdFileName)) FatalError("Unable to open file with last msgid, rc=" + ReturnCodeText(file.error));
  std::string line;
  file.ReadLine(line);
  file.Close();
  return line.substr(0, MsgIdCheckLength);
}

void WriteLastMsgId(const std::string& value) {
  int error = 0;
  if (!WriteTextFile(MsgIdFileName, value.substr(0, MsgIdCheckLength), error)) {
    FatalError("Unable to open file with last msgid, rc=" + ReturnCodeText(error));
  }
}
