/*
 * Turns a status number from a Fido, Squish or JAM message base into a phrase a user can read. One
 * switch serves the three formats, so the caller passes the bare number without saying which
 * format it came from. This works only while no listed code of one format has the value of
 * another's, since two equal case labels do not compile. The function keeps no state and builds a
 * new string on each call.
 */
#include "msgbase/status_text.h"

#include "msgbase/fido/fido_base.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/squish/squish_base.h"
#include "support/platform/base_lock.h"

// The parameter is a plain int32_t and not an enum, so the compiler does not warn when a new
// status constant has no case here; such a code falls through to the default and shows as a bare
// number.
std::string BaseStatusText(int32_t status) {
  switch (status) {
    case FidoStatusNoDirectory: return "no such directory";
    case FidoStatusNotDirectory: return "not a directory";
    case FidoStatusCannotList: return "directory cannot be read";
    case FidoStatusNoMessage: return "no such message";
    case FidoStatusCannotOpen: return "message file cannot be opened or read";
    case FidoStatusNotOpen: return "no message open";
    case FidoStatusCannotCreate: return "no new message file can be created";
    case FidoStatusCannotWrite: return "message file cannot be opened for writing";
    // The 190 is part of the literal and does not follow a change of the header size elsewhere.
    case FidoStatusTooShort: return "message file shorter than its 190-byte header";
    case FidoStatusGone: return "message file deleted by another program";
    case FidoStatusBeingWritten: return "message file still being written by another program";
    case FidoStatusNotPlainFile: return "not a plain file (a symbolic link, a device or a directory), not read";
    case SquishStatusNoData: return "no data file (.SQD)";
    case SquishStatusNoIndex: return "no index file (.SQI)";
    // One code stands for two causes, a failed open and a missing base header, so the text names
    // both.
    case SquishStatusOpenData: return "data file (.SQD) cannot be opened or holds no base header";
    case SquishStatusOpenIndex: return "index file (.SQI) cannot be opened";
    case SquishStatusIndexAccess: return "index file (.SQI) cannot be read or written";
    case SquishStatusNoCurrent: return "no current message";
    case SquishStatusBadFrame: return "damaged frame in the data file (.SQD)";
    case SquishStatusFrameAccess: return "data file (.SQD) cannot be read or written";
    case SquishStatusDamaged: return "index and frames of the data file (.SQD) disagree beyond a safe repair";
    case SquishStatusCreateData: return "data file (.SQD) cannot be created";
    case SquishStatusCreateIndex: return "index file (.SQI) cannot be created";
    // Separate codes with one text. The seconds are taken from LockWaitSeconds, so the phrase
    // stays in step with that constant.
    case SquishStatusLocked:
    case JamStatusLocked: return "locked by another program for " + std::to_string(LockWaitSeconds) + " s";
    // The three formats share this phrase, so the text alone does not tell which one reported the
    // change.
    case FidoStatusMsgChanged:
    case SquishStatusMsgChanged:
    case JamStatusMsgChanged: return "changed by another program since it was read, left as it is";
    case JamStatusNoHeaderFile: return "no header file (.JHR)";
    case JamStatusNoIndexFile: return "no index file (.JDX)";
    case JamStatusNoTextFile: return "no text file (.JDT)";
    case JamStatusHeaderOpenFailed: return "header file (.JHR) cannot be opened or holds no base header";
    case JamStatusIndexOpenFailed: return "index file (.JDX) cannot be opened";
    case JamStatusTextOpenFailed: return "text file (.JDT) cannot be opened";
    case JamStatusBadIndexRead: return "index or header file cannot be read";
    case JamStatusBadHeaderOffset: return "index record points outside the header file (.JHR)";
    case JamStatusBadTextOffset: return "text offset outside the text file (.JDT)";
    case JamStatusHeaderCreateFailed: return "header file (.JHR) cannot be created";
    case JamStatusIndexCreateFailed: return "index file (.JDX) cannot be created";
    case JamStatusTextCreateFailed: return "text file (.JDT) cannot be created";
    case JamStatusNoLastReadFile: return "no last-read file (.JLR)";
    case JamStatusLastReadOpenFailed: return "last-read file (.JLR) cannot be opened";
    case JamStatusLastReadCreateFailed: return "last-read file (.JLR) cannot be created";
    // Keeps the number, sign included, so that an unlisted code can still be traced.
    default: return "status " + std::to_string(status);
  }
}
