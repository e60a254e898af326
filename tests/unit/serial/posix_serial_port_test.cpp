#include "serial/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/log_capture.h"

namespace flash {
namespace {

// A pty: the port opens the slave, the test plays the device on the master.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ptsname(master_);
  }
  ~Pty() { ::close(master_); }
  const std::string& slave() const { return slave_; }

  void Send(ByteView data) const { ASSERT_EQ(::write(master_, data.data(), data.size()), ssize_t(data.size())); }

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

Bytes AllByteValues() {
  Bytes all(256);
  for (int value = 0; value < 256; ++value) all[size_t(value)] = uint8_t(value);
  return all;
}

TEST(PosixSerialPort, AllByteValuesRoundTripUnchanged) {
  Pty pty;
  PosixSerialPort port(pty.slave(), 115200, 2.0);
  port.open();
  pty.Send(AllByteValues());
  EXPECT_EQ(port.read(256), AllByteValues());
  EXPECT_EQ(port.write(AllByteValues()), 256u);
  port.flush();
  EXPECT_EQ(pty.Receive(256), AllByteValues());
}

TEST(PosixSerialPort, ReadWithNothingSentReturnsAfterItsTimeOut) {
  Pty pty;
  PosixSerialPort port(pty.slave(), 115200, 0.3);
  port.open();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.read(10).empty());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(350));
}

TEST(PosixSerialPort, ShortAnswerEndsAtTheTimeOutWithWhatCame) {
  Pty pty;
  PosixSerialPort port(pty.slave(), 115200, 0.1);
  port.open();
  pty.Send(ToBytes("abc"));
  EXPECT_EQ(port.read(10), ToBytes("abc"));
}

TEST(PosixSerialPort, InputCountAndFlushInput) {
  Pty pty;
  PosixSerialPort port(pty.slave(), 115200, 1.0);
  port.open();
  pty.Send(ToBytes("12345"));
  for (int tries = 0; tries < 100 && port.in_waiting() < 5; ++tries) usleep(2000);
  EXPECT_EQ(port.in_waiting(), 5u);
  port.flushInput();
  EXPECT_EQ(port.in_waiting(), 0u);
  EXPECT_EQ(port.out_waiting(), 0u);
}

TEST(PosixSerialPort, AnyRateIsSetAndReadBack) {
  Pty pty;
  PosixSerialPort port(pty.slave(), 3200000);
  port.open();
  EXPECT_EQ(port.DeviceBaudrate(), 3200000);
  port.set_baudrate(921600);
  EXPECT_EQ(port.DeviceBaudrate(), 921600);
  port.set_baudrate(3200000);
  EXPECT_EQ(port.DeviceBaudrate(), 3200000);
  EXPECT_THROW(port.set_baudrate(0), std::invalid_argument);
}

TEST(PosixSerialPort, SecondOpenOfAHeldDeviceIsRefused) {
  Pty pty;
  PosixSerialPort first(pty.slave());
  first.open();
  PosixSerialPort second(pty.slave());
  second.set_dtr(false);
  EXPECT_THROW(second.open(), SerialError);
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(first.is_open());
  first.close();
  second.open();  // free again once the holder let go
  EXPECT_TRUE(second.is_open());
}

TEST(PosixSerialPort, OpeningAMissingDeviceNamesIt) {
  PosixSerialPort port("/dev/ttyNOSUCHPORT");
  try {
    port.open();
    FAIL() << "open succeeded";
  } catch (const SerialError& error) {
    EXPECT_NE(std::string(error.what()).find("/dev/ttyNOSUCHPORT"), std::string::npos) << error.what();
  }
  PosixSerialPort again("/dev/ttyNOSUCHPORT");  // a failed open holds nothing
  EXPECT_THROW(again.open(), SerialError);
  EXPECT_THROW(port.read(1), SerialError);
}

TEST(PosixSerialPort, ModemLevelsSetWhileClosedAreAppliedAtOpen) {
  testing::LogCapture log;
  std::vector<std::pair<bool, bool>> seen;
  const auto previous = SetModemLineObserver([&seen](const std::string&, bool dtr, bool rts) {
    seen.emplace_back(dtr, rts);
  });
  Pty pty;
  PosixSerialPort port(pty.slave());
  port.set_dtr(false);
  port.set_rts(true);
  EXPECT_TRUE(seen.empty());
  port.open();
  EXPECT_TRUE(port.ModemLinesInSoftware());  // a pty has no modem lines
  port.set_rts(false);
  port.close();
  port.open();
  EXPECT_FALSE(port.dtr());
  EXPECT_FALSE(port.rts());
  SetModemLineObserver(previous);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {false, false}}));
  EXPECT_EQ(log.Texts("Serial").size(), 1u);  // said once, not at every open
}

TEST(SerialPortFactory, DefaultMakesAClosedPosixPortAndTestsCanReplaceIt) {
  const auto fresh = MakeSerialPort();
  EXPECT_NE(dynamic_cast<PosixSerialPort*>(fresh.get()), nullptr);
  EXPECT_FALSE(fresh->is_open());
  const auto replacement = std::make_shared<PosixSerialPort>("/dev/null");
  const auto previous = SetSerialPortFactory([replacement] { return replacement; });
  EXPECT_EQ(MakeSerialPort(), replacement);
  SetSerialPortFactory(previous);
  EXPECT_NE(MakeSerialPort(), replacement);
}

}  // namespace
}  // namespace flash
