// The stamp (support/byte_stream.h) of what a status call returned: the
// entry, its size and its modification time.
#pragma once

#include <sys/stat.h>

#include "support/byte_stream.h"

inline FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.valid = true;
  stamp.device = st.st_dev;
  stamp.entry = st.st_ino;
  stamp.size = st.st_size;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}
