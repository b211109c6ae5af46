/*
 * Holds the latest nonzero error code, shared by the whole process, until cleared.
 */
#include "support/platform/system_error.h"

namespace {
int lastSystemError = 0;
}

void NoteSystemError(int code) {
  if (code != 0) lastSystemError = code;
}

int LastSystemError() { return lastSystemError; }

void ClearSystemError() { lastSystemError = 0; }
