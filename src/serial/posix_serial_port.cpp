#include "serial/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/format.h"
#include "common/interrupt.h"
#include "serial/termios2.h"
#include "siblings/pelisk.h"

namespace flash {
namespace {

// Longest single poll, so a user interrupt ends a long blocking read promptly.
constexpr int kPollSliceMs = 100;

pelisk::Logger& SerialLog() { return pelisk::LogMgr().ModLog("Serial"); }

// Devices held open by this process, checked before the device is even opened, so a second
// line never touches a busy board's tty; flock and TIOCEXCL keep other processes away.
class HeldDevices {
 public:
  bool Take(const std::string& path) {
    std::lock_guard lock(mutex_);
    return held_.insert(path).second;
  }
  void Release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

HeldDevices& TheHeldDevices() {
  static HeldDevices* devices = new HeldDevices();  // ports may close during exit
  return *devices;
}

std::mutex g_observer_mutex;
ModemLineObserver g_observer;

void NotifyObserver(const std::string& device, bool dtr, bool rts) {
  ModemLineObserver observer;
  {
    std::lock_guard lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(device, dtr, rts);
}

// One name for a device however it is reached (/dev/serial/by-id links, relative paths).
std::string CanonicalDevice(const std::string& name) {
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

}  // namespace

ModemLineObserver SetModemLineObserver(ModemLineObserver observer) {
  std::lock_guard lock(g_observer_mutex);
  std::swap(g_observer, observer);
  return observer;
}

PosixSerialPort::PosixSerialPort(std::string port, int baud, std::optional<double> timeout) : port_(std::move(port)) {
  set_baudrate(baud);
  set_timeout(timeout);
}

PosixSerialPort::~PosixSerialPort() { close(); }

void PosixSerialPort::Fail(const char* operation) const {
  const int error = errno;
  throw SerialError(Format("%s on %s: [Errno %d] %s", operation, port_.c_str(), error, std::strerror(error)));
}

void PosixSerialPort::RequireOpen(const char* operation) const {
  if (fd_ < 0) throw SerialError(Format("%s on %s: port not open", operation, port_.c_str()));
}

void PosixSerialPort::open() {
  if (port_.empty()) throw SerialError("open: port must be configured before it can be used");
  if (fd_ >= 0) throw SerialError(Format("open %s: port is already open", port_.c_str()));

  const std::string device = CanonicalDevice(port_);
  if (!TheHeldDevices().Take(device)) {
    throw SerialError(Format("could not open port %s: the device is in use by another line", port_.c_str()));
  }
  const int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    TheHeldDevices().Release(device);
    throw SerialError(
        Format("could not open port %s: [Errno %d] %s", port_.c_str(), error, std::strerror(error)));
  }
  // Refuse a device another process holds before touching its settings or pins.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    TheHeldDevices().Release(device);
    throw SerialError(Format("could not open port %s: the device is locked by another process: [Errno %d] %s",
                             port_.c_str(), error, std::strerror(error)));
  }
  ioctl(fd, TIOCEXCL);  // best effort: keeps later opens by other programs away
  fd_ = fd;
  held_path_ = device;
  software_modem_lines_ = false;
  try {
    termios2::ConfigureRaw(fd_, baud_, port_.c_str());
    ApplyModemLines();
    if (tcflush(fd_, TCIFLUSH) != 0) Fail("flushing the input");
  } catch (...) {
    close();
    throw;
  }
}

void PosixSerialPort::close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also drops the flock
  fd_ = -1;
  TheHeldDevices().Release(held_path_);
  held_path_.clear();
}

void PosixSerialPort::set_port(const std::string& name) {
  const bool was_open = is_open();
  close();
  port_ = name;
  if (was_open) open();
}

void PosixSerialPort::set_baudrate(int baud) {
  if (baud <= 0) throw std::invalid_argument(Format("not a valid baudrate: %d", baud));
  if (fd_ >= 0) termios2::SetBaud(fd_, baud, port_.c_str());
  baud_ = baud;
}

void PosixSerialPort::set_timeout(std::optional<double> seconds) {
  if (seconds && !(*seconds >= 0)) throw std::invalid_argument(Format("not a valid timeout: %g", *seconds));
  timeout_ = seconds;
}

int PosixSerialPort::DeviceBaudrate() const {
  RequireOpen("reading the baudrate");
  return termios2::ReadBaud(fd_, port_.c_str());
}

size_t PosixSerialPort::write(ByteView data) {
  RequireOpen("write");
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd_, data.data() + written, data.size() - written);
    if (count > 0) {
      written += size_t(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) Fail("write");
    if (count < 0 && errno == EINTR) continue;
    // The driver's buffer is full: wait until it takes more.
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = poll(&ready, 1, kPollSliceMs);
    if (polled < 0 && errno != EINTR) Fail("waiting to write");
    if (polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      throw SerialError(Format("write on %s: the device reported an error or hang-up", port_.c_str()));
    }
    ThrowIfInterrupted();
  }
  return written;
}

