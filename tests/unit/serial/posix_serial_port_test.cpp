#include "serial/posix_serial_port.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "common/interrupt.h"
#include "serial/low_latency.h"
#include "support/log_capture.h"
#include "support/pty.h"

namespace flash {
namespace {

using testing::Pty;

using ::testing::HasSubstr;

// The text of the SerialError an open threw; empty when it opened.
std::string OpenErrorText(PosixSerialPort& port) {
  try {
    port.open();
    return "";
  } catch (const SerialError& error) {
    return error.what();
  }
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How a port call ran on a thread of its own.
struct Outcome {
  bool in_time = false;    // false: it was still running at the limit and had to be interrupted
  std::string error;       // what it threw: "" (nothing), "SerialError: ..." or "UserInterrupt"
  Bytes data;
  double seconds = 0;
  double cpu_seconds = 0;  // of the calling thread
};

// Runs `call` on its own thread and `meanwhile` on this one. A call still running after `limit`
// seconds is interrupted (and woken with a byte), so a broken port cannot hang the suite.
Outcome RunGuarded(const Pty& pty, const std::function<Bytes()>& call, const std::function<void()>& meanwhile,
                   double limit) {
  const auto start = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] {
    Outcome outcome;
    const double cpu_start = ThreadCpuSeconds();
    try {
      outcome.data = call();
    } catch (const SerialError& error) {
      outcome.error = std::string("SerialError: ") + error.what();
    } catch (const UserInterrupt&) {
      outcome.error = "UserInterrupt";
    }
    outcome.cpu_seconds = ThreadCpuSeconds() - cpu_start;
    return outcome;
  });
  meanwhile();
  const bool in_time = running.wait_until(start + std::chrono::duration<double>(limit)) == std::future_status::ready;
  if (!in_time) {
    RequestInterrupt();
    pty.Send(ToBytes("!"));
  }
  Outcome outcome = running.get();
  ClearInterrupt();
  outcome.in_time = in_time;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

void After(double seconds, const std::function<void()>& action) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  action();
}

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

TEST(PosixSerialPort, AClaimLetsItsOwnPortsOpenAndRefusesEveryOtherHolder) {
  Pty pty;
  auto first = std::make_unique<PosixSerialPort>(pty.slave());
  first->ClaimDevice();
  first->open();
  first->close();
  PosixSerialPort unclaimed(pty.slave());
  EXPECT_THAT(OpenErrorText(unclaimed), HasSubstr("in use"));  // held between the opens too
  PosixSerialPort other_claim(pty.slave());
  try {
    other_claim.ClaimDevice();
    ADD_FAILURE() << "a second claim was granted";
  } catch (const SerialError& error) {
    EXPECT_THAT(error.what(), HasSubstr(pty.slave()));
    EXPECT_THAT(error.what(), HasSubstr("(lock " + first->claim()->path() + ")"));
  }

  PosixSerialPort successor(pty.slave());  // the next port of the same command
  successor.set_claim(first->claim());
  first.reset();
  successor.open();
  EXPECT_TRUE(successor.is_open());
  successor.close();
  successor.set_claim(nullptr);  // the last holder lets go
  unclaimed.open();
  EXPECT_TRUE(unclaimed.is_open());
}

TEST(PosixSerialPort, DeviceHeldByAnotherProcessIsRefusedBeforeItsTtyIsOpened) {
  Pty pty;
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    PosixSerialPort port(pty.slave());
    port.open();
    char byte = '1';
    if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) _exit(1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Any open(2) of the tty, which would raise DTR/RTS, shows as an event here.
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(opens, pty.slave().c_str(), IN_OPEN), 0);

  PosixSerialPort second(pty.slave());
  EXPECT_THAT(OpenErrorText(second), HasSubstr("in use"));
  char event[sizeof(inotify_event) + 256];
  EXPECT_LT(::read(opens, event, sizeof event), 0) << "the tty was opened";
  ::close(opens);

  kill(holder, SIGKILL);  // even a holder that dies without closing lets go
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  second.open();
  EXPECT_TRUE(second.is_open());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(PosixSerialPort, DescriptorsAreNotInheritedByChildPrograms) {
  Pty pty;
  PosixSerialPort port(pty.slave());
  port.open();
  port.ClaimDevice();  // the lock of the open, which names its file
  // Found by what they are: a lock file made with no name keeps none in /proc.
  struct stat tty {};
  struct stat lock_file {};
  ASSERT_EQ(stat(pty.slave().c_str(), &tty), 0);
  ASSERT_EQ(stat(port.claim()->path().c_str(), &lock_file), 0);
  const auto is = [](const struct stat& info, const struct stat& file) {
    return info.st_dev == file.st_dev && info.st_ino == file.st_ino;
  };
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(is(info, tty) || is(info, lock_file))) continue;
    ++held;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << entry.path();
  }
  EXPECT_EQ(held, 2);  // the tty and its lock file
}

