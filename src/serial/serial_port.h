#pragma once
// The serial port as the protocol layers see it: the pyserial-like surface the system uses,
// with the attributes the system places on a port (`step`, `rom_vcom_flag`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/bytes.h"

namespace flash {

class DeviceLock;

// A failure of the port itself (open refused, device gone, write failed); distinct from
// protocol errors so callers can map it to its own result code.
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;

  virtual std::string port() const = 0;
  virtual void set_port(const std::string& name) = 0;
  virtual int baudrate() const = 0;
  virtual void set_baudrate(int baud) = 0;
  // Read time-out in seconds; nullopt blocks until all asked bytes came.
  virtual std::optional<double> timeout() const = 0;
  virtual void set_timeout(std::optional<double> seconds) = 0;

  // Returns the number of bytes written; fewer than asked is a short write.
  virtual size_t write(ByteView data) = 0;
  // Up to `size` bytes: fewer when the time-out passes first.
  virtual Bytes read(size_t size) = 0;
  virtual void flush() = 0;       // wait until everything written has gone out
  virtual void flushInput() = 0;  // drop what was received and not read
  virtual size_t in_waiting() = 0;
  virtual size_t out_waiting() = 0;

  virtual bool dtr() const = 0;
  virtual void set_dtr(bool level) = 0;
  virtual bool rts() const = 0;
  virtual void set_rts(bool level) = 0;

  // The claim of a line command on its device: the device's inter-process lock, taken before
  // the board is touched and kept by this port and every port given it (set_claim) until the
  // last of them is gone or has dropped it (set_claim(nullptr), at the command's end; an open
  // port still holds the lock of its open until it is closed). Their opens of the device go
  // through under it, while another holder (another process, another port or claim of this
  // one) is refused. Ports that lock nothing (fakes, a host's own port objects) claim nothing:
  // claim() stays empty. An open port claims with the lock of its open, on the device it opened,
  // wherever its name points now. Otherwise ClaimDevice throws SerialError naming the device and
  // the holder's lock file.
  virtual void ClaimDevice() {}
  virtual std::shared_ptr<DeviceLock> claim() const { return nullptr; }
  virtual void set_claim(std::shared_ptr<DeviceLock> /*claim*/) {}

  // Attributes the system puts on the port: the download protocol variant and the ROM's
  // virtual-COM marking. Absent until set.
  virtual std::optional<int> step() const { return step_; }
  virtual void set_step(std::optional<int> value) { step_ = value; }
  virtual std::optional<int> rom_vcom_flag() const { return rom_vcom_flag_; }
  virtual void set_rom_vcom_flag(std::optional<int> value) { rom_vcom_flag_ = value; }

 private:
  std::optional<int> step_;
  std::optional<int> rom_vcom_flag_;
};

using SerialPortFactory = std::function<std::shared_ptr<SerialPort>()>;

// A fresh, closed port object (PosixSerialPort unless a test or host installed a factory).
std::shared_ptr<SerialPort> MakeSerialPort();
// Installs a factory (an empty one restores the default); returns the previous one.
SerialPortFactory SetSerialPortFactory(SerialPortFactory factory);

}  // namespace flash
