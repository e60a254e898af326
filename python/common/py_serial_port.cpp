/*
 * Adapts serial ports in both directions. PySerialPort lets the core drive a pyserial-like host
 * object: it takes the GIL for each attribute access and turns Python failures into SerialError or
 * UserInterrupt. RegisterClasses exposes the core's SerialPort and PosixSerialPort to Python,
 * releasing the GIL around device calls. to_serial_port and from_serial_port keep identity across
 * the border, so a wrapped host object comes back as the original object. BindSerialPort installs
 * these two as the conversion for args.ser and registers the classes only once per process.
 */
#include "common/py_serial_port.h"

#include <pybind11/stl.h>

#include "common/args_conversion.h"
#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
#include "common/interrupt.h"
#include "serial/posix_serial_port.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

// The exception's own text, as the host would print it; its type name when it has none or
// when making the text fails as well.
std::string ErrorText(const py::error_already_set& error) {
  // The type name is read first so it survives a failing str() of the value. A ValueError with an
  // empty message yields "ValueError".
  std::string name = "error";
  try {
    name = py::str(error.type().attr("__name__"));
    const std::string text = py::str(error.value());
    return text.empty() ? name : text;
  } catch (const std::exception&) {
    // No Python error is left set once the failure has been reduced to a plain text.
    PyErr_Clear();
    return name;
  }
}

}  // namespace

PySerialPort::PySerialPort(py::object target) : target_(std::move(target)) {}

PySerialPort::~PySerialPort() {
  // The last reference may go on a thread without the GIL, or while the interpreter exits
  // (then the object is left alone rather than touched without an interpreter).
  if (InterpreterExiting()) {
    // release() drops the handle without touching its reference count, so nothing in a finalizing
    // interpreter is touched; the reference is left behind.
    target_.release();
    return;
  }
  try {
    // Assigning an empty object drops the reference while CallHost holds the GIL, whichever thread
    // destroys the port.
    CallHost([this] { target_ = py::object(); });
  } catch (const UserInterrupt&) {
    target_.release();  // the interpreter began to exit meanwhile
  }
}

template <class Call>
auto PySerialPort::WithGil(const char* operation, Call&& call) const {
  return CallHost([&] {
    try {
      return call();
    } catch (py::error_already_set& error) {
      // A KeyboardInterrupt from the host's method becomes UserInterrupt, so the core treats it as
      // a stop request. Any other Python error becomes a SerialError carrying the exception's
      // text.
      if (error.matches(PyExc_KeyboardInterrupt)) throw UserInterrupt();
      throw SerialError(ErrorText(error));
    } catch (const py::cast_error&) {
      // If in_waiting returns -1 or a str, the cast to size_t fails and the message reads
      // "in_waiting on the host's port object gave a value of the wrong type".
      throw SerialError(std::string(operation) + " on the host's port object gave a value of the wrong type");
    } catch (const SerialError&) {
      // Errors the core already understands pass through as they are, so one raised from a nested
      // call is not wrapped twice.
      throw;
    } catch (const UserInterrupt&) {
      throw;
    } catch (const std::exception& error) {
      // Conversions of what the object gave back (TypeError, OverflowError) are its failures too.
      throw SerialError(std::string(operation) + " on the host's port object: " + error.what());
    }
  });
}

void PySerialPort::open() {
  WithGil("open", [&] { target_.attr("open")(); });
}

void PySerialPort::close() {
  WithGil("close", [&] { target_.attr("close")(); });
}

bool PySerialPort::is_open() const {
  // The value goes through bool(), so any object with a truth value is accepted.
  return WithGil("is_open", [&] { return py::bool_(target_.attr("is_open")).cast<bool>(); });
}

std::string PySerialPort::port() const {
  return WithGil("port", [&] {
    py::object name = target_.attr("port");
    // A port of None, meaning not yet named, reads as an empty string.
    return name.is_none() ? std::string() : std::string(py::str(name));
  });
}

void PySerialPort::set_port(const std::string& name) {
  WithGil("port", [&] { target_.attr("port") = name; });
}

int PySerialPort::baudrate() const {
  return WithGil("baudrate", [&] { return target_.attr("baudrate").cast<int>(); });
}

void PySerialPort::set_baudrate(int baud) {
  WithGil("baudrate", [&] { target_.attr("baudrate") = baud; });
}

std::optional<double> PySerialPort::timeout() const {
  return WithGil("timeout", [&] { return target_.attr("timeout").cast<std::optional<double>>(); });
}

