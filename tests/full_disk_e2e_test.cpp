// Whole MOVE runs of build/zorvel into a destination on a disk that fills up
// part-way: a small tmpfs (when the test may mount one) filled to every
// level a page at a time, and a file-size limit (SIGXFSZ ignored) stepped
// through every size the destination's files reach. After each run every
// netmail message is still in the netmail area unchanged or stored whole in
// the destination, no reader is shown a partial copy, every failed copy was
// reported on the console, and the run went on with the next message.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

// A tmpfs short of pages or of inodes, or a limit on the size of a file.
enum class Limit { Tmpfs, TmpfsInodes, FileSize };

struct DiskCase {
  Limit limit;
  char format;  // of the destination
};

void PrintTo(const DiskCase& c, std::ostream* out) {
  *out << (c.limit == Limit::Tmpfs ? "tmpfs, " : c.limit == Limit::TmpfsInodes ? "tmpfs inodes, " : "file-size limit, ")
       << c.format;
}

constexpr int TmpfsPages = 64;
constexpr int TmpfsInodes = 64;
constexpr int PageSize = 4096;

struct SourceMessage {
  Bytes file;
  std::string subject;
  std::string text;
  bool matched;  // to SYSOP, so moved by the rule
};

std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A tmpfs mounted over a directory for the life of the object.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where) : path_(where) {
    MakeDirOnDisk(path_);
    const std::string options =
        "size=" + std::to_string(TmpfsPages * PageSize) + ",nr_inodes=" + std::to_string(TmpfsInodes);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Empties the disk and leaves `pages` pages free.
  void LeaveFree(int pages) {
    Empty();
    WriteFileBytes(path_ + "/filler", Bytes(static_cast<std::size_t>(TmpfsPages - pages) * PageSize, 'f'));
  }
  // Empties the disk and leaves `inodes` files (or directories) to be made.
  void LeaveFreeInodes(int inodes) {
    Empty();
    for (int i = FreeInodes(); i > inodes; --i) WriteFileText(path_ + "/filler" + std::to_string(i), "");
  }
  int UsedPages() const {
    struct statvfs st;
    if (statvfs(path_.c_str(), &st) != 0) return TmpfsPages;
    return static_cast<int>((st.f_blocks - st.f_bfree) * st.f_frsize / PageSize);
  }
  int FreeInodes() const {
    struct statvfs st;
    return statvfs(path_.c_str(), &st) == 0 ? static_cast<int>(st.f_ffree) : 0;
  }

 private:
  void Empty() {
    for (const std::string& name : ListDir(path_)) std::filesystem::remove_all(path_ + "/" + name);
  }

 public:

 private:
  std::string path_;
  bool mounted_ = false;
};

class FullDiskRun : public ::testing::TestWithParam<DiskCase> {
 protected:
  void SetUp() override {
    // Sizes chosen so that a copy too big for what is left may be followed
    // by a smaller one that still fits; message 3 is kept.
    const int bodies[] = {6000, 300, 700, 2500, 100, 9000, 1500};
    for (int i = 1; i <= 7; ++i) {
      MsgFixture m;
      m.from = "Sender " + std::to_string(i);
      m.to = i == 3 ? "Somebody" : "Sysop";
      m.subject = "Message " + std::to_string(i);
      m.origNet = 5020;
      m.origNode = static_cast<uint16_t>(i);
      m.destNet = 5020;
      m.destNode = 999;
      m.attribute = 0x0101;
      m.text = "\x01INTL 2:5020/999 2:5020/" + std::to_string(i) + "\r\x01MSGID: 2:5020/" + std::to_string(i) +
               " 0000000" + std::to_string(i) + "\rBody of message " + std::to_string(i) + "\r";
      while (m.text.size() < static_cast<std::size_t>(bodies[i - 1])) m.text += "Some more text of the message.\r";
      messages_[i] = {MakeMsgFile(m), m.subject, m.text, i != 3};
    }
  }

  // The destination path on the host (without extension) and its identifier.
  std::string DestPath(TempDir& dir) const {
    return GetParam().limit == Limit::FileSize ? dir.File("dest") : dir.File("disk/dest");
  }

