#pragma once
// A serial device of the host (a tty such as /dev/ttyUSB0 or /dev/ttyACM0, or a pty), with the
// pyserial defaults: 9600 bit/s, no time-out, DTR and RTS raised.
#include <functional>
#include <memory>
#include <string>

#include "serial/deadline.h"
#include "serial/device_lock.h"
#include "serial/serial_port.h"

namespace flash {

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort() = default;
  explicit PosixSerialPort(std::string port, int baud = 9600, std::optional<double> timeout = std::nullopt);
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Exclusive: a device another port of this tool holds (in this process or another) is refused
  // with SerialError before the tty is opened, so the busy board is not reset. A program that
  // does not take the lock file (DeviceLock) is only noticed after the open, through its lock
  // on the tty or TIOCEXCL, which root ignores: by then the kernel has raised DTR and RTS.
  // Under a claim on the same device (ClaimDevice, set_claim) the open uses the claim's lock.
  void open() override;
  void close() override;
  bool is_open() const override { return fd_ >= 0; }

  std::string port() const override { return port_; }
  void set_port(const std::string& name) override;  // an open port is reopened on the new name
  int baudrate() const override { return baud_; }
  void set_baudrate(int baud) override;
  std::optional<double> timeout() const override { return timeout_; }
  void set_timeout(std::optional<double> seconds) override;  // infinity: none
  // Limit for a write and a flush in seconds; nullopt: as long as the bytes need at the rate,
  // doubled, plus a second. A device that takes longer fails with SerialError.
  std::optional<double> write_timeout() const { return write_timeout_; }
  void set_write_timeout(std::optional<double> seconds);

  size_t write(ByteView data) override;
  Bytes read(size_t size) override;
  void flush() override;
  void flushInput() override;
  size_t in_waiting() override;
  size_t out_waiting() override;

  void ClaimDevice() override;
  std::shared_ptr<DeviceLock> claim() const override { return claim_; }
  void set_claim(std::shared_ptr<DeviceLock> claim) override { claim_ = std::move(claim); }

  bool dtr() const override { return dtr_; }
  void set_dtr(bool level) override;
  bool rts() const override { return rts_; }
  void set_rts(bool level) override;

  // The rate the driver holds now (for checks; baudrate() is the one asked for).
  int DeviceBaudrate() const;
  // True for a pty, which has no modem lines: the levels live here only.
  bool ModemLinesInSoftware() const { return software_modem_lines_; }

 private:
  void RequireOpen(const char* operation) const;
  void ApplyModemLines();
  Deadline WriteDeadline(size_t bytes) const;
  [[noreturn]] void Fail(const char* operation) const;
  [[noreturn]] void ThrowDisconnected(const char* operation) const;

  std::string port_;
  int baud_ = 9600;
  std::optional<double> timeout_;
  std::optional<double> write_timeout_;
  bool dtr_ = true;
  bool rts_ = true;
  int fd_ = -1;
  std::shared_ptr<DeviceLock> lock_;   // held while open: the claim's, or one of its own
  std::shared_ptr<DeviceLock> claim_;  // held until dropped (set_claim) or the object goes
  std::string held_path_;  // the device's canonical path while open
  bool software_modem_lines_ = false;
  bool software_modem_lines_reported_ = false;  // logged once per port, not at every open
};

// Called with the device path and levels whenever a port keeps its modem lines in software
// (at open and at every change), so an in-process device model on a pty can follow the pins.
using ModemLineObserver = std::function<void(const std::string& device, bool dtr, bool rts)>;
// Installs an observer (an empty one removes it); returns the previous one.
ModemLineObserver SetModemLineObserver(ModemLineObserver observer);

}  // namespace flash