TEST(PosixSerialPort, HangUpWhileAReadWaitsIsADisconnectNotASpin) {
  for (const std::optional<double> timeout : {std::optional<double>(), std::optional<double>(2.0)}) {
    SCOPED_TRACE(timeout ? "2 s time-out" : "no time-out");
    Pty pty;
    PosixSerialPort port(pty.slave(), 115200, timeout);
    port.open();
    const Outcome outcome = RunGuarded(
        pty, [&] { return port.read(10); }, [&] { After(0.2, [&] { pty.HangUp(); }); }, 3.0);
    EXPECT_TRUE(outcome.in_time);
    EXPECT_THAT(outcome.error, HasSubstr("SerialError: read on " + pty.slave() + ": device disconnected"));
    EXPECT_LT(outcome.seconds, 1.2);  // within a second of the hang-up
    EXPECT_LT(outcome.cpu_seconds, 0.1);
    EXPECT_THROW(port.write(ToBytes("x")), SerialError);
  }
}

TEST(PosixSerialPort, TimeOutsBeyondAnIntOfMillisecondsWaitAndStillSeeInterrupts) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  for (const double timeout : {30 * 86400.0, 1e300, kInfinity}) {
    SCOPED_TRACE(timeout);
    Pty pty;
    PosixSerialPort port(pty.slave(), 115200, timeout);
    port.open();
    EXPECT_EQ(port.timeout(), timeout);
    const Outcome late_bytes = RunGuarded(
        pty, [&] { return port.read(3); }, [&] { After(0.2, [&] { pty.Send(ToBytes("abc")); }); }, 3.0);
    EXPECT_EQ(late_bytes.error, "");
    EXPECT_EQ(late_bytes.data, ToBytes("abc"));
    EXPECT_GE(late_bytes.seconds, 0.2);

    const Outcome interrupted =
        RunGuarded(pty, [&] { return port.read(3); }, [&] { After(0.1, RequestInterrupt); }, 3.0);
    EXPECT_TRUE(interrupted.in_time);
    EXPECT_EQ(interrupted.error, "UserInterrupt");
    EXPECT_LT(interrupted.seconds, 0.5);
  }
}

TEST(PosixSerialPort, WriteThatCannotFinishFailsAtItsLimit) {
  struct Case {
    std::optional<double> write_timeout;
    double limit;  // as set, else twice the 64 KiB at 3.2 Mbit/s plus a second
  };
  for (const Case& c : {Case{0.3, 0.3}, Case{std::nullopt, 2 * 65536 * 10 / 3.2e6 + 1}}) {
    SCOPED_TRACE(c.limit);
    Pty pty;  // nobody reads its other side: the driver's buffer fills up and stays full
    PosixSerialPort port(pty.slave(), 3200000);
    port.set_write_timeout(c.write_timeout);
    port.open();
    const Outcome outcome = RunGuarded(
        pty, [&] { return Bytes(port.write(Bytes(65536, 0x55)), 0); }, [] {}, c.limit + 2);
    EXPECT_TRUE(outcome.in_time);
    EXPECT_THAT(outcome.error, HasSubstr("bytes taken at the time-out"));
    EXPECT_GE(outcome.seconds, c.limit);
    EXPECT_LT(outcome.seconds, c.limit + 0.5);
  }
}

TEST(PosixSerialPort, ATtyOtherThanAPtyThatRefusesModemLinesIsAnError) {
  // The master side of a pty is such a tty: it has no modem lines, yet it is no pty slave.
  PosixSerialPort port("/dev/ptmx");
  EXPECT_THAT(OpenErrorText(port), HasSubstr("setting DTR/RTS on /dev/ptmx"));
  EXPECT_FALSE(port.is_open());
}

TEST(PosixSerialPort, OpeningAMissingDeviceNamesIt) {
  PosixSerialPort port("/dev/ttyNOSUCHPORT");
  EXPECT_THAT(OpenErrorText(port), HasSubstr("/dev/ttyNOSUCHPORT"));
  PosixSerialPort again("/dev/ttyNOSUCHPORT");  // a failed open holds nothing
  EXPECT_THROW(again.open(), SerialError);
  EXPECT_THROW(port.read(1), SerialError);
}

TEST(PosixSerialPort, ModemLevelsSetWhileClosedAreAppliedAtOpen) {
  testing::LogCapture log;
  // Refused as a pty refuses it, with no earlier test's refusal remembered for this device.
  const LowLatencyRequest low_latency = SetLowLatencyRequest([](int) { return ENOTTY; });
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
  SetLowLatencyRequest(low_latency);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {false, false}}));
  // The missing modem lines and the missing low-latency mode, each said once, not at every open.
  EXPECT_EQ(log.Texts("Serial").size(), 2u);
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