  RunResult RunOnce(TempDir& dir, const RunOptions& options) {
    std::filesystem::remove_all(dir.File("netmail"));
    std::filesystem::remove(dir.File("msgid"));
    if (GetParam().limit == Limit::FileSize) {
      std::filesystem::remove_all(DestPath(dir));
      for (const char* ext : {".sqd", ".sqi", ".sql", ".jhr", ".jdx", ".jdt", ".jlr"})
        std::filesystem::remove(DestPath(dir) + ext);
    }
    MakeDirOnDisk(dir.File("netmail"));
    for (const auto& [n, m] : messages_) WriteFileBytes(dir.File("netmail/" + std::to_string(n) + ".msg"), m.file);
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL F" + dir.File("netmail") + "\nTO SYSOP," +
                                              std::string(1, GetParam().format) + DestPath(dir) +
                                              "\nPRIORITY TO\nMOVE YES\n");
    return RunLinuxZorvel(dir.path(), {"zorvel.cfg"}, options);
  }

  // The checks after one run; `stored` and `failed` get the numbers of the
  // matched messages that were moved and that stayed.
  void CheckRun(TempDir& dir, const RunResult& run, std::vector<int>& stored, std::vector<int>& failed) {
    const char format = GetParam().format;
    const std::string dest = DestPath(dir);
    const bool destExists = FileExistsOnDisk(dest) || FileExistsOnDisk(dest + ".sqd") || FileExistsOnDisk(dest + ".jhr");
    EXPECT_EQ(CheckStoredBase(format, dest), "");
    std::vector<AreaMessage> copies;
    if (destExists) {
      EXPECT_TRUE(ReadArea(std::string(1, format) + dest, copies)) << "the destination no longer reads back";
    }
    for (const auto& [n, m] : messages_) {
      const std::string original = dir.File("netmail/" + std::to_string(n) + ".msg");
      int whole = 0;
      for (const AreaMessage& c : copies) whole += c.subject == m.subject && c.to == "Sysop" && SameText(c.text, m.text);
      if (FileExistsOnDisk(original)) {
        EXPECT_EQ(ReadFileBytes(original), m.file) << "netmail message " << n << " changed";
        EXPECT_EQ(whole, 0) << "message " << n << " both moved and kept";
        if (m.matched) failed.push_back(n);
      } else {
        EXPECT_TRUE(m.matched) << "kept message " << n << " deleted";
        EXPECT_EQ(whole, 1) << "netmail message " << n << " deleted without a whole copy";
        stored.push_back(n);
      }
    }
    // A reader of the destination is shown whole messages only.
    for (const AreaMessage& c : copies) {
      bool known = false;
      for (const auto& [n, m] : messages_) known = known || (c.subject == m.subject && SameText(c.text, m.text));
      EXPECT_TRUE(known) << "partial copy in the destination: " << c.subject << " (" << c.text.size() << " bytes)";
    }

    // Every failed copy was reported where it happened (the same failure
    // again is counted on one line at the end of the area), and the run went
    // on to the last message; or the destination could not be made at all.
    std::size_t reports =
        Count(run.output, "Cannot write message. Wadda fuck?!: ") + Count(run.output, "Cannot create message: ");
    const std::size_t again = run.output.find("\n(the same failure ");
    if (again != std::string::npos) reports += std::stoul(run.output.substr(again + 19));
    if (run.exitCode == 255) {
      // The last line names the destination and the reason.
      const std::size_t last = run.output.rfind('\n', run.output.size() - 2);
      EXPECT_TRUE(run.output.compare(last + 1, 28, "unable to open messagebase: ") == 0) << run.output;
      EXPECT_TRUE(stored.empty()) << "a destination that took a copy could not be opened again";
    } else {
      // A run in which a copy failed tells so by its exit code.
      EXPECT_EQ(run.exitCode, failed.empty() ? 0 : 1) << run.output;
      EXPECT_EQ(reports, failed.size()) << run.output;
      EXPECT_NE(run.output.find("7 message(s) scanned\n6 message(s) founded\n"), std::string::npos) << run.output;
    }
  }

  // One run per setting of the limit; some run must have stored a copy
  // after an earlier copy had failed (the run went on, and the disk still
  // took a smaller message).
  // Without inodes a *.MSG copy cannot even be created, and a Squish or
  // JAM base only its first one.
  void Sweep(TempDir& dir, const std::vector<int>& settings, const std::function<RunOptions(int)>& prepare) {
    bool storedAfterFailure = false;
    bool sawFailure = false;
    bool sawCreateReport = false;
    for (const int s : settings) {
      SCOPED_TRACE("limit " + std::to_string(s));
      const RunResult run = RunOnce(dir, prepare(s));
      std::vector<int> stored;
      std::vector<int> failed;
      CheckRun(dir, run, stored, failed);
      if (HasFailure()) return;
      sawFailure = sawFailure || !failed.empty();
      sawCreateReport = sawCreateReport || run.output.find("Cannot create message: ") != std::string::npos;
      if (!failed.empty() && !stored.empty() && failed.front() < stored.back()) storedAfterFailure = true;
    }
    EXPECT_TRUE(sawFailure);
    if (GetParam().limit != Limit::TmpfsInodes) {
      EXPECT_TRUE(storedAfterFailure) << "no run stored a copy after a failed one";
    } else if (GetParam().format == 'F') {
      EXPECT_TRUE(sawCreateReport);
    }
  }

  std::map<int, SourceMessage> messages_;
};

