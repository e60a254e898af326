// Low-latency mode at open: asked for at every open of a port; a driver or a pty that refuses
// it costs a debug line (once per device), never the open.
#include "serial/low_latency.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "serial/posix_serial_port.h"
#include "support/log_capture.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

dev_t DeviceOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_rdev : dev_t(0);
}

TEST(LowLatency, EveryOpenAsksForItAndARefusalIsOneDebugLineADevice) {
  testing::Pty pty;
  struct stat tty {};
  ASSERT_EQ(stat(pty.slave().c_str(), &tty), 0);
  testing::TempDir dir;
  const std::string link = dir.File("ttyLINE");
  ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
  for (const int refusal : {0, ENOTTY, EINVAL, EPERM}) {
    SCOPED_TRACE(refusal);
    testing::LogCapture logs;
    std::vector<dev_t> asked;  // the device behind each descriptor asked for, while it is open
    const LowLatencyRequest previous = SetLowLatencyRequest([&](int fd) {
      asked.push_back(DeviceOf(fd));
      return refusal;
    });
    {
      // A line reopens its port at each rate change, and each command makes a port object of
      // its own, perhaps under another name of the device.
      PosixSerialPort port(pty.slave());
      port.open();
      port.close();
      port.open();
      EXPECT_TRUE(port.is_open());
    }
    PosixSerialPort again(link);
    again.open();
    SetLowLatencyRequest(previous);
    EXPECT_EQ(asked, std::vector<dev_t>(3, tty.st_rdev));

    std::vector<pelisk::LogRecord> lines;
    for (const auto& record : logs.Records()) {
      if (record.text.find("low-latency") != std::string::npos) lines.push_back(record);
    }
    if (refusal == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, pelisk::Level::Debug);
      EXPECT_EQ(lines[0].text, pty.slave() + ": no low-latency mode: [Errno " + std::to_string(refusal) + "] " +
                                   std::strerror(refusal));
    }
  }
}

TEST(LowLatency, APtyHasNoSerialDriverToAsk) {
  testing::Pty pty;
  const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestLowLatency(fd), ENOTTY);
  ::close(fd);
}

}  // namespace
}  // namespace flash
