// *.MSG files written by hand from the stored-message layout (190-byte
// header, text, one NUL), independent of the code under test.
#pragma once

#include <cstdint>
#include <string>

#include "tests/test_util.h"

struct MsgFixture {
  std::string from;
  std::string to;
  std::string subject;
  std::string date = "05 Mar 26  07:08:09";
  uint16_t origNet = 0;
  uint16_t origNode = 0;
  uint16_t destNet = 0;
  uint16_t destNode = 0;
  uint16_t attribute = 0;
  std::string text;
};

Bytes MakeMsgFile(const MsgFixture& m);
