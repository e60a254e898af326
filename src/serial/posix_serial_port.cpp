#include "serial/posix_serial_port.h"

#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "common/format.h"
#include "common/guarded_value.h"
#include "common/interrupt.h"
#include "serial/device_lock.h"
#include "serial/low_latency.h"
#include "serial/output_drain.h"
#include "serial/termios2.h"
#include "common/pelisk.h"

namespace flash {
namespace {

pelisk::Logger& SerialLog() { return pelisk::LogMgr().ModLog("Serial"); }

// Never destroyed, as a line thread the host left running at exit may still set a port's pins.
GuardedValue<ModemLineObserver>& Observer() {
  static auto& observer = *new GuardedValue<ModemLineObserver>();
  return observer;
}

void NotifyObserver(const std::string& device, bool dtr, bool rts) {
  if (const ModemLineObserver observer = Observer().Get()) observer(device, dtr, rts);
}

// One name for a device however it is reached (/dev/serial/by-id links, relative paths).
std::string CanonicalDevice(const std::string& name) {
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

// A pty slave has no modem lines; told by its device, since any other tty refusing them is a
// driver fault the caller must hear of (its board would never be reset).
bool IsPtySlave(int fd) {
  struct stat device {};
  if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  const unsigned number = major(device.st_rdev);
  return number == PTY_SLAVE_MAJOR ||
         (number >= UNIX98_PTY_SLAVE_MAJOR && number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

}  // namespace

ModemLineObserver SetModemLineObserver(ModemLineObserver observer) { return Observer().Exchange(std::move(observer)); }

PosixSerialPort::PosixSerialPort(std::string port, int baud, std::optional<double> timeout) : port_(std::move(port)) {
  set_baudrate(baud);
  set_timeout(timeout);
}

PosixSerialPort::~PosixSerialPort() { close(); }

void PosixSerialPort::Fail(const char* operation) const {
  const int error = errno;
  // What a hung-up tty (an unplugged adapter) or one that lost its other side answers.
  if (error == EIO) ThrowDisconnected(operation);
  throw SerialError(Format("%s on %s: [Errno %d] %s", operation, port_.c_str(), error, std::strerror(error)));
}

void PosixSerialPort::RequireOpen(const char* operation) const {
  if (fd_ < 0) throw SerialError(Format("%s on %s: port not open", operation, port_.c_str()));
}

void PosixSerialPort::open() {
  if (port_.empty()) throw SerialError("open: port must be configured before it can be used");
  if (fd_ >= 0) throw SerialError(Format("open %s: port is already open", port_.c_str()));

  const std::string device = CanonicalDevice(port_);
  // Before open(2): opening a tty raises DTR/RTS, which would reset a board another holder burns.
  auto lock = claim_ && claim_->device() == device ? claim_ : std::make_shared<DeviceLock>(device);
  const int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw SerialError(
        Format("could not open port %s: [Errno %d] %s", port_.c_str(), error, std::strerror(error)));
  }
  // Programs that do not take the lock file may still lock the tty itself (as pyserial does).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    throw SerialError(Format("could not open port %s: the device is locked by another process: [Errno %d] %s",
                             port_.c_str(), error, std::strerror(error)));
  }
  ioctl(fd, TIOCEXCL);  // best effort: keeps later opens by other programs away
  fd_ = fd;
  lock_ = std::move(lock);
  held_path_ = device;
  software_modem_lines_ = IsPtySlave(fd_);
  try {
    termios2::ConfigureRaw(fd_, baud_, port_.c_str());
    if (const int error = MakeLowLatencyRequest(fd_); error != 0) {
      SerialLog().logDebug(Format("%s: no low-latency mode: [Errno %d] %s", port_.c_str(), error, std::strerror(error)));
    }
    ApplyModemLines();
    if (tcflush(fd_, TCIFLUSH) != 0) Fail("flushing the input");
  } catch (...) {
    close();
    throw;
  }
}

