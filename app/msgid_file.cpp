#include "app/msgid_file.h"

#include "app/run_driver.h"
#include "app/text_file.h"
#include "app/text_utils.h"

namespace {
constexpr const char* MsgIdFileName = "msgid";
}

std::string ReadLastMsgId() {
  int error = 0;
  // A failure here shows when the file is opened below.
  if (!FileExists(MsgIdFileName)) WriteTextFile(MsgIdFileName, "00000000", error);

  TextFileReader file;
  if (!file.Open(MsgIdFileName)) FatalError("Unable to open file with last msgid, rc=" + HexLong(file.error));
  std::string line;
  file.ReadLine(line);
  file.Close();
  return line.substr(0, MsgIdCheckLength);
}

void WriteLastMsgId(const std::string& value) {
  int error = 0;
  if (!WriteTextFile(MsgIdFileName, value.substr(0, MsgIdCheckLength), error)) {
    FatalError("Unable to open file with last msgid, rc=" + HexLong(error));
  }
}
