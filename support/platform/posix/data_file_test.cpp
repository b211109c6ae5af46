/*
 * Checks data files against the real file system: opening and creating, the status that latches on
 * an error, and reads, writes and cuts that pass through a buffer. Tests work on files in a
 * temporary directory and compare what the object returns with what the disk holds. Buffered bytes
 * are sure to be on disk only after Flush or the end of the object, so the tests do one of these
 * before they look there. The last test mixes all operations at random and compares them with a
 * plain byte vector.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// Multiplying by 13 alone would repeat every 256 bytes; the i / 241 term breaks that. Offset 0
// gives the seed and offset 256 gives the seed + 1, so data taken from a wrong block shows up as a
// difference.
Bytes Pattern(std::size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 241);
  return bytes;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }

  DataFilePtr Open(const std::string& name, int32_t mode) { return DataFilePtr(NewDataFile(dir.File(name), mode)); }
  // The destination starts as 0xEE, so zeros in the result were written by the read and are not
  // left over. The count goes through 16 bits, so a test can ask for at most 65535 bytes; Write
  // has the same limit.
  static Bytes Read(DataFile& file, std::size_t count) {
    Bytes out(count, 0xEE);
    file.Read(out.data(), static_cast<uint16_t>(count));
    return out;
  }
  static Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + from, bytes.begin() + to);
  }
  static void Write(DataFile& file, const Bytes& bytes) {
    file.Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
  }

  TempDir dir;
};

// A failed open leaves an object that can still be called: sizes and positions are -1, reads give
// zeros, writes do nothing. ResetStatus clears only the status and does not try the open again, so
// the next operation latches an error once more.
TEST_F(DataFileTest, MissingFileLatchesOpenErrorAndStaysClosedAfterReset) {
  DataFilePtr file = Open("missing.bin", FileReadOnly);
  EXPECT_EQ(file->Status, StreamOpenError);
  EXPECT_EQ(file->GetSize(), -1);
  EXPECT_EQ(file->GetPos(), -1);
  EXPECT_EQ(Read(*file, 16), Bytes(16, 0));
  Write(*file, ToBytes("ignored"));
  file->Flush();
  file->Truncate();
  EXPECT_EQ(file->Status, StreamOpenError);

  file->ResetStatus();
  EXPECT_EQ(file->Status, StreamOk);
  // Still not open: the next operation fails anew.
  EXPECT_EQ(Read(*file, 4), Bytes(4, 0));
  EXPECT_NE(file->Status, StreamOk);
  file->ResetStatus();
  EXPECT_EQ(file->GetSize(), -1);
  EXPECT_NE(file->Status, StreamOk);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("missing.bin")));
}

TEST_F(DataFileTest, OpenModesOfExistingFilesNeedTheFile) {
  for (int32_t mode : {FileReadWrite, FileReadOnly, FileWriteOnly}) {
    EXPECT_EQ(Open("none.bin", mode)->Status, StreamOpenError) << mode;
  }
  EXPECT_EQ(Open("none.bin", 0)->Status, StreamOpenError);
  // A directory is no file.
  MakeDirOnDisk(dir.File("sub"));
  // The system lets a directory be opened for reading, so the refusal comes from the file type
  // check after the open.
  EXPECT_EQ(Open("sub", FileReadOnly)->Status, StreamOpenError);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("none.bin")));
}

// Exclusive creation never opens what exists: a file of the name (in any
// case), or a directory, is left as it is and the open fails.
TEST_F(DataFileTest, CreateNewNeverOpensAnExistingName) {
  WriteFileText(dir.File("taken.msg"), "theirs");
  MakeDirOnDisk(dir.File("dir.msg"));
  // TAKEN.MSG is first resolved to the existing taken.msg, and only then does the exclusive create
  // fail. On a case-sensitive file system, exclusive creation alone would make a second file
  // beside it.
  for (const char* name : {"taken.msg", "TAKEN.MSG", "dir.msg"}) {
    DataFilePtr file = Open(name, FileCreateNew);
    EXPECT_EQ(file->Status, StreamOpenError) << name;
  }
  EXPECT_EQ(ReadFileText(dir.File("taken.msg")), "theirs");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"dir.msg", "taken.msg"}));

  DataFilePtr fresh = Open("NEW.MSG", FileCreateNew);
  ASSERT_EQ(fresh->Status, StreamOk);
  Write(*fresh, ToBytes("ours"));
  fresh.reset();
  EXPECT_EQ(ReadFileText(dir.File("new.msg")), "ours");
}

// New names are made in lower case unless FileAsNamed asks for the name as
// given; a file that exists in another case is the one opened either way.
TEST_F(DataFileTest, CreateAsNamedKeepsTheCaseOfANewName) {
  EXPECT_EQ(Open("NETMAIL.jlr", FileCreate | FileAsNamed)->Status, StreamOk);
  EXPECT_EQ(Open("OTHER.jlr", FileCreate)->Status, StreamOk);
  WriteFileBytes(dir.File("area.JLR"), ToBytes("old"));
  {
    // The lookup finds area.JLR, so the given spelling is not used: the existing file is emptied
    // and keeps its name.
    DataFilePtr file = Open("AREA.jlr", FileCreate | FileAsNamed);
    ASSERT_EQ(file->Status, StreamOk);
    Write(*file, ToBytes("new"));
  }
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"NETMAIL.jlr", "area.JLR", "other.jlr"}));
  EXPECT_EQ(ReadFileBytes(dir.File("area.JLR")), ToBytes("new"));
  // Only creating modes take the flag.
  EXPECT_EQ(Open("MISSING.jlr", FileReadWrite | FileAsNamed)->Status, StreamOpenError);
}

TEST_F(DataFileTest, ReadPastEndZeroFillsWholeDestinationAndLatches) {
  WriteFileBytes(dir.File("ten.bin"), Pattern(10, 1));
  DataFilePtr file = Open("ten.bin", FileReadOnly);
  ASSERT_EQ(file->Status, StreamOk);
  EXPECT_EQ(Read(*file, 4), Slice(Pattern(10, 1), 0, 4));
  // 6 bytes remain; asking for 8 gives 8 zeros, not 6 bytes and 2 zeros.
  EXPECT_EQ(Read(*file, 8), Bytes(8, 0));
  EXPECT_EQ(file->Status, StreamReadError);
  EXPECT_EQ(file->GetPos(), -1);
  file->Seek(0);
  EXPECT_EQ(Read(*file, 2), Bytes(2, 0));  // latched: the seek was ignored too

  // While the error is latched a seek has no effect, so the status is cleared first and the
  // position set after it.
  file->ResetStatus();
  file->Seek(0);
  EXPECT_EQ(Read(*file, 10), Pattern(10, 1));
  EXPECT_EQ(file->Status, StreamOk);
  EXPECT_EQ(file->GetPos(), 10);
}

TEST_F(DataFileTest, ReadsAcrossTheBufferEdge) {
  const Bytes data = Pattern(5000, 2);
  WriteFileBytes(dir.File("big.bin"), data);
  DataFilePtr file = Open("big.bin", FileReadOnly);
  file->Seek(2040);
  // These 16 bytes run from 2040 to 2055 and so cross offset 2048.
  EXPECT_EQ(Read(*file, 16), Bytes(data.begin() + 2040, data.begin() + 2056));
  // Back inside the bytes already buffered, and forward out of them.
  file->Seek(2050);
  EXPECT_EQ(Read(*file, 2), Bytes(data.begin() + 2050, data.begin() + 2052));
  file->Seek(100);
  EXPECT_EQ(Read(*file, 4000), Bytes(data.begin() + 100, data.begin() + 4100));
  file->Seek(4990);
  // A read that stops exactly at the end of the file is complete and latches nothing.
  EXPECT_EQ(Read(*file, 10), Bytes(data.begin() + 4990, data.end()));
  EXPECT_EQ(file->Status, StreamOk);
  EXPECT_EQ(file->GetSize(), 5000);
}

TEST_F(DataFileTest, CreateWriteSeekReadAndDone) {
  WriteFileBytes(dir.File("new.bin"), Pattern(50, 3));
  DataFilePtr file = Open("new.bin", FileCreate);
  ASSERT_EQ(file->Status, StreamOk);
  EXPECT_EQ(file->GetSize(), 0);  // an existing file is emptied

  const Bytes data = Pattern(3000, 4);
  Write(*file, data);
  EXPECT_EQ(file->GetPos(), 3000);
  EXPECT_EQ(file->GetSize(), 3000);  // includes what was still buffered
  file->Seek(10);
  Write(*file, ToBytes("ABCD"));
  file->Seek(2046);
  EXPECT_EQ(Read(*file, 4), Bytes(data.begin() + 2046, data.begin() + 2050));
  file->Seek(8);
  // Offsets 10 to 13 hold the overwritten bytes, while 8, 9, 14 and 15 keep the first data: a
  // small write must not disturb its neighbours.
  EXPECT_EQ(Read(*file, 8), (Bytes{data[8], data[9], 'A', 'B', 'C', 'D', data[14], data[15]}));
  // Writing past the end after a seek there.
  file->Seek(3000);
  Write(*file, ToBytes("END"));
  EXPECT_EQ(file->Status, StreamOk);
  file.reset();

  Bytes expected = data;
  std::copy_n("ABCD", 4, expected.begin() + 10);
  expected.insert(expected.end(), {'E', 'N', 'D'});
  EXPECT_EQ(ReadFileBytes(dir.File("new.bin")), expected);
}

TEST_F(DataFileTest, ReadWriteModeUpdatesInPlaceAndFlushReachesDisk) {
  WriteFileBytes(dir.File("rw.bin"), Pattern(4096, 5));
  DataFilePtr file = Open("rw.bin", FileReadWrite);
  // Reads and writes share one position: this leaves it at 100, the write moves it to 103, and the
  // flush keeps it there for the last read.
  Read(*file, 100);
  Write(*file, ToBytes("xyz"));  // at 100, inside the buffered bytes
  file->Flush();
  Bytes onDisk = ReadFileBytes(dir.File("rw.bin"));
  EXPECT_EQ(Bytes(onDisk.begin() + 100, onDisk.begin() + 103), ToBytes("xyz"));
  EXPECT_EQ(onDisk.size(), 4096u);
  EXPECT_EQ(Read(*file, 2), Slice(Pattern(4096, 5), 103, 105));
}

// The descriptor cannot be read, so a buffered write must not fetch the bytes around it first.
// Four bytes at 98 replace two and add two, which makes the size 102.
TEST_F(DataFileTest, WriteOnlyModeWritesWithoutReading) {
  WriteFileBytes(dir.File("wo.bin"), Pattern(100, 6));
  DataFilePtr file = Open("wo.bin", FileWriteOnly);
  file->Seek(98);
  Write(*file, ToBytes("ZZZZ"));
  EXPECT_EQ(file->GetSize(), 102);
  EXPECT_EQ(file->Status, StreamOk);
  file.reset();
  Bytes onDisk = ReadFileBytes(dir.File("wo.bin"));
  ASSERT_EQ(onDisk.size(), 102u);
  EXPECT_EQ(Bytes(onDisk.begin() + 98, onDisk.end()), ToBytes("ZZZZ"));
}

TEST_F(DataFileTest, TruncateCutsAtPositionWithBufferedData) {
  DataFilePtr file = Open("cut.bin", FileCreate);
  Write(*file, Pattern(3000, 7));
  file->Seek(1500);
  file->Truncate();
  EXPECT_EQ(file->GetSize(), 1500);
  EXPECT_EQ(file->GetPos(), 1500);
  // Bytes behind the cut are gone, also from the buffer.
  EXPECT_EQ(Read(*file, 1), Bytes(1, 0));
  EXPECT_EQ(file->Status, StreamReadError);
  file->ResetStatus();
  file->Seek(1400);
  EXPECT_EQ(Read(*file, 100), Slice(Pattern(3000, 7), 1400, 1500));
  file.reset();
  EXPECT_EQ(ReadFileBytes(dir.File("cut.bin")).size(), 1500u);
}

// A latched error stops later operations, but bytes accepted before it must still reach the file
// when the object ends.
TEST_F(DataFileTest, DoneWritesBufferedBytesEvenAfterALatchedReadError) {
  DataFilePtr file = Open("late.bin", FileCreate);
  Write(*file, ToBytes("kept"));
  Read(*file, 1);  // at the end: latches StreamReadError
  EXPECT_EQ(file->Status, StreamReadError);
  file.reset();
  EXPECT_EQ(ReadFileText(dir.File("late.bin")), "kept");
}

TEST_F(DataFileTest, FullDiskLatchesWriteErrorOnFlush) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  // The factory is called directly because Open would put the temporary directory before the path.
  // Writes to this device fail with ENOSPC, which becomes StreamWriteError; the flush forces the
  // buffered bytes out, so the status is checked after it.
  DataFilePtr file(NewDataFile("/dev/full", FileWriteOnly));
  ASSERT_EQ(file->Status, StreamOk);
  Write(*file, ToBytes("no room"));
  file->Flush();
  EXPECT_EQ(file->Status, StreamWriteError);
  Write(*file, ToBytes("more"));
  EXPECT_EQ(file->Status, StreamWriteError);
}

TEST_F(DataFileTest, ReadOnlyFileRefusesWritesWhenFlushed) {
  WriteFileBytes(dir.File("ro.bin"), Pattern(10, 8));
  DataFilePtr file = Open("ro.bin", FileReadOnly);
  Write(*file, ToBytes("x"));
  file->Flush();
  // The refused write is not a matter of space, so it gives the general StreamError and not
  // StreamWriteError.
  EXPECT_EQ(file->Status, StreamError);
  file.reset();
  EXPECT_EQ(ReadFileBytes(dir.File("ro.bin")), Pattern(10, 8));
}

TEST_F(DataFileTest, RandomRecordAndBlockAccessAgreesWithAPlainFile) {
  // Small records through the buffer and large blocks past it, mixed, as the
  // bases use them; the file and every read must be those of a plain model.
  std::mt19937 rng(2048);
  for (int round = 0; round < 20; ++round) {
    const std::string name = "model" + std::to_string(round) + ".bin";
    DataFilePtr file = Open(name, FileCreate);
    Bytes model;
    int32_t pos = 0;
    for (int step = 0; step < 300; ++step) {
      const auto size = static_cast<int32_t>(model.size());
      const bool large = rng() % 4 == 0;
      // One count in four is at least a full buffer, the others are 1 to 300 bytes. The largest
      // sum, FileBufferSize + 39999, fits 16 bits only while FileBufferSize is at most 25536.
      const auto count = static_cast<uint16_t>(large ? FileBufferSize + rng() % 40000 : 1 + rng() % 300);
      switch (rng() % 5) {
        case 0:
        case 1: {
          // The + 1 allows a position right at the end, where a write appends, and avoids a
          // division by zero while the file is empty.
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
          file->Seek(pos);
          const Bytes data = Pattern(count, static_cast<uint8_t>(step));
          Write(*file, data);
          // The model grows only when the write passes its end: with size 100, position 90 and
          // count 30 it becomes 120, with count 5 it stays 100.
          if (pos + count > size) model.resize(static_cast<std::size_t>(pos + count));
          std::copy(data.begin(), data.end(), model.begin() + pos);
          pos += count;
          break;
        }
        case 2: {
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
          file->Seek(pos);
          const Bytes got = Read(*file, count);
          if (pos + count <= size) {
            ASSERT_EQ(got, Slice(model, static_cast<std::size_t>(pos), static_cast<std::size_t>(pos + count)));
            ASSERT_EQ(file->Status, StreamOk);
            pos += count;
          } else {
            // Past the end: the whole destination is zero, the error latched.
            ASSERT_EQ(got, Bytes(count, 0));
            ASSERT_EQ(file->Status, StreamReadError);
            file->ResetStatus();
            // The test does not rely on where a failed read leaves the position; it moves both
            // sides to the end.
            pos = size;
            file->Seek(pos);
          }
          break;
        }
        case 3:
          pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
          file->Seek(pos);
          file->Truncate();
          model.resize(static_cast<std::size_t>(pos));
          break;
        default:
          // The size is asked before the flush, so it must already count bytes that are still in
          // the buffer.
          ASSERT_EQ(file->GetSize(), size);
          file->Flush();
          ASSERT_EQ(ReadFileBytes(dir.File(name)), model);
          break;
      }
      // GetPos gives -1 while an error is latched, so this also catches a write or cut that failed
      // in this step.
      ASSERT_EQ(file->GetPos(), pos) << "round " << round << " step " << step;
    }
    file.reset();
    ASSERT_EQ(ReadFileBytes(dir.File(name)), model);
  }
}

}  // namespace
