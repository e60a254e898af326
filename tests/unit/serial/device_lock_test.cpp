#include "serial/device_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "serial/serial_port.h"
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
