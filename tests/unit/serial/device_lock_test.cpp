#include "serial/device_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "serial/serial_port.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

TEST(DeviceLock, OneHolderPerDeviceInTheFirstFolderThatTakesAFile) {
  testing::TempDir folder;
  const std::vector<std::string> folders{"/nonexistent-lock-folder", folder.path().string()};
  {
    const DeviceLock held("/dev/a/b", folders);
    EXPECT_EQ(std::filesystem::path(held.path()).parent_path(), folder.path());
    EXPECT_THROW(DeviceLock("/dev/a/b", folders), SerialError);
    const DeviceLock other("/dev/a%2Fb", folders);  // a name that could pass for the same file
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // removed on release
  const DeviceLock again("/dev/a/b", folders);
}

// Anyone may plant a name in the lock folder: what is not a regular file there is refused at
// once with an error naming it, and nothing planted is removed or locked.
TEST(DeviceLock, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  testing::TempDir folder;
  const std::vector<std::string> folders{folder.path().string()};
  const std::string path = DeviceLock("/dev/ttyUSB7", folders).path();
  const std::string fifo = testing::MakeFifo(path);
  const std::string error = testing::ReturnsAtOnce(fifo, [&]() -> std::string {
    try {
      DeviceLock lock("/dev/ttyUSB7", folders);
      return "locked";
    } catch (const SerialError& refused) {
      return refused.what();
    }
  });
  EXPECT_EQ(error, "could not lock port /dev/ttyUSB7: the lock file " + path + " is not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(path));

  std::filesystem::remove(path);
  std::filesystem::create_symlink(folder.File("elsewhere"), path);
  EXPECT_THROW(DeviceLock("/dev/ttyUSB7", folders), SerialError);
  EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere")));
}

TEST(DeviceLock, NoFolderThatTakesAFileIsAnErrorNamingThem) {
  try {
    DeviceLock lock("/dev/ttyUSB0", {"/nonexistent-lock-folder", "/dev/null"});
    FAIL() << "locked without a lock file";
  } catch (const SerialError& error) {
    EXPECT_NE(std::string(error.what()).find("tried /nonexistent-lock-folder, /dev/null"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace flash
