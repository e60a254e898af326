#include <mutex>

#include "serial/posix_serial_port.h"
#include "serial/serial_port.h"

namespace flash {
namespace {

// Never destroyed, as a line thread the host left running at exit may still make a port.
struct FactorySlot {
  std::mutex mutex;
  SerialPortFactory factory;
};

FactorySlot& Slot() {
  static auto& slot = *new FactorySlot();
  return slot;
}

}  // namespace

std::shared_ptr<SerialPort> MakeSerialPort() {
  SerialPortFactory factory;
  {
    std::lock_guard lock(Slot().mutex);
    factory = Slot().factory;
  }
  return factory ? factory() : std::make_shared<PosixSerialPort>();
}

SerialPortFactory SetSerialPortFactory(SerialPortFactory factory) {
  std::lock_guard lock(Slot().mutex);
  std::swap(Slot().factory, factory);
  return factory;
}

}  // namespace flash
