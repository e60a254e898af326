// Files the host names are read only when they are regular files.
#include "common/whole_file.h"

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "support/open_watch.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

// Only a regular file is opened: a serial port's open would move its modem lines, a terminal's
// would make it the controlling terminal of a host that has none, and a FIFO's would wait for a
// writer.
TEST(WholeFile, OnlyARegularFileIsEverOpened) {
  testing::Pty pty;
  testing::TempDir dir;
  const std::string fifo = testing::MakeFifo(dir.File("fifo"));
  for (const std::string& path : {pty.slave(), fifo, dir.path().string()}) {
    SCOPED_TRACE(path);
    std::string why;
    EXPECT_FALSE(testing::OpenedWhile(path, [&] { EXPECT_FALSE(ReadWholeFile(path, &why)); }));
    EXPECT_EQ(why, path + ": not a regular file");
  }
  const std::string file = dir.Write("file.bin", ToBytes("content"));
  EXPECT_TRUE(testing::OpenedWhile(file, [&] { EXPECT_EQ(ReadWholeFile(file), ToBytes("content")); }));
}

}  // namespace
}  // namespace flash
