// Writing and reading whole message areas through the message base code,
// for tests that check where messages went rather than the bytes of a
// format (those have their own golden-byte tests).
#pragma once

#include <string>
#include <vector>

#include "support/fido_address.h"

struct AreaMessage {
  std::string from;
  std::string to;
  std::string subject;
  FidoAddress orig;
  FidoAddress dest;
  std::string text;
};

// The text as a reader sees it: the body lines in order and the kludge
// lines as a set (a JAM base keeps kludges in header subfields and gives
// them back in its own order).
bool SameText(const std::string& a, const std::string& b);
bool SameMessage(const AreaMessage& a, const AreaMessage& b);

// Every message of the area, read as a netmail area; false when the area
// or one of its messages cannot be read.
bool ReadArea(const std::string& id, std::vector<AreaMessage>& out);
// Every message of the area that opens, passing over those that do not;
// false only when the area does not open.
bool ReadReadable(const std::string& id, std::vector<AreaMessage>& out);
// Opens or creates the area and appends the messages; false on a failure.
bool WriteArea(const std::string& id, const std::vector<AreaMessage>& messages);
// A netmail message with MSGID and INTL (and FMPT/TOPT for points) kludges
// matching its addresses, and a body of `bodyLines` lines.
AreaMessage MakeNetmail(const std::string& from, const FidoAddress& orig, const std::string& to,
                        const FidoAddress& dest, const std::string& subject, int bodyLines);
