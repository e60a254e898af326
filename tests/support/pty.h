#pragma once
// A pty for tests: the port under test opens the slave, the test plays the device on the master.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/bytes.h"

namespace flash::testing {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ptsname(master_);
  }
  ~Pty() { ::close(master_); }
  const std::string& slave() const { return slave_; }

  // What an unplugged USB adapter does to its tty.
  void HangUp() const {
    const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, TIOCVHANGUP), 0);
    ::close(fd);
  }

  void Send(ByteView data) const { ASSERT_EQ(::write(master_, data.data(), data.size()), ssize_t(data.size())); }

  // True when nothing written to the slave arrives within `wait_ms`.
  bool Quiet(int wait_ms = 100) const {
    pollfd ready{master_, POLLIN, 0};
    return poll(&ready, 1, wait_ms) <= 0 || !(ready.revents & POLLIN);
  }

  Bytes Receive(size_t size) const {
    Bytes out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.size() < size && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      uint8_t buffer[512];
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count > 0) out.insert(out.end(), buffer, buffer + count);
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace flash::testing