Bytes PosixSerialPort::read(size_t size) {
  RequireOpen("read");
  using clock = std::chrono::steady_clock;
  const bool timed = timeout_.has_value();
  const clock::time_point deadline =
      timed ? clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(*timeout_))
            : clock::time_point::max();
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    uint8_t buffer[4096];
    const ssize_t count = ::read(fd_, buffer, std::min(sizeof buffer, size - out.size()));
    if (count > 0) {
      out.insert(out.end(), buffer, buffer + count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) Fail("read");

    int wait_ms = kPollSliceMs;
    if (timed) {
      const auto left = deadline - clock::now();
      if (left <= clock::duration::zero()) break;
      // Rounded up, so the read never ends before its time-out.
      const double left_ms = std::ceil(std::chrono::duration<double, std::milli>(left).count());
      wait_ms = std::min(wait_ms, int(left_ms));
    }
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, wait_ms);
    if (polled < 0 && errno != EINTR) Fail("waiting to read");
    if (polled > 0 && !(ready.revents & POLLIN) && (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      throw SerialError(Format("read on %s: the device reported an error or hang-up (disconnected?)",
                               port_.c_str()));
    }
    ThrowIfInterrupted();
  }
  return out;
}

void PosixSerialPort::flush() {
  RequireOpen("flush");
  if (tcdrain(fd_) != 0) Fail("flush");
}

void PosixSerialPort::flushInput() {
  RequireOpen("flushInput");
  if (tcflush(fd_, TCIFLUSH) != 0) Fail("flushInput");
}

size_t PosixSerialPort::in_waiting() {
  RequireOpen("in_waiting");
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) Fail("in_waiting");
  return size_t(count);
}

size_t PosixSerialPort::out_waiting() {
  RequireOpen("out_waiting");
  int count = 0;
  if (ioctl(fd_, TIOCOUTQ, &count) != 0) Fail("out_waiting");
  return size_t(count);
}

void PosixSerialPort::set_dtr(bool level) {
  dtr_ = level;
  if (fd_ >= 0) ApplyModemLines();
}

void PosixSerialPort::set_rts(bool level) {
  rts_ = level;
  if (fd_ >= 0) ApplyModemLines();
}

void PosixSerialPort::ApplyModemLines() {
  if (!software_modem_lines_) {
    int set = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
    int clear = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
    if ((set == 0 || ioctl(fd_, TIOCMBIS, &set) == 0) && (clear == 0 || ioctl(fd_, TIOCMBIC, &clear) == 0)) return;
    const int error = errno;
    if (error != ENOTTY && error != EINVAL) Fail("setting DTR/RTS");
    // A pty has no modem lines: keep the levels here so a device model can still follow them.
    software_modem_lines_ = true;
    if (!software_modem_lines_reported_) {
      software_modem_lines_reported_ = true;
      SerialLog().log(Format("%s has no modem lines (%s): DTR/RTS kept in software", port_.c_str(),
                             std::strerror(error)));
    }
  }
  NotifyObserver(held_path_, dtr_, rts_);
}

}  // namespace flash