void PosixSerialPort::ClaimDevice() {
  if (port_.empty()) throw SerialError("claim: port must be configured before it can be used");
  // An open port claims the device it opened with the lock it holds (a second lock would be
  // refused by it), wherever its name points now: a link moved since is for the next open.
  if (lock_) {
    claim_ = lock_;
    return;
  }
  const std::string device = CanonicalDevice(port_);
  if (claim_ && claim_->device() == device) return;
  claim_ = std::make_shared<DeviceLock>(device);
}

void PosixSerialPort::close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also drops the flock
  fd_ = -1;
  lock_.reset();  // only once the tty is closed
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

void PosixSerialPort::set_write_timeout(std::optional<double> seconds) {
  if (seconds && !(*seconds >= 0)) throw std::invalid_argument(Format("not a valid write timeout: %g", *seconds));
  write_timeout_ = seconds;
}

Deadline PosixSerialPort::WriteDeadline(size_t bytes) const {
  return Deadline::After(write_timeout_ ? *write_timeout_ : TransferLimit(bytes, baud_));
}

void PosixSerialPort::ThrowDisconnected(const char* operation) const {
  throw SerialError(Format("%s on %s: device disconnected", operation, port_.c_str()));
}

size_t PosixSerialPort::write(ByteView data) {
  RequireOpen("write");
  const Deadline deadline = WriteDeadline(out_waiting() + data.size());
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd_, data.data() + written, data.size() - written);
    if (count > 0) {
      written += size_t(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) Fail("write");
    if (deadline.Passed()) {
      throw SerialError(Format("write on %s: only %zu of %zu bytes taken at the time-out (device stalled?)",
                               port_.c_str(), written, data.size()));
    }
    // The driver's buffer is full: wait until it takes more.
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = poll(&ready, 1, deadline.NextWaitMs(kWaitSliceMs));
    if (polled < 0 && errno != EINTR) Fail("waiting to write");
    if (polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) ThrowDisconnected("write");
    ThrowIfInterrupted();
  }
  return written;
}

Bytes PosixSerialPort::read(size_t size) {
  RequireOpen("read");
  const Deadline deadline = Deadline::After(timeout_);
  Bytes out;
  out.reserve(size);
  bool told_ready = false;  // the last poll said bytes (or the end) are there
  while (out.size() < size) {
    uint8_t buffer[4096];
    const ssize_t count = ::read(fd_, buffer, std::min(sizeof buffer, size - out.size()));
    if (count > 0) {
      out.insert(out.end(), buffer, buffer + count);
      told_ready = false;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) Fail("read");
    // An empty read after "ready" is the end of a hung-up tty (an unplugged adapter), which
    // polls ready for ever: reading on would spin.
    if (told_ready) ThrowDisconnected("read");
    if (deadline.Passed()) break;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, deadline.NextWaitMs(kWaitSliceMs));
    if (polled < 0 && errno != EINTR) Fail("waiting to read");
    if (polled > 0) {
      // Bytes that came before a hang-up are still read; the empty read after them ends it.
      if (!(ready.revents & POLLIN)) ThrowDisconnected("read");
      told_ready = true;
    }
    ThrowIfInterrupted();
  }
  return out;
}

void PosixSerialPort::flush() {
  RequireOpen("flush");
  DrainOutput([this] { return out_waiting(); }, WriteDeadline(out_waiting()), baud_, port_);
  // With the queue empty, only the transmitter's own buffer is left (it must be empty before a
  // rate change); the drivers bound that wait themselves.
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
    if ((set != 0 && ioctl(fd_, TIOCMBIS, &set) != 0) || (clear != 0 && ioctl(fd_, TIOCMBIC, &clear) != 0)) {
      Fail("setting DTR/RTS");
    }
    return;
  }
  // Kept here so a device model on the pty can still follow them.
  if (!software_modem_lines_reported_) {
    software_modem_lines_reported_ = true;
    SerialLog().log(Format("%s is a pty without modem lines: DTR/RTS kept in software", port_.c_str()));
  }
  NotifyObserver(held_path_, dtr_, rts_);
}

}  // namespace flash
