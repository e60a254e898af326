// The one writer of replaced files: a unique temporary that is closed on exec, renamed over
// the old file only once complete.
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

size_t Entries(const fs::path& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.Write("e.bin", ToBytes("old content"));
  // A second name for the old file: a file rewritten in place would change under it.
  fs::create_hard_link(path, dir.File("seen.bin"));
  ASSERT_TRUE(WriteFileAtomically(path, ToBytes("new")));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("new"));
  EXPECT_EQ(ReadFileBytes(dir.File("seen.bin")), ToBytes("old content"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Entries(dir.path()), 2u);
}

TEST(AtomicFile, RefusesPathsItCannotInstall) {
  TempDir dir;
  EXPECT_FALSE(WriteFileAtomically(dir.File("missing/e.bin"), ToBytes("x")));
  fs::create_directory(dir.File("folder"));
  EXPECT_FALSE(WriteFileAtomically(dir.File("folder"), ToBytes("x")));
  EXPECT_FALSE(WriteFileAtomically("", ToBytes("x")));
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(AtomicFile, AnUncommittedWriterLeavesTheOldFileAndIsClosedOnExec) {
  TempDir dir;
  const std::string path = dir.Write("m.bin", ToBytes("old"));
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write(ToBytes("half")));
    const auto open = testing::DescriptorsOpenOn(fs::canonical(dir.path()).string());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].close_on_exec) << open[0].target;
    EXPECT_EQ(ReadFileBytes(path), ToBytes("old"));
  }
  EXPECT_EQ(ReadFileBytes(path), ToBytes("old"));
  EXPECT_EQ(Entries(dir.path()), 1u);
  EXPECT_TRUE(testing::DescriptorsOpenOn(fs::canonical(dir.path()).string()).empty());
}

}  // namespace
}  // namespace flash
