// The journal of a batch of deletions reads back as written, and a journal
// that was not written whole (cut short by a crash, or made of two writes)
// reads as no journal at all, so that it never names a message to delete.

#include "app/pending_deletions.h"

#include <gtest/gtest.h>

namespace {

PendingBatch Sample() {
  PendingBatch batch;
  batch.areaId = "S/VAR/SPOOL/FIDO/NETMAIL";
  batch.entries = {{3, "0123456789abcdef"}, {17, "fedcba9876543210"}, {2000, "00000000000000ff"}};
  return batch;
}

TEST(PendingBatchFile, ReadsBackAsWritten) {
  const std::string bytes = EncodePendingBatch(Sample());
  EXPECT_EQ(bytes,
            "Zorvel pending deletions 1\nS/VAR/SPOOL/FIDO/NETMAIL\n0000000003 0123456789abcdef\n"
            "0000000017 fedcba9876543210\n0000002000 00000000000000ff\nend 3 " +
                bytes.substr(bytes.size() - 17));
  PendingBatch read;
  ASSERT_TRUE(DecodePendingBatch(bytes, read));
  EXPECT_EQ(read.areaId, Sample().areaId);
  ASSERT_EQ(read.entries.size(), 3u);
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    EXPECT_EQ(read.entries[i].number, Sample().entries[i].number);
    EXPECT_EQ(read.entries[i].check, Sample().entries[i].check);
  }
}

// Every prefix a crash can leave, every byte changed, and the start of one
// journal over the rest of another.
TEST(PendingBatchFile, ATornOrGarbledFileNamesNothing) {
  const std::string bytes = EncodePendingBatch(Sample());
  PendingBatch read;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodePendingBatch(bytes.substr(0, size), read)) << size;
    EXPECT_TRUE(read.entries.empty());
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const char c : {'\0', '0', '9', 'f', ' ', '\n'}) {
      std::string changed = bytes;
      if (changed[at] == c) continue;
      changed[at] = c;
      EXPECT_FALSE(DecodePendingBatch(changed, read)) << at << " " << static_cast<int>(c);
      EXPECT_TRUE(read.entries.empty());
    }
  }
  PendingBatch other = Sample();
  other.entries.erase(other.entries.begin());
  const std::string second = EncodePendingBatch(other);
  for (std::size_t size = 1; size < second.size(); ++size) {
    const std::string mixed = second.substr(0, size) + (size < bytes.size() ? bytes.substr(size) : "");
    if (mixed == second || mixed == bytes) continue;
    EXPECT_FALSE(DecodePendingBatch(mixed, read)) << size;
  }
  EXPECT_FALSE(DecodePendingBatch(bytes + bytes, read));
  EXPECT_FALSE(DecodePendingBatch(bytes + "\n", read));
  // Marked done once the batch was deleted.
  std::string done = bytes;
  done[0] = '#';
  EXPECT_FALSE(DecodePendingBatch(done, read));
}

TEST(PendingBatchFile, AnEmptyBatchReadsBack) {
  PendingBatch empty;
  empty.areaId = "FC:\\FIDO\\NETMAIL";
  PendingBatch read;
  ASSERT_TRUE(DecodePendingBatch(EncodePendingBatch(empty), read));
  EXPECT_EQ(read.areaId, empty.areaId);
  EXPECT_TRUE(read.entries.empty());
}

}  // namespace
