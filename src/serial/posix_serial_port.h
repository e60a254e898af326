#pragma once
// A serial device of the host (a tty such as /dev/ttyUSB0 or /dev/ttyACM0, or a pty), with the
// pyserial defaults: 9600 bit/s, no time-out, DTR and RTS raised.
#include <functional>
#include <string>

#include "serial/serial_port.h"

namespace flash {

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort() = default;
  explicit PosixSerialPort(std::string port, int baud = 9600, std::optional<double> timeout = std::nullopt);
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Exclusive: a device this process or another one holds is refused with SerialError before
  // any line setting or pin is touched, so a busy board is never reset.
  void open() override;
  void close() override;
  bool is_open() const override { return fd_ >= 0; }

  std::string port() const override { return port_; }
  void set_port(const std::string& name) override;  // an open port is reopened on the new name
  int baudrate() const override { return baud_; }
  void set_baudrate(int baud) override;
  std::optional<double> timeout() const override { return timeout_; }
  void set_timeout(std::optional<double> seconds) override;

  size_t write(ByteView data) override;
  Bytes read(size_t size) override;
  void flush() override;
  void flushInput() override;
  size_t in_waiting() override;
  size_t out_waiting() override;

  bool dtr() const override { return dtr_; }
  void set_dtr(bool level) override;
  bool rts() const override { return rts_; }
  void set_rts(bool level) override;

  // The rate the driver holds now (for checks; baudrate() is the one asked for).
  int DeviceBaudrate() const;
  // True when the device refused the modem-line requests (a pty) and the levels live here only.
  bool ModemLinesInSoftware() const { return software_modem_lines_; }

 private:
  void RequireOpen(const char* operation) const;
  void ApplyModemLines();
  [[noreturn]] void Fail(const char* operation) const;

  std::string port_;
  int baud_ = 9600;
  std::optional<double> timeout_;
  bool dtr_ = true;
  bool rts_ = true;
  int fd_ = -1;
  std::string held_path_;  // the device as registered while open
  bool software_modem_lines_ = false;
  bool software_modem_lines_reported_ = false;  // logged once per port, not at every open
};

// Called with the device path and levels whenever a port keeps its modem lines in software
// (at open and at every change), so an in-process device model on a pty can follow the pins.
using ModemLineObserver = std::function<void(const std::string& device, bool dtr, bool rts)>;
// Installs an observer (an empty one removes it); returns the previous one.
ModemLineObserver SetModemLineObserver(ModemLineObserver observer);

}  // namespace flash