TEST_P(FullDiskRun, EveryMessageStaysOrIsStoredWhole) {
  // The limits are those of a Linux process; the Linux build ran this already.
  if (UnderWine()) GTEST_SKIP() << "runs the Linux build only";
  TempDir dir;
  if (GetParam().limit == Limit::TmpfsInodes) {
    SmallDisk disk(dir.File("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit runs instead";
    disk.LeaveFreeInodes(TmpfsInodes);
    const int before = disk.FreeInodes();
    std::vector<int> stored;
    std::vector<int> failed;
    CheckRun(dir, RunOnce(dir, {}), stored, failed);
    ASSERT_TRUE(failed.empty());
    const int needed = before - disk.FreeInodes();
    std::vector<int> free;
    for (int inodes = 0; inodes <= needed; ++inodes) free.push_back(inodes);
    Sweep(dir, free, [&](int inodes) {
      disk.LeaveFreeInodes(inodes);
      return RunOptions{};
    });
  } else if (GetParam().limit == Limit::Tmpfs) {
    SmallDisk disk(dir.File("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit runs instead";
    disk.LeaveFree(TmpfsPages);
    const int filler = disk.UsedPages();
    std::vector<int> stored;
    std::vector<int> failed;
    CheckRun(dir, RunOnce(dir, {}), stored, failed);
    ASSERT_TRUE(failed.empty());
    const int needed = disk.UsedPages() - filler;
    std::vector<int> free;
    for (int pages = 0; pages <= needed + 1; ++pages) free.push_back(pages);
    Sweep(dir, free, [&](int pages) {
      disk.LeaveFree(pages);
      return RunOptions{};
    });
  } else {
    std::vector<int> stored;
    std::vector<int> failed;
    CheckRun(dir, RunOnce(dir, {}), stored, failed);
    ASSERT_TRUE(failed.empty());
    std::uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file() && entry.path().string().find("/dest") != std::string::npos)
        largest = std::max(largest, entry.file_size());
    }
    ASSERT_GT(largest, 0u);
    // Below 16 bytes the msgid file itself could not be written.
    std::vector<int> limits = {16, 100, 190, 255, 256, 1023, 1024};
    const int step = static_cast<int>(largest / 60) + 1;
    for (int l = 1100; l <= static_cast<int>(largest) + step; l += step) limits.push_back(l);
    Sweep(dir, limits, [](int limit) {
      RunOptions options;
      options.beforeExec = [limit] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
      };
      return options;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, FullDiskRun,
                         ::testing::Values(DiskCase{Limit::Tmpfs, 'F'}, DiskCase{Limit::Tmpfs, 'S'},
                                           DiskCase{Limit::Tmpfs, 'J'}, DiskCase{Limit::TmpfsInodes, 'F'},
                                           DiskCase{Limit::TmpfsInodes, 'S'}, DiskCase{Limit::TmpfsInodes, 'J'},
                                           DiskCase{Limit::FileSize, 'F'}, DiskCase{Limit::FileSize, 'S'},
                                           DiskCase{Limit::FileSize, 'J'}),
                         [](const auto& p) {
                           const char f = p.param.format;
                           const Limit l = p.param.limit;
                           return std::string(l == Limit::Tmpfs         ? "Tmpfs"
                                              : l == Limit::TmpfsInodes ? "TmpfsInodes"
                                                                        : "FileSizeLimit") +
                                  (f == 'F' ? "Msg" : f == 'S' ? "Squish" : "Jam");
                         });

}  // namespace
