#include <mutex>

#include "serial/posix_serial_port.h"
#include "serial/serial_port.h"

namespace flash {
namespace {

std::mutex g_factory_mutex;
SerialPortFactory g_factory;

}  // namespace

std::shared_ptr<SerialPort> MakeSerialPort() {
  SerialPortFactory factory;
  {
    std::lock_guard lock(g_factory_mutex);
    factory = g_factory;
  }
  return factory ? factory() : std::make_shared<PosixSerialPort>();
}

SerialPortFactory SetSerialPortFactory(SerialPortFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  std::swap(g_factory, factory);
  return factory;
}

}  // namespace flash