void PySerialPort::set_timeout(std::optional<double> seconds) {
  // An absent timeout is written as None, which pyserial treats as blocking reads.
  WithGil("timeout", [&] { target_.attr("timeout") = seconds ? py::object(py::float_(*seconds)) : py::none(); });
}

size_t PySerialPort::write(ByteView data) {
  return WithGil("write", [&] {
    // A host that returns None is taken to have written everything: given 10 bytes and a None
    // result, this reports 10.
    py::object written = target_.attr("write")(py::bytes(reinterpret_cast<const char*>(data.data()), data.size()));
    // Some port classes return nothing: then everything was taken.
    return written.is_none() ? data.size() : written.cast<size_t>();
  });
}

Bytes PySerialPort::read(size_t size) {
  return WithGil("read", [&] {
    // Any bytes-like answer: bytes, a bytearray, a memoryview.
    return FromPyBytes(target_.attr("read")(size), "read");
  });
}

void PySerialPort::flush() {
  WithGil("flush", [&] { target_.attr("flush")(); });
}

void PySerialPort::flushInput() {
  WithGil("flushInput", [&] { target_.attr("flushInput")(); });
}

size_t PySerialPort::in_waiting() {
  return WithGil("in_waiting", [&] { return target_.attr("in_waiting").cast<size_t>(); });
}

size_t PySerialPort::out_waiting() {
  return WithGil("out_waiting", [&] { return target_.attr("out_waiting").cast<size_t>(); });
}

bool PySerialPort::dtr() const {
  return WithGil("dtr", [&] { return py::bool_(target_.attr("dtr")).cast<bool>(); });
}

void PySerialPort::set_dtr(bool level) {
  WithGil("dtr", [&] { target_.attr("dtr") = level; });
}

bool PySerialPort::rts() const {
  return WithGil("rts", [&] { return py::bool_(target_.attr("rts")).cast<bool>(); });
}

void PySerialPort::set_rts(bool level) {
  WithGil("rts", [&] { target_.attr("rts") = level; });
}

std::optional<int> PySerialPort::OptionalInt(const char* name) const {
  return WithGil(name, [&] {
    // The None fallback makes a missing attribute and one set to None both read as absent.
    py::object value = GetAttrOr(target_, name, py::none());
    return value.is_none() ? std::nullopt : std::optional<int>(value.cast<int>());
  });
}

void PySerialPort::SetOptionalInt(const char* name, std::optional<int> value) {
  WithGil(name, [&] {
    // Absence is stored by deleting the attribute, so hasattr() on the host object then reports
    // false. The delete is skipped when the attribute was never set, which avoids an
    // AttributeError.
    if (value) {
      py::setattr(target_, name, py::int_(*value));
    } else if (HasAttr(target_, name)) {
      py::delattr(target_, name);
    }
  });
}

std::optional<int> PySerialPort::step() const { return OptionalInt("step"); }
void PySerialPort::set_step(std::optional<int> value) { SetOptionalInt("step", value); }
std::optional<int> PySerialPort::rom_vcom_flag() const { return OptionalInt("rom_vcom_flag"); }
void PySerialPort::set_rom_vcom_flag(std::optional<int> value) { SetOptionalInt("rom_vcom_flag", value); }

std::shared_ptr<SerialPort> to_serial_port(py::handle object) {
  // A native port, or a Python subclass of one, is shared as it is. Any other object is wrapped
  // with a borrowed reference, which keeps the host object alive as long as the wrapper lives.
  if (py::isinstance<SerialPort>(object)) return object.cast<std::shared_ptr<SerialPort>>();
  return std::make_shared<PySerialPort>(py::reinterpret_borrow<py::object>(object));
}

py::object from_serial_port(const std::shared_ptr<SerialPort>& port) {
  if (!port) return py::none();
  // A wrapper gives back the very object the host passed in, so a round trip preserves identity.
  if (const auto* wrapped = dynamic_cast<const PySerialPort*>(port.get())) return wrapped->object();
  return py::cast(port);
}

