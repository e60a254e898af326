#pragma once
// Serial ports across the Python border: a host may hand in any object that behaves like a
// pyserial `Serial`, and gets the system's own port class to use as one.
#include <memory>

#include <pybind11/pybind11.h>

#include "common/core_call.h"
#include "serial/serial_port.h"

namespace flash::binding {

// A host's pyserial-like object seen as a SerialPort. Each call takes the GIL only for its
// own duration, so the core may call it with the GIL released, from any thread. A Python
// exception of the object becomes SerialError with its text (KeyboardInterrupt becomes
// UserInterrupt). `step` and `rom_vcom_flag` are the object's own attributes; absent or None
// reads as nullopt, and nullopt removes the attribute.
class PySerialPort : public SerialPort {
 public:
  explicit PySerialPort(pybind11::object target);  // with the GIL held
  ~PySerialPort() override;
  PySerialPort(const PySerialPort&) = delete;
  PySerialPort& operator=(const PySerialPort&) = delete;

  const pybind11::object& object() const { return target_; }  // use with the GIL held

  void open() override;
  void close() override;
  bool is_open() const override;
  std::string port() const override;
  void set_port(const std::string& name) override;
  int baudrate() const override;
  void set_baudrate(int baud) override;
  std::optional<double> timeout() const override;
  void set_timeout(std::optional<double> seconds) override;
  size_t write(ByteView data) override;
  Bytes read(size_t size) override;
  void flush() override;
  void flushInput() override;
  size_t in_waiting() override;
  size_t out_waiting() override;
  bool dtr() const override;
  void set_dtr(bool level) override;
  bool rts() const override;
  void set_rts(bool level) override;
  std::optional<int> step() const override;
  void set_step(std::optional<int> value) override;
  std::optional<int> rom_vcom_flag() const override;
  void set_rom_vcom_flag(std::optional<int> value) override;

 private:
  template <class Call>
  auto WithGil(const char* operation, Call&& call) const;
  std::optional<int> OptionalInt(const char* name) const;
  void SetOptionalInt(const char* name, std::optional<int> value);

  pybind11::object target_;
};

// Our own object when `object` is one of the system's ports, a PySerialPort around it
// otherwise. With the GIL held.
std::shared_ptr<SerialPort> to_serial_port(pybind11::handle object);
// The Python face of a port: the host's object for a PySerialPort, our class otherwise.
pybind11::object from_serial_port(const std::shared_ptr<SerialPort>& port);

// Runs `operation` on the host's port object (seen as a SerialPort) with the GIL released,
// so a long exchange does not hold up the host's other threads. Call with the GIL held.
template <class Operation>
auto OnPort(pybind11::handle ser, Operation&& operation) {
  const std::shared_ptr<SerialPort> port = to_serial_port(ser);
  CoreCall core;
  return operation(*port);
}

// The classes `SerialPort` (any port of the core) and `Serial` (a device of the host, with
// pyserial's constructor and names) on `module`, and the port conversion of the parameter
// records. The first module that loads registers the classes, the others re-export them.
void BindSerialPort(pybind11::module_& module);

}  // namespace flash::binding
