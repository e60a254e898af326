#pragma once
// Sets a port's read time-out for the length of an operation and puts the earlier value
// back on every way out, exceptions included.
#include <optional>

#include "serial/serial_port.h"

namespace flash {

class ScopedPortTimeout {
 public:
  explicit ScopedPortTimeout(SerialPort& port) : port_(port), saved_(port.timeout()) {}
  ScopedPortTimeout(SerialPort& port, double seconds) : ScopedPortTimeout(port) { port_.set_timeout(seconds); }
  ScopedPortTimeout(const ScopedPortTimeout&) = delete;
  ScopedPortTimeout& operator=(const ScopedPortTimeout&) = delete;
  ~ScopedPortTimeout() {
    try {
      port_.set_timeout(saved_);
    } catch (...) {
      // The port failed under us; the failure that brought us here is the one to report.
    }
  }
  std::optional<double> saved() const { return saved_; }

 private:
  SerialPort& port_;
  std::optional<double> saved_;
};

}  // namespace flash