namespace {

using Release = ReleaseGil;

// `step` and `rom_vcom_flag` are absent until set, as attributes a host adds to an object:
// reading an absent one raises AttributeError, so hasattr() tells whether it was set.
template <std::optional<int> (SerialPort::*Get)() const, void (SerialPort::*Set)(std::optional<int>)>
void DefOptionalAttribute(py::class_<SerialPort, std::shared_ptr<SerialPort>>& cls, const char* name) {
  cls.def_property(
      name,
      [name](const SerialPort& self) {
        const auto value = (self.*Get)();
        // An unset value raises AttributeError, so hasattr() and getattr() with a default behave
        // as for an attribute the host never added.
        if (!value) throw py::attribute_error(std::string("port has no attribute '") + name + "'");
        return *value;
      },
      [](SerialPort& self, std::optional<int> value) { (self.*Set)(value); });
}

void RegisterClasses(py::module_& module) {
  py::class_<SerialPort, std::shared_ptr<SerialPort>> port(module, "SerialPort",
                                                           "A serial port of the system, pyserial-like");
  port.def("open", &SerialPort::open, Release())
      .def("close", &SerialPort::close, Release())
      .def_property_readonly("is_open", WithoutGil(&SerialPort::is_open))
      .def_property("port", WithoutGil(&SerialPort::port), WithoutGil(&SerialPort::set_port))
      .def_property("baudrate", WithoutGil(&SerialPort::baudrate), WithoutGil(&SerialPort::set_baudrate))
      .def_property("timeout", WithoutGil(&SerialPort::timeout), WithoutGil(&SerialPort::set_timeout))
      .def("write",
           [](SerialPort& self, py::handle data) {
             // The host's buffer is copied while the GIL is still held, and only then is the GIL
             // released for the device write. The device therefore never reads memory that Python
             // code could change meanwhile.
             const Bytes copy = FromPyBytes(data, "data");
             CoreCall core;
             return self.write(copy);
           })
      .def(
          "read",
          [](SerialPort& self, size_t size) {
            Bytes data;
            {
              // The inner scope ends the CoreCall, retaking the GIL, before the bytes object is
              // built, since building it needs the GIL.
              CoreCall core;
              data = self.read(size);
            }
            return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
          },
          py::arg("size") = 1)
      .def("flush", &SerialPort::flush, Release())
      .def("flushInput", &SerialPort::flushInput, Release())
      .def("reset_input_buffer", &SerialPort::flushInput, Release())
      .def_property_readonly("in_waiting", WithoutGil(&SerialPort::in_waiting))
      .def_property_readonly("out_waiting", WithoutGil(&SerialPort::out_waiting))
      .def_property("dtr", WithoutGil(&SerialPort::dtr), WithoutGil(&SerialPort::set_dtr))
      .def_property("rts", WithoutGil(&SerialPort::rts), WithoutGil(&SerialPort::set_rts))
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](SerialPort& self, const py::args&) {
        CoreCall core;
        self.close();
      });
  DefOptionalAttribute<&SerialPort::step, &SerialPort::set_step>(port, "step");
  DefOptionalAttribute<&SerialPort::rom_vcom_flag, &SerialPort::set_rom_vcom_flag>(port, "rom_vcom_flag");

  py::class_<PosixSerialPort, SerialPort, std::shared_ptr<PosixSerialPort>>(module, "Serial",
                                                                            "A serial device of this host")
      .def(py::init([](std::optional<std::string> name, int baudrate, std::optional<double> timeout) {
             // Without a name, the port is built unopened with an empty name; the host can set
             // port and call open afterwards.
             auto serial = std::make_shared<PosixSerialPort>(name.value_or(""), baudrate, timeout);
             // As pyserial: naming the port opens it.
             if (name) {
               CoreCall core;
               serial->open();
             }
             return serial;
           }),
           py::arg("port") = py::none(), py::arg("baudrate") = 9600, py::arg("timeout") = py::none())
      .def_property("write_timeout", WithoutGil(&PosixSerialPort::write_timeout),
                    WithoutGil(&PosixSerialPort::set_write_timeout));
}

}  // namespace

void BindSerialPort(py::module_& module) {
  // The conversion is installed before the early return, so every module that binds serial ports
  // sets it, even when another module has already registered the classes.
  SetSerialPortConversion({from_serial_port, [](py::handle object) { return to_serial_port(object); }});
  if (py::detail::get_type_info(typeid(SerialPort))) {
    // Registered by a module loaded earlier: pybind11 shares the classes between modules.
    module.attr("SerialPort") = py::type::of<SerialPort>();
    module.attr("Serial") = py::type::of<PosixSerialPort>();
    return;
  }
  RegisterClasses(module);
}

}  // namespace flash::binding
