/*
 * Checks the helpers that name read-back files, and ReadBackFile. ReadBackFile gathers appended
 * bytes and puts them in place of the file at its path on Close, or on destruction if Close was
 * never called. Open refuses paths it cannot replace and logs why. Each fixture test works in its
 * own temporary folder, which is removed afterwards.
 */
#include "agentcmd/readback_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fifo.h"
#include "support/log_capture.h"

namespace flash {
namespace {

namespace fs = std::filesystem;

// Open is given the "Thread0" module logger, and LogCapture reads the refusals from there.
pelisk::Logger& Log() { return pelisk::LogMgr().ModLog("Thread0"); }

// HexName writes lowercase hex after 0x, with a leading minus for negatives. MemReadFileName
// expands only "memrbf": an empty name yields "Thread2_memrbf", and any other name is used as is.
// TestAddrReadFileName puts the line number directly before the name, with no separator, and
// always adds the address and length. EFuseReadFileName puts "lineN_" before the base name, inside
// the name's own folder.
TEST(ReadBackFileNames, FollowTheNamingRules) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {HexName(0), "0x0"},
      {HexName(0xFF000000), "0xff000000"},
      {HexName(-16), "-0x10"},
      {MemReadFileName(2, "memrbf", 0x1000, 0x200), "Thread2_memrbf_0x1000_0x200.bin"},
      {MemReadFileName(2, "", 0x1000, 0x200), "Thread2_memrbf"},
      {MemReadFileName(2, "dump.bin", 0x1000, 0x200), "dump.bin"},
      {MemReadFileName(2, "memrbf", 0x0, 0x10000), "Thread2_memrbf_0x0_0x10000.bin"},
      {TestAddrReadFileName(2, "memrbf", 0xFF000000, 0x200), "2memrbf_0xff000000_0x200.bin"},
      {TestAddrReadFileName(2, "", 0xFF000000, 0x200), "2_0xff000000_0x200.bin"},
      {TestAddrReadFileName(2, "dump.bin", 0xFF000000, 0x200), "2dump.bin_0xff000000_0x200.bin"},
      // The line number goes on the file name, never on the folder.
      {TestAddrReadFileName(2, "out/dump.bin", 0xFF000000, 0x10), "out/2dump.bin_0xff000000_0x10.bin"},
      {EFuseReadFileName(0, "efuse_rbf.bin"), "line0_efuse_rbf.bin"},
      {EFuseReadFileName(3, "out.bin"), "line3_out.bin"},
      {EFuseReadFileName(1, "sub/x.bin"), "sub/line1_x.bin"},
      {EFuseReadFileName(1, "/abs/dir/x.bin"), "/abs/dir/line1_x.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

class ReadBackFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name give each test its own folder.
    dir_ = fs::temp_directory_path() / ("readback_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that had the same seed and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reads the whole file as binary text; a missing file gives an empty string.
  static std::string Content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

// The file takes the old one's place when it closes, on the way out of a read that ended
// early too; until then a reader sees the old file whole.
TEST_F(ReadBackFileTest, AppendedBytesReplaceTheOldFileWhenItCloses) {
  const auto path = (dir_ / "m.bin").string();
  std::ofstream(path) << "old content";
  {
    ReadBackFile file;
    ASSERT_TRUE(file.Open(path, Log()));
    file.Append(ToBytes("ab"));
    file.Append(ToBytes("cd"));
    // Appended bytes stay out of sight until Close.
    EXPECT_EQ(Content(path), "old content");
    file.Close();
    EXPECT_EQ(Content(path), "abcd");
  }
  {
    // This file is destroyed without Close, and the bytes it holds still replace the file.
    ReadBackFile ended_early;
    ASSERT_TRUE(ended_early.Open(path, Log()));
    ended_early.Append(ToBytes("ef"));
  }
  EXPECT_EQ(Content(path), "ef");
  // Only m.bin remains, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Each refusal says why on the line's log.
TEST_F(ReadBackFileTest, OpenRefusesMissingFoldersFoldersEmptyNamesAndFifos) {
  testing::LogCapture logs;
  ReadBackFile file;
  const std::string missing = (dir_ / "missing" / "m.bin").string();
  const std::string folder_link = (dir_ / "link").string();
  // The folder link must be refused as a folder, which shows that Open looks through the link.
  fs::create_directory_symlink(dir_, folder_link);
  const std::string fifo = testing::MakeFifo((dir_ / "fifo").string());
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot create a file beside it: No such file or directory"},
      {dir_.string(), "it is a folder"},
      {folder_link, "it is a folder"},
      {"", "no file name is given"},
      {fifo, "it is a FIFO, which is never replaced by a file"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(file.Open(path, Log()));
    // Each message has the form "cannot write the read-back file <path>: <reason>".
    EXPECT_TRUE(logs.Contains("cannot write the read-back file " + path + ": " + reason));
  }
  // Refusal leaves the FIFO and the link as they were.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(folder_link));
}

}  // namespace
}  // namespace flash
